// The registry's tree as the registry functions and the REGEDIT4 reader and writer share it.
// Not seen outside the stand-in.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/ansi_chars.h"
#include "winhost/win32.h"

// The order of names in a key: lstrcmpiA's (CompareTextNoCase of the one character model,
// host/ansi_chars.h), so two names that differ only in letter case are one name. Every
// comparison is counted (see HostRegistryNameComparisons).
struct NameLess {
  bool operator()(std::string_view a, std::string_view b) const;
};

struct RegValue {
  std::string name;  // "" is the default value
  DWORD type = REG_NONE;
  std::string data;  // raw bytes as stored
};

// Where the last enumeration by index stood in a list of a key, so that asking for index
// i + 1 after i steps on by one instead of walking from the start. Any change to the list
// forgets it.
template <typename List>
struct EnumPosition {
  bool known = false;
  size_t index = 0;
  typename List::iterator at;
};

struct RegKey;

// The names index the entries without a walk over the siblings. Each map's key views the name
// held by its own entry (RegKey::name, RegValue::name), which never changes once made. A
// multimap, because a change of code page may make two names that were different one name:
// both are kept, and the one made first is the one found.
using SubkeyMap = std::multimap<std::string_view, std::shared_ptr<RegKey>, NameLess>;
using ValueList = std::list<RegValue>;
using ValueMap = std::multimap<std::string_view, ValueList::iterator, NameLess>;

struct RegKey : std::enable_shared_from_this<RegKey> {
  std::string name;
  RegKey* parent = nullptr;  // none for a root or a removed key
  // Only through the functions below: they keep the orders, the index and the positions.
  SubkeyMap subkeys;       // in the order RegEnumKeyExA gives them
  ValueList values;        // in the order they were made
  ValueMap valueIndex;     // the values by name
  UINT orderCodePage = 0;  // the code page the two maps are ordered in
  EnumPosition<SubkeyMap> subkeyPosition;
  EnumPosition<ValueList> valuePosition;
  bool readable = true;
  bool writable = true;
  bool deleted = false;  // open handles then answer ERROR_KEY_DELETED
  FILETIME lastWrite{};
};

// Held by every caller of the functions below.
std::mutex& RegistryLock();

// The root of HKEY_LOCAL_MACHINE.
RegKey& MachineRoot();

// A key path split at its backslashes, walked by characters (a trail byte 0x5C is no
// separator). Empty components are dropped.
std::vector<std::string> SplitKeyPath(std::string_view path);

// Names are compared in the code page in force: a key whose maps were ordered in another one
// orders them again before it is looked into. Every function below does this itself.
void FollowCodePage(RegKey& key);

RegKey* FindSubkey(RegKey& key, std::string_view name);
// The named subkey, made (in the case given) when missing.
RegKey& EnsureSubkey(RegKey& key, std::string_view name, bool* created = nullptr);
// Takes the subkey and everything below it out of the tree, without recursion however deep it
// is; handles still open on them answer ERROR_KEY_DELETED from then on.
void RemoveSubkey(RegKey& parent, RegKey& child);
// The subkey at an enumeration index, or none past the end.
RegKey* SubkeyAt(RegKey& key, size_t index);

RegValue* FindValue(RegKey& key, std::string_view name);
void PutValue(RegKey& key, std::string name, DWORD type, std::string data);
bool RemoveValue(RegKey& key, std::string_view name);
// The value at an enumeration index, or none past the end.
RegValue* ValueAt(RegKey& key, size_t index);
