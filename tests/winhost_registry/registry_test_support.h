// Small helpers for the registry suites: a test key of their own, and the whole content of a
// key as plain data to compare.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

// Where the suites work, below HKEY_LOCAL_MACHINE.
inline constexpr const char* kTestKeyPath = "SOFTWARE\\MigrateTests\\Registry";

// Deletes a key and everything below it; ERROR_FILE_NOT_FOUND when it is missing.
LONG DeleteTree(HKEY parent, const char* subKey);

struct ValueRecord {
  std::string key;  // path below the key that was walked, "" for that key
  std::string name;
  DWORD type;
  std::string data;
  bool operator==(const ValueRecord&) const = default;
};

// Every key (as a record with an empty name and type ~0) and value below the key, names in
// the case the registry gives them.
std::vector<ValueRecord> Snapshot(HKEY parent, const char* subKey);

// Sets a value through the API; fails the test on a bad status.
void SetValue(HKEY key, const char* name, DWORD type, const std::string& data);
