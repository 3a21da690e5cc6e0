/*
 * Turns a registry export in whichever text encoding a user supplies into REGEDIT4 text in one
 * ANSI code page, or refuses it with the line at fault. RegistryAsAnsi picks the route from the
 * byte order mark: marked text is first brought to UTF-8 and then goes through
 * ConvertUnicodeExport, while unmarked text is tested by Utf8LineOfText and returned untouched if
 * it passes. Inside the conversion a fault travels as a Refusal, which knows its line but not the
 * file; RegistryAsAnsi catches it and makes the ImageError. Line numbers survive the conversion
 * because joined lines are replaced by empty ones. TextHead and NearestName stand apart as helpers
 * for messages.
 */
#include "migsim/image/input_text.h"

#include <algorithm>
#include <cstdio>

#include "migsim/base/errors.h"
#include "migsim/base/lines.h"
#include "migsim/base/text_codec.h"

namespace migsim {

namespace {

bool DoubleByte(unsigned cp) { return cp == 932 || cp == 936 || cp == 949 || cp == 950; }

// Where the data of a value line begins (after "name"= or @=), or npos for another line.
size_t ValueDataStart(const std::string& line) {
  if (line.rfind("@=", 0) == 0) return 2;
  if (line.empty() || line[0] != '"') return std::string::npos;
  // Starts past the opening quote. A backslash takes the next character with it, so an escaped
  // quote does not end the name: for "a\"b"=1 the closing quote is at index 5 and the data starts
  // at 7.
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '"') {
      size_t eq = i + 1;
      while (eq < line.size() && (line[eq] == ' ' || line[eq] == '\t')) ++eq;
      return eq < line.size() && line[eq] == '=' ? eq + 1 : std::string::npos;
    }
  }
  return std::string::npos;
}

// Thrown with a 1-based line by the conversion helpers, which are not told the file's name; it
// must not leave RegistryAsAnsi, whose callers expect ImageError.
struct Refusal {
  int line;
  std::string what;
};

// A REGEDIT5 hex(1), hex(2) or hex(7) value: its UTF-16 bytes as bytes of the code page.
std::string AnsiHexData(const std::string& hexText, unsigned cp, int line) {
  std::string bytes;
  std::string digits;
  // The added comma flushes the last byte, so the loop needs no separate ending.
  for (char c : hexText + ",") {
    if (c == ' ' || c == '\t') continue;
    if (c == ',') {
      // Empty items are passed over, which lets data be empty or end in a comma.
      if (digits.empty()) continue;
      if (digits.size() > 2 ||
          digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw Refusal{line, "'" + TextHead(digits) + "' is no hex byte"};
      // One or two hex digits are certain here, so stoul can neither throw nor exceed a byte.
      bytes += static_cast<char>(std::stoul(digits, nullptr, 16));
      digits.clear();
      continue;
    }
    digits += c;
  }
  if (!digits.empty()) throw Refusal{line, "'" + TextHead(digits) + "' is no hex byte"};
  if (bytes.size() % 2)
    throw Refusal{line, "text data of a REGEDIT5 export holds UTF-16, two bytes a unit; this has " +
                            std::to_string(bytes.size())};
  std::string utf8;
  size_t bad = 0;
  if (!Utf16LeToUtf8(bytes, &utf8, &bad)) throw Refusal{line, "text data that is no UTF-16"};
  // Each string of a multi-string on its own: the zeros between them stay zeros.
  std::string ansi;
  size_t start = 0;
  // The bound is <= so that text after the last zero, even empty, still gets its turn; substr at
  // the very end is valid. Data 61,00,00,00 is "a" and a zero in UTF-8: the first turn adds both,
  // the second starts at 2, adds nothing and ends the loop, giving 61,00.
  while (start <= utf8.size()) {
    size_t end = utf8.find('\0', start);
    if (end == std::string::npos) end = utf8.size();
    std::string piece;
    if (!ToAnsi(cp, utf8.substr(start, end - start), &piece))
      throw Refusal{line, "'" + TextHead(utf8.substr(start, end - start)) +
                              "' has no form in code page " + std::to_string(cp)};
    ansi += piece;
    if (end < utf8.size()) ansi += '\0';
    start = end + 1;
  }
  std::string out;
  char hex[4];
  for (size_t i = 0; i < ansi.size(); ++i) {
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(ansi[i]));
    if (i) out += ',';
    out += hex;
  }
  return out;
}

std::string ConvertUnicodeExport(const std::string& utf8, unsigned cp) {
  std::vector<std::string> lines = SplitLines(utf8);
  bool regedit5 = !lines.empty() && Trim(lines[0]) == "Windows Registry Editor Version 5.00";
  if (regedit5) lines[0] = "REGEDIT4";
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    int number = static_cast<int>(i) + 1;
    std::string line = lines[i];
    // Under a REGEDIT4 header no value is singled out: its hex data is bytes of the code page
    // already, and decoding it as UTF-16 would ruin it.
    size_t data = regedit5 ? ValueDataStart(line) : std::string::npos;
    if (data != std::string::npos) {
      std::string rest = line.substr(data);
      // The type prefixes are seven characters long, and letter case is ignored. Strings, dwords
      // and other hex types fall through to the plain conversion below.
      std::string type = AsciiLower(rest.substr(0, 7));
      if (type == "hex(1):" || type == "hex(2):" || type == "hex(7):") {
        std::string hexText = rest.substr(7);
        size_t last = i;
        // Continued lines join this one; each leaves an empty line so the numbers stay. Only
        // the end of the joined text is trimmed, so the cost grows with the lines, not with
        // their number times the text.
        auto trimEnd = [](std::string* t) {
          while (!t->empty() && (t->back() == ' ' || t->back() == '\t')) t->pop_back();
        };
        trimEnd(&hexText);
        // A backslash on the file's last line has nothing to join, so it stays in the text and
        // AnsiHexData refuses it as no hex byte.
        while (!hexText.empty() && hexText.back() == '\\' && last + 1 < lines.size()) {
          hexText.pop_back();
          hexText += Trim(lines[++last]);
          trimEnd(&hexText);
        }
        line = line.substr(0, data) + rest.substr(0, 7) + AnsiHexData(hexText, cp, number);
        std::string ansi;
        if (!ToAnsi(cp, line, &ansi))
          throw Refusal{number, "'" + TextHead(line) +
                                    "' has a character with no form in code page " +
                                    std::to_string(cp)};
        out += ansi + "\r\n";
        for (size_t k = i + 1; k <= last; ++k) out += "\r\n";
        i = last;
        continue;
      }
    }
    std::string ansi;
    if (!ToAnsi(cp, line, &ansi))
      throw Refusal{number, "'" + TextHead(line) + "' has a character with no form in code page " +
                                std::to_string(cp)};
    out += ansi + "\r\n";
  }
  return out;
}

}  // namespace

int Utf8LineOfText(const std::string& bytes, unsigned codePage) {
  if (std::none_of(bytes.begin(), bytes.end(),
                   [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return 0;
  // Tested on the whole file first: a single byte sequence that is not UTF-8 anywhere settles that
  // the file is not UTF-8.
  if (!IsUtf8(bytes)) return 0;
  std::vector<std::string> lines = SplitLines(bytes);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (std::none_of(l.begin(), l.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
      continue;
    // On a double-byte page a line that reads as both encodings proves nothing, so the search goes
    // on to a later line that may.
    if (!DoubleByte(codePage) || !IsCodePageText(codePage, l)) return static_cast<int>(i) + 1;
  }
  return 0;
}

std::string RegistryAsAnsi(const std::string& bytes, unsigned cp, const std::string& shown,
                           std::string* note) {
  note->clear();
  std::string page = std::to_string(cp);
  auto fail = [&](int line, const std::string& what) -> ImageError {
    return ImageError(shown + ": " + (line > 0 ? "line " + std::to_string(line) + ": " : "") +
                      what);
  };
  bool utf16 = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
  bool utf8 = bytes.rfind("\xEF\xBB\xBF", 0) == 0;
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF')
    throw fail(0,
               "UTF-16 big-endian text, which regedit does not write; export it again, or "
               "save it as UTF-16 little-endian or in code page " +
                   page);
  if (!utf16 && !utf8) {
    if (int line = Utf8LineOfText(bytes, cp))
      throw fail(line, "UTF-8 text without a byte order mark, not code page " + page +
                           " as regedit writes it: read as code page " + page +
                           ", its names would come out garbled. Export it again on the machine, "
                           "or begin the file with a UTF-8 byte order mark (EF BB BF) and migsim "
                           "converts it to code page " +
                           page);
    return bytes;
  }
  std::string text;
  if (utf16) {
    if (bytes.size() % 2)
      throw fail(0, "begins with a UTF-16 byte order mark but has an odd number of bytes");
    size_t bad = 0;
    if (!Utf16LeToUtf8(bytes.substr(2), &text, &bad)) {
      std::string before;
      size_t ignored = 0;
      Utf16LeToUtf8(bytes.substr(2, bad), &before, &ignored);
      throw fail(static_cast<int>(std::count(before.begin(), before.end(), '\n')) + 1,
                 "a lone UTF-16 surrogate, which is no text");
    }
  } else {
    text = bytes.substr(3);
    if (!IsUtf8(text)) {
      std::vector<std::string> lines = SplitLines(text);
      for (size_t i = 0; i < lines.size(); ++i)
        if (!IsUtf8(lines[i]))
          throw fail(static_cast<int>(i) + 1,
                     "not UTF-8, although the file begins with a UTF-8 byte order mark");
    }
  }
  bool regedit5 = text.rfind("Windows Registry Editor Version 5.00", 0) == 0;
  std::string converted;
  try {
    converted = ConvertUnicodeExport(text, cp);
  } catch (const Refusal& r) {
    throw fail(r.line, r.what);
  }
  *note = shown + ": " +
          (utf16 ? std::string(regedit5 ? "a REGEDIT5 export in UTF-16, as regedit writes it on "
                                          "Windows 2000/XP"
                                        : "REGEDIT4 in UTF-16")
                 : std::string(regedit5 ? "a REGEDIT5 export in UTF-8 (byte order mark)"
                                        : "UTF-8 (it begins with a byte order mark)")) +
          ": converted to REGEDIT4 in code page " + page;
  return converted;
}

std::string TextHead(const std::string& text) {
  constexpr size_t Whole = 80, Shown = 60;
  if (text.size() <= Whole) return text;
  // Steps back while the cut would fall on a UTF-8 continuation byte (10xxxxxx). If a two-byte
  // character fills bytes 59 and 60, the cut moves from 60 to 59 and leaves it out whole.
  size_t end = Shown;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string NearestName(const std::string& name, const std::vector<std::string>& known) {
  std::string a = AsciiLower(name);
  std::string best;
  size_t bestDistance = 3;  // at most two slips
  // Set when another candidate is as near as the best so far, and cleared when a nearer one turns
  // up. A name listed twice in `known` ties with itself.
  bool tie = false;
  for (const std::string& k : known) {
    // Lengths that differ by more than two letters are more than two slips apart: a line of
    // 10 MB costs nothing to turn down.
    if (name.size() > k.size() + 2 || k.size() > name.size() + 2) continue;
    std::string b = AsciiLower(k);
    // Optimal string alignment: edits, and two neighbours swapped, cost one each.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
      for (size_t j = 1; j <= b.size(); ++j) {
        // For "teh" against "the" the last cell compares the swapped pair "eh" and "he" and takes
        // d[1][1] + 1 = 1, where plain edits would cost 2.
        size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
        if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    // By the rule below two slips need a known name of six letters or more; the floor of 3 lets
    // one slip pass even in a name of one or two letters.
    size_t distance = d[a.size()][b.size()];
    // A slip in a short name is a different name: at most a third of the letters.
    if (distance * 3 > std::max<size_t>(b.size(), 3)) continue;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = k;
      tie = false;
    } else if (distance == bestDistance) {
      tie = true;
    }
  }
  // Two names equally near give no answer, since choosing either would be a guess.
  return tie ? "" : best;
}

}  // namespace migsim
