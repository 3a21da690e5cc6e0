// Both engines on one image: the native engine (MIGRATE.so on the stand-in) and the Wine
// engine (MIGRATE.dll under Wine), and every difference between what they saw: the loads, each
// entry point's result, what QueryVersion handed over, the files Setup found, the [Handled]
// lines byte for byte, what became of each file, the folder values after the run, the verdict,
// and the machines after the upgrade (the registry export and every file of every drive).
// A difference that comes from Wine or the stand-in and not from the module is on a short
// list of known differences, each with its reason; it is shown as known, not hidden.
#pragma once

#include <string>
#include <vector>

#include "migsim/report/report.h"
#include "migsim/run/rehearsal.h"

namespace migsim {

struct CompareOptions {
  RehearsalOptions native;  // engine, module, image, name
  RehearsalOptions wine;
};

struct Difference {
  std::string what;    // "MigrateSystem9x result", "file C:\WINDOWS\setupact.log", ...
  std::string native;  // as the native engine saw it
  std::string wine;    // as the Wine engine saw it
  std::string known;   // the reason, for a known difference; empty otherwise
};

struct Comparison {
  Report native, wine;
  std::vector<Difference> differences;
  size_t Unexplained() const;
};

Comparison CompareEngines(const CompareOptions& options);
std::string ComparisonText(const Comparison& comparison);

// The verdict of a gate on both engines: "failed" when either engine's verdict is failed,
// "disagreed" when they differ in a way not explained, else "declined" when both declined,
// else "passed".
std::string BothEnginesOutcome(const Comparison& comparison);
// The comparison as one JSON document (schema migsim-comparison/1): both engines' reports,
// every difference, and the outcome above.
std::string ComparisonJson(const Comparison& comparison);

// The known differences, for the docs and the tests: an id and its reason.
struct KnownDifference {
  const char* id;
  const char* reason;
};
const std::vector<KnownDifference>& KnownDifferences();

}  // namespace migsim
