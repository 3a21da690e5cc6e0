/*
 * Carries out a parsed command: it rejects options that do not go together, finds the modules and
 * hands over to one of four ways of working. These are a tally of earlier shares, a fleet of
 * images, one image on both engines, or one image on one engine. Results go to standard output or,
 * when a parent process asked for them, to files in its folder. The returned number is the exit
 * status, and wrong usage is thrown as UsageError.
 */
#include "migsim/run/command.h"

#include <filesystem>
#include <iostream>

#include "migsim/base/errors.h"
#include "migsim/base/output_file.h"
#include "migsim/report/report_output.h"
#include "migsim/run/built_files.h"
#include "migsim/run/compare.h"
#include "migsim/run/fleet.h"
#include "migsim/run/rehearsal.h"
#include "migsim/run/tally.h"
#include "migsim/setup/engine.h"

namespace fs = std::filesystem;

namespace migsim {

namespace {

// A path stays empty when the chosen engine has no use for it.
struct Modules {
  std::string native, wine, setupHost;
};

Modules FindModules(const Command& c) {
  Modules m;
  // Both tests are written as "not the other engine", so that "both" passes each of them and fills
  // all three paths. A Wine-only run thus does not need a native module to exist.
  if (c.engine != "wine")
    m.native = c.module.empty() ? FindModule() : GivenFile("--module", c.module);
  if (c.engine != "native") {
    m.wine = c.moduleDll.empty() ? FindWindowsFile("MIGRATE.dll", "--module-dll")
                                 : GivenFile("--module-dll", c.moduleDll);
    m.setupHost = c.setupHost.empty()
                      ? FindWindowsFile("tools/setuphost/setuphost.exe", "--setuphost")
                      : GivenFile("--setuphost", c.setupHost);
  }
  return m;
}

int BothEngines(const Command& c, const RehearsalOptions& options, const Modules& m) {
  if (!options.out.empty() || options.keep)
    throw UsageError("--out and --keep take one engine; run it with --engine native or wine");
  CompareOptions compare;
  // Both sides start as copies of the same options and differ only in engine and binaries, so a
  // difference in the results comes from those.
  compare.native = options;
  compare.native.engine = "native";
  compare.native.modulePath = m.native;
  compare.wine = options;
  compare.wine.engine = "wine";
  compare.wine.modulePath = m.wine;
  compare.wine.setupHostPath = m.setupHost;
  Comparison comparison = CompareEngines(compare);
  std::string text = ComparisonText(comparison);
  // compare asks only whether the engines agree. Two engines that fail alike return 0 here, and
  // the verdict line below is not added.
  if (c.name == "compare") {
    std::cout << (c.json ? ComparisonJson(comparison) : text);
    std::cout.flush();
    return comparison.Unexplained() ? 1 : 0;
  }
  // upgrade --engine both gates a release: it passes only when both engines pass (or decline)
  // and agree.
  std::string outcome = BothEnginesOutcome(comparison);
  // Disagreement is tested first, so it is what the line reports even if one engine also failed.
  // The passing text quotes the native verdict for both.
  text +=
      std::string("Verdict: ") +
      (comparison.Unexplained() ? "FAILED (the engines disagree)"
       : outcome == "failed"
           ? "FAILED (native " + std::string(VerdictName(comparison.native.verdict)) + ", wine " +
                 VerdictName(comparison.wine.verdict) + ")"
           : "PASSED (both engines " + std::string(VerdictName(comparison.native.verdict)) + ")") +
      "\n";
  if (!c.reportsTo.empty()) {
    // A run of many images on both engines: its parent reads both reports from here.
    WriteOutputFile(fs::path(c.reportsTo) / "comparison.json", ComparisonJson(comparison));
    // This text includes the verdict line added above.
    WriteOutputFile(fs::path(c.reportsTo) / "report.txt", text);
  } else {
    std::cout << (c.json ? ComparisonJson(comparison) : text);
  }
  std::cout.flush();
  return outcome == "failed" || outcome == "disagreed" ? 1 : 0;
}

// The lines' end, the tally and the result files of a fleet, run here or put together from
// its shares.
int FleetOutputs(const Command& c, const FleetOptions& f, const FleetResult& result,
                 std::ostream& lines) {
  // Used both after a run and after a tally, so the two give the same closing lines and files.
  lines << NotPassedSummary(result) << result.Tally() << "\n";
  // A share may hold none of the images (more shares than images): nothing is amiss then.
  bool emptyShare = f.shardCount && f.images.empty();
  // An empty share returns 0 below whatever the fleet's own status would be. Having rehearsed
  // nothing for any other reason only gets a message here, and the status comes from the result.
  if (emptyShare)
    lines << "migsim: share " << f.shardIndex << "/" << f.shardCount << " holds none of the "
          << f.named << " images\n";
  else if (result.Rehearsed() == 0)
    lines << "migsim: no image was rehearsed\n";
  lines.flush();
  if (c.json) std::cout << FleetJson(f, result);
  std::cout.flush();
  if (!c.junit.empty()) WriteOutputFile(c.junit, FleetJunit(f, result));
  if (!c.html.empty()) WriteOutputFile(c.html, FleetHtml(f, result));
  return emptyShare ? 0 : result.ExitStatus();
}

int ManyImages(const Command& c, const Modules& m) {
  FleetOptions f;
  f.images = c.images;
  if (c.shardCount) {
    // A share: every N-th of the named images from the K-th on, so that the shares of one
    // list are the same wherever they run.
    f.shardIndex = c.shardIndex;
    // A count of zero means that no share was asked for, and the list of images stays whole.
    f.shardCount = c.shardCount;
    f.named = c.images.size();
    f.positions = ShardPositions(f.named, c.shardIndex, c.shardCount);
    f.images.clear();
    // The list now holds only the share's images, in step with f.positions, while f.named keeps
    // the size of the full list for the messages.
    for (size_t p : f.positions) f.images.push_back(c.images[p]);
  }
  // The result files' places are checked before the images are rehearsed.
  if (!c.junit.empty()) CheckOutputFile(c.junit);
  if (!c.html.empty()) CheckOutputFile(c.html);
  f.self = SelfBinary();
  f.engine = c.engine;
  f.strict = c.strict;
  // Zero stands for "not given", for the jobs as for the time limit, and is replaced by a default
  // here.
  f.jobs = c.jobs ? c.jobs : 1;
  f.timeLimitSeconds = c.timeLimit ? c.timeLimit : DefaultTimeLimit;
  f.json = c.json;
  f.junitPath = c.junit;
  f.htmlPath = c.html;
  // The children get the paths already found here, so all of them use the same binaries and none
  // has to search again.
  f.childOptions = {"--engine", c.engine};
  if (c.engine != "native")
    f.childOptions.insert(f.childOptions.end(),
                          {"--module-dll", m.wine, "--setuphost", m.setupHost});
  if (c.engine != "wine") f.childOptions.insert(f.childOptions.end(), {"--module", m.native});
  if (c.strict) f.childOptions.push_back("--strict");
  for (const std::string& id : c.allowedWarnings)
    f.childOptions.insert(f.childOptions.end(), {"--allow-warning", id});
  f.allowedWarnings = c.allowedWarnings;
  // With --json, standard output must hold nothing but the JSON, so the progress lines move to
  // standard error.
  std::ostream& lines = c.json ? std::cerr : std::cout;
  // Done once, before any child starts. A native run or a share without images does not need Wine
  // and skips it.
  if (c.engine != "native" && !f.images.empty()) PrepareWineTemplate();
  FleetResult result = RunFleet(f, lines);
  return FleetOutputs(c, f, result, lines);
}

int Tally(const Command& c) {
  if (!c.junit.empty()) CheckOutputFile(c.junit);
  if (!c.html.empty()) CheckOutputFile(c.html);
  FleetOptions f;
  FleetResult result;
  // Fills both the options and the result from the shares, so nothing is rehearsed. The json flag
  // is set afterwards because it belongs to this command and not to the shares.
  ReadShares(c.shares, &f, &result);
  f.json = c.json;
  std::ostream& lines = c.json ? std::cerr : std::cout;
  for (const FleetEntry& e : result.entries) lines << FleetLine(e) << "\n";
  return FleetOutputs(c, f, result, lines);
}

}  // namespace

int RunCommand(const Command& c) {
  // Comes first because a tally needs neither images nor modules, and the checks below do not
  // apply to it.
  if (c.name == "tally") return Tally(c);
  // One image is also treated as a fleet if an option such as --jobs or --junit is given, because
  // only the fleet code handles these.
  bool fleet = c.images.size() > 1 || c.jobs || c.timeLimit || !c.junit.empty() ||
               !c.html.empty() || c.shardCount;
  if (fleet && c.name == "compare")
    throw UsageError("compare takes one image; rehearse many with upgrade IMAGE... --engine both");
  if (fleet && (!c.out.empty() || c.keep || !c.reportsTo.empty()))
    throw UsageError("--out and --keep take one image");
  // The built-in image is used when none is named, but it is not a list that could be divided.
  if (c.shardCount && c.images.empty())
    throw UsageError("--shard takes a share of the images named");

  RehearsalOptions options;
  options.strict = c.strict;
  options.allowedWarnings = c.allowedWarnings;
  options.keep = c.keep;
  options.out = c.out;
  if (c.images.empty()) {
    options.image = FindDefaultImage();
    options.imageName = "default-932 (built in)";
  } else {
    options.image = c.images[0];
    options.imageName = c.images[0];
  }
  // The option checks stand before this, so a wrong combination is reported even where nothing has
  // been built.
  Modules m = FindModules(c);
  if (fleet) return ManyImages(c, m);
  if (c.engine == "both") return BothEngines(c, options, m);

  options.engine = c.engine;
  // "both" has already returned, so the engine is a single one here. For the native engine
  // setupHost is empty.
  options.modulePath = c.engine == "wine" ? m.wine : m.native;
  options.setupHostPath = m.setupHost;
  std::string kept;
  Report report = Rehearse(options, &kept);
  if (!c.reportsTo.empty()) {
    // A run of many images: each one's reports go to the folder its parent reads.
    WriteOutputFile(fs::path(c.reportsTo) / "report.json", ReportJson(report));
    WriteOutputFile(fs::path(c.reportsTo) / "report.txt", ReportText(report));
  } else {
    std::cout << (c.json ? ReportJson(report) : ReportText(report));
  }
  std::cout.flush();
  // Goes to standard error, so that it does not end up inside JSON on standard output.
  if (!kept.empty()) std::cerr << "migsim: the working copy is kept in " << kept << "\n";
  // A module that declines the upgrade is no failure and gives 0, as a pass does.
  return report.verdict == Verdict::Failed ? 1 : 0;
}

}  // namespace migsim
