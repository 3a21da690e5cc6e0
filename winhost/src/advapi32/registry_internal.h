// The registry's tree as the registry functions and the REGEDIT4 reader and writer share it,
// and the text comparison that key and value names use. Not seen outside the stand-in.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/ansi_chars.h"
#include "winhost/win32.h"

// Compares two byte texts in the ANSI code page character by character: letters of one byte
// are folded (ASCII, and in 1252 the Latin-1 letters), two-byte characters compare exactly.
// Negative, zero or positive like lstrcmpiA. Defined with the text functions.
int CompareTextNoCase(std::string_view a, std::string_view b);

struct RegValue {
  std::string name;  // "" is the default value
  DWORD type = REG_NONE;
  std::string data;  // raw bytes as stored
};

struct RegKey {
  std::string name;
  RegKey* parent = nullptr;                        // none for a root or a removed key
  std::vector<std::shared_ptr<RegKey>> subkeys;    // ordered by CompareTextNoCase
  std::vector<RegValue> values;                    // in the order they were made
  bool readable = true;
  bool writable = true;
  bool deleted = false;                            // open handles then answer ERROR_KEY_DELETED
  FILETIME lastWrite{};
};

// Held by every caller of the functions below.
std::mutex& RegistryLock();

// The root of HKEY_LOCAL_MACHINE.
RegKey& MachineRoot();

// A key path split at its backslashes, walked by characters (a trail byte 0x5C is no
// separator). Empty components are dropped.
std::vector<std::string> SplitKeyPath(std::string_view path);

RegKey* FindSubkey(RegKey& key, std::string_view name);
// The named subkey, made (in the case given) when missing.
RegKey& EnsureSubkey(RegKey& key, std::string_view name, bool* created = nullptr);
// Takes the subkey and everything below it out of the tree; handles still open on them answer
// ERROR_KEY_DELETED from then on.
void RemoveSubkey(RegKey& parent, RegKey& child);

RegValue* FindValue(RegKey& key, std::string_view name);
void PutValue(RegKey& key, std::string_view name, DWORD type, std::string data);
bool RemoveValue(RegKey& key, std::string_view name);
