// INF files as the Setup API reads them: sections, lines with or without a key, fields, quoting,
// comments, line continuation and %string% substitution, in the machine's ANSI code page.
//
// A file is read and parsed whole when it is opened: every line's fields are kept, one after
// the other, in one string. The parsed file is kept through the cache layer (host/cache.h, by
// host path) for the next open; each handle holds the parsed file it was opened on, which is
// never changed once made.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/ansi_chars.h"
#include "host/cache.h"
#include "host/host_files.h"
#include "dlls/fail.h"
#include "dlls/resets.h"
#include "host/status.h"
#include "winhost/host.h"

namespace {

constexpr size_t MaxSectionNameChars = 255;

// Files of more than this size are refused.
constexpr size_t MaxInfBytes = UINT32_MAX;

// A line: its fields (the key first when it has one) in InfFile::fields from `at` on, each
// followed by a NUL (no field holds one: a NUL in the file is a syntax error).
struct InfLine {
  size_t at = 0;
  uint32_t count = 0;
  bool hasKey = false;
};

struct InfSection {
  std::string name;
  std::vector<uint32_t> lines;  // indexes into InfFile::lines, in file order
};

struct InfFile {
  UINT codePage = 0;
  std::string fields;
  std::vector<InfLine> lines;
  std::vector<InfSection> sections;
  std::unordered_map<std::string, uint32_t> sectionByName;  // folded name -> index

  // Stored field i of the line (the key is field 0 when the line has one).
  std::string_view Stored(const InfLine& line, uint32_t i) const {
    const char* p = fields.data() + line.at;
    for (; i > 0; --i) p += std::strlen(p) + 1;
    return p;
  }
};

// A line's fields as the Setup API numbers them: 0 the key, then those after it.
class LineFields {
 public:
  LineFields(const InfFile& file, uint32_t lineIndex) : file_(file), line_(file.lines[lineIndex]) {}
  // Fields after the key.
  DWORD count() const { return line_.count - (line_.hasKey ? 1 : 0); }
  std::optional<std::string_view> Field(DWORD index) const {
    if (index == 0) {
      // A line with no key and one field: that field is also its key.
      if (line_.hasKey || line_.count == 1) return file_.Stored(line_, 0);
      return std::nullopt;
    }
    if (index > count()) return std::nullopt;
    return file_.Stored(line_, line_.hasKey ? index : index - 1);
  }

 private:
  const InfFile& file_;
  const InfLine& line_;
};

// One lock for the open handles: callers may share them between threads.
std::mutex& InfLock() {
  static std::mutex lock;
  return lock;
}

// An open handle: each open gives a handle of its own.
struct InfHandle {
  std::shared_ptr<const InfFile> file;
};

std::unordered_set<InfHandle*>& LiveInfs() {
  static std::unordered_set<InfHandle*> live;
  return live;
}

InfHandle* FromHandle(HINF inf) {
  auto* handle = static_cast<InfHandle*>(inf);
  return LiveInfs().count(handle) ? handle : nullptr;
}

// ---- Reading the text ---------------------------------------------------------------------

// A logical line as the parser reads it.
struct ParsedLine {
  bool hasKey = false;
  std::vector<std::string> fields;  // the key first when hasKey
  bool percent = false;             // a percent sign outside a comment
};

class Parser {
 public:
  Parser(const AnsiChars& chars, const char* begin, const char* end)
      : chars_(chars), begin_(begin), p_(begin), end_(end) {}

  // Strings that %name% stands for; without them percent signs are kept as they are.
  void SetStrings(const std::unordered_map<std::string, std::string>* strings) {
    strings_ = strings;
  }

  size_t offset() const { return static_cast<size_t>(p_ - begin_); }
  unsigned lineNumber() const { return line_; }
  void Seek(size_t offset) { p_ = begin_ + offset; }
  bool AtEnd() const { return p_ >= end_; }
  char Peek() const { return *p_; }

  // Steps over blanks of the current physical line.
  void SkipBlanks() {
    while (p_ < end_) {
      int n = chars_.Length(p_, end_);
      if (!chars_.IsBlank(p_, n)) break;
      p_ += n;
    }
  }

  // At a line end (a line feed, or a carriage return and line feed) or the end of the text.
  bool AtLineEnd() const {
    return p_ >= end_ || *p_ == '\n' || (*p_ == '\r' && end_ - p_ > 1 && p_[1] == '\n');
  }

  // Past the rest of the physical line and its line end.
  void SkipLine() {
    while (!AtLineEnd()) p_ += chars_.Length(p_, end_);
    EndPhysicalLine();
  }

  void EndPhysicalLine() {
    if (p_ >= end_) return;
    p_ += *p_ == '\r' ? 2 : 1;
    ++line_;
  }

  // A section header from '[' to the first ']' on the line; the rest of the line is ignored.
  DWORD ReadSectionName(std::string* name) {
    ++p_;
    const char* start = p_;
    size_t count = 0;
    while (!AtLineEnd()) {
      int n = chars_.Length(p_, end_);
      if (n == 1 && *p_ == ']') {
        name->assign(start, p_);
        if (count > MaxSectionNameChars) return ERROR_SECTION_NAME_TOO_LONG;
        SkipLine();
        return NO_ERROR;
      }
      p_ += n;
      ++count;
    }
    return ERROR_BAD_SECTION_NAME_LINE;
  }

  // One logical line: the physical line and those that a trailing backslash joins to it.
  void ReadLine(ParsedLine* out) {
    out->hasKey = false;
    out->fields.clear();
    out->percent = false;
    StartField();
    bool quoted = false;
    while (!AtLineEnd()) {
      int n = chars_.Length(p_, end_);
      char c = n == 1 ? *p_ : '\0';
      if (quoted) {
        if (c == '"') {
          if (end_ - p_ > 1 && p_[1] == '"') {
            Append("\"", 1);
            p_ += 2;
          } else {
            quoted = false;
            ++p_;
          }
          solid_ = field_.size();
        } else if (c == '%') {
          Percent(out);
        } else {
          Append(p_, n);
          p_ += n;
        }
        continue;
      }
      switch (c) {
        case ';':
          while (!AtLineEnd()) p_ += chars_.Length(p_, end_);
          continue;
        case '\\':
          if (Continues()) continue;
          break;
        case '"':
          quoted = true;
          started_ = true;
          solid_ = field_.size();
          ++p_;
          continue;
        case ',':
          EndField(out);
          ++p_;
          continue;
        case '=':
          if (!out->hasKey && out->fields.empty()) {
            EndField(out);
            out->hasKey = true;
            ++p_;
            continue;
          }
          break;
        case '%': Percent(out); continue;
        default: break;
      }
      if (!chars_.IsBlank(p_, n))
        Append(p_, n);
      else if (started_)
        field_.append(p_, n);  // kept only if more text follows
      p_ += n;
    }
    EndPhysicalLine();
    EndField(out);
  }

 private:
  void StartField() {
    field_.clear();
    solid_ = 0;
    started_ = false;
  }

  void Append(const char* s, size_t n) {
    field_.append(s, n);
    solid_ = field_.size();
    started_ = true;
  }

  void EndField(ParsedLine* out) {
    field_.resize(solid_);
    out->fields.push_back(field_);
    StartField();
  }

  // A backslash followed on its line only by blanks or a comment joins the next line to this
  // one; blanks on either side of the join are dropped.
  bool Continues() {
    const char* q = p_ + 1;
    while (q < end_) {
      int n = chars_.Length(q, end_);
      if (!chars_.IsBlank(q, n)) break;
      q += n;
    }
    bool atEnd =
        q >= end_ || *q == '\n' || *q == ';' || (*q == '\r' && end_ - q > 1 && q[1] == '\n');
    if (!atEnd) return false;
    p_ = q;
    SkipLine();
    field_.resize(solid_);
    SkipBlanks();
    return true;
  }

  // %% is a percent sign; %name% is the string of that name from [Strings], or stays as it is
  // when there is none.
  void Percent(ParsedLine* out) {
    out->percent = true;
    if (strings_ && end_ - p_ > 1 && p_[1] == '%') {
      Append("%", 1);
      p_ += 2;
      return;
    }
    if (strings_) {
      const char* q = p_ + 1;
      while (q < end_ && *q != '\n') {
        int n = chars_.Length(q, end_);
        if (n == 1 && (*q == '%' || *q == '"')) break;
        q += n;
      }
      if (q < end_ && *q == '%') {
        auto found = strings_->find(chars_.Fold(std::string_view(p_ + 1, q - p_ - 1)));
        if (found != strings_->end()) {
          Append(found->second.data(), found->second.size());
          p_ = q + 1;
          return;
        }
      }
    }
    Append(p_, 1);
    ++p_;
  }

  const AnsiChars& chars_;
  const char* begin_;
  const char* p_;
  const char* end_;
  unsigned line_ = 1;
  const std::unordered_map<std::string, std::string>* strings_ = nullptr;
  std::string field_;
  size_t solid_ = 0;      // bytes of field_ that trailing-blank trimming keeps
  bool started_ = false;  // field_ has begun (leading blanks are skipped before)
};

struct OpenError {
  DWORD error = NO_ERROR;
  bool hasLine = false;
  unsigned line = 0;
};

void Store(InfFile* file, InfLine* line, const ParsedLine& parsed) {
  line->at = file->fields.size();
  line->count = static_cast<uint32_t>(parsed.fields.size());
  line->hasKey = parsed.hasKey;
  for (const std::string& field : parsed.fields) {
    file->fields += field;
    file->fields.push_back('\0');
  }
}

// Parses the text (in the code page of `chars`) into the file's lines and sections.
OpenError Parse(const AnsiChars& chars, std::string_view text, InfFile* file) {
  OpenError result;
  // A Ctrl-Z ends the text; a NUL has no place in it.
  const char* begin = text.data();
  const char* end = begin + text.size();
  unsigned physicalLine = 1;
  for (const char* p = begin; p < end;) {
    int n = chars.Length(p, end);
    if (n == 1 && *p == '\x1a') {
      end = p;
      break;
    }
    if (*p == '\0') return OpenError{ERROR_GENERAL_SYNTAX, true, physicalLine};
    if (*p == '\n') ++physicalLine;
    p += n;
  }

  Parser parser(chars, begin, end);
  ParsedLine parsed;
  InfSection* current = nullptr;
  std::vector<std::pair<uint32_t, size_t>> withPercent;  // line, and where it starts
  while (!parser.AtEnd()) {
    parser.SkipBlanks();
    if (parser.AtLineEnd()) {
      parser.EndPhysicalLine();
      continue;
    }
    char c = parser.Peek();
    if (c == ';') {
      parser.SkipLine();
      continue;
    }
    unsigned lineNumber = parser.lineNumber();
    if (c == '[') {
      std::string name;
      DWORD error = parser.ReadSectionName(&name);
      if (error != NO_ERROR) return OpenError{error, true, lineNumber};
      std::string folded = chars.Fold(name);
      auto found = file->sectionByName.emplace(folded, file->sections.size());
      if (found.second) file->sections.push_back(InfSection{name, {}});
      current = &file->sections[found.first->second];
      continue;
    }
    if (!current) return OpenError{ERROR_EXPECTED_SECTION_NAME, true, lineNumber};
    const uint32_t index = static_cast<uint32_t>(file->lines.size());
    const size_t start = parser.offset();
    parser.ReadLine(&parsed);
    if (parsed.percent) withPercent.emplace_back(index, start);
    file->lines.emplace_back();
    Store(file, &file->lines.back(), parsed);
    current->lines.push_back(index);
  }
  if (withPercent.empty()) return result;

  // The strings, as written in [Strings] (quotes taken off, percent signs left as they are);
  // then the lines with a percent sign are read again with them.
  std::unordered_map<std::string, std::string> strings;
  auto stringsSection = file->sectionByName.find(chars.Fold("Strings"));
  if (stringsSection != file->sectionByName.end()) {
    for (uint32_t i : file->sections[stringsSection->second].lines) {
      LineFields line(*file, i);
      if (!file->lines[i].hasKey) continue;
      strings.emplace(chars.Fold(*line.Field(0)),
                      line.count() > 0 ? std::string(*line.Field(1)) : std::string());
    }
  }
  parser.SetStrings(&strings);
  for (const auto& [index, start] : withPercent) {
    parser.Seek(start);
    parser.ReadLine(&parsed);
    Store(file, &file->lines[index], parsed);
  }
  return result;
}

// The value of key in [Version] (field 1), or none.
std::optional<std::string> VersionValue(const AnsiChars& chars, const InfFile& file,
                                        const char* key) {
  auto version = file.sectionByName.find(chars.Fold("Version"));
  if (version == file.sectionByName.end()) return std::nullopt;
  std::string wanted = chars.Fold(key);
  for (uint32_t i : file.sections[version->second].lines) {
    LineFields line(file, i);
    auto k = line.Field(0);
    if (k && line.count() >= 1 && chars.Fold(*k) == wanted) return std::string(*line.Field(1));
  }
  return std::nullopt;
}

// The file's text, or the status its absence, kind or size gives.
bool ReadInf(const std::string& path, std::string* text, DWORD* error) {
  int openErrno;
  if (ReadWholeFile(path, MaxInfBytes, text, error, &openErrno)) return true;
  // A file in a folder that is not there: the path is what is missing.
  size_t slash = path.find_last_of('/');
  struct stat folder;
  if (openErrno == ENOENT && slash != std::string::npos && slash > 0 &&
      stat(path.substr(0, slash).c_str(), &folder) != 0)
    *error = ERROR_PATH_NOT_FOUND;
  return false;
}

// The file at hostPath read and parsed.
std::shared_ptr<InfFile> Load(const AnsiChars& chars, const std::string& hostPath,
                              OpenError* result) {
  std::string text;
  if (!ReadInf(hostPath, &text, &result->error)) return nullptr;
  if (text.empty()) {
    result->error = ERROR_FILE_INVALID;
    return nullptr;
  }
  // A Unicode file is read in the ANSI code page.
  if (text.size() >= 2 && text[0] == '\xFF' && text[1] == '\xFE')
    text = chars.FromUtf16Le(std::string_view(text).substr(2));
  else if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
    text = chars.FromUtf8(std::string_view(text).substr(3));
  auto file = std::make_shared<InfFile>();
  file->codePage = chars.codePage();
  *result = Parse(chars, text, file.get());
  if (result->error != NO_ERROR) return nullptr;
  return file;
}

bool ValidContext(const INFCONTEXT* context, InfHandle** handle, uint32_t* lineIndex) {
  if (!context) return false;
  InfHandle* h = FromHandle(context->Inf);
  if (!h) return false;
  const InfFile& f = *h->file;
  if (context->Section >= f.sections.size()) return false;
  const InfSection& section = f.sections[context->Section];
  if (context->Line >= section.lines.size()) return false;
  *handle = h;
  *lineIndex = section.lines[context->Line];
  return true;
}

// Copies text into a caller's buffer the way the Setup API does: the size needed (with the
// terminator) is reported when asked for; a buffer that is too small gets nothing.
BOOL GiveText(std::string_view text, PSTR buffer, DWORD size, PDWORD required) {
  DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (required) *required = needed;
  if (!buffer) {
    SetLastError(NO_ERROR);
    return TRUE;
  }
  if (size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  SetLastError(NO_ERROR);
  return TRUE;
}

bool FindLine(InfHandle* handle, uint32_t sectionIndex, uint32_t from, PCSTR key,
              PINFCONTEXT context) {
  const AnsiChars& chars = CurrentAnsiChars();
  const InfFile& file = *handle->file;
  const InfSection& section = file.sections[sectionIndex];
  std::string folded;
  if (key) folded = chars.Fold(key);
  for (uint32_t i = from; i < section.lines.size(); ++i) {
    if (key) {
      auto k = LineFields(file, section.lines[i]).Field(0);
      if (!k || chars.Fold(*k) != folded) continue;
    }
    context->Inf = handle;
    context->CurrentInf = handle;
    context->Section = sectionIndex;
    context->Line = i;
    SetLastError(NO_ERROR);
    return true;
  }
  return Fail(ERROR_LINE_NOT_FOUND);
}

BOOL FindFirstLine(HINF inf, PCSTR section, PCSTR key, PINFCONTEXT context) {
  InfHandle* handle = FromHandle(inf);
  if (!handle) return Fail(ERROR_INVALID_HANDLE);
  if (!section || !context) return Fail(ERROR_INVALID_PARAMETER);
  const InfFile& file = *handle->file;
  auto found = file.sectionByName.find(CurrentAnsiChars().Fold(section));
  if (found == file.sectionByName.end()) return Fail(ERROR_LINE_NOT_FOUND);
  return FindLine(handle, found->second, 0, key, context);
}

BOOL FindNextMatchLine(PINFCONTEXT contextIn, PCSTR key, PINFCONTEXT contextOut) {
  InfHandle* handle;
  uint32_t line;
  if (!ValidContext(contextIn, &handle, &line) || !contextOut) return Fail(ERROR_INVALID_PARAMETER);
  INFCONTEXT found;
  if (!FindLine(handle, contextIn->Section, contextIn->Line + 1, key, &found)) return FALSE;
  *contextOut = found;
  return TRUE;
}

}  // namespace

WINHOST_API HINF WINAPI SetupOpenInfFileA(PCSTR fileName, PCSTR infClass, DWORD infStyle,
                                          PUINT errorLine) {
  DWORD injected;
  if (WINHOST_INJECTED_FAILURE(HostCall::SetupOpenInfFileA, &injected)) return FailHandle(injected);
  std::lock_guard<std::mutex> guard(InfLock());
  if (!fileName) return FailHandle(ERROR_INVALID_PARAMETER);
  if (!(infStyle & INF_STYLE_WIN4)) {
    // Only the Windows 95 style is read here; the old NT style is not.
    return FailHandle(ERROR_WRONG_INF_STYLE);
  }
  std::string hostPath;
  DWORD error = NO_ERROR;
  if (!ResolveWindowsPath(fileName, &hostPath, &error))
    return FailHandle(error ? error : ERROR_PATH_NOT_FOUND);
  const AnsiChars& chars = CurrentAnsiChars();
  std::shared_ptr<const InfFile> file = cache::FindAs<InfFile>(cache::Kind::InfFile, hostPath);
  if (!file || file->codePage != chars.codePage()) {
    OpenError result;
    std::shared_ptr<InfFile> loaded = Load(chars, hostPath, &result);
    if (!loaded) {
      if (errorLine && result.hasLine) *errorLine = result.line;
      return FailHandle(result.error);
    }
    cache::Keep(cache::Kind::InfFile, hostPath, loaded);
    file = std::move(loaded);
  }
  auto signature = VersionValue(chars, *file, "Signature");
  std::string folded = signature ? chars.Fold(*signature) : std::string();
  if (folded != chars.Fold("$Windows NT$") && folded != chars.Fold("$Chicago$") &&
      folded != chars.Fold("$Windows 95$")) {
    if (errorLine) *errorLine = 0;
    return FailHandle(ERROR_WRONG_INF_STYLE);
  }
  if (infClass) {
    auto cls = VersionValue(chars, *file, "Class");
    if (!cls || chars.Fold(*cls) != chars.Fold(infClass)) {
      if (errorLine) *errorLine = 0;
      return FailHandle(ERROR_CLASS_MISMATCH);
    }
  }
  auto handle = std::make_unique<InfHandle>();
  handle->file = std::move(file);
  LiveInfs().insert(handle.get());
  SetLastError(NO_ERROR);
  return handle.release();
}

WINHOST_API VOID WINAPI SetupCloseInfFile(HINF inf) {
  std::lock_guard<std::mutex> guard(InfLock());
  InfHandle* handle = FromHandle(inf);
  if (!handle) return;
  LiveInfs().erase(handle);
  delete handle;
}

WINHOST_API BOOL WINAPI SetupFindFirstLineA(HINF inf, PCSTR section, PCSTR key,
                                            PINFCONTEXT context) {
  DWORD injected;
  if (WINHOST_INJECTED_FAILURE(HostCall::SetupFindFirstLineA, &injected)) return Fail(injected);
  std::lock_guard<std::mutex> guard(InfLock());
  return FindFirstLine(inf, section, key, context);
}

WINHOST_API BOOL WINAPI SetupFindNextLine(PINFCONTEXT contextIn, PINFCONTEXT contextOut) {
  DWORD injected;
  if (WINHOST_INJECTED_FAILURE(HostCall::SetupFindNextLine, &injected)) return Fail(injected);
  std::lock_guard<std::mutex> guard(InfLock());
  return FindNextMatchLine(contextIn, nullptr, contextOut);
}

WINHOST_API BOOL WINAPI SetupFindNextMatchLineA(PINFCONTEXT contextIn, PCSTR key,
                                                PINFCONTEXT contextOut) {
  std::lock_guard<std::mutex> guard(InfLock());
  return FindNextMatchLine(contextIn, key, contextOut);
}

WINHOST_API DWORD WINAPI SetupGetFieldCount(PINFCONTEXT context) {
  std::lock_guard<std::mutex> guard(InfLock());
  InfHandle* handle;
  uint32_t line;
  if (!ValidContext(context, &handle, &line)) return Fail(ERROR_INVALID_PARAMETER);
  SetLastError(NO_ERROR);
  return LineFields(*handle->file, line).count();
}

WINHOST_API BOOL WINAPI SetupGetStringFieldA(PINFCONTEXT context, DWORD fieldIndex,
                                             PSTR returnBuffer, DWORD returnBufferSize,
                                             PDWORD requiredSize) {
  DWORD injected;
  if (WINHOST_INJECTED_FAILURE(HostCall::SetupGetStringFieldA, &injected)) return Fail(injected);
  std::lock_guard<std::mutex> guard(InfLock());
  InfHandle* handle;
  uint32_t line;
  if (!ValidContext(context, &handle, &line)) return Fail(ERROR_INVALID_PARAMETER);
  auto field = LineFields(*handle->file, line).Field(fieldIndex);
  if (!field) return Fail(ERROR_INVALID_PARAMETER);
  return GiveText(*field, returnBuffer, returnBufferSize, requiredSize);
}

WINHOST_API BOOL WINAPI SetupGetLineTextA(PINFCONTEXT context, HINF inf, PCSTR section, PCSTR key,
                                          PSTR returnBuffer, DWORD returnBufferSize,
                                          PDWORD requiredSize) {
  DWORD injected;
  if (WINHOST_INJECTED_FAILURE(HostCall::SetupGetLineTextA, &injected)) return Fail(injected);
  std::lock_guard<std::mutex> guard(InfLock());
  INFCONTEXT found;
  if (!context) {
    if (!FindFirstLine(inf, section, key, &found)) return FALSE;
    context = &found;
  }
  InfHandle* handle;
  uint32_t line;
  if (!ValidContext(context, &handle, &line)) return Fail(ERROR_INVALID_PARAMETER);
  // The fields after the key, joined by commas.
  LineFields fields(*handle->file, line);
  std::string text;
  for (DWORD i = 1; i <= fields.count(); ++i) {
    if (i > 1) text.push_back(',');
    text += *fields.Field(i);
  }
  return GiveText(text, returnBuffer, returnBufferSize, requiredSize);
}

int HostOpenInfCount() {
  std::lock_guard<std::mutex> guard(InfLock());
  return static_cast<int>(LiveInfs().size());
}

void ResetInf() {
  std::lock_guard<std::mutex> guard(InfLock());
  for (InfHandle* handle : LiveInfs()) delete handle;
  LiveInfs().clear();
}
