/*
 * Opens a key below HKEY_LOCAL_MACHINE anew for each read and closes it before returning, so no
 * handle is kept between calls.
 */
#include "migsim/setup/stand_in_registry.h"

#include "winhost/host.h"

namespace migsim {

bool StandInKeyExists(const char* subKey) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

bool ReadStandInValue(const char* subKey, const char* name, uint32_t* type, std::string* data) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD t = 0, size = 0;
  // With no data buffer this gives only type and size, such as 5 for a REG_SZ "1252" stored with
  // its terminator.
  bool ok = RegQueryValueExA(key, name, nullptr, &t, nullptr, &size) == ERROR_SUCCESS;
  if (ok) {
    data->assign(size, '\0');
    ok = RegQueryValueExA(key, name, nullptr, &t, reinterpret_cast<BYTE*>(data->data()), &size) ==
         ERROR_SUCCESS;
    data->resize(size);
  }
  RegCloseKey(key);
  *type = t;
  return ok;
}

}  // namespace migsim
