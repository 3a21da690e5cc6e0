// The maker's folder settings in the registry, and plain REG_SZ access under HKLM.
#pragma once

#include "platform/platform.h"

extern const char FolderKey[];  // SOFTWARE\Meridovant\COMMON\SETUP\FOLDER

// The eight value names of FolderKey.
extern const char FolderValueWindows[];
extern const char FolderValueWindowsFonts[];
extern const char FolderValueWindowsSystem[];
extern const char FolderValueWindowsSystem32[];
extern const char FolderValueWindowsSystemX[];
extern const char FolderValueWindowsSystem32X[];
extern const char FolderValueWindowsSystemIosubsys[];
extern const char FolderValueWindowsShellnew[];

// Reads a REG_SZ value into a PathBufferSize buffer; false with the reason as last error, the
// buffer untouched.
bool ReadRegString(char* buffer, const char* subKey, const char* valueName);
// Stores text as REG_SZ into an existing key; an empty text is never stored. Reports nothing.
void WriteRegString(const char* text, const char* subKey, const char* valueName);
// Can WindowsSystem of FolderKey be read? False with the reason as last error.
bool FolderProbe();
