// One rehearsal from start to end: read the image, copy it, let an engine play Setup on the
// copy, judge the report, and write the machine after the upgrade where asked. The image is
// only read; everything happens in a temporary copy.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "migsim/base/errors.h"
#include "migsim/report/report.h"

namespace migsim {

struct RehearsalOptions {
  std::filesystem::path image;
  std::string imageName;          // how the report names the image
  std::string engine = "native";  // "native" or "wine"
  std::string modulePath;         // MIGRATE.so for the native engine, MIGRATE.dll for Wine
  std::string setupHostPath;      // the Wine engine's setuphost.exe
  std::filesystem::path out;      // empty: no after-image
  bool keep = false;              // keep the temporary copy (its path goes to `keptCopy`)
  bool strict = false;            // any warning fails the rehearsal, but those accepted by id
  std::vector<std::string> allowedWarnings;
};

// Refuses (UsageError) an --out folder that exists and is not empty, or lies inside the image.
void CheckOutFolder(const std::filesystem::path& out, const std::filesystem::path& image);

// Throws ImageError for a faulty image, UsageError for a refused --out, and std::runtime_error
// when the rehearsal cannot go on; nothing is written to `out` in those cases.
Report Rehearse(const RehearsalOptions& options, std::string* keptCopy);

}  // namespace migsim
