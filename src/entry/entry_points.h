// The seven entry points of Setup's migration extension interface as the module defines them
// (their pointer types, for hosts, are in platform/migration_interface.h).
#pragma once

#include "platform/migration_interface.h"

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
LONG CALLBACK MigrateUser9x(HWND parentWindow, LPCSTR answerFile, HKEY userRegKey, LPCSTR userName,
                            LPVOID reserved);
LONG CALLBACK MigrateSystem9x(HWND parentWindow, LPCSTR answerFile, LPVOID reserved);
LONG CALLBACK InitializeNT(LPCWSTR workingDirectory, LPCWSTR sourceDirectories, LPVOID reserved);
LONG CALLBACK MigrateUserNT(HINF unattendInf, HKEY userRegKey, LPCWSTR userName, LPVOID reserved);
LONG CALLBACK MigrateSystemNT(HINF unattendInf, LPVOID reserved);
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
}
