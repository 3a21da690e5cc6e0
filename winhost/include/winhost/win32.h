// The Windows API as the stand-in platform offers it on Linux: the types, constants and
// functions that the module, its tests and the rehearsal tool call, under their Windows names.
// Written from what those callers need; sizes follow the 32-bit Windows ABI where they are
// part of a data format (DWORD, LONG, WORD are fixed-width), pointers are the host's.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK
#define APIENTRY
#define WINAPIV

#ifndef TRUE
// The guard tests TRUE alone, so a header included earlier that defines TRUE must define FALSE as
// well.
#define TRUE 1
#define FALSE 0
#endif

// C linkage keeps the Windows names unmangled, which also rules out overloads. Default visibility
// exports the functions even from a library built with hidden visibility.
#define WINHOST_API extern "C" __attribute__((visibility("default")))

// BOOL is a plain int and success may be any nonzero value, so callers test for zero rather than
// compare with TRUE.
typedef int BOOL;
typedef BOOL* LPBOOL;
typedef unsigned char BYTE;
typedef BYTE* LPBYTE;
typedef const BYTE* LPCBYTE;
typedef uint16_t WORD;
typedef WORD* LPWORD;
// Fixed at 32 bits because long has 64 on 64-bit Linux. A DWORD copied into REG_DWORD data must
// take exactly four bytes.
typedef uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int INT;
typedef INT* LPINT;
typedef unsigned int UINT;
typedef UINT* LPUINT;
typedef UINT* PUINT;
typedef char CHAR;
// Two bytes, as UTF-16 text needs; wchar_t has four on Linux. Text for the W functions is
// therefore written u"..." here, since an L"..." literal has the wrong type.
typedef char16_t WCHAR;
typedef size_t SIZE_T;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef intptr_t INT_PTR;
typedef DWORD LCID;
typedef DWORD REGSAM;
typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;

typedef CHAR* LPSTR;
typedef CHAR* PSTR;
typedef const CHAR* LPCSTR;
typedef const CHAR* PCSTR;
typedef const CHAR* LPCCH;
typedef WCHAR* LPWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCWSTR;
typedef const WCHAR* LPCWCH;

// HMODULE, HLOCAL, HWND and HINF are all void* underneath, so the compiler accepts one in place of
// another. HKEY points to a struct of its own, and mixing it up is a compile error.
typedef void* HANDLE;
typedef HANDLE HMODULE;
typedef HANDLE HINSTANCE;
typedef HANDLE HLOCAL;
typedef HANDLE HWND;
typedef PVOID HINF;
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
// Carries no parameter types: cast the result of GetProcAddress to the entry point's real
// signature before calling it.
typedef INT_PTR (*FARPROC)();

typedef struct _SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
typedef struct _OVERLAPPED* LPOVERLAPPED;
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME;

// ---- Status codes -------------------------------------------------------------------------
#define ERROR_SUCCESS 0L
// The registry functions return one of these codes directly. Functions that answer with a BOOL, a
// count or a handle signal failure in that result and leave the code for GetLastError.
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NOT_SAME_DEVICE 17L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_HANDLE_EOF 38L
#define ERROR_HANDLE_DISK_FULL 39L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_DISK_FULL 112L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_DIRECTORY 267L
#define ERROR_NOACCESS 998L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_FILE_INVALID 1006L
#define ERROR_DLL_INIT_FAILED 1114L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_BADKEY 1010L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_KEY_DELETED 1018L
#define ERROR_INVALID_DATATYPE 1804L

// Setup API codes: APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | n.
#define ERROR_EXPECTED_SECTION_NAME 0xE0000000UL
// Keep these codes in a DWORD. In a LONG this one becomes -536870911, and where long has 64 bits
// it is sign-extended in a comparison with the unsigned constant and no longer matches.
#define ERROR_BAD_SECTION_NAME_LINE 0xE0000001UL
#define ERROR_SECTION_NAME_TOO_LONG 0xE0000002UL
#define ERROR_GENERAL_SYNTAX 0xE0000003UL
#define ERROR_WRONG_INF_STYLE 0xE0000100UL
// Worked out: 0x20000000 | 0xC0000000 | 0x101 = 0xE0000101.
#define ERROR_SECTION_NOT_FOUND 0xE0000101UL
#define ERROR_LINE_NOT_FOUND 0xE0000102UL
#define ERROR_CLASS_MISMATCH 0xE0000201UL
#define ERROR_NOT_INSTALLED 0xE0001000UL

// ---- Loader -------------------------------------------------------------------------------
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

WINHOST_API HMODULE WINAPI LoadLibraryA(LPCSTR fileName);
WINHOST_API FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
WINHOST_API BOOL WINAPI FreeLibrary(HMODULE module);
WINHOST_API BOOL WINAPI DisableThreadLibraryCalls(HMODULE module);

// ---- Errors -------------------------------------------------------------------------------
WINHOST_API DWORD WINAPI GetLastError(void);
// Successful calls need not clear the last error, so setuphost sets it to 0 before LoadLibraryA.
// Read the code right after a failure, before another call can replace it.
WINHOST_API VOID WINAPI SetLastError(DWORD errorCode);

// ---- Memory -------------------------------------------------------------------------------
#define HEAP_ZERO_MEMORY 0x00000008
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

WINHOST_API HANDLE WINAPI GetProcessHeap(void);
WINHOST_API LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
WINHOST_API BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID block);
WINHOST_API HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes);
WINHOST_API HLOCAL WINAPI LocalFree(HLOCAL block);

// ---- National-language services -----------------------------------------------------------
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400
#define MAX_LEADBYTES 12
#define MAX_DEFAULTCHAR 2
#define LCMAP_LOWERCASE 0x00000100
#define LCMAP_UPPERCASE 0x00000200
#define NORM_IGNORECASE 0x00000001
#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400
#define CT_CTYPE1 0x00000001
#define C1_UPPER 0x0001
#define C1_LOWER 0x0002
#define C1_DIGIT 0x0004
#define C1_SPACE 0x0008
#define C1_PUNCT 0x0010
#define C1_CNTRL 0x0020
#define C1_BLANK 0x0040
#define C1_XDIGIT 0x0080
#define C1_ALPHA 0x0100
#define C1_DEFINED 0x0200

typedef struct _cpinfo {
  UINT MaxCharSize;
  BYTE DefaultChar[MAX_DEFAULTCHAR];
  // First and last byte of each range, ended by two zeros. Code page 932 gives 81 9F E0 FC 00 00;
  // a single-byte page starts with the zeros.
  BYTE LeadByte[MAX_LEADBYTES];
} CPINFO, *LPCPINFO;

WINHOST_API UINT WINAPI GetACP(void);
WINHOST_API BOOL WINAPI GetCPInfo(UINT codePage, LPCPINFO info);
WINHOST_API int WINAPI LCMapStringA(LCID locale, DWORD mapFlags, LPCSTR src, int srcLength,
                                    LPSTR dest, int destLength);
WINHOST_API int WINAPI LCMapStringW(LCID locale, DWORD mapFlags, LPCWSTR src, int srcLength,
                                    LPWSTR dest, int destLength);
// Linguistic comparison, as lstrcmpA (flags 0) and lstrcmpiA (NORM_IGNORECASE) make it;
// no other flag is served.
WINHOST_API int WINAPI CompareStringA(LCID locale, DWORD flags, LPCSTR a, int aLength, LPCSTR b,
                                      int bLength);
WINHOST_API BOOL WINAPI GetStringTypeA(LCID locale, DWORD infoType, LPCSTR src, int srcLength,
                                       LPWORD charType);
WINHOST_API BOOL WINAPI GetStringTypeW(DWORD infoType, LPCWSTR src, int srcLength, LPWORD charType);
WINHOST_API int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH src, int srcLength,
                                           LPWSTR dest, int destLength);
WINHOST_API int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH src, int srcLength,
                                           LPSTR dest, int destLength, LPCCH defaultChar,
                                           LPBOOL usedDefaultChar);

// ---- Text functions -----------------------------------------------------------------------
WINHOST_API int WINAPI lstrcmpA(LPCSTR a, LPCSTR b);
WINHOST_API int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b);
WINHOST_API int WINAPI lstrlenA(LPCSTR s);
WINHOST_API LPSTR WINAPI lstrcpyA(LPSTR dest, LPCSTR src);
// The count includes the terminator, and the result is terminated even when cut: a count of 4
// copies "abcdef" as "abc". strncpy would leave it open.
WINHOST_API LPSTR WINAPI lstrcpynA(LPSTR dest, LPCSTR src, int count);
WINHOST_API LPSTR WINAPI lstrcatA(LPSTR dest, LPCSTR src);
// Takes no buffer size, so the caller must make room for the longest result and its terminator.
// Windows itself stops at 1024 bytes and knows no floating-point formats.
WINHOST_API int WINAPIV wsprintfA(LPSTR out, LPCSTR format, ...);
WINHOST_API int WINAPI wvsprintfA(LPSTR out, LPCSTR format, va_list args);

// ---- Registry -----------------------------------------------------------------------------
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000UL)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001UL)
// These roots are fixed numbers in the shape of handles, not pointers to follow. The cast through
// ULONG_PTR widens the number to pointer size first.
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002UL)
#define HKEY_USERS ((HKEY)(ULONG_PTR)0x80000003UL)

#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define SYNCHRONIZE 0x00100000L
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
// READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY: 0x20000 + 0x1 + 0x8 +
// 0x10. KEY_WRITE is built likewise from 0x20000 + 0x2 + 0x4.
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0xF003F

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
// Each string has its terminator and one more zero ends the list: "a" and "bc" take 6 bytes, a 0 b
// c 0 0.
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

WINHOST_API LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired,
                                      PHKEY result);
WINHOST_API LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass,
                                        DWORD options, REGSAM desired,
                                        LPSECURITY_ATTRIBUTES security, PHKEY result,
                                        LPDWORD disposition);
WINHOST_API LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type,
                                         LPBYTE data, LPDWORD dataSize);
WINHOST_API LONG WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type,
                                       const BYTE* data, DWORD dataSize);
WINHOST_API LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR valueName);
WINHOST_API LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey);
WINHOST_API LONG WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize,
                                      LPDWORD reserved, LPSTR keyClass, LPDWORD classSize,
                                      PFILETIME lastWriteTime);
WINHOST_API LONG WINAPI RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize,
                                      LPDWORD reserved, LPDWORD type, LPBYTE data,
                                      LPDWORD dataSize);
WINHOST_API LONG WINAPI RegCloseKey(HKEY key);

// ---- Files --------------------------------------------------------------------------------
#define MAX_PATH 260
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

WINHOST_API BOOL WINAPI MoveFileA(LPCSTR existingFileName, LPCSTR newFileName);
WINHOST_API BOOL WINAPI CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists);
WINHOST_API BOOL WINAPI DeleteFileA(LPCSTR fileName);
WINHOST_API BOOL WINAPI CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES security);
WINHOST_API BOOL WINAPI RemoveDirectoryA(LPCSTR pathName);
WINHOST_API DWORD WINAPI GetFileAttributesA(LPCSTR fileName);
WINHOST_API DWORD WINAPI GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer);
WINHOST_API BOOL WINAPI SetCurrentDirectoryA(LPCSTR pathName);
WINHOST_API HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                      LPSECURITY_ATTRIBUTES security, DWORD creation,
                                      DWORD flagsAndAttributes, HANDLE templateFile);
WINHOST_API BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                                 LPOVERLAPPED overlapped);
WINHOST_API BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite,
                                  LPDWORD bytesWritten, LPOVERLAPPED overlapped);
WINHOST_API DWORD WINAPI GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
WINHOST_API BOOL WINAPI CloseHandle(HANDLE object);

// ---- Profile files ------------------------------------------------------------------------
WINHOST_API BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value,
                                                   LPCSTR fileName);
// Returns the characters copied without the terminator. A result of size - 1 for a single value
// may mean that it was cut.
WINHOST_API DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue,
                                                  LPSTR returned, DWORD size, LPCSTR fileName);

// ---- Setup API: INF files and the Setup log -------------------------------------------------
#define INF_STYLE_NONE 0x00000000
#define INF_STYLE_OLDNT 0x00000001
#define INF_STYLE_WIN4 0x00000002

// A position inside an open INF, filled by the find functions. It owns nothing and needs no
// closing, but is of no use once its HINF is closed.
typedef struct _INFCONTEXT {
  PVOID Inf;
  PVOID CurrentInf;
  UINT Section;
  UINT Line;
} INFCONTEXT, *PINFCONTEXT;

WINHOST_API HINF WINAPI SetupOpenInfFileA(PCSTR fileName, PCSTR infClass, DWORD infStyle,
                                          PUINT errorLine);
WINHOST_API VOID WINAPI SetupCloseInfFile(HINF inf);
WINHOST_API BOOL WINAPI SetupFindFirstLineA(HINF inf, PCSTR section, PCSTR key,
                                            PINFCONTEXT context);
WINHOST_API BOOL WINAPI SetupFindNextLine(PINFCONTEXT contextIn, PINFCONTEXT contextOut);
WINHOST_API BOOL WINAPI SetupFindNextMatchLineA(PINFCONTEXT contextIn, PCSTR key,
                                                PINFCONTEXT contextOut);
WINHOST_API DWORD WINAPI SetupGetFieldCount(PINFCONTEXT context);
WINHOST_API BOOL WINAPI SetupGetStringFieldA(PINFCONTEXT context, DWORD fieldIndex,
                                             PSTR returnBuffer, DWORD returnBufferSize,
                                             PDWORD requiredSize);
WINHOST_API BOOL WINAPI SetupGetLineTextA(PINFCONTEXT context, HINF inf, PCSTR section, PCSTR key,
                                          PSTR returnBuffer, DWORD returnBufferSize,
                                          PDWORD requiredSize);
WINHOST_API BOOL WINAPI SetupOpenLog(BOOL erase);
WINHOST_API VOID WINAPI SetupCloseLog(void);
