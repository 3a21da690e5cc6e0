/*
 * Sets up the maker's keys and working folder on a scenario machine, and compares the registry
 * before and after a phase. A test first finishes its set-up, then constructs the witness, which
 * stores the folder key's values and a text picture of the rest. After the phase, Check takes both
 * again and compares them, so any set-up done after the witness would count as a change.
 */
#include "maker_machine.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include "winhost/host.h"
#endif

namespace {

// Everything below HKEY_LOCAL_MACHINE but the folder key's own values.
std::string Outside(Scenario& machine) {
#if defined(_WIN32)
  // Under Wine the rest of the prefix's registry is large and busy; the two values that the
  // rewrite reads stand for it.
  std::string out;
  for (const auto& [key, name] : {std::pair<const char*, const char*>{SystemRootKey, "SystemRoot"},
                                  {ShellFoldersKey, "Common Templates"}}) {
    auto value = machine.Value(key, name);
    // A missing value becomes "(none)", which keeps it apart from an empty one; a REG_SZ value
    // starts with its type, as in "1:C:\WINNT".
    out += std::string(key) + "\\" + name + "=" +
           (value ? std::to_string(value->type) + ":" + value->data : "(none)") + "\n";
  }
  out += machine.KeyExists(ProductKeyPath) ? "product key\n" : "";
  return out;
#else
  (void)machine;
  std::string text = HostRegistryExport();
  // The closing bracket keeps a subkey of the folder key from matching, so its section stays in
  // the compared text.
  std::string header = std::string("[HKEY_LOCAL_MACHINE\\") + FolderKeyPath + "]";
  size_t at = text.find(header);
  // With no folder key the whole export is compared. As the cut below keeps the header line, a
  // phase that creates or deletes the key still changes the text.
  if (at == std::string::npos) return text;
  size_t end = text.find("\n[", at + header.size());
  // Drops only the lines between the folder key's header and the next section; end + 1 steps over
  // the newline to that section's bracket.
  return text.substr(0, at) + header + "\n" +
         (end == std::string::npos ? std::string() : text.substr(end + 1));
#endif
}

}  // namespace

void InstallMaker(Scenario& machine, bool folderKey, const RegValues& folderValues) {
  machine.MakeKey(ProductKeyPath);
  if (!folderKey) return;
  machine.MakeKey(FolderKeyPath);
  for (const auto& [name, value] : folderValues) machine.SetValue(FolderKeyPath, name, value);
}

// A null pointer means no migrate.inf at all, while a pointer to an empty string writes an empty
// file.
std::string MakeWorkingFolder(Scenario& machine, const std::string* migrateInf) {
  std::string folder = machine.Path("SETUP");
  machine.MakeFolder(folder);
  if (migrateInf) machine.WriteFile(folder + "\\migrate.inf", *migrateInf);
  return folder;
}

// Keeps a reference to the machine, which must therefore outlive the witness.
RegistryWitness::RegistryWitness(Scenario& machine)
    : machine_(machine),
      folderBefore_(machine.Values(FolderKeyPath)),
      outsideBefore_(Outside(machine)) {}

void RegistryWitness::Check(const RegValues& expected) const {
  RegValues after = machine_.Values(FolderKeyPath);
  EXPECT_EQ(after, expected) << "folder key now:\n"
                             << Describe(after) << "expected:\n"
                             << Describe(expected);
  // Guards against a wrong expectation too: if expected itself lists a new value, the comparison
  // above passes, but this loop still reports it.
  for (const auto& [name, value] : after)
    EXPECT_TRUE(folderBefore_.count(name)) << "value " << name << " was created";
  EXPECT_EQ(Outside(machine_), outsideBefore_) << "the registry changed outside the folder key";
#if !defined(_WIN32)
  EXPECT_EQ(HostOpenKeyCount(), 0) << "a registry key was left open";
  EXPECT_EQ(HostLiveLocalBlocks(), 0u) << "a local block was left behind";
#endif
}
