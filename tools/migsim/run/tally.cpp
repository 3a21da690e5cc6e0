/*
 * Rebuilds the result of a whole fleet from the JSON of its shares. It parses all files first,
 * takes the fleet's settings from the first one, then holds every share against those settings
 * while filling the entries by position. The outcomes are counted only when no share is missing. A
 * failed check throws UsageError, and by then the options and the result may be partly filled, so
 * a caller must not use them after an exception.
 */
#include "migsim/run/tally.h"

#include <algorithm>
#include <map>

#include "migsim/base/errors.h"
#include "migsim/base/files.h"
#include "migsim/base/json.h"

namespace migsim {

namespace {

// One parsed share, kept with its file name so that later errors can name the file.
struct Share {
  std::string file;
  Json doc;
};

// An element that is not a string makes get throw; the callers turn that into a UsageError naming
// the file.
std::vector<std::string> Strings(const Json& array) {
  std::vector<std::string> out;
  for (const Json& s : array) out.push_back(s.get<std::string>());
  return out;
}

}  // namespace

void ReadShares(const std::vector<std::string>& files, FleetOptions* options, FleetResult* result) {
  if (files.empty())
    throw UsageError("tally needs the JSON of every share (upgrade ... --shard K/N --json)");
  std::vector<Share> shares;
  for (const std::string& file : files) {
    std::string text = ReadFileOrEmpty(file);
    if (text.empty()) throw UsageError(file + ": cannot read it, or it is empty");
    Share s{file, Json()};
    try {
      s.doc = ParseJson(text);
    } catch (const std::exception& e) {
      throw UsageError(file + ": not JSON (" + e.what() + ")");
    }
    // The object test stands first because value() throws on JSON that is not an object.
    if (!s.doc.is_object() || s.doc.value("schema", "") != "migsim-fleet/1" ||
        !s.doc.contains("shard"))
      throw UsageError(file + ": not the JSON of a share (migsim upgrade ... --shard K/N --json)");
    shares.push_back(std::move(s));
  }

  std::map<unsigned, std::string> seen;  // share index -> its file
  // A reference into the vector, valid because shares does not grow after this point.
  const Json& first = shares[0].doc;
  unsigned count = 0;
  size_t named = 0;
  try {
    count = first.at("shard").at("count").get<unsigned>();
    named = first.at("shard").at("named").get<size_t>();
    options->engine = first.at("engine").get<std::string>();
    options->strict = first.at("strict").get<bool>();
    options->allowedWarnings = Strings(first.at("allowedWarnings"));
    options->timeLimitSeconds = first.at("timeLimitSeconds").get<unsigned>();
  } catch (const std::exception& e) {
    throw UsageError(shares[0].file + ": " + e.what());
  }
  // One empty entry for each image of the fleet, so that shares can be given in any order and each
  // still writes to its images' own places.
  result->entries.assign(named, FleetEntry());
  result->date.clear();
  for (const Share& s : shares) {
    const Json& d = s.doc;
    try {
      unsigned index = d.at("shard").at("index").get<unsigned>();
      // Every share must come from the same fleet: the same images, engine and rules.
      if (d.at("shard").at("count").get<unsigned>() != count ||
          d.at("shard").at("named").get<size_t>() != named ||
          d.at("engine") != first.at("engine") || d.at("strict") != first.at("strict") ||
          d.at("allowedWarnings") != first.at("allowedWarnings") ||
          d.at("timeLimitSeconds") != first.at("timeLimitSeconds") ||
          d.at("migsimVersion") != first.at("migsimVersion"))
        throw UsageError(s.file + ": a share of another fleet than " + shares[0].file +
                         " (its share count, number of images, engine, --strict, "
                         "--allow-warning, --time-limit or migsim version differ)");
      // Shares count from 1: with a count of 3, the indexes 1, 2 and 3 pass, while 0 and 4 are
      // refused. A count of 0 refuses every index.
      if (index == 0 || index > count)
        throw UsageError(s.file + ": share " + std::to_string(index) + " of " +
                         std::to_string(count));
      if (seen.count(index))
        throw UsageError(s.file + ": share " + std::to_string(index) + "/" + std::to_string(count) +
                         " again (also " + seen[index] + ")");
      seen[index] = s.file;
      std::string date = d.at("date").get<std::string>();
      // The dates are compared as text and the smallest is kept, whatever the order of the files.
      if (result->date.empty() || date < result->date) result->date = date;  // when the first began
      std::vector<size_t> positions = ShardPositions(named, index, count);
      const Json& images = d.at("images");
      // Equal sizes are needed before the loop below, which reads positions[i] for every image.
      if (images.size() != positions.size())
        throw UsageError(s.file + ": share " + std::to_string(index) + "/" + std::to_string(count) +
                         " of " + std::to_string(named) + " images should hold " +
                         std::to_string(positions.size()) + ", not " +
                         std::to_string(images.size()));
      for (size_t i = 0; i < images.size(); ++i) {
        const Json& image = images[i];
        size_t position = image.at("position").get<size_t>();
        // The position in the file must equal the computed one, so a share cannot write into the
        // place of another share's image.
        if (position != positions[i]) throw UsageError(s.file + ": an image out of its place");
        FleetEntry e;
        // Taken first, so that the fields assigned below win over anything the report put into
        // them. A null report leaves the entry without one.
        if (!image.at("report").is_null()) TakeReportJson(JsonText(image.at("report")), &e);
        e.image = image.at("image").get<std::string>();
        e.outcome = image.at("outcome").get<std::string>();
        e.status = image.at("status").get<int>();
        // Dividing by 1000.0 keeps the fraction: 1500 milliseconds become 1.5 seconds.
        e.seconds = image.at("milliseconds").get<int64_t>() / 1000.0;
        e.error = image.at("error").is_null() ? "" : image.at("error").get<std::string>();
        e.failures = Strings(image.at("failures"));
        e.reportText =
            image.at("reportText").is_null() ? "" : image.at("reportText").get<std::string>();
        result->entries[position] = std::move(e);
      }
    } catch (const UsageError&) {
      // Passed on as it is, because these messages already name the file; the handler below would
      // put the name in front again.
      throw;
    } catch (const std::exception& e) {
      throw UsageError(s.file + ": " + e.what());
    }
  }
  std::string missing;
  // With a count of 3 and only share 2 seen, the text becomes "1/3, 3/3".
  for (unsigned k = 1; k <= count; ++k)
    if (!seen.count(k))
      missing += (missing.empty() ? "" : ", ") + std::to_string(k) + "/" + std::to_string(count);
  if (!missing.empty())
    throw UsageError("the shares " + missing + " are missing: the tally needs every share");
  // Counted in one pass at the end, in the order of the images and not of the files.
  for (const FleetEntry& e : result->entries) CountOutcome(e, result);
  options->images.clear();
  for (const FleetEntry& e : result->entries) options->images.push_back(e.image);
}

}  // namespace migsim
