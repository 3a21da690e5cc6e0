#include "migsim/setup/setup_files.h"

#include <stdexcept>

#include "migsim/base/lines.h"
#include "migsim/base/text_codec.h"
#include "winhost/win32.h"

namespace migsim {

CharWalker::CharWalker(unsigned codePage) {
  CPINFO info{};
  if (GetCPInfo(codePage, &info) && info.MaxCharSize > 1) {
    for (int r = 0; r + 1 < MAX_LEADBYTES && (info.LeadByte[r] || info.LeadByte[r + 1]); r += 2)
      for (unsigned b = info.LeadByte[r]; b <= info.LeadByte[r + 1] && b < 256; ++b) lead[b] = true;
  }
}

size_t CharWalker::Length(const std::string& s, size_t i) const {
  if (lead[static_cast<unsigned char>(s[i])] && i + 1 < s.size()) return 2;
  return 1;
}

std::string QuoteInfField(const CharWalker& walker, const std::string& ansi) {
  // A line break would end the line inside the field and let the rest of the text stand as
  // lines of its own, a section header among them; a zero or Ctrl-Z would end the file for its
  // readers. No Windows name holds one, and the image check refuses them before; this is the
  // writer's own refusal. Every byte below 0x20 is a character of its own in every code page.
  for (char c : ansi)
    if (static_cast<unsigned char>(c) < 0x20)
      throw std::invalid_argument("a path to write into migrate.inf holds the control byte " +
                                  std::to_string(static_cast<unsigned char>(c)) +
                                  ", which would break its line");
  std::string out = "\"";
  for (size_t i = 0; i < ansi.size();) {
    size_t n = walker.Length(ansi, i);
    if (n == 1 && (ansi[i] == '"' || ansi[i] == '%')) out += ansi[i];
    out.append(ansi, i, n);
    i += n;
  }
  return out + "\"";
}

std::string MigrateInfText(const CharWalker& walker, const std::vector<std::string>& ansiPaths) {
  std::string text = "[Version]\r\nSignature=\"$Windows NT$\"\r\n\r\n[Migration Paths]\r\n";
  for (const std::string& path : ansiPaths) text += QuoteInfField(walker, path) + "\r\n";
  text += "\r\n[Excluded Paths]\r\n";
  return text;
}

namespace {

// The name of a section header line "[name]", or false. The closing bracket is found by
// characters, since 0x5D can be a trail byte.
bool SectionName(const CharWalker& walker, const std::string& line, std::string* name) {
  if (line.empty() || line[0] != '[') return false;
  for (size_t i = 1; i < line.size();) {
    size_t n = walker.Length(line, i);
    if (n == 1 && line[i] == ']') {
      *name = Trim(line.substr(1, i - 1));
      return true;
    }
    i += n;
  }
  return false;
}

}  // namespace

std::vector<std::string> SectionLines(const CharWalker& walker, const std::string& text,
                                      const std::string& section) {
  std::vector<std::string> lines;
  bool inside = false;
  for (const std::string& raw : SplitLines(text)) {  // LF and CR are never trail bytes
    std::string line = Trim(raw);
    std::string name;
    if (SectionName(walker, line, &name)) {
      inside = EqualNoCase(name, section);
      continue;
    }
    if (inside && !line.empty() && line[0] != ';') lines.push_back(line);
  }
  return lines;
}

InfLine SplitInfLine(const CharWalker& walker, const std::string& line) {
  InfLine out;
  bool quoted = false;
  size_t i = 0;
  for (; i < line.size();) {
    size_t n = walker.Length(line, i);
    if (n == 1 && line[i] == '"') quoted = !quoted;
    if (n == 1 && line[i] == '=' && !quoted) break;
    i += n;
  }
  out.key = Trim(line.substr(0, i));
  if (i < line.size()) out.value = Trim(line.substr(i + 1));
  quoted = false;
  for (size_t k = 0; k < out.key.size();) {
    size_t n = walker.Length(out.key, k);
    char c = out.key[k];
    if (n == 1 && c == '"') {
      if (quoted && k + 1 < out.key.size() && out.key[k + 1] == '"') {
        out.field += '"';
        k += 2;
        continue;
      }
      quoted = !quoted;
      ++k;
      continue;
    }
    if (n == 1 && c == '%' && k + 1 < out.key.size() && out.key[k + 1] == '%') {
      out.field += '%';
      k += 2;
      continue;
    }
    out.field.append(out.key, k, n);
    k += n;
  }
  return out;
}

std::string SystemToSystem32(const CharWalker& walker, const std::string& ansi) {
  static const std::string pattern = "\\system\\";
  for (size_t i = 0; i < ansi.size();) {
    if (ansi.size() - i >= pattern.size() && AsciiLower(ansi.substr(i, pattern.size())) == pattern)
      return ansi.substr(0, i) + "\\system32\\" + ansi.substr(i + pattern.size());
    i += walker.Length(ansi, i);
  }
  return ansi;
}

}  // namespace migsim
