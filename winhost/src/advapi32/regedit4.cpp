// REGEDIT4 text, the registry file form that regedit reads and writes on Windows 9x: bytes in
// the ANSI code page, read by characters so that a trail byte 0x5C or 0x22 is never taken for
// a backslash or a quote. A file is read in full before anything is applied, so a malformed one
// leaves the registry as it was.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/ansi_chars.h"
#include "dlls/fail.h"
#include "advapi32/registry_internal.h"
#include "winhost/host.h"

namespace {

constexpr const char* kMachineRoot = "HKEY_LOCAL_MACHINE";
// The deepest key Windows holds: 512 levels below the root key.
constexpr size_t kDeepestKey = 512;
// The longest names, in characters, that any Windows holds, so that no real machine's export is
// refused: a key name is documented to hold 255 characters, and Wine takes one more; a value
// name holds 16,383 on the NT family (Wine takes exactly that many), 255 on Windows 9x. Value
// data has no limit of its own here: the NT family holds values as large as memory allows, and
// the file's own size bounds it.
constexpr size_t kLongestKeyName = 256;
constexpr size_t kLongestValueName = 16383;

// What the file asks for, in its order: each header opens (and makes) or deletes a key, and
// the value lines after an opening header set or delete values of that key.
struct ValueChange {
  std::string name;
  bool remove = false;
  DWORD type = REG_NONE;
  std::string data;
};

// A header; its path and its value lines are runs of the two lists of Changes.
struct KeyChange {
  bool remove = false;
  size_t firstPart = 0, parts = 0;  // the path below HKEY_LOCAL_MACHINE
  size_t firstValue = 0, values = 0;
};

struct Changes {
  std::vector<KeyChange> keys;
  std::vector<std::string_view> parts;  // views into the file's text
  std::vector<ValueChange> values;
};

struct ParseError {
  size_t line;
  std::string what;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

// Trailing blanks go; a trail byte is never a blank, so bytes can be looked at from the end.
std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Whether the text is the ASCII word, without regard to case. Compared byte by byte, which is
// exact: while the bytes match they are ASCII, so each is a character of its own, and the first
// byte of a two-byte character (0x81 or above) matches no letter of the word.
bool IsWordNoCase(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(word[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to 8 hex digits as a number; false for anything else.
bool ParseHexNumber(std::string_view s, DWORD* value) {
  if (s.empty() || s.size() > 8) return false;
  DWORD v = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<DWORD>(d);
  }
  *value = v;
  return true;
}

class Parser {
 public:
  Parser(const std::string& text, const AnsiChars& chars) : chars_(chars) {
    lines_.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.push_back(line);
      if (end == text.size()) break;
      start = end + 1;
    }
  }

  std::optional<ParseError> Run(Changes* changes) {
    if (lines_.empty() || TrimRight(lines_[0]) != "REGEDIT4")
      return ParseError{1, "the file does not begin with REGEDIT4"};
    for (size_t n = 0; n < lines_.size(); ++n)
      if (lines_[n].find('\0') != std::string_view::npos)
        return ParseError{n + 1, "NUL byte in the text"};
    for (next_ = 1; next_ < lines_.size();) {
      size_t number = next_ + 1;
      std::string_view line = TrimLeft(lines_[next_++]);
      if (line.empty() || line.front() == ';') continue;
      std::optional<ParseError> error;
      if (line.front() == '[')
        error = Header(number, line, changes);
      else if (line.front() == '"' || line.front() == '@')
        error = ValueLine(number, line, changes);
      else
        error = ParseError{number, "not a key header, value, comment or blank line"};
      if (error) return error;
    }
    return std::nullopt;
  }

 private:
  // The byte length of the character at text[i].
  size_t Length(std::string_view text, size_t i) const {
    return static_cast<size_t>(chars_.Length(text.data() + i, text.data() + text.size()));
  }

  // The number of characters of the text.
  size_t Characters(std::string_view text) const {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); i += Length(text, i)) ++count;
    return count;
  }

  // Whether the last character of the text is a one-byte backslash (not the trail of a
  // two-byte character).
  bool EndsWithBackslash(std::string_view s) const {
    size_t i = 0, last = std::string_view::npos;
    while (i < s.size()) {
      last = i;
      i += Length(s, i);
    }
    return last != std::string_view::npos && last + 1 == s.size() && s[last] == '\\';
  }

  std::optional<ParseError> Header(size_t number, std::string_view line, Changes* changes) {
    // One walk over the characters: the last ']' ends the header (key names may hold ']'
    // themselves), and the backslashes before it split the path.
    std::string_view body = TrimRight(line);
    size_t close = std::string_view::npos;
    separators_.clear();
    for (size_t i = 0; i < body.size();) {
      size_t length = Length(body, i);
      if (length == 1 && body[i] == ']') close = i;
      if (length == 1 && body[i] == '\\') separators_.push_back(i);
      i += length;
    }
    if (close == std::string_view::npos) return ParseError{number, "key header without ']'"};
    if (close + 1 != body.size()) return ParseError{number, "text after the key header's ']'"};
    bool remove = close > 1 && body[1] == '-';
    std::vector<std::string_view>& parts = parts_;
    parts.clear();
    bool emptyPart = false;
    size_t partStart = remove ? 2 : 1;
    separators_.push_back(close);
    for (size_t at : separators_) {
      if (at > close) break;
      if (at == partStart) emptyPart = true;
      parts.push_back(body.substr(partStart, at - partStart));
      partStart = at + 1;
    }
    if (parts.front().empty()) return ParseError{number, "key header without a root key"};
    std::string_view root = parts.front();
    if (!IsWordNoCase(root, kMachineRoot)) {
      static const char* const kOtherRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                                "HKEY_USERS", "HKEY_CURRENT_CONFIG",
                                                "HKEY_DYN_DATA"};
      for (const char* other : kOtherRoots)
        if (IsWordNoCase(root, other))
          return ParseError{number, "root key " + std::string(root) +
                                        " is not supported, only HKEY_LOCAL_MACHINE"};
      return ParseError{number, "unknown root key " + std::string(root)};
    }
    if (emptyPart) return ParseError{number, "empty key name in the key header"};
    if (parts.size() - 1 > kDeepestKey)
      return ParseError{number, "key header " + std::to_string(parts.size() - 1) +
                                    " levels deep; Windows holds keys at most " +
                                    std::to_string(kDeepestKey) + " levels deep"};
    // A name of no more bytes than the limit has no more characters either: only longer ones
    // are counted.
    for (size_t level = 1; level < parts.size(); ++level)
      if (parts[level].size() > kLongestKeyName && Characters(parts[level]) > kLongestKeyName)
        return ParseError{number, "the key name at level " + std::to_string(level) + " has " +
                                      std::to_string(Characters(parts[level])) +
                                      " characters; Windows holds key names of at most " +
                                      std::to_string(kLongestKeyName)};
    if (remove && parts.size() == 1)
      return ParseError{number, "HKEY_LOCAL_MACHINE itself cannot be deleted"};
    changes->keys.push_back(
        KeyChange{remove, changes->parts.size(), parts.size() - 1, changes->values.size(), 0});
    changes->parts.insert(changes->parts.end(), parts.begin() + 1, parts.end());
    haveKey_ = !remove;
    afterDeletion_ = afterDeletion_ || remove;
    return std::nullopt;
  }

  // A quoted text starting at line[*i] (the opening quote); leaves *i past the closing quote.
  // Runs of characters between escapes are copied whole.
  std::optional<ParseError> Quoted(size_t number, std::string_view line, size_t* i,
                                   std::string* out) const {
    size_t run = ++*i;
    while (*i < line.size()) {
      size_t length = Length(line, *i);
      char c = line[*i];
      if (length == 2 || (c != '"' && c != '\\')) {
        *i += length;
        continue;
      }
      out->append(line.substr(run, *i - run));
      if (c == '"') {
        ++*i;
        return std::nullopt;
      }
      if (*i + 1 >= line.size()) break;
      char e = line[*i + 1];
      if (e != '\\' && e != '"')
        return ParseError{number, std::string("unknown escape \\") + e + " in a quoted text"};
      out->push_back(e);
      *i += 2;
      run = *i;
    }
    return ParseError{number, "quoted text without its closing quote"};
  }

  std::optional<ParseError> ValueLine(size_t number, std::string_view line, Changes* changes) {
    if (!haveKey_)
      return ParseError{number, afterDeletion_ ? "value line after a key deletion, outside any key"
                                               : "value line before the first key header"};
    ValueChange change;
    size_t i = 0;
    if (line.front() == '@') {
      i = 1;
    } else if (auto error = Quoted(number, line, &i, &change.name)) {
      return error;
    } else if (change.name.size() > kLongestValueName &&
               Characters(change.name) > kLongestValueName) {
      return ParseError{number, "a value name of " + std::to_string(Characters(change.name)) +
                                    " characters; Windows holds value names of at most " +
                                    std::to_string(kLongestValueName)};
    }
    std::string_view rest = TrimLeft(line.substr(i));
    if (rest.empty() || rest.front() != '=') return ParseError{number, "value name without '='"};
    rest = TrimRight(TrimLeft(rest.substr(1)));

    if (rest == "-") {
      change.remove = true;
    } else if (!rest.empty() && rest.front() == '"') {
      size_t j = 0;
      if (auto error = Quoted(number, rest, &j, &change.data)) return error;
      if (j != rest.size()) return ParseError{number, "text after the closing quote"};
      change.type = REG_SZ;
      change.data.push_back('\0');
    } else if (rest.size() >= 6 && IsWordNoCase(rest.substr(0, 6), "dword:")) {
      DWORD v;
      if (!ParseHexNumber(rest.substr(6), &v))
        return ParseError{number, "dword: needs 1 to 8 hex digits"};
      change.type = REG_DWORD;
      for (int k = 0; k < 4; ++k) change.data.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    } else if (rest.size() >= 3 && IsWordNoCase(rest.substr(0, 3), "hex")) {
      std::string_view list = rest.substr(3);
      DWORD type = REG_BINARY;
      if (!list.empty() && list.front() == '(') {
        size_t close = list.find(')');
        if (close == std::string_view::npos || !ParseHexNumber(list.substr(1, close - 1), &type))
          return ParseError{number, "hex(N): needs a type number of 1 to 8 hex digits"};
        list = list.substr(close + 1);
      }
      if (list.empty() || list.front() != ':') return ParseError{number, "hex data without ':'"};
      change.type = type;
      if (auto error = HexList(number, list.substr(1), &change.data)) return error;
    } else {
      return ParseError{number, "value data is none of \"text\", dword:, hex:, hex(N): or -"};
    }
    changes->values.push_back(std::move(change));
    ++changes->keys.back().values;
    return std::nullopt;
  }

  // Comma-separated bytes, continued on the next line after a final backslash.
  std::optional<ParseError> HexList(size_t number, std::string_view first, std::string* out) {
    std::string joined;
    std::string_view piece = TrimRight(first);
    size_t lastLine = number;
    while (EndsWithBackslash(piece)) {
      joined.append(piece.substr(0, piece.size() - 1));
      if (next_ >= lines_.size()) return ParseError{lastLine, "continuation '\\' on the last line"};
      lastLine = next_ + 1;
      piece = TrimRight(TrimLeft(lines_[next_++]));
    }
    std::string_view list;
    if (joined.empty()) {
      list = piece;
    } else {
      joined.append(piece);
      list = joined;
    }
    list = TrimRight(TrimLeft(list));
    if (list.empty()) return std::nullopt;
    out->reserve(list.size() / 3 + 1);
    for (;;) {
      size_t comma = list.find(',');
      std::string_view token = TrimRight(TrimLeft(list.substr(0, comma)));
      if (token.empty() || token.size() > 2 || HexDigit(token[0]) < 0 ||
          (token.size() == 2 && HexDigit(token[1]) < 0))
        return ParseError{lastLine, "hex data needs bytes of 1 or 2 hex digits between commas"};
      DWORD b = 0;
      ParseHexNumber(token, &b);
      out->push_back(static_cast<char>(b));
      if (comma == std::string_view::npos) return std::nullopt;
      list = list.substr(comma + 1);
    }
  }

  const AnsiChars& chars_;
  std::vector<std::string_view> lines_;
  std::vector<size_t> separators_;       // of the header being read
  std::vector<std::string_view> parts_;  // of the header being read, its root first
  size_t next_ = 0;
  bool haveKey_ = false;
  bool afterDeletion_ = false;
};

RegKey* FindPath(const std::string_view* parts, size_t count) {
  RegKey* key = &MachineRoot();
  for (size_t i = 0; i < count; ++i) {
    key = FindSubkey(*key, parts[i]);
    if (key == nullptr) return nullptr;
  }
  return key;
}

// Applies the changes in the file's order. A header usually shares the start of its path with
// the one before (an export lists each key's subkeys right after it), so the keys of the last
// opened path are kept, and only the components after the part that is byte for byte the same
// are looked up. A deletion may take any of those keys away, so it forgets them.
void Apply(Changes& changes) {
  std::vector<RegKey*> opened;  // opened[i]: the key of the last opened path up to component i
  const std::string_view* openedPath = nullptr;
  for (const KeyChange& change : changes.keys) {
    const std::string_view* path = changes.parts.data() + change.firstPart;
    if (change.remove) {
      if (RegKey* key = FindPath(path, change.parts)) RemoveSubkey(*key->parent, *key);
      opened.clear();
      openedPath = nullptr;
      continue;
    }
    size_t same = 0;
    if (openedPath != nullptr)
      while (same < opened.size() && same < change.parts && openedPath[same] == path[same]) ++same;
    opened.resize(same);
    RegKey* key = same ? opened.back() : &MachineRoot();
    for (size_t i = same; i < change.parts; ++i) {
      key = &EnsureSubkey(*key, path[i]);
      opened.push_back(key);
    }
    openedPath = path;
    for (size_t v = change.firstValue; v < change.firstValue + change.values; ++v) {
      ValueChange& value = changes.values[v];
      if (value.remove)
        RemoveValue(*key, value.name);
      else
        PutValue(*key, std::move(value.name), value.type, std::move(value.data));
    }
  }
}

// ---- Writing --------------------------------------------------------------------------------

constexpr char kHexDigits[] = "0123456789abcdef";

// A name or text in double quotes; one-byte backslashes and quotes are escaped, two-byte
// characters pass whole.
void PutQuoted(std::string& out, std::string_view text, const AnsiChars& chars) {
  out.push_back('"');
  const char* end = text.data() + text.size();
  for (size_t i = 0; i < text.size();) {
    size_t length = static_cast<size_t>(chars.Length(text.data() + i, end));
    if (length == 1 && (text[i] == '\\' || text[i] == '"')) out.push_back('\\');
    out.append(text.substr(i, length));
    i += length;
  }
  out.push_back('"');
}

// REG_SZ data that "text" reproduces exactly: one terminator at the end and no other zero
// byte, no line break, and no two-byte character cut by the terminator.
bool WritableAsText(const std::string& data, const AnsiChars& chars) {
  if (data.empty() || data.back() != '\0') return false;
  std::string_view text(data.data(), data.size() - 1);
  if (text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return false;
  const char* end = text.data() + text.size();
  for (const char* p = text.data(); p < end;) {
    int length = chars.Length(p, end);
    // A lead byte standing alone: the terminator cut its character.
    if (length == 1 && chars.IsLead(static_cast<unsigned char>(*p))) return false;
    p += length;
  }
  return true;
}

void PutValueLine(std::string& out, const RegValue& v, const AnsiChars& chars) {
  size_t lineStart = out.size();
  if (v.name.empty())
    out.push_back('@');
  else
    PutQuoted(out, v.name, chars);
  out.push_back('=');
  char buffer[32];
  if (v.type == REG_SZ && WritableAsText(v.data, chars)) {
    PutQuoted(out, std::string_view(v.data.data(), v.data.size() - 1), chars);
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    DWORD d = 0;
    for (int k = 3; k >= 0; --k) d = (d << 8) | static_cast<unsigned char>(v.data[k]);
    out += "dword:";
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHexDigits[(d >> shift) & 15]);
  } else {
    if (v.type == REG_BINARY) {
      out += "hex:";
    } else {
      std::snprintf(buffer, sizeof buffer, "hex(%x):", static_cast<unsigned>(v.type));
      out += buffer;
    }
    // Lines are kept within 80 columns the way regedit wraps them: break after a comma,
    // continue indented by two spaces.
    for (size_t k = 0; k < v.data.size(); ++k) {
      bool last = k + 1 == v.data.size();
      size_t tokenLength = last ? 2 : 3;
      if (out.size() - lineStart + tokenLength > 77) {
        out += "\\\r\n  ";
        lineStart = out.size() - 2;
      }
      unsigned char b = static_cast<unsigned char>(v.data[k]);
      out.push_back(kHexDigits[b >> 4]);
      out.push_back(kHexDigits[b & 15]);
      if (!last) out.push_back(',');
    }
  }
  out += "\r\n";
}

void PutKey(std::string& out, RegKey& key, std::string& path, bool isRoot, const AnsiChars& chars) {
  if (!isRoot || !key.values.empty()) {
    out += '[';
    out += path;
    out += "]\r\n";
    for (const RegValue& v : key.values) PutValueLine(out, v, chars);
    out += "\r\n";
  }
  FollowCodePage(key);
  for (auto& entry : key.subkeys) {
    // One path buffer for the whole walk: each subkey's name is added and taken off again.
    size_t length = path.size();
    path += '\\';
    path += entry.second->name;
    PutKey(out, *entry.second, path, false, chars);
    path.resize(length);
  }
}

}  // namespace

bool HostRegistryImport(const std::string& text, std::string* error) {
  Changes changes;
  std::lock_guard<std::mutex> guard(RegistryLock());
  // One character model for the whole file, so that all of it is read in one code page.
  Parser parser(text, CurrentAnsiChars());
  if (auto failure = parser.Run(&changes)) {
    if (error) *error = "line " + std::to_string(failure->line) + ": " + failure->what;
    return false;
  }
  Apply(changes);
  if (error) error->clear();
  return true;
}

std::string HostRegistryExport() {
  std::lock_guard<std::mutex> guard(RegistryLock());
  std::string out = "REGEDIT4\r\n\r\n";
  std::string path = kMachineRoot;
  PutKey(out, MachineRoot(), path, true, CurrentAnsiChars());
  return out;
}
