// Placeholder: replaced by the real implementation.
#include "migration/folder_settings.h"
const char FolderKey[] = "SOFTWARE\\Meridovant\\COMMON\\SETUP\\FOLDER";
const char FolderValueWindows[] = "Windows";
const char FolderValueWindowsFonts[] = "WindowsFonts";
const char FolderValueWindowsSystem[] = "WindowsSystem";
const char FolderValueWindowsSystem32[] = "WindowsSystem32";
const char FolderValueWindowsSystemX[] = "WindowsSystemX";
const char FolderValueWindowsSystem32X[] = "WindowsSystem32X";
const char FolderValueWindowsSystemIosubsys[] = "WindowsSystemIosubsys";
const char FolderValueWindowsShellnew[] = "WindowsShellnew";
bool ReadRegString(char*, const char*, const char*) { return false; }
void WriteRegString(const char*, const char*, const char*) {}
bool FolderProbe() { return false; }
