// REGEDIT4 text, the registry file form that regedit reads and writes on Windows 9x: bytes in
// the ANSI code page, read by characters so that a trail byte 0x5C or 0x22 is never taken for
// a backslash or a quote. A file is read in full before anything is applied, so a malformed one
// leaves the registry as it was.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/internal.h"
#include "advapi32/registry_internal.h"
#include "winhost/host.h"

namespace {

constexpr const char* kMachineRoot = "HKEY_LOCAL_MACHINE";

struct Operation {
  enum Kind { DeleteKey, OpenKey, SetValue, DeleteValue } kind;
  std::vector<std::string> path;  // below HKEY_LOCAL_MACHINE
  std::string name;
  DWORD type = REG_NONE;
  std::string data;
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

bool EqualsNoCase(std::string_view a, std::string_view b) { return CompareTextNoCase(a, b) == 0; }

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

// Whether the last character of the text is a one-byte backslash (not the trail of a
// two-byte character).
bool EndsWithBackslash(std::string_view s) {
  size_t i = 0, last = std::string_view::npos;
  while (i < s.size()) {
    last = i;
    i += CharLengthAt(s, i);
  }
  return last != std::string_view::npos && last + 1 == s.size() && s[last] == '\\';
}

class Parser {
 public:
  explicit Parser(const std::string& text) {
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

  std::optional<ParseError> Run(std::vector<Operation>* ops) {
    if (lines_.empty() || TrimRight(lines_[0]) != "REGEDIT4")
      return ParseError{1, "the file does not begin with REGEDIT4"};
    for (size_t n = 0; n < lines_.size(); ++n)
      if (lines_[n].find('\0') != std::string_view::npos) return ParseError{n + 1, "NUL byte in the text"};
    for (next_ = 1; next_ < lines_.size();) {
      size_t number = next_ + 1;
      std::string_view line = TrimLeft(lines_[next_++]);
      if (line.empty() || line.front() == ';') continue;
      std::optional<ParseError> error;
      if (line.front() == '[')
        error = Header(number, line, ops);
      else if (line.front() == '"' || line.front() == '@')
        error = ValueLine(number, line, ops);
      else
        error = ParseError{number, "not a key header, value, comment or blank line"};
      if (error) return error;
    }
    return std::nullopt;
  }

 private:
  std::optional<ParseError> Header(size_t number, std::string_view line, std::vector<Operation>* ops) {
    // The header ends at the last ']' of the line; key names may hold ']' themselves.
    std::string_view body = TrimRight(line);
    size_t close = std::string_view::npos;
    for (size_t i = 0; i < body.size();) {
      size_t length = CharLengthAt(body, i);
      if (length == 1 && body[i] == ']') close = i;
      i += length;
    }
    if (close == std::string_view::npos) return ParseError{number, "key header without ']'"};
    if (close + 1 != body.size()) return ParseError{number, "text after the key header's ']'"};
    body = body.substr(1, close - 1);
    bool remove = !body.empty() && body.front() == '-';
    if (remove) body.remove_prefix(1);

    std::vector<std::string> parts;
    std::string current;
    bool emptyPart = false;
    for (size_t i = 0; i < body.size();) {
      size_t length = CharLengthAt(body, i);
      if (length == 1 && body[i] == '\\') {
        if (current.empty()) emptyPart = true;
        parts.push_back(std::move(current));
        current.clear();
      } else {
        current.append(body.substr(i, length));
      }
      i += length;
    }
    if (current.empty()) emptyPart = true;
    parts.push_back(std::move(current));
    if (parts.front().empty()) return ParseError{number, "key header without a root key"};
    const std::string& root = parts.front();
    if (!EqualsNoCase(root, kMachineRoot)) {
      static const char* const kOtherRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_USERS",
                                                "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA"};
      for (const char* other : kOtherRoots)
        if (EqualsNoCase(root, other))
          return ParseError{number, "root key " + root + " is not supported, only HKEY_LOCAL_MACHINE"};
      return ParseError{number, "unknown root key " + root};
    }
    if (emptyPart) return ParseError{number, "empty key name in the key header"};
    parts.erase(parts.begin());
    if (remove) {
      if (parts.empty()) return ParseError{number, "HKEY_LOCAL_MACHINE itself cannot be deleted"};
      ops->push_back(Operation{Operation::DeleteKey, parts, {}, REG_NONE, {}});
      haveKey_ = false;
      afterDeletion_ = true;
    } else {
      ops->push_back(Operation{Operation::OpenKey, parts, {}, REG_NONE, {}});
      currentKey_ = std::move(parts);
      haveKey_ = true;
    }
    return std::nullopt;
  }

  // A quoted text starting at line[*i] (the opening quote); leaves *i past the closing quote.
  std::optional<ParseError> Quoted(size_t number, std::string_view line, size_t* i, std::string* out) {
    ++*i;
    while (*i < line.size()) {
      size_t length = CharLengthAt(line, *i);
      if (length == 2) {
        out->append(line.substr(*i, 2));
        *i += 2;
        continue;
      }
      char c = line[*i];
      if (c == '"') {
        ++*i;
        return std::nullopt;
      }
      if (c == '\\') {
        if (*i + 1 >= line.size()) break;
        char e = line[*i + 1];
        if (e != '\\' && e != '"')
          return ParseError{number, std::string("unknown escape \\") + e + " in a quoted text"};
        out->push_back(e);
        *i += 2;
        continue;
      }
      out->push_back(c);
      ++*i;
    }
    return ParseError{number, "quoted text without its closing quote"};
  }

  std::optional<ParseError> ValueLine(size_t number, std::string_view line, std::vector<Operation>* ops) {
    if (!haveKey_)
      return ParseError{number, afterDeletion_ ? "value line after a key deletion, outside any key"
                                               : "value line before the first key header"};
    std::string name;
    size_t i = 0;
    if (line.front() == '@') {
      i = 1;
    } else if (auto error = Quoted(number, line, &i, &name)) {
      return error;
    }
    std::string_view rest = TrimLeft(line.substr(i));
    if (rest.empty() || rest.front() != '=') return ParseError{number, "value name without '='"};
    rest = TrimRight(TrimLeft(rest.substr(1)));

    Operation op{Operation::SetValue, currentKey_, name, REG_NONE, {}};
    if (rest == "-") {
      op.kind = Operation::DeleteValue;
    } else if (!rest.empty() && rest.front() == '"') {
      size_t j = 0;
      std::string text;
      if (auto error = Quoted(number, rest, &j, &text)) return error;
      if (j != rest.size()) return ParseError{number, "text after the closing quote"};
      op.type = REG_SZ;
      op.data = text;
      op.data.push_back('\0');
    } else if (rest.size() >= 6 && EqualsNoCase(rest.substr(0, 6), "dword:")) {
      DWORD v;
      if (!ParseHexNumber(rest.substr(6), &v))
        return ParseError{number, "dword: needs 1 to 8 hex digits"};
      op.type = REG_DWORD;
      for (int k = 0; k < 4; ++k) op.data.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    } else if (rest.size() >= 3 && EqualsNoCase(rest.substr(0, 3), "hex")) {
      std::string_view list = rest.substr(3);
      DWORD type = REG_BINARY;
      if (!list.empty() && list.front() == '(') {
        size_t close = list.find(')');
        if (close == std::string_view::npos || !ParseHexNumber(list.substr(1, close - 1), &type))
          return ParseError{number, "hex(N): needs a type number of 1 to 8 hex digits"};
        list = list.substr(close + 1);
      }
      if (list.empty() || list.front() != ':') return ParseError{number, "hex data without ':'"};
      op.type = type;
      if (auto error = HexList(number, list.substr(1), &op.data)) return error;
    } else {
      return ParseError{number, "value data is none of \"text\", dword:, hex:, hex(N): or -"};
    }
    ops->push_back(std::move(op));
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
    joined.append(piece);
    std::string_view list = TrimRight(TrimLeft(joined));
    if (list.empty()) return std::nullopt;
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

  std::vector<std::string_view> lines_;
  size_t next_ = 0;
  std::vector<std::string> currentKey_;
  bool haveKey_ = false;
  bool afterDeletion_ = false;
};

RegKey* FindPath(const std::vector<std::string>& path) {
  RegKey* key = &MachineRoot();
  for (const std::string& part : path) {
    key = FindSubkey(*key, part);
    if (key == nullptr) return nullptr;
  }
  return key;
}

RegKey& EnsurePath(const std::vector<std::string>& path) {
  RegKey* key = &MachineRoot();
  for (const std::string& part : path) key = &EnsureSubkey(*key, part);
  return *key;
}

void Apply(const Operation& op) {
  switch (op.kind) {
    case Operation::DeleteKey:
      if (RegKey* key = FindPath(op.path)) RemoveSubkey(*key->parent, *key);
      break;
    case Operation::OpenKey:
      EnsurePath(op.path);
      break;
    case Operation::SetValue:
      PutValue(EnsurePath(op.path), op.name, op.type, op.data);
      break;
    case Operation::DeleteValue:
      if (RegKey* key = FindPath(op.path)) RemoveValue(*key, op.name);
      break;
  }
}

// ---- Writing --------------------------------------------------------------------------------

// A name or text in double quotes; one-byte backslashes and quotes are escaped, two-byte
// characters pass whole.
void PutQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    size_t length = CharLengthAt(text, i);
    if (length == 1 && (text[i] == '\\' || text[i] == '"')) out.push_back('\\');
    out.append(text.substr(i, length));
    i += length;
  }
  out.push_back('"');
}

// REG_SZ data that "text" reproduces exactly: one terminator at the end and no other zero
// byte, no line break, and no two-byte character cut by the terminator.
bool WritableAsText(const std::string& data) {
  if (data.empty() || data.back() != '\0') return false;
  std::string_view text(data.data(), data.size() - 1);
  if (text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return false;
  for (size_t i = 0; i < text.size();) {
    if (CurrentAnsiChars().IsLead(static_cast<unsigned char>(text[i])) && i + 1 >= text.size()) return false;
    i += CharLengthAt(text, i);
  }
  return true;
}

void PutValueLine(std::string& out, const RegValue& v) {
  size_t lineStart = out.size();
  if (v.name.empty())
    out.push_back('@');
  else
    PutQuoted(out, v.name);
  out.push_back('=');
  char buffer[32];
  if (v.type == REG_SZ && WritableAsText(v.data)) {
    PutQuoted(out, std::string_view(v.data.data(), v.data.size() - 1));
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    DWORD d = 0;
    for (int k = 3; k >= 0; --k) d = (d << 8) | static_cast<unsigned char>(v.data[k]);
    std::snprintf(buffer, sizeof buffer, "dword:%08x", static_cast<unsigned>(d));
    out += buffer;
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
      std::snprintf(buffer, sizeof buffer, last ? "%02x" : "%02x,", static_cast<unsigned char>(v.data[k]));
      out += buffer;
    }
  }
  out += "\r\n";
}

void PutKey(std::string& out, const RegKey& key, const std::string& path, bool isRoot) {
  if (!isRoot || !key.values.empty()) {
    out += "[" + path + "]\r\n";
    for (const RegValue& v : key.values) PutValueLine(out, v);
    out += "\r\n";
  }
  for (const auto& sub : key.subkeys) PutKey(out, *sub, path + "\\" + sub->name, false);
}

}  // namespace

bool HostRegistryImport(const std::string& text, std::string* error) {
  std::vector<Operation> ops;
  std::lock_guard<std::mutex> guard(RegistryLock());
  // The code page is read while the lock is held, so the whole file is read in one page.
  Parser parser(text);
  if (auto failure = parser.Run(&ops)) {
    if (error) *error = "line " + std::to_string(failure->line) + ": " + failure->what;
    return false;
  }
  for (const Operation& op : ops) Apply(op);
  if (error) error->clear();
  return true;
}

std::string HostRegistryExport() {
  std::lock_guard<std::mutex> guard(RegistryLock());
  std::string out = "REGEDIT4\r\n\r\n";
  PutKey(out, MachineRoot(), kMachineRoot, true);
  return out;
}
