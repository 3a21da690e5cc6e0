#include "migsim/run/rehearsal.h"

#include <cstdlib>
#include <fstream>
#include <memory>

#include "migsim/base/cleanup.h"

#include "migsim/base/maker.h"
#include "migsim/base/text_codec.h"
#include "migsim/image/archive_image.h"
#include "migsim/image/machine_image.h"
#include "migsim/image/registry_facts.h"
#include "migsim/image/tree_copy.h"
#include "migsim/report/judge.h"
#include "migsim/report/stamp.h"
#include "migsim/run/out_folder.h"
#include "migsim/setup/engine.h"

namespace fs = std::filesystem;

namespace migsim {

namespace {

// The explicit flush brings out a write error, such as a full disk, while it can still be thrown;
// the stream's destructor would swallow it.
void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

Report Rehearse(const RehearsalOptions& options, std::string* keptCopy) {
  // Asked first, so that a refused target costs no reading or copying of the image.
  if (!options.out.empty()) CheckOutFolder(options.out, options.image);
  ArchiveImage archive;
  fs::path folder = ImageFolder(options.image, options.imageName, &archive);
  // The image check's import of the registry is the run's: the stand-in keeps it.
  MachineImage image = LoadMachineImage(folder, options.imageName, StandInAfterLoad::HoldsImage);
  uint64_t data = 0, limit = ImageDataLimit();
  for (const DriveSpec& d : image.drives) data += TreeDataBytes(d.host);
  // Data of exactly the limit still passes; one byte more is refused, before any folder is made.
  if (data > limit)
    throw ImageError(options.imageName + ": the drives hold " + std::to_string(data) +
                     " bytes of data, more than the " + std::to_string(limit) +
                     " a rehearsal copies (MIGSIM_IMAGE_LIMIT sets another limit)");

  // A function-local static is initialised once per process, so further rehearsals in the same
  // process do not install the handlers again.
  static const bool handlers = (InstallInterruptCleanup(), true);
  (void)handlers;
  // The working copy: named after this process and marked, so that a later run removes it
  // when this one is killed; removed on SIGINT, SIGTERM and SIGHUP.
  fs::path temp = fs::temp_directory_path();
  RemoveTemporaryLeftovers();
  MarkedFolder work(temp, WorkingCopy.prefix, WorkingCopy.marker);
  if (options.keep) {
    work.Keep();
    if (keptCopy) *keptCopy = work.path().string();
  }
  // Made before the run, so that an --out that cannot be written is found before it.
  std::unique_ptr<OutFolder> out;
  if (!options.out.empty()) out = std::make_unique<OutFolder>(options.out, options.image);
  EngineRun run;
  run.image = &image;
  run.modulePath = options.modulePath;
  run.workFolder = work.path();
  run.setupHostPath = options.setupHostPath;
  run.standInHoldsImage = true;  // nothing below touches the stand-in before the engine
  run.wantRegistryAfter = !options.out.empty();
  run.drives.codePage = image.codePage;
  for (const DriveSpec& d : image.drives) {
    fs::path copy = work.path() / "drives" / std::string(1, d.letter);
    CopyTree(d.host, copy, options.imageName + "/" + d.folder);
    // Pushed in the order of image.drives; the copy into the after-image pairs the two lists by
    // index and relies on it.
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
  report.allowedWarnings = options.allowedWarnings;
  report.notes = image.notes;
  report.captureMissing = CaptureMissing(folder);
  StampReport(options.modulePath, &report);
  ReadRegistryFacts(image, &report);

  // Every engine name other than "wine" runs the native engine.
  EngineResult result =
      options.engine == "wine" ? RunWineEngine(run, &report) : RunNativeEngine(run, &report);
  NoteMakerFilesOfDeclined(image, run.drives, &report);
  Judge(&report);

  if (out) {
    WriteBytes(out->path() / "machine.ini", image.machineIni);
    WriteBytes(out->path() / "registry.reg", result.registryAfter);
    for (size_t i = 0; i < image.drives.size(); ++i)
      CopyTree(run.drives.drives[i].second, out->path() / fs::path(image.drives[i].folder));
    // Comes last: an exception in any write above skips it, and the target folder never appears.
    out->Commit();
  }
  return report;
}

}  // namespace migsim
