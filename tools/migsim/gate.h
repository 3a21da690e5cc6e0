// What ties a verdict to what was rehearsed, so that a release can be gated on it: the
// version of migsim, the module's SHA-256 and version resource, the date; and the facts about
// the machine that the verdict's warnings rest on but that no engine sees (what the image's
// own registry says of its code page and Windows folder, the maker's files on a machine whose
// module declined).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "machine_files.h"
#include "machine_image.h"
#include "report.h"

namespace migsim {

// migsim's own version, as `migsim --version` prints it.
const char* MigsimVersion();

// The 34 names of the maker's shared files: the code-page tables MV_<page>.TBL and MVKIT.DLL.
// Kept here apart from the module so that a module that stops naming one of them is seen.
const std::vector<std::string>& MakerFileNames();

// Lower-case hex SHA-256 of a file's bytes; empty when the file cannot be read.
std::string FileSha256(const std::filesystem::path& file);
// SHA-256 of bytes in memory, lower-case hex.
std::string Sha256Hex(const std::string& bytes);

// The file version of a Windows module's version resource ("1.0.2.0"), from the fixed part
// of its VS_VERSION_INFO; empty when the file holds none (a Linux build, or a DLL without one).
std::string ModuleVersionResource(const std::filesystem::path& file);

// The time of the run in UTC, ISO 8601 ("2026-12-25T01:02:03Z"). SOURCE_DATE_EPOCH, when set
// to a number of seconds, fixes it, for reports that must compare equal.
std::string RunDate();

// Fills the identity of the run (versions, hash, date) for `modulePath`.
void StampReport(const std::string& modulePath, Report* report);

// Reads the code page (ACP under Nls\Codepage) and the Windows folder (SystemRoot under
// Windows\CurrentVersion) that the image's registry records, through the stand-in, and leaves
// the stand-in machine reset.
void ReadRegistryFacts(const MachineImage& image, Report* report);

// After the run: when the module declined, the maker's files that Setup's search finds on the
// drives all the same (the machine may have the products while its export lacks their key).
void NoteMakerFilesOfDeclined(const MachineImage& image, const DriveFolders& drives,
                              Report* report);

}  // namespace migsim
