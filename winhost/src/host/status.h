// The one map from a host errno to the Windows status that means the same.
#pragma once

#include "winhost/win32.h"

// The Windows status for a host error; `fallback` where Windows has no closer word.
DWORD ErrnoToWindows(int error, DWORD fallback);
