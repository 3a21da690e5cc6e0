/*
 * Deletes, records and fills registry trees through the Reg* calls. Snapshot opens the top key and
 * Walk goes down depth first, appending to one shared vector: a key's own record, then its values,
 * then its subkeys, in enumeration order.
 */
#include "registry_test_support.h"

#include <gtest/gtest.h>

LONG DeleteTree(HKEY parent, const char* subKey) {
  HKEY key;
  LONG status = RegOpenKeyExA(parent, subKey, 0, KEY_ALL_ACCESS, &key);
  if (status != ERROR_SUCCESS) return status;
  // Index 0 each time, since a deletion moves the next subkey to the front. A child that can't be
  // deleted ends the loop, which would otherwise meet it forever.
  for (;;) {
    char name[512];
    DWORD size = sizeof name;
    if (RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    if (DeleteTree(key, name) != ERROR_SUCCESS) break;
  }
  RegCloseKey(key);
  return RegDeleteKeyA(parent, subKey);
}

namespace {
// Recursive, one level of the stack per key level: the value name's buffer is on the heap, so
// that a key as deep as Windows holds (512 levels) fits the stack.
void Walk(HKEY key, const std::string& path, std::vector<ValueRecord>* out) {
  // Marks the key itself, so that a key without values still shows; type ~0 tells it from an
  // unnamed value.
  out->push_back(ValueRecord{path, "", ~DWORD{0}, ""});
  std::vector<char> name(16384);
  for (DWORD i = 0;; ++i) {
    DWORD nameSize = static_cast<DWORD>(name.size()), type = 0, dataSize = 0;
    if (RegEnumValueA(key, i, name.data(), &nameSize, nullptr, &type, nullptr, &dataSize) !=
        ERROR_SUCCESS)
      break;
    std::string data(dataSize, '\0');
    // The first call left the name's length here, without room for the terminator.
    nameSize = static_cast<DWORD>(name.size());
    DWORD size = dataSize;
    EXPECT_EQ(RegEnumValueA(key, i, name.data(), &nameSize, nullptr, &type,
                            reinterpret_cast<BYTE*>(data.data()), &size),
              ERROR_SUCCESS);
    data.resize(size);
    out->push_back(ValueRecord{path, name.data(), type, data});
  }
  for (DWORD i = 0;; ++i) {
    char name[512];
    DWORD size = sizeof name;
    if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    HKEY sub;
    ASSERT_EQ(RegOpenKeyExA(key, name, 0, KEY_READ, &sub), ERROR_SUCCESS) << name;
    // Paths are relative to the top key: "", then "A", then "A\B".
    Walk(sub, path.empty() ? name : path + "\\" + name, out);
    RegCloseKey(sub);
  }
}
}  // namespace

std::vector<ValueRecord> Snapshot(HKEY parent, const char* subKey) {
  std::vector<ValueRecord> out;
  HKEY key;
  if (RegOpenKeyExA(parent, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
  Walk(key, "", &out);
  RegCloseKey(key);
  return out;
}

// Stores exactly data.size() bytes, so text must bring its terminator: "x\0"s stores 2. A failure
// ends this helper, not the calling test.
void SetValue(HKEY key, const char* name, DWORD type, const std::string& data) {
  ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size())),
            ERROR_SUCCESS)
      << name;
}
