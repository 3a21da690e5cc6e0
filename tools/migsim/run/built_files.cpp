/*
 * Locates the files that a run needs, starting from the folder of the running binary and then from
 * paths fixed at build time. The finders each build a list of candidates in order of preference
 * and take the first that exists. When none does, they throw a UsageError that tells the user what
 * to build or name.
 */
#include "migsim/run/built_files.h"

#include <vector>

#include "migsim/base/errors.h"

namespace fs = std::filesystem;

namespace migsim {

namespace {

// The order of the list is the priority. Errors go into ec, so a missing or unreachable candidate
// is passed over instead of throwing. The result has its ".." steps resolved.
std::string FirstRegularFile(const std::vector<fs::path>& candidates) {
  std::error_code ec;
  for (const fs::path& c : candidates)
    if (fs::is_regular_file(c, ec)) return fs::weakly_canonical(c, ec).string();
  return "";
}

}  // namespace

// Returns an empty path on failure, and callers then go on with their build-time candidates.
fs::path ExecutableFolder() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path();
}

std::string SelfBinary() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // Unlike ExecutableFolder this throws, because no other candidate could stand in for the binary
  // itself.
  if (ec) throw UsageError("cannot find migsim's own binary through /proc/self/exe");
  return self.string();
}

std::string FindModule() {
  fs::path exe = ExecutableFolder();
  std::vector<fs::path> candidates;
  if (!exe.empty()) {
    // The build tree puts the module at its top and this tool in tools/migsim.
    candidates.push_back(exe / ".." / ".." / "MIGRATE.so");
    candidates.push_back(exe / "MIGRATE.so");
  }
#ifdef MIGSIM_MODULE_PATH
  candidates.push_back(MIGSIM_MODULE_PATH);
#endif
  std::string found = FirstRegularFile(candidates);
  if (found.empty())
    throw UsageError(
        "cannot find MIGRATE.so next to migsim's build tree; build the "
        "MIGRATE target or give --module PATH");
  return found;
}

std::string GivenFile(const char* option, const std::string& path) {
  std::error_code ec;
  // A relative path is taken from the current directory, and made absolute so that it stays valid
  // for a process started elsewhere.
  if (!fs::is_regular_file(path, ec))
    throw UsageError(std::string(option) + " " + path + ": no such file");
  return fs::absolute(path).string();
}

// Beside this tool's own build tree (build/native -> build/windows), then where the tool was
// configured to look.
std::string FindWindowsFile(const std::string& relative, const char* option) {
  std::vector<fs::path> candidates;
  fs::path exe = ExecutableFolder();
  // From build/native/tools/migsim, three steps up lead to build, where the windows tree lies.
  if (!exe.empty()) candidates.push_back(exe / ".." / ".." / ".." / "windows" / relative);
#ifdef MIGSIM_WINDOWS_BUILD_DIR
  candidates.push_back(fs::path(MIGSIM_WINDOWS_BUILD_DIR) / relative);
#endif
#ifdef MIGSIM_SOURCE_DIR
  candidates.push_back(fs::path(MIGSIM_SOURCE_DIR) / "build" / "windows" / relative);
#endif
  std::string found = FirstRegularFile(candidates);
  if (found.empty())
    throw UsageError("cannot find " + fs::path(relative).filename().string() +
                     " of the Windows build; build the windows preset "
                     "(cmake --workflow --preset windows) or give " +
                     option + " PATH");
  return found;
}

fs::path FindDefaultImage() {
  std::vector<fs::path> candidates;
  fs::path exe = ExecutableFolder();
  // Tries the binary's folder first and then each parent, so the nearest image wins. The root is
  // its own parent, so the comparison with root_path is what ends the loop; an empty path skips
  // it.
  for (fs::path p = exe; !p.empty() && p != p.root_path(); p = p.parent_path())
    candidates.push_back(p / "examples" / "machines" / "default-932");
#ifdef MIGSIM_SOURCE_DIR
  candidates.push_back(fs::path(MIGSIM_SOURCE_DIR) / "examples" / "machines" / "default-932");
#endif
  std::error_code ec;
  for (const fs::path& c : candidates)
    if (fs::is_directory(c, ec)) return c;
  throw UsageError(
      "cannot find the built-in image examples/machines/default-932; name an image folder");
}

}  // namespace migsim
