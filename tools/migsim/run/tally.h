// The shares of a fleet rehearsed anywhere (`migsim upgrade IMAGE... --shard K/N --json`, on a
// batch cluster or in a CI matrix) put together again: `migsim tally SHARE.json...` prints the
// lines, the tally, the aggregate JSON, the JUnit and the page a local run of the same images
// gives.
#pragma once

#include <string>
#include <vector>

#include "migsim/run/fleet.h"

namespace migsim {

// Reads every share's JSON (each share of one fleet exactly once) into the options and the
// result of the whole fleet, its images in the order they were named. Throws UsageError
// naming the file when a share cannot be read, does not belong, or is missing or repeated.
void ReadShares(const std::vector<std::string>& files, FleetOptions* options, FleetResult* result);

}  // namespace migsim
