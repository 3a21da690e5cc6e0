// What ties a verdict to what was rehearsed, so that a release can be gated on it: the version
// of migsim, the module's SHA-256 and version resource, the date of the run.
#pragma once

#include <filesystem>
#include <string>

#include "migsim/report/report.h"

namespace migsim {

// migsim's own version, as `migsim --version` prints it.
const char* MigsimVersion();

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

}  // namespace migsim
