// Placeholder: replaced by the real implementation.
#include "internal.h"
#include "winhost/host.h"

// The API calls here return zero without reading their input, writing to their output buffers or
// setting the last error. No code page is stored, so the setter refuses each one and the reset has
// nothing to undo.
WINHOST_API UINT WINAPI GetACP(void) {
  return {};
}

WINHOST_API BOOL WINAPI GetCPInfo(UINT codePage, LPCPINFO info) {
  return {};
}

WINHOST_API int WINAPI LCMapStringA(LCID locale, DWORD mapFlags, LPCSTR src, int srcLength, LPSTR dest, int destLength) {
  return {};
}

WINHOST_API int WINAPI LCMapStringW(LCID locale, DWORD mapFlags, LPCWSTR src, int srcLength, LPWSTR dest, int destLength) {
  return {};
}

WINHOST_API BOOL WINAPI GetStringTypeA(LCID locale, DWORD infoType, LPCSTR src, int srcLength, LPWORD charType) {
  return {};
}

WINHOST_API BOOL WINAPI GetStringTypeW(DWORD infoType, LPCWSTR src, int srcLength, LPWORD charType) {
  return {};
}

WINHOST_API int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH src, int srcLength, LPWSTR dest, int destLength) {
  return {};
}

WINHOST_API int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH src, int srcLength, LPSTR dest, int destLength, LPCCH defaultChar, LPBOOL usedDefaultChar) {
  return {};
}
void ResetNls() {}
bool HostSetAnsiCodePage(UINT) { return false; }
bool HostIsCodePageSupported(UINT) { return false; }
// The bytes come back unchanged whatever the code page: ASCII text is the same in UTF-8, while a
// byte such as 0xE9 stays one byte.
std::string HostDecodeToUtf8(UINT, const std::string& bytes) { return bytes; }
bool HostEncodeFromUtf8(UINT, const std::string&, std::string*) { return false; }
// 1252 is a single-byte code page, which agrees with NlsIsLeadByte returning false for every byte.
UINT NlsAnsiCodePage() { return 1252; }
bool NlsIsLeadByte(unsigned char) { return false; }
