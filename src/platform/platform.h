// The one way the module sees the Windows API: the platform's own headers on Windows, the
// stand-in platform's declarations elsewhere. Either way the names are Windows' own.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <setupapi.h>
#else
#include "winhost/win32.h"
#endif
