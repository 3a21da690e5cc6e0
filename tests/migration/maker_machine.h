// The maker's part of a scenario machine and the checks every phase test makes afterwards.
#pragma once

#include <string>
#include <vector>

#include "support/scenario.h"

inline const char ProductKeyPath[] = "SOFTWARE\\Meridovant\\COMMON\\SETUP";
inline const char FolderKeyPath[] = "SOFTWARE\\Meridovant\\COMMON\\SETUP\\FOLDER";
inline const char SystemRootKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
inline const char ShellFoldersKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// The maker's product key, and with folderKey its folder key holding these values.
void InstallMaker(Scenario& machine, bool folderKey, const RegValues& folderValues = {});

// Setup's working folder, Root()\SETUP, holding migrate.inf when text is given.
std::string MakeWorkingFolder(Scenario& machine, const std::string* migrateInf);

// Taken before a phase runs; Check afterwards proves that the registry differs only in
// FolderKey values that existed, which now equal expected, and (natively) that no registry
// handle or local block was left behind.
class RegistryWitness {
 public:
  explicit RegistryWitness(Scenario& machine);
  void Check(const RegValues& expected) const;

 private:
  Scenario& machine_;
  RegValues folderBefore_;
  std::string outsideBefore_;
};
