#include "migration/folder_settings.h"

#include "text/code_page.h"

const char FolderKey[] = "SOFTWARE\\Meridovant\\COMMON\\SETUP\\FOLDER";

const char FolderValueWindows[] = "Windows";
const char FolderValueWindowsFonts[] = "WindowsFonts";
const char FolderValueWindowsSystem[] = "WindowsSystem";
const char FolderValueWindowsSystem32[] = "WindowsSystem32";
const char FolderValueWindowsSystemX[] = "WindowsSystemX";
const char FolderValueWindowsSystem32X[] = "WindowsSystem32X";
const char FolderValueWindowsSystemIosubsys[] = "WindowsSystemIosubsys";
const char FolderValueWindowsShellnew[] = "WindowsShellnew";

namespace {

// Reads a REG_SZ value of a key under HKLM into a temporary block. With buffer given, its text
// is copied there (at most PathBufferSize bytes with the terminator); with none, the value is
// only read. False with the reason as last error; the buffer is then untouched.
bool QueryRegText(char* buffer, const char* subKey, const char* valueName) {
  HKEY key;
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    return false;
  }

  bool read = false;
  DWORD type = 0;
  DWORD size = 0;
  status = RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &size);
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
  } else {
    // One byte more than the data, never filled by the read: the terminator of data that
    // carries none of its own goes there.
    char* block = static_cast<char*>(LocalAlloc(LMEM_FIXED, size + 1));
    if (block != nullptr) {
      DWORD got = size;
      status =
          RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(block), &got);
      if (status != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(status));
      } else if (type != REG_SZ) {
        SetLastError(ERROR_INVALID_DATATYPE);
      } else {
        block[got <= size ? got : size] = '\0';
        if (buffer == nullptr) {
          read = true;
        } else {
          // The text ends at the first zero byte; no trail byte is zero, so this never
          // stops inside a character. A text that would not fit whole is refused rather
          // than shortened: a cut folder path names another folder, and the rewrite would
          // store it back.
          size_t length = ByteLength(block);
          if (length + 1 > PathBufferSize) {
            SetLastError(ERROR_MORE_DATA);
          } else {
            for (size_t i = 0; i <= length; ++i) buffer[i] = block[i];
            read = true;
          }
        }
      }
      LocalFree(block);
    }
    // A failed allocation leaves its own reason as the last error.
  }
  RegCloseKey(key);
  return read;
}

}  // namespace

bool ReadRegString(char* buffer, const char* subKey, const char* valueName) {
  return QueryRegText(buffer, subKey, valueName);
}

void WriteRegString(const char* text, const char* subKey, const char* valueName) {
  int length = lstrlenA(text);
  if (length == 0) return;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
    return;
  RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 static_cast<DWORD>(length) + 1);
  RegCloseKey(key);
}

bool FolderProbe() { return QueryRegText(nullptr, FolderKey, FolderValueWindowsSystem); }
