// Setup's migration extension interface as a host sees it: the vendor record the module hands
// over and the types of the seven entry points, which a host finds by name. The module and the
// programs that host it both include this; neither side's code is needed to use it.
#pragma once

#include "platform/platform.h"

// The vendor record is handed over by pointer. It belongs to the interface, which the platform
// headers here do not carry.
typedef struct _VENDORINFO {
  CHAR CompanyName[256];
  CHAR SupportNumber[256];
  CHAR SupportUrl[256];
  CHAR InstructionsToUser[1024];
} VENDORINFO, *PVENDORINFO;

static_assert(sizeof(VENDORINFO) == 1792, "VENDORINFO is four fixed-size text fields");

typedef LONG(CALLBACK* QueryVersionProc)(LPCSTR*, UINT*, INT**, LPCSTR*, VENDORINFO**);
typedef LONG(CALLBACK* Initialize9xProc)(LPCSTR, LPCSTR, LPCSTR);
typedef LONG(CALLBACK* MigrateUser9xProc)(HWND, LPCSTR, HKEY, LPCSTR, LPVOID);
typedef LONG(CALLBACK* MigrateSystem9xProc)(HWND, LPCSTR, LPVOID);
typedef LONG(CALLBACK* InitializeNTProc)(LPCWSTR, LPCWSTR, LPVOID);
typedef LONG(CALLBACK* MigrateUserNTProc)(HINF, HKEY, LPCWSTR, LPVOID);
typedef LONG(CALLBACK* MigrateSystemNTProc)(HINF, LPVOID);
