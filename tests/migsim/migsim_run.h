// Running the built migsim as a user does, and a scratch folder for each test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_folder.h"
#include "support/text_checks.h"

struct MigsimRun {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out, err;
};

// Runs migsim with `args`; its temporary folders go into `tmpdir`. It runs in `cwd` when one
// is given, else in the test's own folder.
MigsimRun RunMigsim(const std::vector<std::string>& args, const std::filesystem::path& tmpdir,
                    const std::filesystem::path& cwd = {});

// The shipped images, and one copied into `to` for a test to change.
std::filesystem::path ShippedImage(const std::string& name);
std::filesystem::path CopyImage(const std::string& name, const std::filesystem::path& to);

// Every file under `folder` (relative path, then content), to tell whether anything changed.
std::vector<std::pair<std::string, std::string>> TreeContent(const std::filesystem::path& folder);

std::string ReadBytes(const std::filesystem::path& file);
void WriteBytes(const std::filesystem::path& file, const std::string& bytes);
