// The files through which Setup and the module talk, as host code writes and reads them. All
// text here is ANSI bytes of the machine's code page, walked by whole characters.
#pragma once

#include <string>
#include <vector>

#include "migsim/report/report.h"

namespace migsim {

// Lead bytes of a code page, from the platform's GetCPInfo.
struct CharWalker {
  explicit CharWalker(unsigned codePage);
  // Bytes of the character at s[i] (1, or 2 for a lead byte with a trail byte after it).
  size_t Length(const std::string& s, size_t i) const;
  bool lead[256] = {};
};

// A path as one INF field that gives it back whole: in double quotes, with '"' and '%' doubled.
// Throws std::invalid_argument for a path holding a byte below 0x20 (a line break among them).
std::string QuoteInfField(const CharWalker& walker, const std::string& ansi);

// The migrate.inf that Setup hands the module: [Version] with the NT signature, the found
// paths in [Migration Paths], and an empty [Excluded Paths]. CRLF line ends.
std::string MigrateInfText(const CharWalker& walker, const std::vector<std::string>& ansiPaths);

// The lines of one section of an INF or profile file, in file order (section name compared
// without regard to ASCII case). Blank lines and ';' comment lines are left out.
std::vector<std::string> SectionLines(const CharWalker& walker, const std::string& text,
                                      const std::string& section);

// Splits a line at its first '=' outside double quotes, and reads the key as Setup reads
// field 0 of a line: quotes removed, a doubled '"' or '%' taken once.
struct InfLine {
  std::string key;    // as written
  std::string field;  // as read
  std::string value;  // after '=', trimmed; empty if none
};
InfLine SplitInfLine(const CharWalker& walker, const std::string& line);

// The destination the NT side gives a file: the first "\system\" component (any letter case)
// replaced by "\system32\"; the path unchanged when it has none.
std::string SystemToSystem32(const CharWalker& walker, const std::string& ansi);

}  // namespace migsim
