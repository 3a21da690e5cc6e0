// A migsim command as the command line gives it, and what runs it: one image on one engine,
// one image on both engines (the comparison and its verdict), or many images.
#pragma once

#include <string>
#include <vector>

namespace migsim {

struct Command {
  std::string name = "upgrade";     // "upgrade", "compare" or "tally"
  std::vector<std::string> images;  // as named; empty: the built-in image
  std::string engine = "native";    // "native", "wine" or "both"
  bool json = false, keep = false, strict = false;
  std::vector<std::string> allowedWarnings;  // --allow-warning ID, in the order given, once each
  std::string out;                           // --out DIR; empty: none
  unsigned jobs = 0;                         // -j N; 0: not given
  unsigned timeLimit = 0;                   // --time-limit SECONDS; 0: not given (DefaultTimeLimit)
  std::string junit, html;                  // output files; empty: none
  std::string reportsTo;                    // internal: where a fleet's run leaves its reports
  unsigned shardIndex = 0, shardCount = 0;  // --shard K/N; 0: the whole fleet
  std::vector<std::string> shares;          // tally: the shares' JSON files
  std::string module, moduleDll, setupHost;  // empty: found in the build trees
};

// The most runs at a time that -j takes.
constexpr unsigned MaxJobs = 256;
// Many images: the seconds one run may take before it is stopped and reported failed. A
// rehearsal of a shipped image takes well under a second natively and some seconds under Wine;
// the copy of a large image (up to the data limit) some minutes.
constexpr unsigned DefaultTimeLimit = 900;
constexpr unsigned MaxTimeLimit = 7 * 24 * 3600;
// The most shares --shard takes.
constexpr unsigned MaxShards = 100000;

// Runs the command and returns the exit status. Throws UsageError for a command that cannot be
// carried out, ImageError for a faulty image (both: exit status 2).
int RunCommand(const Command& command);

}  // namespace migsim
