#include "maker_keys.h"

#include <stdexcept>

const char MakerRoot[] = "SOFTWARE\\Meridovant";
const char ProductKeyPath[] = "SOFTWARE\\Meridovant\\COMMON\\SETUP";

namespace {

bool ReadTree(HKEY key, MakerKeysScope::Key* out) {
  for (DWORD i = 0;; ++i) {
    char name[16384];
    DWORD nameSize = sizeof name;
    BYTE data[65536];
    DWORD dataSize = sizeof data;
    DWORD type = 0;
    LONG status = RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return false;
    out->values.push_back(
        {std::string(name, nameSize), type, std::vector<BYTE>(data, data + dataSize)});
  }
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD nameSize = sizeof name;
    LONG status = RegEnumKeyExA(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return false;
    MakerKeysScope::Key child;
    child.name.assign(name, nameSize);
    HKEY sub = nullptr;
    if (RegOpenKeyExA(key, child.name.c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS) return false;
    bool ok = ReadTree(sub, &child);
    RegCloseKey(sub);
    if (!ok) return false;
    out->subkeys.push_back(std::move(child));
  }
  return true;
}

bool WriteTree(const std::string& path, const MakerKeysScope::Key& key) {
  HKEY handle = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &handle, nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = true;
  for (const auto& v : key.values)
    ok = ok && RegSetValueExA(handle, v.name.c_str(), 0, v.type, v.data.data(),
                              static_cast<DWORD>(v.data.size())) == ERROR_SUCCESS;
  RegCloseKey(handle);
  for (const auto& child : key.subkeys) ok = ok && WriteTree(path + "\\" + child.name, child);
  return ok;
}

}  // namespace

bool CreateMachineKey(const std::string& path) {
  HKEY handle = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &handle, nullptr) != ERROR_SUCCESS)
    return false;
  RegCloseKey(handle);
  return true;
}

bool DeleteMachineTree(const std::string& path) {
  HKEY handle = nullptr;
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &handle);
  if (status == ERROR_FILE_NOT_FOUND) return true;
  if (status != ERROR_SUCCESS) return false;
  // RegDeleteKeyA refuses a key that still has subkeys, so children go first. Their names are
  // collected before any deletion, because deleting during the enumeration would shift the
  // indexes.
  std::vector<std::string> children;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD nameSize = sizeof name;
    if (RegEnumKeyExA(handle, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    children.emplace_back(name, nameSize);
  }
  RegCloseKey(handle);
  for (const auto& child : children)
    if (!DeleteMachineTree(path + "\\" + child)) return false;
  return RegDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str()) == ERROR_SUCCESS;
}

MakerKeysScope::MakerKeysScope() {
  HKEY handle = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, MakerRoot, 0, KEY_READ, &handle) == ERROR_SUCCESS) {
    auto saved = std::make_unique<Key>();
    bool ok = ReadTree(handle, saved.get());
    RegCloseKey(handle);
    // A tree that cannot be copied is left alone rather than lost.
    if (!ok) throw std::runtime_error("cannot copy the maker's registry tree");
    saved_ = std::move(saved);
  }
  if (!DeleteMachineTree(MakerRoot)) throw std::runtime_error("cannot clear the maker's tree");
}

MakerKeysScope::~MakerKeysScope() {
  DeleteMachineTree(MakerRoot);
  // An empty saved_ means the tree was not there at construction, so deleting is already the full
  // restore.
  if (saved_) WriteTree(MakerRoot, *saved_);
}
