// The registry: one tree per predefined root (only HKEY_LOCAL_MACHINE is filled by the host
// controls), keys and values named without regard to letter case and kept in the case they were
// made with, values of any type holding raw bytes. Handles are numbers looked up in a table, so
// a closed or made-up handle is answered with ERROR_INVALID_HANDLE.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <unordered_map>

#include "dlls/fail.h"
#include "dlls/resets.h"
#include "host/personality.h"
#include "advapi32/registry_internal.h"
#include "winhost/host.h"

namespace {

constexpr REGSAM kMaximumAllowed = 0x02000000;
constexpr REGSAM kGenericRead = 0x80000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericAll = 0x10000000;
// What "not readable" and "not writable" take away.
constexpr REGSAM kReadRights = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE;

struct OpenKey {
  std::shared_ptr<RegKey> key;
  REGSAM granted;
};

struct RegistryState {
  std::shared_ptr<RegKey> roots[4];  // HKEY_CLASSES_ROOT .. HKEY_USERS
  std::unordered_map<uintptr_t, OpenKey> handles;
  // Handle numbers are never given twice in a process, so a stale handle kept across a reset
  // cannot name another key.
  uintptr_t nextHandle = 0x1000;
};

RegistryState& State() {
  static RegistryState* state = [] {
    auto* s = new RegistryState;
    for (auto& root : s->roots) root = std::make_shared<RegKey>();
    return s;
  }();
  return *state;
}

FILETIME Now() {
  // 100-nanosecond steps since 1601.
  auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count() /
                   100;
  uint64_t ticks = static_cast<uint64_t>(since1970) + 116444736000000000ULL;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

void Touch(RegKey& key) { key.lastWrite = Now(); }

// Takes every key below `top` out of the tree and marks it deleted, in one loop and not by
// recursion, which a chain of keys as deep as the stack would overflow: each key's subkeys
// move to one flat list before its own map is emptied, so every key is then destroyed alone.
// Memory is one pointer per key. An open handle keeps the key it names, with no subkeys.
void DismantleBelow(RegKey& top) {
  std::vector<std::shared_ptr<RegKey>> taken;
  auto takeSubkeys = [&taken](RegKey& key) {
    for (auto& entry : key.subkeys) taken.push_back(std::move(entry.second));
    key.subkeys.clear();
    key.subkeyPosition.known = false;
  };
  takeSubkeys(top);
  for (size_t i = 0; i < taken.size(); ++i) {
    RegKey& key = *taken[i];
    key.deleted = true;
    key.parent = nullptr;
    takeSubkeys(key);
  }
}

std::shared_ptr<RegKey>* RootSlot(HKEY key) {
  uintptr_t v = reinterpret_cast<uintptr_t>(key);
  if (v >= 0x80000000UL && v <= 0x80000003UL) return &State().roots[v - 0x80000000UL];
  return nullptr;
}

bool IsPredefined(HKEY key) { return RootSlot(key) != nullptr; }

REGSAM ExpandRights(REGSAM desired) {
  REGSAM r = desired & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll);
  if (desired & (kGenericRead | kGenericExecute)) r |= KEY_READ;
  if (desired & kGenericWrite) r |= KEY_WRITE;
  if (desired & kGenericAll) r |= KEY_ALL_ACCESS;
  return r & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
}

REGSAM AllowedRights(const RegKey& key) {
  REGSAM r = KEY_ALL_ACCESS;
  if (!key.readable) r &= ~kReadRights;
  if (!key.writable) r &= ~kWriteRights;
  return r;
}

// The rights a new handle on the key gets, or ERROR_ACCESS_DENIED.
LONG Grant(const RegKey& key, REGSAM desired, REGSAM* granted) {
  REGSAM allowed = AllowedRights(key);
  REGSAM wanted = ExpandRights(desired);
  if (wanted & kMaximumAllowed) {
    *granted = allowed;
    return ERROR_SUCCESS;
  }
  if ((wanted & kReadRights & ~allowed) || (wanted & kWriteRights & ~allowed))
    return ERROR_ACCESS_DENIED;
  *granted = wanted;
  return ERROR_SUCCESS;
}

// The key a handle names and the rights it carries. Holds the lock.
LONG Resolve(HKEY handle, RegKey** key, REGSAM* granted, bool allowDeleted = false) {
  if (auto* root = RootSlot(handle)) {
    *key = root->get();
    *granted = AllowedRights(**key);
    return ERROR_SUCCESS;
  }
  auto& handles = State().handles;
  auto it = handles.find(reinterpret_cast<uintptr_t>(handle));
  if (it == handles.end()) return ERROR_INVALID_HANDLE;
  *key = it->second.key.get();
  *granted = it->second.granted;
  if ((*key)->deleted && !allowDeleted) return ERROR_KEY_DELETED;
  return ERROR_SUCCESS;
}

HKEY NewHandle(RegKey& key, REGSAM granted) {
  RegistryState& s = State();
  uintptr_t id = s.nextHandle;
  s.nextHandle += 4;
  s.handles[id] = OpenKey{key.shared_from_this(), granted};
  return reinterpret_cast<HKEY>(id);
}

// A subkey path that Windows refuses before looking: one that starts with a backslash.
bool BadSubKeyPath(LPCSTR subKey) { return subKey != nullptr && subKey[0] == '\\'; }

RegKey* Walk(RegKey& from, LPCSTR subKey) {
  RegKey* key = &from;
  if (subKey == nullptr) return key;
  for (const std::string& part : SplitKeyPath(subKey)) {
    key = FindSubkey(*key, part);
    if (key == nullptr) return nullptr;
  }
  return key;
}

std::string_view ValueName(LPCSTR name) {
  return name ? std::string_view(name) : std::string_view();
}

// Hands out data the way RegQueryValueExA and RegEnumValueA do.
LONG CopyData(const RegValue& value, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (type) *type = value.type;
  DWORD needed = static_cast<DWORD>(value.data.size());
  if (data == nullptr) {
    if (dataSize) *dataSize = needed;
    return ERROR_SUCCESS;
  }
  if (*dataSize < needed) {
    *dataSize = needed;
    return ERROR_MORE_DATA;
  }
  if (needed) std::memcpy(data, value.data.data(), needed);
  *dataSize = needed;
  return ERROR_SUCCESS;
}

}  // namespace

// ---- The tree, shared with the REGEDIT4 reader and writer ----------------------------------

namespace {
// Under the registry's lock, as every comparison is.
uint64_t nameComparisons = 0;

// The element at an index of a list, walked to from whichever is nearest: the start, the end
// or the position asked for last. Enumerating a key by index 0, 1, 2, ... is then one walk.
template <typename List>
typename List::iterator NthOf(List& list, EnumPosition<List>& last, size_t index) {
  typename List::iterator at = list.begin();
  long step = static_cast<long>(index);
  if (list.size() - index < index) {
    at = list.end();
    step = static_cast<long>(index) - static_cast<long>(list.size());
  }
  if (last.known) {
    long fromLast = static_cast<long>(index) - static_cast<long>(last.index);
    if (std::labs(fromLast) < std::labs(step)) {
      at = last.at;
      step = fromLast;
    }
  }
  std::advance(at, step);
  last = EnumPosition<List>{true, index, at};
  return at;
}

// The first entry of a map with the name, or end.
template <typename Map>
typename Map::iterator FirstNamed(Map& map, std::string_view name) {
  auto it = map.lower_bound(name);
  if (it != map.end() && NameLess()(name, it->first)) return map.end();
  return it;
}
}  // namespace

bool NameLess::operator()(std::string_view a, std::string_view b) const {
  ++nameComparisons;
  return CompareTextNoCase(a, b) < 0;
}

std::mutex& RegistryLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

RegKey& MachineRoot() { return *State().roots[2]; }

std::vector<std::string> SplitKeyPath(std::string_view path) {
  std::vector<std::string> parts;
  std::string current;
  for (size_t i = 0; i < path.size();) {
    size_t length = CharLengthAt(path, i);
    if (length == 1 && path[i] == '\\') {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current.append(path.substr(i, length));
    }
    i += length;
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

void FollowCodePage(RegKey& key) {
  UINT page = CurrentAnsiChars().codePage();
  if (key.orderCodePage == page) return;
  // Entries are moved over in their old order, and a multimap puts an entry after those with
  // an equal name, so of two names that became one the older stays first.
  SubkeyMap subkeys;
  for (auto& entry : key.subkeys) subkeys.emplace(entry.first, std::move(entry.second));
  key.subkeys.swap(subkeys);
  ValueMap index;
  for (auto it = key.values.begin(); it != key.values.end(); ++it) index.emplace(it->name, it);
  key.valueIndex.swap(index);
  key.subkeyPosition.known = key.valuePosition.known = false;
  key.orderCodePage = page;
}

RegKey* FindSubkey(RegKey& key, std::string_view name) {
  FollowCodePage(key);
  auto it = FirstNamed(key.subkeys, name);
  return it == key.subkeys.end() ? nullptr : it->second.get();
}

RegKey& EnsureSubkey(RegKey& key, std::string_view name, bool* created) {
  FollowCodePage(key);
  // Where the name is or would go: a new key is put there without a second search.
  auto at = key.subkeys.lower_bound(name);
  if (at != key.subkeys.end() && !NameLess()(name, at->first)) {
    if (created) *created = false;
    return *at->second;
  }
  auto sub = std::make_shared<RegKey>();
  sub->name = std::string(name);
  sub->parent = &key;
  sub->lastWrite = Now();
  RegKey& made = *sub;
  key.subkeys.emplace_hint(at, made.name, std::move(sub));
  key.subkeyPosition.known = false;
  Touch(key);
  if (created) *created = true;
  return made;
}

void RemoveSubkey(RegKey& parent, RegKey& child) {
  FollowCodePage(parent);
  auto [it, end] = parent.subkeys.equal_range(child.name);
  while (it != end && it->second.get() != &child) ++it;
  if (it == end) return;
  std::shared_ptr<RegKey> keep = it->second;  // open handles may still hold it
  parent.subkeys.erase(it);
  parent.subkeyPosition.known = false;
  keep->deleted = true;
  keep->parent = nullptr;
  DismantleBelow(*keep);
  Touch(parent);
}

RegKey* SubkeyAt(RegKey& key, size_t index) {
  FollowCodePage(key);
  if (index >= key.subkeys.size()) return nullptr;
  return NthOf(key.subkeys, key.subkeyPosition, index)->second.get();
}

RegValue* FindValue(RegKey& key, std::string_view name) {
  FollowCodePage(key);
  auto it = FirstNamed(key.valueIndex, name);
  return it == key.valueIndex.end() ? nullptr : &*it->second;
}

void PutValue(RegKey& key, std::string name, DWORD type, std::string data) {
  // An NT-family registry keeps text as UTF-16: what is read back is the text converted there
  // and back through the ANSI code page.
  if (PersonalityIsNt() && IsRegistryTextType(type) && NtRegistryTextDiffers(data))
    data = NtRegistryText(data);
  FollowCodePage(key);
  auto at = key.valueIndex.lower_bound(name);
  if (at != key.valueIndex.end() && !NameLess()(name, at->first)) {
    // An existing value keeps the case of its name.
    at->second->type = type;
    at->second->data = std::move(data);
  } else {
    key.values.push_back(RegValue{std::move(name), type, std::move(data)});
    auto made = std::prev(key.values.end());
    key.valueIndex.emplace_hint(at, made->name, made);
    key.valuePosition.known = false;
  }
  Touch(key);
}

bool RemoveValue(RegKey& key, std::string_view name) {
  FollowCodePage(key);
  auto it = FirstNamed(key.valueIndex, name);
  if (it == key.valueIndex.end()) return false;
  key.values.erase(it->second);
  key.valueIndex.erase(it);
  key.valuePosition.known = false;
  Touch(key);
  return true;
}

RegValue* ValueAt(RegKey& key, size_t index) {
  if (index >= key.values.size()) return nullptr;
  return &*NthOf(key.values, key.valuePosition, index);
}

// ---- The Windows functions ------------------------------------------------------------------

WINHOST_API LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM desired,
                                      PHKEY result) {
  DWORD injected;
  if (WINHOST_INJECTED_FAILURE(HostCall::RegOpenKeyExA, &injected))
    return static_cast<LONG>(injected);
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(RegistryLock());
  *result = nullptr;
  RegKey* from;
  REGSAM fromRights;
  if (LONG status = Resolve(key, &from, &fromRights)) return status;
  if (BadSubKeyPath(subKey)) return ERROR_BAD_PATHNAME;
  if ((subKey == nullptr || subKey[0] == '\0') && IsPredefined(key)) {
    // Windows hands back the predefined handle itself.
    *result = key;
    return ERROR_SUCCESS;
  }
  RegKey* target = Walk(*from, subKey);
  if (target == nullptr) return ERROR_FILE_NOT_FOUND;
  REGSAM granted;
  if (LONG status = Grant(*target, desired, &granted)) return status;
  *result = NewHandle(*target, granted);
  return ERROR_SUCCESS;
}

WINHOST_API LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR, DWORD,
                                        REGSAM desired, LPSECURITY_ATTRIBUTES, PHKEY result,
                                        LPDWORD disposition) {
  if (result == nullptr || subKey == nullptr || reserved != 0) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(RegistryLock());
  *result = nullptr;
  RegKey* from;
  REGSAM fromRights;
  if (LONG status = Resolve(key, &from, &fromRights)) return status;
  if (BadSubKeyPath(subKey)) return ERROR_BAD_PATHNAME;

  // Find how far the path exists, then check that the rest can be made before making any of it.
  std::vector<std::string> parts = SplitKeyPath(subKey);
  RegKey* at = from;
  size_t existing = 0;
  while (existing < parts.size()) {
    RegKey* next = FindSubkey(*at, parts[existing]);
    if (next == nullptr) break;
    at = next;
    ++existing;
  }
  if (existing == parts.size()) {
    REGSAM granted;
    if (LONG status = Grant(*at, desired, &granted)) return status;
    *result = NewHandle(*at, granted);
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  }
  if (!at->writable || (at == from && !(fromRights & KEY_CREATE_SUB_KEY)))
    return ERROR_ACCESS_DENIED;
  DWORD fault;
  if (TakeIoFault(HostIoOp::RegistryWrite, &fault)) return static_cast<LONG>(fault);
  for (size_t i = existing; i < parts.size(); ++i) at = &EnsureSubkey(*at, parts[i]);
  // A key just made carries no access marks, so every right can be granted.
  REGSAM wanted = ExpandRights(desired);
  *result = NewHandle(*at, (wanted & kMaximumAllowed) ? KEY_ALL_ACCESS : wanted);
  if (disposition) *disposition = REG_CREATED_NEW_KEY;
  return ERROR_SUCCESS;
}

WINHOST_API LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type,
                                         LPBYTE data, LPDWORD dataSize) {
  DWORD injected;
  if (WINHOST_INJECTED_FAILURE(HostCall::RegQueryValueExA, &injected))
    return static_cast<LONG>(injected);
  std::lock_guard<std::mutex> guard(RegistryLock());
  RegKey* k;
  REGSAM rights;
  if (LONG status = Resolve(key, &k, &rights)) return status;
  if (reserved != nullptr || (data != nullptr && dataSize == nullptr))
    return ERROR_INVALID_PARAMETER;
  if (!(rights & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  RegValue* v = FindValue(*k, ValueName(valueName));
  if (v == nullptr) return ERROR_FILE_NOT_FOUND;
  // String data comes back as stored: no terminator is added to data stored without one.
  return CopyData(*v, type, data, dataSize);
}

WINHOST_API LONG WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type,
                                       const BYTE* data, DWORD dataSize) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  RegKey* k;
  REGSAM rights;
  if (LONG status = Resolve(key, &k, &rights)) return status;
  // NT's answer for a data pointer it cannot read.
  if (data == nullptr && dataSize != 0) return ERROR_NOACCESS;
  if (!(rights & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  DWORD fault;
  if (TakeIoFault(HostIoOp::RegistryWrite, &fault)) return static_cast<LONG>(fault);
  PutValue(*k, std::string(ValueName(valueName)), type,
           data ? std::string(reinterpret_cast<const char*>(data), dataSize) : std::string());
  return ERROR_SUCCESS;
}

WINHOST_API LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR valueName) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  RegKey* k;
  REGSAM rights;
  if (LONG status = Resolve(key, &k, &rights)) return status;
  if (!(rights & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (FindValue(*k, ValueName(valueName)) == nullptr) return ERROR_FILE_NOT_FOUND;
  DWORD fault;
  if (TakeIoFault(HostIoOp::RegistryWrite, &fault)) return static_cast<LONG>(fault);
  RemoveValue(*k, ValueName(valueName));
  return ERROR_SUCCESS;
}

// As on the NT family: a key that still has subkeys is not deleted (ERROR_ACCESS_DENIED), and
// the empty path names the handle's own key.
WINHOST_API LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(RegistryLock());
  RegKey* from;
  REGSAM rights;
  if (LONG status = Resolve(key, &from, &rights)) return status;
  if (BadSubKeyPath(subKey)) return ERROR_BAD_PATHNAME;
  RegKey* target = Walk(*from, subKey);
  if (target == nullptr) return ERROR_FILE_NOT_FOUND;
  if (target->parent == nullptr || !target->writable || !target->subkeys.empty())
    return ERROR_ACCESS_DENIED;
  DWORD fault;
  if (TakeIoFault(HostIoOp::RegistryWrite, &fault)) return static_cast<LONG>(fault);
  RemoveSubkey(*target->parent, *target);
  return ERROR_SUCCESS;
}

WINHOST_API LONG WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize,
                                      LPDWORD reserved, LPSTR keyClass, LPDWORD classSize,
                                      PFILETIME lastWriteTime) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  RegKey* k;
  REGSAM rights;
  if (LONG status = Resolve(key, &k, &rights)) return status;
  if (name == nullptr || nameSize == nullptr || reserved != nullptr) return ERROR_INVALID_PARAMETER;
  if (!(rights & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  const RegKey* found = SubkeyAt(*k, index);
  if (found == nullptr) return ERROR_NO_MORE_ITEMS;
  const RegKey& sub = *found;
  if (sub.name.size() + 1 > *nameSize) return ERROR_MORE_DATA;
  if (keyClass != nullptr) {
    if (classSize == nullptr) return ERROR_INVALID_PARAMETER;
    if (*classSize < 1) return ERROR_MORE_DATA;
    keyClass[0] = '\0';
  }
  if (classSize) *classSize = 0;
  std::memcpy(name, sub.name.c_str(), sub.name.size() + 1);
  *nameSize = static_cast<DWORD>(sub.name.size());
  if (lastWriteTime) *lastWriteTime = sub.lastWrite;
  return ERROR_SUCCESS;
}

WINHOST_API LONG WINAPI RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize,
                                      LPDWORD reserved, LPDWORD type, LPBYTE data,
                                      LPDWORD dataSize) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  RegKey* k;
  REGSAM rights;
  if (LONG status = Resolve(key, &k, &rights)) return status;
  if (valueName == nullptr || valueNameSize == nullptr || reserved != nullptr ||
      (data != nullptr && dataSize == nullptr))
    return ERROR_INVALID_PARAMETER;
  if (!(rights & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  const RegValue* found = ValueAt(*k, index);
  if (found == nullptr) return ERROR_NO_MORE_ITEMS;
  const RegValue& v = *found;
  if (v.name.size() + 1 > *valueNameSize) return ERROR_MORE_DATA;
  if (LONG status = CopyData(v, type, data, dataSize)) return status;
  std::memcpy(valueName, v.name.c_str(), v.name.size() + 1);
  *valueNameSize = static_cast<DWORD>(v.name.size());
  return ERROR_SUCCESS;
}

WINHOST_API LONG WINAPI RegCloseKey(HKEY key) {
  if (IsPredefined(key)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> guard(RegistryLock());
  auto& handles = State().handles;
  auto it = handles.find(reinterpret_cast<uintptr_t>(key));
  if (it == handles.end()) return ERROR_INVALID_HANDLE;
  handles.erase(it);
  return ERROR_SUCCESS;
}

// ---- Host controls --------------------------------------------------------------------------

namespace {
void ClearTrees() {
  for (auto& root : State().roots) {
    DismantleBelow(*root);
    root->valueIndex.clear();
    root->values.clear();
    root->subkeyPosition.known = root->valuePosition.known = false;
    root->readable = root->writable = true;
  }
}
}  // namespace

// Handles still open stay counted; they name keys that are gone.
void HostRegistryClear() {
  std::lock_guard<std::mutex> guard(RegistryLock());
  ClearTrees();
}

void ResetRegistry() {
  std::lock_guard<std::mutex> guard(RegistryLock());
  ClearTrees();
  State().handles.clear();
  nameComparisons = 0;
}

bool HostSetKeyAccess(const char* subKey, bool readable, bool writable) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  RegKey* key = Walk(MachineRoot(), subKey);
  if (key == nullptr) return false;
  key->readable = readable;
  key->writable = writable;
  return true;
}

int HostOpenKeyCount() {
  std::lock_guard<std::mutex> guard(RegistryLock());
  return static_cast<int>(State().handles.size());
}

uint64_t HostRegistryNameComparisons() {
  std::lock_guard<std::mutex> guard(RegistryLock());
  return nameComparisons;
}

// NT Setup's conversion of the old machine's registry: every text value, in every key, is put
// into the NT form (what RegQueryValueExA gives back on the upgraded machine).
void HostUpgradeToNt() {
  std::lock_guard<std::mutex> guard(RegistryLock());
  HostSetPersonality(HostPersonality::WindowsNT);
  std::vector<RegKey*> keys{&MachineRoot()};
  while (!keys.empty()) {
    RegKey* key = keys.back();
    keys.pop_back();
    for (RegValue& v : key->values)
      if (IsRegistryTextType(v.type) && NtRegistryTextDiffers(v.data))
        v.data = NtRegistryText(v.data);
    for (auto& entry : key->subkeys) keys.push_back(entry.second.get());
  }
}
