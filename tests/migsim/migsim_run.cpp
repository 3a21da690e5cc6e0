/*
 * Runs the built migsim binary in a child process and gives the tests file helpers to prepare its
 * images and compare folders before and after a run. The temporary folder goes to the child
 * through TMPDIR, so what a run leaves there can be inspected.
 */
#include "migsim_run.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "migsim/base/files.h"
#include "support/child_process.h"

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& file) { return migsim::ReadFileOrEmpty(file); }

void WriteBytes(const fs::path& file, const std::string& bytes) {
  // An ofstream makes no folders, so the parents come first.
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

MigsimRun RunMigsim(const std::vector<std::string>& args, const fs::path& tmpdir,
                    const fs::path& cwd) {
  ChildLaunch launch;
  launch.argv = {MIGSIM_BINARY};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.env = {{"TMPDIR", tmpdir.string()}};
  launch.cwd = cwd;
  launch.outputFolder = tmpdir;
  ChildRun child = RunChild(launch);
  return {child.status, child.out, child.err};
}

fs::path ShippedImage(const std::string& name) { return fs::path(MIGSIM_IMAGES) / name; }

fs::path CopyImage(const std::string& name, const fs::path& to) {
  fs::path target = to / name;
  // Without an overwrite option the copy throws on a file that already exists, so an image can be
  // copied into the same folder once.
  fs::copy(ShippedImage(name), target, fs::copy_options::recursive);
  return target;
}

std::vector<std::pair<std::string, std::string>> TreeContent(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    std::string rel = fs::relative(e.path(), folder).string();
    files.emplace_back(rel, e.is_regular_file() ? ReadBytes(e.path()) : std::string("<folder>"));
  }
  // Directory iteration has no fixed order; sorting makes two snapshots comparable with ==.
  std::sort(files.begin(), files.end());
  return files;
}
