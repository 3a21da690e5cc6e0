// A small simulated machine for tests that runs the same way on the stand-in platform and
// under Wine: folders and files below a scenario root, values under HKEY_LOCAL_MACHINE, and a
// host that drives the module through its exported entry points in Setup's order.
//
// Paths are written relative to the scenario root: natively the root is drive C: (mapped to a
// fresh temporary folder, the machine reset first); under Wine it is a fresh folder
// C:\migrate-tests\<name>-<pid> of the prefix. Drive(letter) gives a second root in the same way.
// Under Wine, registry values outside the maker's key that a scenario changes are put back, keys
// it created are removed, and the maker's key SOFTWARE\Meridovant is removed at both ends.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/scratch_folder.h"

struct RegValue {
  DWORD type = REG_NONE;
  std::string data;  // raw bytes as stored
  bool operator==(const RegValue&) const = default;
};
using RegValues = std::map<std::string, RegValue>;  // value name -> value

// A text value, its terminator included in the data.
RegValue Sz(const std::string& text);
RegValue ExpandSz(const std::string& text);
RegValue RawValue(DWORD type, const std::string& bytes);
// Readable form for failure messages.
std::string Describe(const RegValues& values);

// The answers the module gave in one run of a side.
struct SideRun {
  bool loaded = false;
  LONG queryVersion = -1;
  LONG initialize = -1;
  LONG migrateUser = -1;
  LONG migrateSystem = -1;
};

class Scenario {
 public:
  explicit Scenario(const std::string& name);
  ~Scenario();
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  const std::string& Root() const { return root_; }
  // Root() + "\" + relative (relative in the ANSI code page, backslashes as separators).
  std::string Path(const std::string& relative) const;
  // A second drive's root: "D:" natively, Root() + "\D" under Wine.
  std::string Drive(char letter) const;

  // Files and folders (Windows paths, as from Path()); folders on the way are made.
  void MakeFolder(const std::string& path);
  void WriteFile(const std::string& path, const std::string& bytes);
  std::optional<std::string> ReadFile(const std::string& path) const;
  bool Exists(const std::string& path) const;

  // Registry below HKEY_LOCAL_MACHINE.
  void MakeKey(const std::string& key);
  void SetValue(const std::string& key, const std::string& name, const RegValue& value);
  void DeleteValue(const std::string& key, const std::string& name);
  bool KeyExists(const std::string& key) const;
  RegValues Values(const std::string& key) const;  // empty when the key is missing
  std::optional<RegValue> Value(const std::string& key, const std::string& name) const;

  // Setup's order on each side, with currentDirectory current (the working directory when
  // empty). 9x: QueryVersion, Initialize9x, MigrateUser9x, MigrateSystem9x. NT, a new load:
  // InitializeNT, MigrateUserNT, MigrateSystemNT. The module is unloaded after each.
  SideRun Run9x(const std::string& workingDirectory, const std::string& currentDirectory = "");
  SideRun RunNT(const std::string& workingDirectory, const std::string& currentDirectory = "");

 private:
  void Remember(const std::string& key, const std::string& name);
  bool IsOwnKey(const std::string& key) const;

  std::string root_;
  std::unique_ptr<ScratchFolder> hostBase_;  // natively: the temporary folder behind the drives
  std::string savedDirectory_;
  struct Saved {
    std::string key, name;
    std::optional<RegValue> value;
  };
  std::vector<Saved> saved_;
  std::vector<std::string> createdKeys_;
};

// The text of migrate.inf as Setup leaves it: [Version] with its NT signature and, unless
// withSection is false, [Migration Paths] with one path per line.
std::string MigrateInfText(const std::vector<std::string>& paths, bool withSection = true);

// The lines of one section of an INF-style text (blank lines and the header left out), in file
// order; none when the section is absent.
std::optional<std::vector<std::string>> SectionLines(const std::string& text,
                                                     const std::string& section);
