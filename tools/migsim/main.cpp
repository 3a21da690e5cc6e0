// migsim: rehearses the upgrade of a Windows 9x machine to the NT family with the migration
// module, on Linux, and shows what the module did to the machine.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "migsim/base/maker.h"
#include "migsim/image/machine_image.h"
#include "migsim/image/registry_facts.h"
#include "migsim/report/report_output.h"
#include "migsim/report/stamp.h"
#include "migsim/run/compare.h"
#include "migsim/run/fleet.h"
#include "migsim/run/rehearsal.h"
#include "migsim/setup/engine.h"
#include "winhost/host.h"

namespace fs = std::filesystem;

namespace {

const char Help[] = R"(migsim - rehearse a Windows 9x to NT upgrade with MIGRATE on a simulated machine

Usage:
  migsim upgrade [IMAGE] [--engine native|wine|both] [--out DIR] [--json] [--keep] [--strict]
                 [--module PATH] [--module-dll PATH] [--setuphost PATH]
  migsim upgrade IMAGE... [-j N] [--json] [--junit FILE] [--html FILE] [--strict]
                 [--engine native|wine] [--module PATH] [--module-dll PATH] [--setuphost PATH]
  migsim compare [IMAGE] [--module PATH] [--module-dll PATH] [--setuphost PATH]
  migsim --help | --version

upgrade plays Windows Setup on both sides of the upgrade of the machine in IMAGE: it loads
the module, calls QueryVersion, lists the maker's files that it finds on the drives in
migrate.inf, calls Initialize9x, MigrateUser9x for each user and MigrateSystem9x; then it
gives the machine what NT Setup adds (SystemRoot, Common Templates, the system32 folder),
loads the module afresh and calls InitializeNT, MigrateUserNT for each user and
MigrateSystemNT. It reports each result, the files found, the lines the module wrote into
migrate.inf, what became of each file and of each folder value, and a verdict.
Without IMAGE it rehearses the built-in Japanese machine examples/machines/default-932.

The image is never written: the run works on a temporary copy.

compare (the same as upgrade --engine both) rehearses the image with both engines and shows
every difference side by side: each entry point's result, the [Handled] lines byte for byte,
what became of each file, the folder values, the registry and the files after the upgrade.
Differences that come from Wine or the stand-in rather than the module are marked as known,
with their reason. Exit status 0 when the engines agree (known differences aside), 1 when
they differ. upgrade --engine both shows the same and exits 1 also when either engine's
verdict is failed: gate a release on it. See docs/wine-engine.md.

Every report names migsim's version, the module's SHA-256 and version resource, the engine
and the date (UTC; SOURCE_DATE_EPOCH fixes it). Each warning has a stable identifier.

Many images: each is rehearsed by a migsim process of its own, N at a time (-j N); a line is
printed for each image as it ends, then the tally ("12 passed, 1 failed, 2 declined").
Exit status 1 if any image failed, else 2 if any was refused, else 0.
  --junit FILE   JUnit XML, a test case per image
  --html FILE    one self-contained page, a row per image, its details a click away
  --json         one JSON document (schema migsim-fleet/1) holding every image's report

Options:
  --out DIR      write the machine after the upgrade to DIR, in the image layout (DIR must
                 be new or empty, and not inside the image)
  --json         print the report as one JSON document (schema migsim-report/1)
  --engine E     native: MIGRATE.so on the stand-in platform, in this process (default);
                 wine: MIGRATE.dll of the Windows build, loaded by setuphost.exe under Wine
                 in a private Wine prefix (code pages 932, 936, 949, 950 and 1252);
                 both: the two, compared (as the compare command)
  --module PATH  the module to load (default: MIGRATE.so of the build tree)
  --module-dll PATH
                 the Windows module for the Wine engine (default: MIGRATE.dll of the windows
                 preset's build, build/windows beside this tool's build tree)
  --setuphost PATH
                 the Wine engine's host program (default: tools/setuphost/setuphost.exe of
                 the same Windows build)
  --keep         keep the temporary copy and print where it is
  --strict       any warning fails the rehearsal (exit status 1)

Image layout (a folder, or a tar archive holding it, names in UTF-8):
  machine.ini    [Machine]  CodePage=932            ANSI code page of the machine
                            Windows=C:\WINDOWS      the Windows 9x folder
                 [Upgrade]  SystemRoot=C:\WINDOWS   NT Windows folder after the upgrade
                            CommonTemplates=...     NT folder of common templates
                            WorkingDirectory=...    Setup's working directory for the module
                 [Users]    one user name a line
                 [Drives]   C=drives/C              a drive letter and its folder in the image
  registry.reg   HKEY_LOCAL_MACHINE in REGEDIT4, ANSI in the machine's code page
                 (on the machine: regedit /e registry.reg HKEY_LOCAL_MACHINE)
  drives/C/...   the files of drive C: (file names in UTF-8)

Exit status: 0 the rehearsal passed (or the module declined to take part), 1 it failed,
2 the image, the options or the environment are at fault (nothing is written then).
See docs/rehearsal.md for the verdict rules and the JSON schema.
)";

fs::path ExecutableFolder() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path();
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
  std::error_code ec;
  for (const fs::path& c : candidates)
    if (fs::is_regular_file(c, ec)) return fs::weakly_canonical(c, ec).string();
  throw migsim::UsageError("cannot find MIGRATE.so next to migsim's build tree; build the "
                           "MIGRATE target or give --module PATH");
}

std::string GivenFile(const char* option, const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    throw migsim::UsageError(std::string(option) + " " + path + ": no such file");
  return fs::absolute(path).string();
}

// A file of the Windows build (the windows preset): beside this tool's own build tree
// (build/native -> build/windows), then where the tool was configured to look.
std::string FindWindowsFile(const std::string& relative, const char* option) {
  std::vector<fs::path> candidates;
  fs::path exe = ExecutableFolder();
  if (!exe.empty()) candidates.push_back(exe / ".." / ".." / ".." / "windows" / relative);
#ifdef MIGSIM_WINDOWS_BUILD_DIR
  candidates.push_back(fs::path(MIGSIM_WINDOWS_BUILD_DIR) / relative);
#endif
#ifdef MIGSIM_SOURCE_DIR
  candidates.push_back(fs::path(MIGSIM_SOURCE_DIR) / "build" / "windows" / relative);
#endif
  std::error_code ec;
  for (const fs::path& c : candidates)
    if (fs::is_regular_file(c, ec)) return fs::weakly_canonical(c, ec).string();
  throw migsim::UsageError("cannot find " + fs::path(relative).filename().string() +
                           " of the Windows build; build the windows preset "
                           "(cmake --workflow --preset windows) or give " + option + " PATH");
}

fs::path FindDefaultImage() {
  std::vector<fs::path> candidates;
  fs::path exe = ExecutableFolder();
  for (fs::path p = exe; !p.empty() && p != p.root_path(); p = p.parent_path())
    candidates.push_back(p / "examples" / "machines" / "default-932");
#ifdef MIGSIM_SOURCE_DIR
  candidates.push_back(fs::path(MIGSIM_SOURCE_DIR) / "examples" / "machines" / "default-932");
#endif
  std::error_code ec;
  for (const fs::path& c : candidates)
    if (fs::is_directory(c, ec)) return c;
  throw migsim::UsageError("cannot find the built-in image examples/machines/default-932; "
                           "name an image folder");
}

// A result file: written whole under a temporary name, then renamed into place, so that a
// reader never sees half of one.
void WriteOutputFile(const fs::path& file, const std::string& text) {
  fs::path temporary = file;
  temporary += ".migsim-partial";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::error_code ec;
      fs::remove(temporary, ec);
      throw migsim::UsageError("cannot write " + file.string());
    }
  }
  std::error_code ec;
  fs::rename(temporary, file, ec);
  if (ec) {
    fs::remove(temporary, ec);
    throw migsim::UsageError("cannot write " + file.string());
  }
}

int Usage(const std::string& message) {
  std::cerr << "migsim: " << message << "\n"
            << "usage: migsim upgrade [IMAGE] [--engine native|wine|both] [--out DIR] [--json] [--keep] [--strict]\n"
            << "                      [--module PATH] [--module-dll PATH] [--setuphost PATH]\n"
            << "       migsim upgrade IMAGE... [-j N] [--json] [--junit FILE] [--html FILE] [--strict]\n"
            << "                      [--engine native|wine] [--module PATH] [--module-dll PATH] [--setuphost PATH]\n"
            << "       migsim compare [IMAGE] [--module PATH] [--module-dll PATH] [--setuphost PATH]\n"
            << "       migsim --help\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h" || a == "help") {
      std::cout << Help;
      return 0;
    }
    if (a == "--version") {
      std::cout << "migsim " << migsim::MigsimVersion() << "\n";
      return 0;
    }
  }
  if (args.empty()) return Usage("no command given");
  if (args[0] != "upgrade" && args[0] != "compare")
    return Usage("unknown command '" + args[0] + "'");
  migsim::RehearsalOptions options;
  bool json = false;
  std::vector<std::string> images;
  unsigned jobs = 0;  // 0: not given
  std::string junit, html, reportsTo;
  std::string module, moduleDll, setupHost;
  std::string engine = args[0] == "compare" ? "both" : "native";
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto operand = [&](const char* option) -> std::string {
      if (i + 1 >= args.size() || args[i + 1].empty())
        throw migsim::UsageError(std::string(option) + " needs a value");
      return args[++i];
    };
    try {
      if (a == "--json") {
        json = true;
      } else if (a == "--strict") {
        options.strict = true;
      } else if (a == "--keep") {
        options.keep = true;
      } else if (a == "--out") {
        options.out = operand("--out");
      } else if (a == "--module") {
        module = operand("--module");
      } else if (a == "--module-dll") {
        moduleDll = operand("--module-dll");
      } else if (a == "--setuphost") {
        setupHost = operand("--setuphost");
      } else if (a == "-j" || a == "--jobs" || (a.size() > 2 && a.rfind("-j", 0) == 0 && a[2] != '-')) {
        std::string n = a.size() > 2 && a[1] == 'j' ? a.substr(2) : operand(a.c_str());
        if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(n) == 0)
          return Usage(a + " takes a number of runs at a time, such as -j 4, not '" + n + "'");
        jobs = static_cast<unsigned>(std::stoul(n));
      } else if (a == "--junit") {
        junit = operand("--junit");
      } else if (a == "--html") {
        html = operand("--html");
      } else if (a == "--reports-to") {
        reportsTo = operand("--reports-to");
      } else if (a == "--engine") {
        engine = operand("--engine");
        if (engine != "native" && engine != "wine" && engine != "both")
          return Usage("--engine takes native, wine or both, not '" + engine + "'");
      } else if (!a.empty() && a[0] == '-') {
        return Usage("unknown option '" + a + "'");
      } else {
        images.push_back(a);
      }
    } catch (const migsim::UsageError& e) {
      return Usage(e.what());
    }
  }

  bool fleet = images.size() > 1 || jobs || !junit.empty() || !html.empty();
  if (fleet && args[0] == "compare")
    return Usage("compare takes one image; rehearse many with upgrade IMAGE... --engine native or wine");
  if (fleet && engine == "both")
    return Usage("--engine both takes one image; rehearse many with --engine native or wine, "
                 "or compare each image");
  if (fleet && (!options.out.empty() || options.keep || !reportsTo.empty()))
    return Usage("--out and --keep take one image");
  if (images.size() == 1) {
    options.image = images[0];
    options.imageName = images[0];
  }

  try {
    if (images.empty()) {
      options.image = FindDefaultImage();
      options.imageName = "default-932 (built in)";
      images.push_back(options.image.string());
    }
    std::string nativeModule, wineModule, wineSetupHost;
    if (engine != "wine")
      nativeModule = module.empty() ? FindModule() : GivenFile("--module", module);
    if (engine != "native") {
      wineModule = moduleDll.empty() ? FindWindowsFile("MIGRATE.dll", "--module-dll")
                                     : GivenFile("--module-dll", moduleDll);
      wineSetupHost = setupHost.empty()
                          ? FindWindowsFile("tools/setuphost/setuphost.exe", "--setuphost")
                          : GivenFile("--setuphost", setupHost);
    }
    if (engine == "both") {
      if (json) throw migsim::UsageError("a comparison has no JSON form; run each engine with --json");
      if (!options.out.empty() || options.keep)
        throw migsim::UsageError("--out and --keep take one engine; run it with --engine native or wine");
      migsim::CompareOptions compare;
      compare.native = options;
      compare.native.engine = "native";
      compare.native.modulePath = nativeModule;
      compare.wine = options;
      compare.wine.engine = "wine";
      compare.wine.modulePath = wineModule;
      compare.wine.setupHostPath = wineSetupHost;
      migsim::Comparison c = migsim::CompareEngines(compare);
      std::cout << migsim::ComparisonText(c);
      if (args[0] == "compare") {
        std::cout.flush();
        return c.Unexplained() ? 1 : 0;
      }
      // upgrade --engine both gates a release: it passes only when both engines pass (or
      // decline) and agree.
      bool failed = c.native.verdict == migsim::Verdict::Failed ||
                    c.wine.verdict == migsim::Verdict::Failed;
      std::cout << "Verdict: "
                << (c.Unexplained() ? "FAILED (the engines disagree)"
                    : failed        ? "FAILED (native " + std::string(migsim::VerdictName(c.native.verdict)) +
                                   ", wine " + migsim::VerdictName(c.wine.verdict) + ")"
                                    : "PASSED (both engines " +
                                   std::string(migsim::VerdictName(c.native.verdict)) + ")")
                << "\n";
      std::cout.flush();
      return c.Unexplained() || failed ? 1 : 0;
    }
    options.engine = engine;
    options.modulePath = engine == "wine" ? wineModule : nativeModule;
    options.setupHostPath = wineSetupHost;
    if (fleet) {
      migsim::FleetOptions f;
      for (const std::string& image : images) {
        std::error_code ec;
        if (fs::is_regular_file(image, ec) && !migsim::IsTarArchive(image))
          f.skipped.push_back(image);
        else
          f.images.push_back(image);
      }
      f.self = (ExecutableFolder() / "migsim").string();
      if (!fs::is_regular_file(f.self)) f.self = fs::read_symlink("/proc/self/exe").string();
      f.engine = engine;
      f.strict = options.strict;
      f.jobs = jobs ? jobs : 1;
      f.json = json;
      f.junitPath = junit;
      f.htmlPath = html;
      f.childOptions = {"--engine", engine};
      if (engine == "wine")
        f.childOptions.insert(f.childOptions.end(),
                              {"--module-dll", wineModule, "--setuphost", wineSetupHost});
      else
        f.childOptions.insert(f.childOptions.end(), {"--module", nativeModule});
      if (options.strict) f.childOptions.push_back("--strict");
      std::ostream& lines = json ? std::cerr : std::cout;
      if (engine == "wine") migsim::PrepareWineTemplate();
      migsim::FleetResult result = migsim::RunFleet(f, lines);
      lines << result.Tally() << "\n";
      lines.flush();
      if (json) std::cout << migsim::FleetJson(f, result);
      std::cout.flush();
      if (!junit.empty()) WriteOutputFile(junit, migsim::FleetJunit(f, result));
      if (!html.empty()) WriteOutputFile(html, migsim::FleetHtml(f, result));
      return result.ExitStatus();
    }
    std::string kept;
    migsim::Report report = migsim::Rehearse(options, &kept);
    if (!reportsTo.empty()) {
      // A run of many images: each one's reports go to the folder its parent reads.
      WriteOutputFile(fs::path(reportsTo) / "report.json", migsim::ReportJson(report));
      WriteOutputFile(fs::path(reportsTo) / "report.txt", migsim::ReportText(report));
    } else {
      std::cout << (json ? migsim::ReportJson(report) : migsim::ReportText(report));
    }
    std::cout.flush();
    if (!kept.empty()) std::cerr << "migsim: the working copy is kept in " << kept << "\n";
    return report.verdict == migsim::Verdict::Failed ? 1 : 0;
  } catch (const migsim::ImageError& e) {
    std::cerr << "migsim: " << e.what() << "\n";
    return 2;
  } catch (const migsim::UsageError& e) {
    std::cerr << "migsim: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "migsim: the rehearsal cannot go on: " << e.what() << "\n";
    return 2;
  }
}
