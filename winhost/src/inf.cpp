// INF files as the Setup API reads them: sections, lines with or without a key, fields, quoting,
// comments, line continuation and %string% substitution, in the machine's ANSI code page.
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "inf_text.h"
#include "internal.h"
#include "winhost/host.h"

#ifndef ERROR_FILE_INVALID
#define ERROR_FILE_INVALID 1006L
#endif
#ifndef ERROR_CLASS_MISMATCH
#define ERROR_CLASS_MISMATCH 0xE0000201UL
#endif

namespace {

constexpr size_t MaxSectionNameChars = 255;

struct InfLine {
  uint32_t first = 0;  // index of the key (when hasKey) or of field 1 in InfFile::fields
  uint32_t fields = 0;
  bool hasKey = false;
  size_t source = 0;  // offset of the line in the text, for the second reading with strings
};

struct InfSection {
  std::string name;
  std::vector<uint32_t> lines;  // indexes into InfFile::lines
};

// A field's text: bytes [offset, offset + length) of InfFile::text.
struct FieldSpan {
  size_t offset;
  size_t length;
};

struct InfFile {
  std::string text;                // every field's text, one after the other
  std::vector<FieldSpan> fields;
  std::string_view FieldText(uint32_t index) const {
    const FieldSpan& span = fields[index];
    return std::string_view(text).substr(span.offset, span.length);
  }
  FieldSpan Keep(const std::string& field) {
    FieldSpan span{text.size(), field.size()};
    text.append(field);
    return span;
  }
  std::vector<InfLine> lines;
  std::vector<InfSection> sections;
  std::unordered_map<std::string, uint32_t> sectionByName;  // folded name -> index
};

// One lock for the open files: callers may share handles between threads.
std::recursive_mutex& InfLock() {
  static std::recursive_mutex lock;
  return lock;
}

// An open handle: each open gives a handle of its own; handles of one unchanged file share its
// parsed form, which is never changed once made.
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

// What a parsed file is kept by for the next open of the same file: the file's device, inode,
// size, modification and change times, and the code page it was read in.
struct InfIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  UINT codePage = 0;
  bool operator==(const InfIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec && codePage == other.codePage;
  }
};

InfIdentity IdentityOf(const struct stat& info, UINT codePage) {
  InfIdentity id;
  id.device = info.st_dev;
  id.inode = info.st_ino;
  id.size = info.st_size;
  id.modified = info.st_mtim;
  id.changed = info.st_ctim;
  id.codePage = codePage;
  return id;
}

// The files parsed most recently (at most MaxKeptInfs, the latest first), kept after their last
// handle is closed for the next open of the same unchanged file (the module reads its list
// file three times in a row). Dropped when the file is written by the profile functions, when
// a newer file takes its place, and by ResetInf.
constexpr size_t MaxKeptInfs = 2;

struct KeptInf {
  InfIdentity id;
  std::shared_ptr<const InfFile> file;
};

std::vector<KeptInf>& KeptInfs() {
  static std::vector<KeptInf> kept;
  return kept;
}

// A file whose change time is this close to the moment its reading began is not kept: a
// change made in the same tick of the file system's clock could leave its times as they were.
// Past the margin any later change gives the file a later change time.
bool SettledBefore(const timespec& changed, const timespec& readStart) {
  static const long long marginNs = [] {
    timespec res{};
    long long ns = 0;
    if (clock_getres(CLOCK_REALTIME_COARSE, &res) == 0)
      ns = 2 * (static_cast<long long>(res.tv_sec) * 1000000000LL + res.tv_nsec);
    return ns > 20000000LL ? ns : 20000000LL;
  }();
  long long c = static_cast<long long>(changed.tv_sec) * 1000000000LL + changed.tv_nsec;
  long long r = static_cast<long long>(readStart.tv_sec) * 1000000000LL + readStart.tv_nsec;
  return c + marginNs < r;
}

// ---- Reading the text ---------------------------------------------------------------------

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

  const char* position() const { return p_; }
  unsigned lineNumber() const { return line_; }
  void Seek(size_t offset) { p_ = begin_ + offset; }
  bool AtEnd() const { return p_ >= end_; }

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

  char Peek() const { return *p_; }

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
    field_.clear();
    solid_ = 0;
    started_ = false;
    bool quoted = false;
    while (true) {
      if (AtLineEnd()) {
        EndPhysicalLine();
        break;
      }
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
          Append(p_, 1);
          ++p_;
          continue;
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
        case '%':
          Percent(out);
          continue;
        default:
          break;
      }
      if (chars_.IsBlank(p_, n)) {
        if (started_) field_.append(p_, n);
      } else {
        Append(p_, n);
      }
      p_ += n;
    }
    EndField(out);
  }

 private:
  void Append(const char* s, size_t n) {
    field_.append(s, n);
    solid_ = field_.size();
    started_ = true;
  }

  void EndField(ParsedLine* out) {
    field_.resize(solid_);
    out->fields.push_back(std::move(field_));
    field_.clear();
    solid_ = 0;
    started_ = false;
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
    bool atEnd = q >= end_ || *q == '\n' || *q == ';' ||
                 (*q == '\r' && end_ - q > 1 && q[1] == '\n');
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
    if (!strings_) {
      Append(p_, 1);
      ++p_;
      return;
    }
    if (end_ - p_ > 1 && p_[1] == '%') {
      Append("%", 1);
      p_ += 2;
      return;
    }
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
  size_t solid_ = 0;     // bytes of field_ that trailing-blank trimming keeps
  bool started_ = false;  // field_ has begun (leading blanks are skipped before)
};

// Keeps a line's fields; a second reading overwrites them in place when their number is the same.
void StoreLine(InfFile* file, InfLine* line, ParsedLine& parsed, bool again) {
  uint32_t count = static_cast<uint32_t>(parsed.fields.size());
  uint32_t before = line->fields + (line->hasKey ? 1 : 0);
  if (again && count == before) {
    for (uint32_t i = 0; i < count; ++i) file->fields[line->first + i] = file->Keep(parsed.fields[i]);
  } else {
    line->first = static_cast<uint32_t>(file->fields.size());
    for (const auto& f : parsed.fields) file->fields.push_back(file->Keep(f));
  }
  line->hasKey = parsed.hasKey;
  line->fields = parsed.hasKey ? count - 1 : count;
}

struct OpenResult {
  DWORD error = NO_ERROR;
  unsigned errorLine = 0;
  bool setErrorLine = false;
};

OpenResult Parse(const AnsiChars& chars, const std::string& text, InfFile* file) {
  OpenResult result;
  // A Ctrl-Z ends the text; a NUL has no place in it.
  const char* begin = text.data();
  const char* end = begin + text.size();
  unsigned line = 1;
  for (const char* p = begin; p < end;) {
    int n = chars.Length(p, end);
    if (n == 1 && *p == '\x1a') {
      end = p;
      break;
    }
    if (*p == '\0') {
      result.error = ERROR_GENERAL_SYNTAX;
      result.errorLine = line;
      result.setErrorLine = true;
      return result;
    }
    if (*p == '\n') ++line;
    p += n;
  }

  // The fields' text is never longer than the file's, but for strings put in for %name%.
  file->text.reserve(static_cast<size_t>(end - begin));
  Parser parser(chars, begin, end);
  ParsedLine parsed;
  std::vector<uint32_t> withPercent;
  InfSection* current = nullptr;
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
      if (error != NO_ERROR) {
        result.error = error;
        result.errorLine = lineNumber;
        result.setErrorLine = true;
        return result;
      }
      std::string folded = chars.Fold(name);
      auto found = file->sectionByName.find(folded);
      if (found == file->sectionByName.end()) {
        found = file->sectionByName.emplace(folded, static_cast<uint32_t>(file->sections.size())).first;
        file->sections.push_back(InfSection{name, {}});
      }
      current = &file->sections[found->second];
      continue;
    }
    if (!current) {
      result.error = ERROR_EXPECTED_SECTION_NAME;
      result.errorLine = lineNumber;
      result.setErrorLine = true;
      return result;
    }
    InfLine record;
    record.source = static_cast<size_t>(parser.position() - begin);
    parser.ReadLine(&parsed);
    StoreLine(file, &record, parsed, false);
    uint32_t index = static_cast<uint32_t>(file->lines.size());
    file->lines.push_back(record);
    current->lines.push_back(index);
    if (parsed.percent) withPercent.push_back(index);
  }
  if (withPercent.empty()) return result;

  // The strings, as written in [Strings] (quotes taken off, percent signs left as they are),
  // then every line that holds a percent sign read again with them.
  std::unordered_map<std::string, std::string> strings;
  auto stringsSection = file->sectionByName.find(chars.Fold("Strings"));
  if (stringsSection != file->sectionByName.end()) {
    for (uint32_t index : file->sections[stringsSection->second].lines) {
      const InfLine& l = file->lines[index];
      if (!l.hasKey) continue;
      strings.emplace(chars.Fold(file->FieldText(l.first)),
                      l.fields ? std::string(file->FieldText(l.first + 1)) : std::string());
    }
  }
  parser.SetStrings(&strings);
  for (uint32_t index : withPercent) {
    InfLine& l = file->lines[index];
    parser.Seek(l.source);
    parser.ReadLine(&parsed);
    StoreLine(file, &l, parsed, true);
  }
  return result;
}

std::optional<std::string_view> Field(const InfFile* file, const InfLine& line, DWORD index) {
  if (index == 0) {
    if (line.hasKey) return file->FieldText(line.first);
    // A line with no key and one field: that field is also its key.
    if (line.fields == 1) return file->FieldText(line.first);
    return std::nullopt;
  }
  if (index > line.fields) return std::nullopt;
  return file->FieldText(line.first + (line.hasKey ? 1 : 0) + index - 1);
}

// The value of key in [Version] (field 1), or null.
std::optional<std::string_view> VersionValue(const AnsiChars& chars, const InfFile* file,
                                             const char* key) {
  auto version = file->sectionByName.find(chars.Fold("Version"));
  if (version == file->sectionByName.end()) return std::nullopt;
  std::string wanted = chars.Fold(key);
  for (uint32_t index : file->sections[version->second].lines) {
    const InfLine& line = file->lines[index];
    auto k = Field(file, line, 0);
    if (k && line.fields >= 1 && chars.Fold(*k) == wanted) return Field(file, line, 1);
  }
  return std::nullopt;
}

// The file's stat, or the status its absence or kind gives.
bool StatInfFile(const std::string& path, struct stat* infoOut, DWORD* error) {
  struct stat& info = *infoOut;
  if (stat(path.c_str(), &info) != 0) {
    *error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    // A file in a folder that is not there: the path is what is missing.
    size_t slash = path.find_last_of('/');
    struct stat folder;
    if (errno == ENOTDIR || (errno == ENOENT && slash != std::string::npos && slash > 0 &&
                             stat(path.substr(0, slash).c_str(), &folder) != 0))
      *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    *error = ERROR_ACCESS_DENIED;
    return false;
  }
  return true;
}

// Reads the file; *after is its stat once read (false *haveAfter when it could not be taken).
bool ReadWholeFile(const std::string& path, std::string* text, struct stat* after,
                   bool* haveAfter, DWORD* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    return false;
  }
  text->clear();
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, n);
  bool failed = std::ferror(f);
  *haveAfter = fstat(fileno(f), after) == 0;
  std::fclose(f);
  if (failed) {
    *error = ERROR_READ_FAULT;
    return false;
  }
  return true;
}

bool ValidContext(const INFCONTEXT* context, InfHandle** handle, const InfFile** file,
                  const InfLine** line) {
  if (!context) return false;
  InfHandle* h = FromHandle(context->Inf);
  if (!h) return false;
  const InfFile* f = h->file.get();
  if (context->Section >= f->sections.size()) return false;
  const InfSection& section = f->sections[context->Section];
  if (context->Line >= section.lines.size()) return false;
  *handle = h;
  *file = f;
  *line = &f->lines[section.lines[context->Line]];
  return true;
}

bool KeyMatches(const AnsiChars& chars, const InfFile* file, const InfLine& line,
                const std::string& foldedKey) {
  auto key = Field(file, line, 0);
  return key && chars.Fold(*key) == foldedKey;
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
  if (size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  SetLastError(NO_ERROR);
  return TRUE;
}

std::string LineText(const InfFile* file, const InfLine& line) {
  std::string text;
  for (DWORD i = 1; i <= line.fields; ++i) {
    if (i > 1) text.push_back(',');
    text += *Field(file, line, i);
  }
  return text;
}

bool FindLine(InfHandle* handle, uint32_t sectionIndex, uint32_t from, PCSTR key,
              PINFCONTEXT context) {
  const AnsiChars& chars = CurrentAnsiChars();
  const InfFile* file = handle->file.get();
  const InfSection& section = file->sections[sectionIndex];
  std::string folded;
  if (key) folded = chars.Fold(key);
  for (uint32_t i = from; i < section.lines.size(); ++i) {
    if (key && !KeyMatches(chars, file, file->lines[section.lines[i]], folded)) continue;
    context->Inf = handle;
    context->CurrentInf = handle;
    context->Section = sectionIndex;
    context->Line = i;
    SetLastError(NO_ERROR);
    return true;
  }
  SetLastError(ERROR_LINE_NOT_FOUND);
  return false;
}

}  // namespace

WINHOST_API HINF WINAPI SetupOpenInfFileA(PCSTR fileName, PCSTR infClass, DWORD infStyle,
                                          PUINT errorLine) {
  std::lock_guard<std::recursive_mutex> guard(InfLock());
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (!(infStyle & INF_STYLE_WIN4)) {
    // Only the Windows 95 style is read here; the old NT style is not.
    SetLastError(ERROR_WRONG_INF_STYLE);
    return INVALID_HANDLE_VALUE;
  }
  std::string hostPath;
  DWORD error = NO_ERROR;
  if (!ResolveWindowsPath(fileName, &hostPath, &error)) {
    SetLastError(error ? error : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  struct stat info;
  if (!StatInfFile(hostPath, &info, &error)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  const AnsiChars& chars = CurrentAnsiChars();
  std::vector<KeptInf>& kept = KeptInfs();
  const InfIdentity seen = IdentityOf(info, chars.codePage());
  std::shared_ptr<const InfFile> file;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].id == seen) {
      file = kept[i].file;
      break;
    }
  }
  if (!file) {
    timespec readStart{};
    clock_gettime(CLOCK_REALTIME, &readStart);
    std::string text;
    struct stat after;
    bool haveAfter = false;
    if (!ReadWholeFile(hostPath, &text, &after, &haveAfter, &error)) {
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    if (text.empty()) {
      SetLastError(ERROR_FILE_INVALID);
      return INVALID_HANDLE_VALUE;
    }
    if (text.size() >= 2 && text[0] == '\xFF' && text[1] == '\xFE')
      text = chars.FromUtf16Le(std::string_view(text).substr(2));
    else if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
      text = chars.FromUtf8(std::string_view(text).substr(3));

    auto parsedFile = std::make_shared<InfFile>();
    OpenResult parsed = Parse(chars, text, parsedFile.get());
    if (parsed.error != NO_ERROR) {
      if (errorLine && parsed.setErrorLine) *errorLine = parsed.errorLine;
      SetLastError(parsed.error);
      return INVALID_HANDLE_VALUE;
    }
    file = std::move(parsedFile);
    // Kept for the next open only when the text read is the file as its identity after the
    // read says, and no change can hide in the clock's tick.
    if (haveAfter && SettledBefore(after.st_ctim, readStart)) {
      const InfIdentity id = IdentityOf(after, chars.codePage());
      for (size_t i = 0; i < kept.size(); ++i) {
        if (kept[i].id.device == id.device && kept[i].id.inode == id.inode) {
          kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
      kept.insert(kept.begin(), KeptInf{id, file});
      if (kept.size() > MaxKeptInfs) kept.resize(MaxKeptInfs);
    }
  }
  auto signature = VersionValue(chars, file.get(), "Signature");
  std::string folded = signature ? chars.Fold(*signature) : std::string();
  if (folded != chars.Fold("$Windows NT$") && folded != chars.Fold("$Chicago$") &&
      folded != chars.Fold("$Windows 95$")) {
    if (errorLine) *errorLine = 0;
    SetLastError(ERROR_WRONG_INF_STYLE);
    return INVALID_HANDLE_VALUE;
  }
  if (infClass) {
    auto cls = VersionValue(chars, file.get(), "Class");
    if (!cls || chars.Fold(*cls) != chars.Fold(infClass)) {
      if (errorLine) *errorLine = 0;
      SetLastError(ERROR_CLASS_MISMATCH);
      return INVALID_HANDLE_VALUE;
    }
  }
  auto handle = std::make_unique<InfHandle>();
  handle->file = std::move(file);
  LiveInfs().insert(handle.get());
  SetLastError(NO_ERROR);
  return handle.release();
}

WINHOST_API VOID WINAPI SetupCloseInfFile(HINF inf) {
  std::lock_guard<std::recursive_mutex> guard(InfLock());
  InfHandle* handle = FromHandle(inf);
  if (!handle) return;
  LiveInfs().erase(handle);
  delete handle;
}

WINHOST_API BOOL WINAPI SetupFindFirstLineA(HINF inf, PCSTR section, PCSTR key,
                                            PINFCONTEXT context) {
  std::lock_guard<std::recursive_mutex> guard(InfLock());
  InfHandle* handle = FromHandle(inf);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!section || !context) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const InfFile* file = handle->file.get();
  auto found = file->sectionByName.find(CurrentAnsiChars().Fold(section));
  if (found == file->sectionByName.end()) {
    SetLastError(ERROR_LINE_NOT_FOUND);
    return FALSE;
  }
  return FindLine(handle, found->second, 0, key, context);
}

WINHOST_API BOOL WINAPI SetupFindNextLine(PINFCONTEXT contextIn, PINFCONTEXT contextOut) {
  std::lock_guard<std::recursive_mutex> guard(InfLock());
  return SetupFindNextMatchLineA(contextIn, nullptr, contextOut);
}

WINHOST_API BOOL WINAPI SetupFindNextMatchLineA(PINFCONTEXT contextIn, PCSTR key,
                                                PINFCONTEXT contextOut) {
  std::lock_guard<std::recursive_mutex> guard(InfLock());
  InfHandle* handle;
  const InfFile* file;
  const InfLine* line;
  if (!ValidContext(contextIn, &handle, &file, &line) || !contextOut) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  INFCONTEXT found;
  if (!FindLine(handle, contextIn->Section, contextIn->Line + 1, key, &found)) return FALSE;
  *contextOut = found;
  return TRUE;
}

WINHOST_API DWORD WINAPI SetupGetFieldCount(PINFCONTEXT context) {
  std::lock_guard<std::recursive_mutex> guard(InfLock());
  InfHandle* handle;
  const InfFile* file;
  const InfLine* line;
  if (!ValidContext(context, &handle, &file, &line)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  SetLastError(NO_ERROR);
  return line->fields;
}

WINHOST_API BOOL WINAPI SetupGetStringFieldA(PINFCONTEXT context, DWORD fieldIndex,
                                             PSTR returnBuffer, DWORD returnBufferSize,
                                             PDWORD requiredSize) {
  std::lock_guard<std::recursive_mutex> guard(InfLock());
  InfHandle* handle;
  const InfFile* file;
  const InfLine* line;
  if (!ValidContext(context, &handle, &file, &line)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto field = Field(file, *line, fieldIndex);
  if (!field) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return GiveText(*field, returnBuffer, returnBufferSize, requiredSize);
}

WINHOST_API BOOL WINAPI SetupGetLineTextA(PINFCONTEXT context, HINF inf, PCSTR section,
                                          PCSTR key, PSTR returnBuffer, DWORD returnBufferSize,
                                          PDWORD requiredSize) {
  std::lock_guard<std::recursive_mutex> guard(InfLock());
  INFCONTEXT found;
  if (!context) {
    if (!SetupFindFirstLineA(inf, section, key, &found)) return FALSE;
    context = &found;
  }
  InfHandle* handle;
  const InfFile* file;
  const InfLine* line;
  if (!ValidContext(context, &handle, &file, &line)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return GiveText(LineText(file, *line), returnBuffer, returnBufferSize, requiredSize);
}

int HostOpenInfCount() {
  std::lock_guard<std::recursive_mutex> guard(InfLock());
  return static_cast<int>(LiveInfs().size());
}

void ResetInf() {
  std::lock_guard<std::recursive_mutex> guard(InfLock());
  for (InfHandle* handle : LiveInfs()) delete handle;
  LiveInfs().clear();
  KeptInfs().clear();
}

void ForgetKeptInf(dev_t device, ino_t inode) {
  std::lock_guard<std::recursive_mutex> guard(InfLock());
  std::vector<KeptInf>& kept = KeptInfs();
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].id.device == device && kept[i].id.inode == inode) {
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}
