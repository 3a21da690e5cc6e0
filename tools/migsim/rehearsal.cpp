/*
 * Plays one upgrade on copies of an image's drives and returns the judged report. Rehearse checks
 * the output folder, loads the image, copies its drives into a temporary folder, and hands them to
 * the chosen engine, which adds its findings to the same Report that Judge then rates. The
 * upgraded machine is written out only after the verdict, whatever that verdict is. Errors leave
 * as exceptions, and the temporary folder is removed on that path too unless it is kept.
 */
#include "rehearsal.h"

#include <cstdlib>
#include <fstream>

#include "engine.h"
#include "gate.h"
#include "judge.h"
#include "machine_image.h"
#include "text_codec.h"

namespace fs = std::filesystem;

namespace migsim {

namespace {

// Compares whole path components, so /a/bc is not inside /a/b, while /a/b/c and /a/b itself are.
// Weakly canonical paths let the inner folder be one that does not exist yet.
bool IsInside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  fs::path a = fs::weakly_canonical(inner, ec);
  fs::path b = fs::weakly_canonical(outer, ec);
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // trailing separator
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

// A fresh folder of our own under the system's temporary folder, removed when it goes out of
// scope unless kept.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "migsim-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so the pattern must be a writable string and holds
    // the real name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
  }
  ~TemporaryFolder() {
    if (!keep_) {
      // The error_code overload keeps a failed removal from throwing out of the destructor.
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  // A copy would be a second owner and remove the folder while the first still uses it.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const fs::path& path() const { return path_; }
  void Keep() { keep_ = true; }

 private:
  fs::path path_;
  bool keep_ = false;
};

void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Output is buffered, so a write error may show only at the flush.
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

void CheckOutFolder(const fs::path& out, const fs::path& image) {
  std::error_code ec;
  if (IsInside(out, image))
    throw UsageError("--out " + out.string() + " lies inside the image; an image is never written");
  if (fs::exists(out, ec)) {
    if (!fs::is_directory(out, ec)) throw UsageError("--out " + out.string() + " is not a folder");
    if (!fs::is_empty(out, ec))
      throw UsageError("--out " + out.string() + " is not empty; name a new or empty folder");
  }
}

Report Rehearse(const RehearsalOptions& options, std::string* keptCopy) {
  // Done before anything is loaded or copied, so a bad --out costs no work.
  if (!options.out.empty()) CheckOutFolder(options.out, options.image);
  MachineImage image = LoadMachineImage(options.image, options.imageName);

  TemporaryFolder work;
  if (options.keep) {
    work.Keep();
    // Set before the engine runs, so the caller knows the folder even if a later step throws.
    if (keptCopy) *keptCopy = work.path().string();
  }
  EngineRun run;
  run.image = &image;
  run.modulePath = options.modulePath;
  run.workFolder = work.path();
  run.setupHostPath = options.setupHostPath;
  run.drives.codePage = image.codePage;
  for (const DriveSpec& d : image.drives) {
    fs::path copy = work.path() / "drives" / std::string(1, d.letter);
    CopyTree(d.host, copy);
    // Pushed in the order of image.drives; the export at the end pairs the two lists by index.
    run.drives.drives.push_back({d.letter, copy});
  }

  Report report;
  report.image = options.imageName;
  report.module = options.modulePath;
  report.codePage = image.codePage;
  report.windowsFolder = ToUtf8(image.codePage, image.windowsAnsi);
  report.systemRoot = ToUtf8(image.codePage, image.systemRootAnsi);
  report.commonTemplates = ToUtf8(image.codePage, image.commonTemplatesAnsi);
  report.workingDirectory = ToUtf8(image.codePage, image.workingDirectoryAnsi);
  for (const std::string& u : image.usersAnsi) report.users.push_back(ToUtf8(image.codePage, u));
  report.strict = options.strict;
  StampReport(options.modulePath, &report);
  ReadRegistryFacts(image, &report);

  // Any engine name but "wine" selects the native engine.
  EngineResult result = options.engine == "wine" ? RunWineEngine(run, &report)
                                                 : RunNativeEngine(run, &report);
  // Must come before Judge, which reads the list of maker files to warn about a declined run.
  NoteMakerFilesOfDeclined(image, run.drives, &report);
  Judge(&report);

  if (!options.out.empty()) {
    fs::create_directories(options.out);
    WriteBytes(options.out / "machine.ini", image.machineIni);
    WriteBytes(options.out / "registry.reg", result.registryAfter);
    for (size_t i = 0; i < image.drives.size(); ++i)
      CopyTree(run.drives.drives[i].second, options.out / fs::path(image.drives[i].folder));
  }
  return report;
}

}  // namespace migsim
