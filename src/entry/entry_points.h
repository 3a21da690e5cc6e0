// The seven entry points of Setup's migration extension interface, and their pointer types
// for hosts that find them by name.
#pragma once

#include "platform/platform.h"

// The Windows build names its exports in MIGRATE.def; the shared object marks them here.
#if defined(_WIN32)
#define MIGRATE_EXPORT
#else
#define MIGRATE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
LONG CALLBACK QueryVersion(LPCSTR* productId, UINT* dllVersion, INT** codePageArray,
                           LPCSTR* exeNamesBuf, VENDORINFO** vendorInfo);
LONG CALLBACK Initialize9x(LPCSTR workingDirectory, LPCSTR sourceDirectories,
                           LPCSTR mediaDirectory);
LONG CALLBACK MigrateUser9x(HWND parentWindow, LPCSTR answerFile, HKEY userRegKey,
                            LPCSTR userName, LPVOID reserved);
LONG CALLBACK MigrateSystem9x(HWND parentWindow, LPCSTR answerFile, LPVOID reserved);
LONG CALLBACK InitializeNT(LPCWSTR workingDirectory, LPCWSTR sourceDirectories,
                           LPVOID reserved);
LONG CALLBACK MigrateUserNT(HINF unattendInf, HKEY userRegKey, LPCWSTR userName,
                            LPVOID reserved);
LONG CALLBACK MigrateSystemNT(HINF unattendInf, LPVOID reserved);
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
}

typedef LONG(CALLBACK* QueryVersionProc)(LPCSTR*, UINT*, INT**, LPCSTR*, VENDORINFO**);
typedef LONG(CALLBACK* Initialize9xProc)(LPCSTR, LPCSTR, LPCSTR);
typedef LONG(CALLBACK* MigrateUser9xProc)(HWND, LPCSTR, HKEY, LPCSTR, LPVOID);
typedef LONG(CALLBACK* MigrateSystem9xProc)(HWND, LPCSTR, LPVOID);
typedef LONG(CALLBACK* InitializeNTProc)(LPCWSTR, LPCWSTR, LPVOID);
typedef LONG(CALLBACK* MigrateUserNTProc)(HINF, HKEY, LPCWSTR, LPVOID);
typedef LONG(CALLBACK* MigrateSystemNTProc)(HINF, LPVOID);
