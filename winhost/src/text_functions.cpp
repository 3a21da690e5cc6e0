// Placeholder: replaced by the real implementation.
#include "internal.h"
#include "winhost/host.h"

WINHOST_API int WINAPI lstrcmpA(LPCSTR a, LPCSTR b) {
  return {};
}

WINHOST_API int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) {
  return {};
}

WINHOST_API int WINAPI lstrlenA(LPCSTR s) {
  return {};
}

WINHOST_API LPSTR WINAPI lstrcpyA(LPSTR dest, LPCSTR src) {
  return {};
}

WINHOST_API LPSTR WINAPI lstrcpynA(LPSTR dest, LPCSTR src, int count) {
  return {};
}

WINHOST_API LPSTR WINAPI lstrcatA(LPSTR dest, LPCSTR src) {
  return {};
}

WINHOST_API int WINAPIV wsprintfA(LPSTR out, LPCSTR format, ...) {
  return {};
}

WINHOST_API int WINAPI wvsprintfA(LPSTR out, LPCSTR format, va_list args) {
  return {};
}
void ResetTextFunctions() {}
