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

// Setup's migration extension interface hands the module's vendor record over by pointer.
// The record belongs to that interface, which the platform headers here do not carry.
typedef struct _VENDORINFO {
  CHAR CompanyName[256];
  CHAR SupportNumber[256];
  CHAR SupportUrl[256];
  CHAR InstructionsToUser[1024];
} VENDORINFO, *PVENDORINFO;

static_assert(sizeof(VENDORINFO) == 1792, "VENDORINFO is four fixed-size text fields");
