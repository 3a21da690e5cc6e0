// A machine image: the folder that describes a Windows 9x machine to rehearse.
//
//   machine.ini    code page, Windows folder, what NT Setup makes of it, users, drives
//   registry.reg   HKEY_LOCAL_MACHINE as REGEDIT4, ANSI in the machine's code page
//   drives/C/...   the files of each drive (host names in UTF-8)
//
// Reading an image checks all of it and changes nothing; a fault is an ImageError whose text
// names the file, the line where there is one, and what is wrong.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "migsim/base/errors.h"

namespace migsim {

struct DriveSpec {
  char letter = 'C';
  std::string folder;          // as written in machine.ini, relative to the image
  std::filesystem::path host;  // the folder in the image
};

// Texts named "ansi" are bytes in the machine's code page, as the module sees them.
struct MachineImage {
  std::filesystem::path folder;
  std::string name;  // for reports: the image folder as given
  unsigned codePage = 0;
  std::string windowsAnsi;           // [Machine] Windows
  std::string systemRootAnsi;        // [Upgrade] SystemRoot
  std::string commonTemplatesAnsi;   // [Upgrade] CommonTemplates; empty: NT Setup records none
  std::string workingDirectoryAnsi;  // [Upgrade] WorkingDirectory
  std::vector<std::string> usersAnsi;
  std::vector<DriveSpec> drives;
  std::string machineIni;  // the file's bytes, kept for an after-image
  std::string registry;    // registry.reg as REGEDIT4 in the code page (converted if need be)
  std::vector<std::string> notes;  // what was converted on the way in, for the report
  // What the registry itself records of the code page (ACP under Nls\Codepage) and of the
  // Windows folder (SystemRoot under Windows\CurrentVersion), read while the image is checked.
  bool registryAcpGiven = false;
  std::string registryAcpAnsi;
  bool registryWindowsGiven = false;
  std::string registryWindowsAnsi;
};

constexpr const char* DefaultWorkingDirectory = "\\$WIN_NT$.~BT\\MIGRATE\\1";
constexpr const char* DefaultCommonTemplates = "\\Documents and Settings\\All Users\\Templates";

// What the stand-in machine holds once the image is read.
enum class StandInAfterLoad {
  Reset,  // an empty machine (HostResetMachine)
  // The image's registry, freshly imported into a reset machine in the 9x personality and the
  // image's code page: the very state the native engine sets up for a run, so that a rehearsal
  // imports the registry once (EngineRun::standInHoldsImage).
  HoldsImage,
};

// Reads and checks the image in `folder`. `name` is how reports and errors call it.
MachineImage LoadMachineImage(const std::filesystem::path& folder, const std::string& name,
                              StandInAfterLoad after = StandInAfterLoad::Reset);

}  // namespace migsim
