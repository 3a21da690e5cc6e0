// The drives of a machine under rehearsal, as folders on the host: Windows paths (ANSI in the
// machine's code page) are matched against the host names (UTF-8) component by component,
// without regard to letter case as Windows folds it in that code page (FoldName), the way
// Windows finds an existing file.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "migsim/report/report.h"

namespace migsim {

struct DriveFolders {
  unsigned codePage = 0;
  std::vector<std::pair<char, std::filesystem::path>> drives;  // letter (upper case), folder
};

// The host path that a Windows path ("X:\a\b") names. Components that exist are matched
// without regard to letter case; the rest are taken as written. False when the path is not
// absolute, lies on no drive, or does not decode in the code page.
bool MapWindowsPath(const DriveFolders& machine, const std::string& ansiPath,
                    std::filesystem::path* host);

// While one stands, a lookup of a name in a folder (MapWindowsPath) is answered from an index
// of the folder made at its first lookup, so that each costs the same however many names the
// folder holds. For a run of lookups while nothing writes to the drives: the checks before the
// module runs and after it. Scopes nest; the outermost one's index serves.
struct FolderIndex;
class FolderIndexScope {
 public:
  explicit FolderIndexScope(unsigned codePage);
  ~FolderIndexScope();
  FolderIndexScope(const FolderIndexScope&) = delete;
  FolderIndexScope& operator=(const FolderIndexScope&) = delete;

 private:
  FolderIndex* index_ = nullptr;
};

FileState InspectFile(const DriveFolders& machine, const std::string& ansiPath);
// The same for a host path. The fingerprint costs the bytes the file holds on the disk: a
// hole of a sparse file is hashed as the zeros it reads as, without reading it.
FileState InspectHostFile(const std::filesystem::path& host);
// A regular file is at the path (its content is not read).
bool FileExists(const DriveFolders& machine, const std::string& ansiPath);
bool FolderExists(const DriveFolders& machine, const std::string& ansiPath);
// Creates the folder and any missing parent; `created` gains each Windows path made (ANSI).
// Throws std::runtime_error when a file stands in the way or the host refuses.
void EnsureFolder(const DriveFolders& machine, const std::string& ansiPath,
                  std::vector<std::string>* created);

// What Setup does with the module's file names: every regular file on every drive whose name
// equals one of `names` without regard to case, as Windows paths (ANSI), drive by drive and
// in a stable order. Folders in `skip` (ANSI paths) are not searched.
std::vector<std::string> FindFiles(const DriveFolders& machine,
                                   const std::vector<std::string>& names,
                                   const std::vector<std::string>& skip);

// Checks a drive folder of an image before it is used: no links or special files, every name
// has a form in the code page, no two names in one folder differ only in letter case.
// With `windowsPath` (the folder's Windows path in UTF-8, "C:" for a drive), a path longer than
// Windows holds (259 bytes in the code page) is refused too. Throws ImageError naming `shownAs`
// and the offending path.
void CheckDriveTree(const std::filesystem::path& folder, unsigned codePage,
                    const std::string& shownAs, const std::string& windowsPath = "");

}  // namespace migsim
