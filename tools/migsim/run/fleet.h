// Many images at once: `migsim upgrade IMAGE...`. Each image is rehearsed by a migsim process
// of its own (the stand-in machine is one per process), up to N at a time; one line is printed
// per image as it ends, then the tally. The results can also be written as JUnit XML, as one
// JSON document holding every image's report, and as one self-contained HTML page.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace migsim {

struct FleetOptions {
  // As named on the command line. Each is rehearsed or refused: a path that is neither an
  // image folder nor a readable archive (a README caught by images/*) is refused by its run.
  std::vector<std::string> images;
  std::string self;                       // the migsim binary that rehearses one image
  std::vector<std::string> childOptions;  // engine, module, --strict: given to every run
  std::string engine = "native";
  bool strict = false;
  std::vector<std::string> allowedWarnings;
  unsigned jobs = 1;
  unsigned timeLimitSeconds = 0;  // a run still going after this long is stopped; 0: none
  bool json = false;              // the aggregate JSON on standard output; the lines go to stderr
  std::string junitPath;          // empty: none
  std::string htmlPath;           // empty: none
  // --shard K/N: `images` are the share of the named images whose places (from 0) leave K-1
  // when divided by N; `positions` holds their places and `named` how many were named. The
  // JSON then carries what `migsim tally` needs to put the shares together again.
  unsigned shardIndex = 0, shardCount = 0;  // 0: not a share
  std::vector<size_t> positions;
  size_t named = 0;
};

// The share of `named` images that --shard K/N picks: every N-th, from the K-th on.
std::vector<size_t> ShardPositions(size_t named, unsigned k, unsigned n);

// What became of one image.
struct FleetEntry {
  std::string image;
  int status = -1;  // the run's exit status; -1 when it ended by a signal
  // "passed", "declined", "failed", "disagreed" (--engine both: the engines differ in a way not
  // explained), or "refused" (status 2, a crash).
  std::string outcome;
  std::string error;  // for "refused": what the run said on standard error, or the signal
  // Empty unless the run got as far as a report: the report (schema migsim-report/1), or with
  // both engines the comparison (migsim-comparison/1); the text the run printed.
  std::string reportJson, reportText;
  // With both engines, each failure and warning starts with "native: " or "wine: ".
  std::vector<std::string> failures, warnings, warningIds;
  std::vector<bool> accepted;  // in step with warnings: accepted by --allow-warning
  // --engine both: each engine's verdict, and the differences not explained ("what: native
  // ...; wine ...").
  bool both = false;
  std::string nativeVerdict, wineVerdict;
  std::vector<std::string> differences;
  // The one-line reason of an image that did not pass: its first failure, its first
  // difference, or why it was refused; empty for one that passed or declined.
  std::string Reason() const;
  // From the report: what was rehearsed.
  std::string module, moduleSha256, moduleVersion, migsimVersion, date;
  double seconds = 0;
};

struct FleetResult {
  std::vector<FleetEntry> entries;  // in the order the images were named
  std::string date;                 // when the run began, UTC
  size_t passed = 0, failed = 0, declined = 0, disagreed = 0, refused = 0;
  // "12 passed, 1 failed, 2 declined" (", 1 disagreed", ", 1 refused" when any).
  std::string Tally() const;
  size_t Rehearsed() const { return passed + failed + declined + disagreed; }
  // 1 if any failed or disagreed, else 2 if any was refused or none was rehearsed, else 0.
  int ExitStatus() const;
};

// Runs every image; prints one line per image to `lines` as it ends. Throws std::runtime_error
// when no run can be started at all.
FleetResult RunFleet(const FleetOptions& options, std::ostream& lines);

// The lines that end a run: each image that failed, disagreed or was refused, with its reason;
// empty when there is none.
std::string NotPassedSummary(const FleetResult& result);

std::string FleetJson(const FleetOptions& options, const FleetResult& result);
// The line printed for an image as it ends.
std::string FleetLine(const FleetEntry& e);
// Fills in what an image's report says (schema migsim-report/1, or migsim-comparison/1 of
// both engines); false when it is none or has no outcome a fleet counts (e->error then says
// why, if it could not be read).
bool TakeReportJson(const std::string& json, FleetEntry* e);
// Counts an entry's outcome into the tally.
void CountOutcome(const FleetEntry& e, FleetResult* result);
std::string FleetJunit(const FleetOptions& options, const FleetResult& result);
std::string FleetHtml(const FleetOptions& options, const FleetResult& result);

// Text as valid UTF-8 (a byte that is not part of a well-formed sequence becomes U+FFFD) with
// no control character but tab and line feed: what XML 1.0 and HTML can carry.
std::string CleanText(const std::string& text);

}  // namespace migsim
