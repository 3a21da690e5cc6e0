// Profile (.ini) files: WritePrivateProfileStringA and GetPrivateProfileStringA.
//
// A write edits the file's text, it does not make it anew: every byte outside the line that a
// call changes stays as it was. The parsed image of a file is kept through the cache layer
// (host/cache.h, by host path) and brought up to date by every change made here; with caching
// off every call reads the file. A change that only adds at the end of the file (a new key of
// its last section, a new section) is written there in place; any other change writes the
// whole new text beside the file and renames it over. A failure part-way leaves the former
// file either way. Every change is in the file when the call returns.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/ansi_chars.h"
#include "host/cache.h"
#include "host/host_files.h"
#include "dlls/fail.h"
#include "host/status.h"
#include "winhost/host.h"

namespace {

// The largest file taken: a larger one is refused, and so is a change that would make one.
constexpr size_t MaxProfileText = UINT32_MAX;

// A line of a section that is not blank: where it starts, and where the line after it starts.
struct KeyLine {
  size_t start;
  size_t next;
};

struct Section {
  std::string name;   // as written, blanks around it removed
  size_t start;       // offset of the header line
  size_t bodyStart;   // offset of the line after it
  size_t end;         // offset of the next header, or the end of the text
  size_t insertAt;    // offset after the last line of the section that is not blank
  bool lastLineOpen;  // that line is the file's last and has no line end
  // The key lines and the index of folded keys are made when the section is first looked
  // into, and kept up to date after (a list file's [Migration Paths] is never looked into).
  bool indexed = false;
  std::vector<KeyLine> keys;
  std::unordered_map<std::string, size_t> index;  // folded key -> its first line in keys
};

struct ProfileImage {
  UINT codePage = 0;
  bool exists = false;
  std::string text;
  std::vector<Section> sections;
  std::unordered_map<std::string, size_t> sectionByName;  // folded name -> first section
};

// Serialises the profile functions; the kept images are changed only under it.
std::mutex& ProfileLock() {
  static std::mutex lock;
  return lock;
}

bool IsProfileBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The text without the blanks at either end. The end is found walking forward by characters,
// so a byte that belongs to a two-byte character is never taken for a blank.
std::string_view Trim(const AnsiChars& chars, std::string_view s) {
  while (!s.empty() && IsProfileBlank(s.front())) s.remove_prefix(1);
  const char* p = s.data();
  const char* end = p + s.size();
  const char* solidEnd = p;
  while (p < end) {
    int n = chars.Length(p, end);
    p += n;
    if (n == 2 || !IsProfileBlank(p[-1])) solidEnd = p;
  }
  return s.substr(0, static_cast<size_t>(solidEnd - s.data()));
}

// The first one-byte character c in [p, end), walking by characters; end when there is none.
const char* FindChar(const AnsiChars& chars, const char* p, const char* end, char c) {
  while (p < end) {
    int n = chars.Length(p, end);
    if (n == 1 && *p == c) return p;
    p += n;
  }
  return end;
}

// A key line as written: the key with the blanks around it removed, the value's place (after
// the first '=' up to the end of the line's text; empty without '='), and the offset of the
// line's line feed (or the end of the text).
struct KeyParts {
  std::string_view key;
  size_t valueStart, valueEnd;
  size_t lineEnd;
};

KeyParts PartsOf(const AnsiChars& chars, const std::string& text, const KeyLine& line) {
  KeyParts parts;
  parts.lineEnd = line.next > line.start && text[line.next - 1] == '\n' ? line.next - 1 : line.next;
  std::string_view trimmed =
      Trim(chars, std::string_view(text).substr(line.start, parts.lineEnd - line.start));
  const char* begin = trimmed.data();
  const char* stop = begin + trimmed.size();
  const char* eq = FindChar(chars, begin, stop, '=');
  parts.key = Trim(chars, std::string_view(begin, static_cast<size_t>(eq - begin)));
  parts.valueStart = parts.valueEnd = static_cast<size_t>(stop - text.data());
  if (eq < stop) parts.valueStart = static_cast<size_t>(eq + 1 - text.data());
  return parts;
}

void AddKey(const AnsiChars& chars, const std::string& text, Section* section, KeyLine line) {
  section->keys.push_back(line);
  section->index.emplace(chars.Fold(PartsOf(chars, text, line).key), section->keys.size() - 1);
}

// Makes the section's key lines and index, unless made already.
void Index(const AnsiChars& chars, const std::string& text, Section* section) {
  if (section->indexed) return;
  section->indexed = true;
  for (size_t pos = section->bodyStart; pos < section->end;) {
    size_t lineEnd = text.find('\n', pos);
    if (lineEnd == std::string::npos || lineEnd >= section->end) lineEnd = section->end;
    size_t next = lineEnd < section->end ? lineEnd + 1 : lineEnd;
    if (!Trim(chars, std::string_view(text).substr(pos, lineEnd - pos)).empty())
      AddKey(chars, text, section, KeyLine{pos, next});
    pos = next;
  }
}

// Reads the lines from offset `from` (a line's start, in the last section or before the first)
// to the end of the text into the image. Lines before the first header belong to no section.
void ParseFrom(const AnsiChars& chars, ProfileImage* image, size_t from) {
  const std::string& text = image->text;
  for (size_t pos = from; pos < text.size();) {
    size_t lineEnd = text.find('\n', pos);
    const bool open = lineEnd == std::string::npos;
    if (open) lineEnd = text.size();
    size_t next = open ? lineEnd : lineEnd + 1;
    std::string_view line = Trim(chars, std::string_view(text).substr(pos, lineEnd - pos));
    if (!line.empty() && line.front() == '[') {
      const char* close = FindChar(chars, line.data() + 1, line.data() + line.size(), ']');
      Section section;
      const size_t nameLength = static_cast<size_t>(close - line.data() - 1);
      section.name = std::string(Trim(chars, std::string_view(line.data() + 1, nameLength)));
      section.start = pos;
      section.bodyStart = section.insertAt = next;
      section.end = text.size();
      section.lastLineOpen = open;
      if (!image->sections.empty()) image->sections.back().end = pos;
      image->sectionByName.emplace(chars.Fold(section.name), image->sections.size());
      image->sections.push_back(std::move(section));
    } else if (!line.empty() && !image->sections.empty()) {
      Section& section = image->sections.back();
      section.insertAt = next;
      section.lastLineOpen = open;
      section.end = text.size();
      if (section.indexed) AddKey(chars, text, &section, KeyLine{pos, next});
    }
    pos = next;
  }
  if (!image->sections.empty()) image->sections.back().end = text.size();
}

void Reparse(const AnsiChars& chars, ProfileImage* image) {
  image->sections.clear();
  image->sectionByName.clear();
  ParseFrom(chars, image, 0);
}

// The file at hostPath as it is on disk now (an image of no text when there is none).
std::shared_ptr<ProfileImage> Load(const AnsiChars& chars, const std::string& hostPath,
                                   DWORD* error) {
  auto image = std::make_shared<ProfileImage>();
  image->codePage = chars.codePage();
  int openErrno;
  if (!ReadWholeFile(hostPath, MaxProfileText, &image->text, error, &openErrno)) {
    // A file that is not there is an empty profile.
    if (openErrno == ENOENT) return image;
    return nullptr;
  }
  image->exists = true;
  Reparse(chars, image.get());
  return image;
}

// The kept image of the file, or the file read now (and kept, while caching is on).
std::shared_ptr<ProfileImage> Image(const AnsiChars& chars, const std::string& hostPath,
                                    DWORD* error) {
  auto image = cache::FindAs<ProfileImage>(cache::Kind::ProfileFile, hostPath);
  if (image && image->codePage == chars.codePage()) return image;
  image = Load(chars, hostPath, error);
  if (image) cache::Keep(cache::Kind::ProfileFile, hostPath, image);
  return image;
}

// Where a profile file lives: a name with no path goes to the Windows folder; anything with a
// path (".\x.ini" included) is taken as it is, against the current directory when relative.
bool ProfilePath(const AnsiChars& chars, LPCSTR fileName, ResolvedPath* path, DWORD* error) {
  bool hasPath = false;
  const char* end = fileName + std::strlen(fileName);
  for (const char* p = fileName; p < end; p += chars.Length(p, end))
    if (chars.Length(p, end) == 1 && (*p == '\\' || *p == '/' || *p == ':')) hasPath = true;
  std::string windowsPath = fileName;
  if (!hasPath) windowsPath = "C:\\WINDOWS\\" + windowsPath;
  *error = NO_ERROR;
  if (ResolvePath(windowsPath.c_str(), path, error)) return true;
  if (*error == NO_ERROR) *error = ERROR_PATH_NOT_FOUND;
  return false;
}

// Writes at the offset; on failure *error is the errno.
bool WriteAll(int fd, const char* data, size_t size, off_t at, int* error) {
  while (size > 0) {
    ssize_t n = pwrite(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? errno : ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

// An injected fault strikes half-way through the write of the call it hits.
struct Fault {
  bool armed = false;
  DWORD error = NO_ERROR;
};

// Writes `tail` over the file from offset `at` on (tail is never shorter than what it
// replaces). On a failure the file gets its former bytes back.
bool WriteTail(const std::string& hostPath, const std::string& before, size_t at,
               const std::string& tail, const Fault& fault, DWORD* error) {
  int fd = open(hostPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = ErrnoToWindows(errno, ERROR_WRITE_FAULT);
    return false;
  }
  const off_t offset = static_cast<off_t>(at);
  int err = 0;
  bool ok;
  if (fault.armed) {
    WriteAll(fd, tail.data(), tail.size() / 2, offset, &err);
    ok = false;
  } else {
    ok = WriteAll(fd, tail.data(), tail.size(), offset, &err);
  }
  if (!ok) {
    int ignored;
    bool restored = WriteAll(fd, before.data() + at, before.size() - at, offset, &ignored) &&
                    ftruncate(fd, static_cast<off_t>(before.size())) == 0;
    // Nothing more can be done when the former bytes do not go back: the image is dropped so
    // that the next call reads the file.
    if (!restored) cache::Drop(cache::Kind::ProfileFile, hostPath);
    *error = fault.armed ? fault.error : ErrnoToWindows(err, ERROR_WRITE_FAULT);
  }
  close(fd);
  return ok;
}

// Writes the whole text as a new file beside the old one and renames it over.
bool WriteWhole(const ResolvedPath& path, const std::string& text, const Fault& fault,
                DWORD* error) {
  const std::string& hostPath = path.host;
  std::string temp;
  int fd = MakeTemporary(hostPath + ".", &temp);
  if (fd < 0) {
    *error = ErrnoToWindows(errno, ERROR_WRITE_FAULT);
    return false;
  }
  struct stat old;
  mode_t mode;
  const bool existed = stat(hostPath.c_str(), &old) == 0;
  if (existed) {
    mode = old.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  int err = 0;
  bool ok;
  if (fault.armed) {
    WriteAll(fd, text.data(), text.size() / 2, 0, &err);
    ok = false;
  } else {
    ok = fchmod(fd, mode) == 0 && WriteAll(fd, text.data(), text.size(), 0, &err);
    if (!ok && err == 0) err = errno;
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(temp.c_str(), hostPath.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    *error = fault.armed ? fault.error : ErrnoToWindows(err, ERROR_WRITE_FAULT);
  } else if (!existed) {
    drives::NameAdded(path.hostParent, path.lastName);
  }
  return ok;
}

// Writes the image's text with the bytes [from, to) replaced by `insert`, and brings the image
// up to date.
bool Change(const AnsiChars& chars, ProfileImage* image, const ResolvedPath& path, size_t from,
            size_t to, const std::string& insert, DWORD* error) {
  const std::string& hostPath = path.host;
  std::string& text = image->text;
  if (text.size() - (to - from) + insert.size() > MaxProfileText) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  Fault fault;
  fault.armed = TakeIoFault(HostIoOp::ProfileWrite, &fault.error);
  if (fault.armed && fault.error == NO_ERROR) fault.error = ERROR_WRITE_FAULT;
  // A parsed INF form of the file kept for a later open would no longer be the file.
  cache::Drop(cache::Kind::InfFile, hostPath);
  // Only blank lines follow the last line of the last section that is not blank.
  const bool atEnd =
      from == text.size() || (!image->sections.empty() && from >= image->sections.back().insertAt);
  if (image->exists && from == to && atEnd) {
    std::string tail = insert + text.substr(from);
    if (!WriteTail(hostPath, text, from, tail, fault, error)) return false;
    const bool closesOpenLine = image->sections.empty() || image->sections.back().lastLineOpen;
    text.resize(from);
    text += tail;
    if (closesOpenLine)
      Reparse(chars, image);
    else
      ParseFrom(chars, image, from);
    return true;
  }
  std::string whole = text.substr(0, from) + insert + text.substr(to);
  if (!WriteWhole(path, whole, fault, error)) return false;
  text = std::move(whole);
  image->exists = true;
  Reparse(chars, image);
  return true;
}

Section* FindSection(const AnsiChars& chars, ProfileImage* image, LPCSTR name) {
  auto found = image->sectionByName.find(chars.Fold(Trim(chars, name)));
  return found == image->sectionByName.end() ? nullptr : &image->sections[found->second];
}

const KeyLine* FindKey(const AnsiChars& chars, const ProfileImage& image, Section* section,
                       LPCSTR key) {
  Index(chars, image.text, section);
  auto found = section->index.find(chars.Fold(Trim(chars, key)));
  return found == section->index.end() ? nullptr : &section->keys[found->second];
}

BOOL Done() {
  SetLastError(NO_ERROR);
  return TRUE;
}

// Copies text (no terminator in it) into the caller's buffer, cut to fit; returns the bytes
// copied. A cut never leaves half of a two-byte character.
DWORD GiveValue(const AnsiChars& chars, std::string_view text, LPSTR out, DWORD size) {
  if (size == 0) return 0;
  size_t room = size - 1;
  size_t n = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p + n < end) {
    int len = chars.Length(p + n, end);
    if (n + len > room) break;
    n += len;
  }
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<DWORD>(n);
}

// A list of names, each with its terminator, and one more terminator at the end. A list that
// does not fit is cut to size - 2 bytes and still ends in two terminators.
DWORD GiveList(const std::vector<std::string_view>& names, LPSTR out, DWORD size) {
  if (size == 0) return 0;
  if (size == 1) {
    out[0] = '\0';
    return 0;
  }
  std::string list;
  for (auto name : names) {
    list.append(name);
    list.push_back('\0');
  }
  if (list.size() + 1 <= size) {
    std::memcpy(out, list.data(), list.size());
    out[list.size()] = '\0';
    return static_cast<DWORD>(list.size());
  }
  std::memcpy(out, list.data(), size - 2);
  out[size - 2] = '\0';
  out[size - 1] = '\0';
  return size - 2;
}

}  // namespace

WINHOST_API BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value,
                                                   LPCSTR fileName) {
  if (!section) {
    // All three null asks for cached profiles to be flushed; every write here is made at once.
    if (!key && !value) return TRUE;
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (!fileName) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> guard(ProfileLock());
  const AnsiChars& chars = CurrentAnsiChars();
  DWORD error = NO_ERROR;
  ResolvedPath path;
  if (!ProfilePath(chars, fileName, &path, &error)) return Fail(error);
  std::shared_ptr<ProfileImage> image = Image(chars, path.host, &error);
  if (!image) return Fail(error);

  const std::string& text = image->text;
  Section* found = FindSection(chars, image.get(), section);
  size_t from, to;
  std::string insert;
  if (!key) {
    if (!found) return Done();
    from = found->start;
    to = found->end;
  } else if (!value) {
    const KeyLine* line = found ? FindKey(chars, *image, found, key) : nullptr;
    if (!line) return Done();
    from = line->start;
    to = line->next;
  } else if (found) {
    const KeyLine* line = FindKey(chars, *image, found, key);
    if (line) {
      // The line becomes key=value, keeping its key as written and its line end.
      KeyParts parts = PartsOf(chars, text, *line);
      from = line->start;
      to = parts.lineEnd;
      if (to > from && text[to - 1] == '\r') --to;
      insert.append(parts.key).append("=").append(value);
    } else {
      from = to = found->insertAt;
      if (found->lastLineOpen) insert = "\r\n";
      insert.append(key).append("=").append(value).append("\r\n");
    }
  } else {
    from = to = text.size();
    if (!text.empty() && text.back() != '\n') insert = "\r\n";
    insert.append("[").append(section).append("]\r\n");
    insert.append(key).append("=").append(value).append("\r\n");
  }
  if (!Change(chars, image.get(), path, from, to, insert, &error)) {
    if (error == ERROR_FILE_NOT_FOUND) error = ERROR_PATH_NOT_FOUND;
    return Fail(error);
  }
  return Done();
}

WINHOST_API DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue,
                                                  LPSTR returned, DWORD size, LPCSTR fileName) {
  if (!returned || !fileName) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> guard(ProfileLock());
  const AnsiChars& chars = CurrentAnsiChars();
  DWORD error = NO_ERROR;
  ResolvedPath path;
  std::shared_ptr<ProfileImage> image;
  if (ProfilePath(chars, fileName, &path, &error)) image = Image(chars, path.host, &error);
  SetLastError(NO_ERROR);

  std::vector<std::string_view> names;
  if (!section) {
    if (image)
      for (const Section& s : image->sections) names.push_back(s.name);
    return GiveList(names, returned, size);
  }
  Section* found = image ? FindSection(chars, image.get(), section) : nullptr;
  if (!key) {
    if (found) {
      Index(chars, image->text, found);
      for (const KeyLine& k : found->keys) names.push_back(PartsOf(chars, image->text, k).key);
    }
    return GiveList(names, returned, size);
  }
  const KeyLine* line = found ? FindKey(chars, *image, found, key) : nullptr;
  if (!line) {
    std::string_view fallback = defaultValue ? defaultValue : "";
    while (!fallback.empty() && fallback.back() == ' ') fallback.remove_suffix(1);
    if (!found) SetLastError(ERROR_FILE_NOT_FOUND);
    return GiveValue(chars, fallback, returned, size);
  }
  KeyParts parts = PartsOf(chars, image->text, *line);
  std::string_view value = Trim(
      chars,
      std::string_view(image->text).substr(parts.valueStart, parts.valueEnd - parts.valueStart));
  // One pair of double quotes around the whole value is taken off.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value.remove_prefix(1);
    value.remove_suffix(1);
  }
  return GiveValue(chars, value, returned, size);
}
