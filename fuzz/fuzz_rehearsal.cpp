// The whole rehearsal on an arbitrary machine: machine.ini, registry.reg and the list of the
// drives' files, fed through migsim's image check and the native engine with the module, and
// judged by the fault sweep's checks of every run (no leak, no open handle, the results the
// entry points should give, nothing lost on the machine). A refused image (ImageError) or a
// rehearsal that cannot go on (std::runtime_error, exit 2 in migsim) is a right answer; a
// crash, a sanitizer report or a failed check is a bug.
//
// The input is three texts cut at zero bytes: machine.ini, registry.reg, and one path a line
// under drives/ ("C/WINDOWS/SYSTEM/MV_932.TBL"; a line ending in '/' is a folder). Paths that
// would leave the image are left out.
#include <filesystem>
#include <stdexcept>

#include "fuzz_support.h"
#include "migsim/base/lines.h"
#include "migsim/image/machine_image.h"
#include "sweep_run.h"

namespace fs = std::filesystem;

namespace {

// Whether a listed path stays below drives/: no "..", no absolute path, no empty part.
bool Confined(const std::string& line) {
  if (line.empty() || line[0] == '/' || line.size() > 200) return false;
  size_t start = 0;
  while (start < line.size()) {
    size_t end = line.find('/', start);
    if (end == std::string::npos) end = line.size();
    std::string part = line.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = fuzz::Split(data, size, 3);
  fs::path root = fuzz::ScratchFile("rehearsal");
  fs::path image = root / "image";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(image / "drives");
  fuzz::WriteFile((image / "machine.ini").string(), parts[0]);
  fuzz::WriteFile((image / "registry.reg").string(), parts[1]);
  int files = 0;
  for (const std::string& line : migsim::SplitLines(parts[2])) {
    if (++files > 64) break;
    bool folder = !line.empty() && line.back() == '/';
    std::string path = folder ? line.substr(0, line.size() - 1) : line;
    if (!Confined(path)) continue;
    fs::path host = image / "drives" / path;
    if (folder) {
      fs::create_directories(host, ec);
    } else {
      fs::create_directories(host.parent_path(), ec);
      if (!ec && !fs::exists(host, ec)) fuzz::WriteFile(host.string(), line + "\n");
    }
    ec.clear();
  }
  try {
    sweep::ImageSweep sweep(image, "fuzzed", FUZZ_MODULE_PATH, root / "runs");
    const sweep::RunResult& run = sweep.Baseline();
    for (const std::string& p : run.problems) std::fprintf(stderr, "problem: %s\n", p.c_str());
    FUZZ_CHECK(run.problems.empty());
    FUZZ_CHECK(run.verdict == "passed" || run.verdict == "declined" || run.verdict == "failed");
  } catch (const migsim::ImageError& e) {
    FUZZ_CHECK(std::string(e.what()).rfind("fuzzed", 0) == 0);
  } catch (const std::runtime_error&) {
    // The rehearsal cannot go on with this machine (migsim exits 2): a right answer.
  }
  fs::remove_all(root, ec);
  return 0;
}
