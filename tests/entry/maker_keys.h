// Keeps a test's registry footprint to the maker's keys and puts back what was there before.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

// "SOFTWARE\Meridovant" below HKEY_LOCAL_MACHINE: the tree that holds the product key.
extern const char MakerRoot[];
// The product key whose presence QueryVersion tests.
extern const char ProductKeyPath[];

// On construction takes a copy of the maker's tree and removes it, so the test starts without
// it; on destruction removes whatever the test left there and restores the copy.
class MakerKeysScope {
 public:
  MakerKeysScope();
  ~MakerKeysScope();
  MakerKeysScope(const MakerKeysScope&) = delete;
  MakerKeysScope& operator=(const MakerKeysScope&) = delete;

  struct Value {
    std::string name;
    DWORD type;
    std::vector<BYTE> data;
  };
  struct Key {
    std::string name;
    std::vector<Value> values;
    std::vector<Key> subkeys;
  };

 private:
  std::unique_ptr<Key> saved_;
};

// Creates a key (and the keys on its way) below HKEY_LOCAL_MACHINE; false on failure.
bool CreateMachineKey(const std::string& path);
// Removes a key and everything below it; true also when it was not there.
bool DeleteMachineTree(const std::string& path);
