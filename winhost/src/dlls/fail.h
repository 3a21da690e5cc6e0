// How a function of the DLL folders answers a failure. The last error is set through one
// function, SetLastError of kernel32 (kernel32/errors.cpp), which every DLL may call as it
// calls any function another DLL exports; host/ below never sets it.
#pragma once

#include "host/internal.h"
#include "winhost/win32.h"

// The status as the last error, and the result given (FALSE, a count of 0 or a null pointer
// when none is).
template <typename T = BOOL>
T Fail(DWORD error, T result = T()) {
  SetLastError(error);
  return result;
}
// The same for a function that answers a handle: INVALID_HANDLE_VALUE.
inline HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}
