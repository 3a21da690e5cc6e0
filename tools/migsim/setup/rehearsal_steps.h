// Steps of a rehearsal that do not depend on how the module is run: what Setup does with the
// machine's files, what NT Setup adds, and how the files are followed from before to after.
#pragma once

#include <string>
#include <vector>

#include "migsim/image/machine_files.h"
#include "migsim/image/machine_image.h"
#include "migsim/report/report.h"
#include "migsim/setup/setup_files.h"

namespace migsim {

// The maker's folder key and the values the module knows in it, in the order it treats them.

// Searches the drives for the module's file names (skipping the working directory), writes
// migrate.inf into the working directory, and records the paths in the report.
// Returns the paths found (ANSI).
std::vector<std::string> PrepareMigrateInf(const MachineImage& image, const DriveFolders& drives,
                                           const std::vector<std::string>& fileNamesAnsi,
                                           Report* report);

// The [Handled] lines that the module left in migrate.inf.
void ReadBackHandled(const MachineImage& image, const DriveFolders& drives, Report* report);

// The folders NT Setup gives the new system: SystemRoot with its system32, system and Fonts
// folders, and the folder of common templates. Records each one made.
void AddNtFolders(const MachineImage& image, const DriveFolders& drives, Report* report);

// Follows each listed file across the NT side: Watch before the module runs, Settle after.
struct MoveWatch {
  std::string sourceAnsi, destinationAnsi;
  FileMove move;
};
std::vector<MoveWatch> WatchMoves(const MachineImage& image, const DriveFolders& drives,
                                  const std::vector<std::string>& foundAnsi);
void SettleMoves(const DriveFolders& drives, bool ntSideRun, std::vector<MoveWatch>* watches,
                 Report* report);

// Whether a folder value's text names a folder on a drive of the machine, read as Windows reads
// it (NormalWindowsPath), and whether that folder exists now.
struct FolderPlace {
  bool isPath = false;
  bool exists = false;
};
FolderPlace PlaceOfFolderValue(const DriveFolders& drives, const RegistryValue& value);

// Marks each folder value whose text after the upgrade names a folder of the machine, and
// whether that folder exists.
void CheckFolderValues(const DriveFolders& drives, Report* report);

// The longest path text Windows holds: MAX_PATH (260) less the terminator.
constexpr size_t MaxPathText = 259;

// A registry value's data as the report shows it: a string of more than 1,024 bytes, or other
// data of more than 256, is shown cut, with its length and a hash of all of it.
RegistryValue DescribeValue(unsigned codePage, uint32_t type, const std::string& data);

// Host path of the migrate.inf in the working directory.
std::filesystem::path MigrateInfHostPath(const MachineImage& image, const DriveFolders& drives);

}  // namespace migsim
