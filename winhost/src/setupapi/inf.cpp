// INF files as the Setup API reads them: sections, lines with or without a key, fields, quoting,
// comments, line continuation and %string% substitution, in the machine's ANSI code page.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

#include "host/ansi_chars.h"
#include "host/internal.h"
#include "winhost/host.h"

namespace {

constexpr size_t MaxSectionNameChars = 255;

// Files of this size or more are refused: offsets into the text are 32 bits.
constexpr uint64_t MaxInfBytes = uint64_t{1} << 32;

// A line of a section. A plain line (one field, no key, its text as it stands in the file: no
// quotes, joins or percent signs) is that field's offset and length in the text; any other line
// is its own offset, and its fields are read again from there when asked for.
struct InfLine {
  uint32_t offset = 0;
  uint32_t plain = 0;  // PlainLine | the field's length, or 0
};
constexpr uint32_t PlainLine = 0x80000000u;

// A section's lines are runs of InfFile::lines: the file's lines from `first` on are the
// section's lines from `before` on, up to the next run (a section whose lines stand in several
// places of the file, under headers of one name, has several runs).
struct LineRun {
  uint32_t first;
  uint32_t before;
};

struct InfSection {
  std::string name;
  uint32_t count = 0;
  std::vector<LineRun> runs;
};

struct InfFile {
  std::string text;  // the file's text in the code page, up to a Ctrl-Z
  const AnsiChars* chars = nullptr;  // the code page it was read in
  std::vector<InfLine> lines;  // in file order
  std::vector<InfSection> sections;
  std::unordered_map<std::string, uint32_t> sectionByName;  // folded name -> index
  // A line holds a percent sign: lines are read with the strings of [Strings] (perhaps none).
  bool substitutes = false;
  std::unordered_map<std::string, std::string> strings;  // folded name -> value

  uint32_t LineIndex(const InfSection& section, uint32_t line) const {
    size_t run = section.runs.size() - 1;
    if (run > 0) {
      auto after = std::upper_bound(section.runs.begin(), section.runs.end(), line,
                                    [](uint32_t l, const LineRun& r) { return l < r.before; });
      run = static_cast<size_t>(after - section.runs.begin()) - 1;
    }
    return section.runs[run].first + (line - section.runs[run].before);
  }
  void AddLine(InfSection* section, const InfLine& line) {
    uint32_t index = static_cast<uint32_t>(lines.size());
    lines.push_back(line);
    if (section->runs.empty() ||
        section->runs.back().first + (section->count - section->runs.back().before) != index)
      section->runs.push_back(LineRun{index, section->count});
    ++section->count;
  }
};

// One lock for the open files: callers may share handles between threads. Each entry point
// takes it once; what they share runs under it without taking it again.
std::mutex& InfLock() {
  static std::mutex lock;
  return lock;
}

// A logical line as the parser reads it.
struct ParsedLine {
  bool hasKey = false;
  // The fields' text one after the other, and where each one is in it (the key first when
  // hasKey); kept from one line to the next, so that reading a line allocates nothing.
  std::string text;
  std::vector<std::pair<size_t, size_t>> spans;
  size_t count() const { return spans.size(); }
  std::string_view field(size_t i) const {
    return std::string_view(text).substr(spans[i].first, spans[i].second);
  }
  bool percent = false;             // a percent sign outside a comment
  // The first field's text is bytes [plainFrom, plainFrom + its length) of the text read.
  bool plain = false;
  const char* plainFrom = nullptr;
};

// The fields of the line last read again, for the calls that follow on the same line.
struct LineCache {
  uint32_t line = UINT32_MAX;
  ParsedLine parsed;
};

// An open handle: each open gives a handle of its own; handles of one unchanged file share its
// parsed form, which is never changed once made.
struct InfHandle {
  std::shared_ptr<const InfFile> file;
  LineCache cache;
  // The text of the line of several fields whose text was given last (a caller asks for the
  // size, then for the text).
  uint32_t textLine = UINT32_MAX;
  std::string text;
};

std::unordered_set<InfHandle*>& LiveInfs() {
  static std::unordered_set<InfHandle*> live;
  return live;
}

// The handle found live last: callers use one handle for many calls in a row. Cleared when it
// is closed, so that only a live handle is ever taken from it.
InfHandle* lastLiveInf = nullptr;

InfHandle* FromHandle(HINF inf) {
  auto* handle = static_cast<InfHandle*>(inf);
  if (handle && handle == lastLiveInf) return handle;
  if (!LiveInfs().count(handle)) return nullptr;
  lastLiveInf = handle;
  return handle;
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
    out->text.clear();
    out->spans.clear();
    out->percent = false;
    out->plain = false;
    out->plainFrom = nullptr;
    StartField();
    bool quoted = false;
    while (true) {
      if (AtLineEnd()) {
        EndPhysicalLine();
        break;
      }
      // A run of ASCII characters that mean nothing here is text, taken at once. Outside
      // quotes a backslash followed by such a character is text too: it joins no line.
      const bool* plainText = PlainText().bytes;
      const bool* ordinary = quoted ? QuotedText().bytes : plainText;
      const char* run = p_;
      while (run < end_) {
        if (ordinary[static_cast<unsigned char>(*run)]) {
          ++run;
        } else if (!quoted && *run == '\\' && end_ - run > 1 &&
                   plainText[static_cast<unsigned char>(run[1])]) {
          run += 2;
        } else {
          break;
        }
      }
      if (run > p_) {
        Append(p_, static_cast<size_t>(run - p_));
        p_ = run;
        continue;
      }
      int n = chars_.Length(p_, end_);
      char c = n == 1 ? *p_ : '\0';
      if (quoted) {
        if (c == '"') {
          if (end_ - p_ > 1 && p_[1] == '"') {
            AppendOther("\"", 1);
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
          if (!out->hasKey && out->spans.empty()) {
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
        if (started_) Track(p_, n);
      } else {
        Append(p_, n);
      }
      p_ += n;
    }
    EndField(out);
  }

 private:
  // The ASCII bytes that are text as they stand outside quotes (not blanks, line ends or the
  // characters the reader acts on), and inside quotes (all but the quote, the percent sign and
  // the line ends).
  struct ByteSet {
    bool bytes[256] = {};
  };
  static const ByteSet& PlainText() {
    static const ByteSet set = [] {
      ByteSet s;
      for (int b = 0x21; b < 0x7F; ++b) s.bytes[b] = true;
      for (char c : {';', '\\', '"', ',', '=', '%'}) s.bytes[static_cast<unsigned char>(c)] = false;
      return s;
    }();
    return set;
  }
  static const ByteSet& QuotedText() {
    static const ByteSet set = [] {
      ByteSet s;
      for (int b = 0x20; b < 0x7F; ++b) s.bytes[b] = true;
      s.bytes[static_cast<unsigned char>('\t')] = true;
      for (char c : {'"', '%'}) s.bytes[static_cast<unsigned char>(c)] = false;
      return s;
    }();
    return set;
  }

  void StartField() {
    field_.clear();
    solid_ = 0;
    started_ = false;
    from_ = nullptr;
    contiguous_ = true;
  }

  // Bytes of the text at s; the field stays plain while they follow the ones before.
  void Track(const char* s, size_t n) {
    if (field_.empty())
      from_ = s;
    else if (contiguous_ && from_ + field_.size() != s)
      contiguous_ = false;
    field_.append(s, n);
  }

  void Append(const char* s, size_t n) {
    Track(s, n);
    solid_ = field_.size();
    started_ = true;
  }

  // Bytes that do not stand as they are in the text.
  void AppendOther(const char* s, size_t n) {
    contiguous_ = false;
    field_.append(s, n);
    solid_ = field_.size();
    started_ = true;
  }

  void EndField(ParsedLine* out) {
    field_.resize(solid_);
    if (out->spans.empty()) {
      out->plain = contiguous_;
      out->plainFrom = from_;
    }
    out->spans.emplace_back(out->text.size(), field_.size());
    out->text.append(field_);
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
      AppendOther("%", 1);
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
        AppendOther(found->second.data(), found->second.size());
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
  const char* from_ = nullptr;  // where field_'s first byte stands in the text
  bool contiguous_ = true;      // field_ is the bytes of the text from from_ on
};

struct OpenResult {
  DWORD error = NO_ERROR;
  unsigned errorLine = 0;
  bool setErrorLine = false;
};

// Parses file->text (read in file->chars' code page) into its lines and sections.
OpenResult Parse(InfFile* file) {
  OpenResult result;
  const AnsiChars& chars = *file->chars;
  // A Ctrl-Z ends the text; a NUL has no place in it.
  const char* begin = file->text.data();
  const char* end = begin + file->text.size();
  unsigned line = 1;
  // Bytes below 0x80 other than these three are characters of their own and need no look.
  static const bool* const looked = [] {
    static bool bytes[256] = {};
    for (int b = 0x80; b < 256; ++b) bytes[b] = true;
    bytes[0] = bytes[0x1a] = bytes[static_cast<unsigned char>('\n')] = true;
    return bytes;
  }();
  for (const char* p = begin; p < end;) {
    if (!looked[static_cast<unsigned char>(*p)]) {
      ++p;
      continue;
    }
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
  file->text.resize(static_cast<size_t>(end - begin));
  begin = file->text.data();
  end = begin + file->text.size();

  // No more lines than physical lines.
  file->lines.reserve(line);
  Parser parser(chars, begin, end);
  ParsedLine parsed;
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
        file->sections.push_back(InfSection{name, 0, {}});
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
    record.offset = static_cast<uint32_t>(parser.position() - begin);
    parser.ReadLine(&parsed);
    if (parsed.percent) file->substitutes = true;
    size_t length = parsed.spans[0].second;
    if (!parsed.hasKey && parsed.count() == 1 && !parsed.percent && parsed.plain &&
        length < PlainLine) {
      record.offset = parsed.plainFrom ? static_cast<uint32_t>(parsed.plainFrom - begin) : 0;
      record.plain = PlainLine | static_cast<uint32_t>(length);
    }
    file->AddLine(current, record);
  }
  if (file->lines.size() < file->lines.capacity() / 2) file->lines.shrink_to_fit();
  if (!file->substitutes) return result;

  // The strings, as written in [Strings] (quotes taken off, percent signs left as they are).
  // Every line is read with them from now on; only those with a percent sign read otherwise.
  auto stringsSection = file->sectionByName.find(chars.Fold("Strings"));
  if (stringsSection != file->sectionByName.end()) {
    const InfSection& section = file->sections[stringsSection->second];
    for (uint32_t i = 0; i < section.count; ++i) {
      const InfLine& l = file->lines[file->LineIndex(section, i)];
      if (l.plain) continue;  // no key
      parser.Seek(l.offset);
      parser.ReadLine(&parsed);
      if (!parsed.hasKey) continue;
      file->strings.emplace(chars.Fold(parsed.field(0)),
                            parsed.count() > 1 ? std::string(parsed.field(1)) : std::string());
    }
  }
  return result;
}

// The fields of a line that is not plain, read again from the text (the handle's cache keeps
// the last line read).
const ParsedLine& ReadAgain(const InfFile* file, uint32_t lineIndex, LineCache* cache) {
  if (cache->line != lineIndex) {
    const char* begin = file->text.data();
    Parser parser(*file->chars, begin, begin + file->text.size());
    if (file->substitutes) parser.SetStrings(&file->strings);
    parser.Seek(file->lines[lineIndex].offset);
    parser.ReadLine(&cache->parsed);
    cache->line = lineIndex;
  }
  return cache->parsed;
}

// A line's fields: how many follow the key, and each one (0 the key).
class LineFields {
 public:
  LineFields(const InfFile* file, uint32_t lineIndex, LineCache* cache) {
    const InfLine& line = file->lines[lineIndex];
    if (line.plain) {
      plain_ = std::string_view(file->text).substr(line.offset, line.plain & ~PlainLine);
    } else {
      parsed_ = &ReadAgain(file, lineIndex, cache);
    }
  }
  // Fields after the key.
  DWORD count() const {
    if (!parsed_) return 1;
    return static_cast<DWORD>(parsed_->count() - (parsed_->hasKey ? 1 : 0));
  }
  std::optional<std::string_view> Field(DWORD index) const {
    if (!parsed_) {
      if (index > 1) return std::nullopt;
      return plain_;
    }
    if (index == 0) {
      if (parsed_->hasKey) return parsed_->field(0);
      // A line with no key and one field: that field is also its key.
      if (parsed_->count() == 1) return parsed_->field(0);
      return std::nullopt;
    }
    if (index > count()) return std::nullopt;
    return parsed_->field(index - (parsed_->hasKey ? 0 : 1));
  }

 private:
  std::string_view plain_;
  const ParsedLine* parsed_ = nullptr;
};

// The value of key in [Version] (field 1), or null.
std::optional<std::string> VersionValue(const InfFile* file, const char* key, LineCache* cache) {
  const AnsiChars& chars = *file->chars;
  auto version = file->sectionByName.find(chars.Fold("Version"));
  if (version == file->sectionByName.end()) return std::nullopt;
  std::string wanted = chars.Fold(key);
  const InfSection& section = file->sections[version->second];
  for (uint32_t i = 0; i < section.count; ++i) {
    LineFields line(file, file->LineIndex(section, i), cache);
    auto k = line.Field(0);
    if (k && line.count() >= 1 && chars.Fold(*k) == wanted) return std::string(*line.Field(1));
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

// Reads the file into *text (its size known from `info`, taken before); *after is its stat
// once read (false *haveAfter when it could not be taken).
bool ReadWholeFile(const std::string& path, const struct stat& info, std::string* text,
                   struct stat* after, bool* haveAfter, DWORD* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    return false;
  }
  // One buffer of the file's size; a file that grew meanwhile is read on to its end.
  text->resize(static_cast<size_t>(info.st_size > 0 ? info.st_size : 0));
  size_t got = 0;
  bool failed = false;
  while (got < text->size()) {
    ssize_t n = read(fd, text->data() + got, text->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text->resize(got);
  char more[65536];
  while (!failed && got == text->size() && got < MaxInfBytes) {
    ssize_t n = read(fd, more, sizeof more);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    text->append(more, static_cast<size_t>(n));
    got = text->size();
  }
  *haveAfter = fstat(fd, after) == 0;
  close(fd);
  if (failed) {
    *error = ERROR_READ_FAULT;
    return false;
  }
  if (got >= MaxInfBytes) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  return true;
}

bool ValidContext(const INFCONTEXT* context, InfHandle** handle, const InfFile** file,
                  uint32_t* lineIndex) {
  if (!context) return false;
  InfHandle* h = FromHandle(context->Inf);
  if (!h) return false;
  const InfFile* f = h->file.get();
  if (context->Section >= f->sections.size()) return false;
  const InfSection& section = f->sections[context->Section];
  if (context->Line >= section.count) return false;
  *handle = h;
  *file = f;
  *lineIndex = f->LineIndex(section, context->Line);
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
  if (size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  SetLastError(NO_ERROR);
  return TRUE;
}

BOOL GiveLineText(InfHandle* handle, const InfFile* file, uint32_t lineIndex, PSTR buffer,
                  DWORD size, PDWORD required) {
  if (handle->textLine != lineIndex) {
    LineFields line(file, lineIndex, &handle->cache);
    DWORD count = line.count();
    if (count == 1) return GiveText(*line.Field(1), buffer, size, required);
    std::string& text = handle->text;
    text.clear();
    for (DWORD i = 1; i <= count; ++i) {
      if (i > 1) text.push_back(',');
      text += *line.Field(i);
    }
    handle->textLine = lineIndex;
  }
  return GiveText(handle->text, buffer, size, required);
}

bool FindLine(InfHandle* handle, uint32_t sectionIndex, uint32_t from, PCSTR key,
              PINFCONTEXT context) {
  const AnsiChars& chars = CurrentAnsiChars();
  const InfFile* file = handle->file.get();
  const InfSection& section = file->sections[sectionIndex];
  std::string folded;
  if (key) folded = chars.Fold(key);
  for (uint32_t i = from; i < section.count; ++i) {
    if (key) {
      LineFields line(file, file->LineIndex(section, i), &handle->cache);
      auto k = line.Field(0);
      if (!k || chars.Fold(*k) != folded) continue;
    }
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
  DWORD injected;
  if (WINHOST_INJECTED_FAILURE(HostCall::SetupOpenInfFileA, &injected)) {
    SetLastError(injected);
    return INVALID_HANDLE_VALUE;
  }
  std::lock_guard<std::mutex> guard(InfLock());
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
  if (static_cast<uint64_t>(info.st_size) >= MaxInfBytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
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
    auto parsedFile = std::make_shared<InfFile>();
    parsedFile->chars = &chars;
    std::string& text = parsedFile->text;
    struct stat after;
    bool haveAfter = false;
    if (!ReadWholeFile(hostPath, info, &text, &after, &haveAfter, &error)) {
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    if (text.empty()) {
      SetLastError(ERROR_FILE_INVALID);
      return INVALID_HANDLE_VALUE;
    }
    // A Unicode file's text is kept converted, and only so.
    if (text.size() >= 2 && text[0] == '\xFF' && text[1] == '\xFE') {
      text = chars.FromUtf16Le(std::string_view(text).substr(2));
    } else if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      text = chars.FromUtf8(std::string_view(text).substr(3));
    }
    if (text.size() >= MaxInfBytes) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return INVALID_HANDLE_VALUE;
    }

    OpenResult parsed = Parse(parsedFile.get());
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
  LineCache cache;
  auto signature = VersionValue(file.get(), "Signature", &cache);
  std::string folded = signature ? chars.Fold(*signature) : std::string();
  if (folded != chars.Fold("$Windows NT$") && folded != chars.Fold("$Chicago$") &&
      folded != chars.Fold("$Windows 95$")) {
    if (errorLine) *errorLine = 0;
    SetLastError(ERROR_WRONG_INF_STYLE);
    return INVALID_HANDLE_VALUE;
  }
  if (infClass) {
    auto cls = VersionValue(file.get(), "Class", &cache);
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
  std::lock_guard<std::mutex> guard(InfLock());
  InfHandle* handle = FromHandle(inf);
  if (!handle) return;
  if (lastLiveInf == handle) lastLiveInf = nullptr;
  LiveInfs().erase(handle);
  delete handle;
}

namespace {

BOOL FindFirstLine(HINF inf, PCSTR section, PCSTR key, PINFCONTEXT context) {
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

BOOL FindNextMatchLine(PINFCONTEXT contextIn, PCSTR key, PINFCONTEXT contextOut) {
  InfHandle* handle;
  const InfFile* file;
  uint32_t line;
  if (!ValidContext(contextIn, &handle, &file, &line) || !contextOut) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  INFCONTEXT found;
  if (!FindLine(handle, contextIn->Section, contextIn->Line + 1, key, &found)) return FALSE;
  *contextOut = found;
  return TRUE;
}

}  // namespace

WINHOST_API BOOL WINAPI SetupFindFirstLineA(HINF inf, PCSTR section, PCSTR key,
                                            PINFCONTEXT context) {
  DWORD injected;
  if (WINHOST_INJECTED_FAILURE(HostCall::SetupFindFirstLineA, &injected)) {
    SetLastError(injected);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(InfLock());
  return FindFirstLine(inf, section, key, context);
}

WINHOST_API BOOL WINAPI SetupFindNextLine(PINFCONTEXT contextIn, PINFCONTEXT contextOut) {
  DWORD injected;
  if (WINHOST_INJECTED_FAILURE(HostCall::SetupFindNextLine, &injected)) {
    SetLastError(injected);
    return FALSE;
  }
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
  const InfFile* file;
  uint32_t line;
  if (!ValidContext(context, &handle, &file, &line)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD count = LineFields(file, line, &handle->cache).count();
  SetLastError(NO_ERROR);
  return count;
}

WINHOST_API BOOL WINAPI SetupGetStringFieldA(PINFCONTEXT context, DWORD fieldIndex,
                                             PSTR returnBuffer, DWORD returnBufferSize,
                                             PDWORD requiredSize) {
  DWORD injected;
  if (WINHOST_INJECTED_FAILURE(HostCall::SetupGetStringFieldA, &injected)) {
    SetLastError(injected);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(InfLock());
  InfHandle* handle;
  const InfFile* file;
  uint32_t line;
  if (!ValidContext(context, &handle, &file, &line)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto field = LineFields(file, line, &handle->cache).Field(fieldIndex);
  if (!field) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return GiveText(*field, returnBuffer, returnBufferSize, requiredSize);
}

WINHOST_API BOOL WINAPI SetupGetLineTextA(PINFCONTEXT context, HINF inf, PCSTR section,
                                          PCSTR key, PSTR returnBuffer, DWORD returnBufferSize,
                                          PDWORD requiredSize) {
  DWORD injected;
  if (WINHOST_INJECTED_FAILURE(HostCall::SetupGetLineTextA, &injected)) {
    SetLastError(injected);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(InfLock());
  INFCONTEXT found;
  if (!context) {
    if (!FindFirstLine(inf, section, key, &found)) return FALSE;
    context = &found;
  }
  InfHandle* handle;
  const InfFile* file;
  uint32_t line;
  if (!ValidContext(context, &handle, &file, &line)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return GiveLineText(handle, file, line, returnBuffer, returnBufferSize, requiredSize);
}

int HostOpenInfCount() {
  std::lock_guard<std::mutex> guard(InfLock());
  return static_cast<int>(LiveInfs().size());
}

void ResetInf() {
  std::lock_guard<std::mutex> guard(InfLock());
  for (InfHandle* handle : LiveInfs()) delete handle;
  LiveInfs().clear();
  lastLiveInf = nullptr;
  KeptInfs().clear();
}

void ForgetKeptInf(dev_t device, ino_t inode) {
  std::lock_guard<std::mutex> guard(InfLock());
  std::vector<KeptInf>& kept = KeptInfs();
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].id.device == device && kept[i].id.inode == inode) {
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}
