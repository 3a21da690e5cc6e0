// Profile (.ini) files: WritePrivateProfileStringA and GetPrivateProfileStringA.
//
// The file's text is edited, not regenerated: every byte outside the line that a call changes
// stays as it was. A parsed image of each file is kept between calls (checked against the file's
// identity, size and times), so a run of calls does not read the file again and again; the file
// stays open between calls, for writing. A new key for the last section of a file is written in
// place at the file's end (truncated back if the write fails part-way); every other change
// writes a whole new file beside the old one and renames it over, so a failure leaves the former
// file as it was. Every change is in the file when the call returns.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kernel32/paths.h"
#include "host/ansi_chars.h"
#include "host/paged_text.h"
#include "host/internal.h"
#include "winhost/host.h"

namespace {

// A change at the end of the file is made in place when no more than this many bytes follow
// the point of change (the blank lines that close the last section).
constexpr size_t MaxInPlaceTail = 4096;

// The largest text kept: offsets into it fit in 32 bits. A larger file is refused, and so is a
// change that would make it larger.
constexpr size_t MaxProfileText = UINT32_MAX;

// A line of a section that is not blank: its place in the kept text. Its key and value are
// read again from the text when asked for (see KeyParts).
struct KeyLine {
  uint32_t start;  // offset of the line
  uint32_t next;   // offset of the line after it (past its line end)
};

// A section's keys by folded name: open addressing, made on the first lookup and kept up to
// date after. A slot holds the index of a key line plus one (0: a free slot) in its low 32 bits
// and the 32-bit hash of the folded key in its high ones, so a probe reads a key line's text
// only for a slot whose hash is the one looked for.
struct KeyIndex {
  bool built = false;
  size_t used = 0;
  std::vector<uint64_t> slots;
};

uint32_t SlotLine(uint64_t slot) { return static_cast<uint32_t>(slot); }
uint32_t SlotHash(uint64_t slot) { return static_cast<uint32_t>(slot >> 32); }
uint64_t MakeSlot(uint32_t hash, size_t k) {
  return static_cast<uint64_t>(hash) << 32 | static_cast<uint32_t>(k + 1);
}

struct ProfileSection {
  std::string name;
  size_t start;      // offset of the header line
  size_t bodyStart;  // offset of the line after it
  size_t end;        // offset where the section ends (the next header, or the end of the text)
  size_t insertAt;   // offset after the last line of the section that is not blank
  bool lastLineOpen;  // that line is the file's last and has no line end
  // The key lines are made when the section is first looked into (MakeKeys), so a section
  // that is never asked for costs its header only; from then on they are kept up to date.
  mutable bool keysMade = false;
  mutable std::vector<KeyLine> keys;
  mutable KeyIndex index;  // folded key -> its first line
};

// A descriptor closed with its owner.
class KeptFd {
 public:
  KeptFd() = default;
  KeptFd(KeptFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  KeptFd& operator=(KeptFd&& other) noexcept {
    if (this != &other) {
      Reset(other.fd_);
      other.fd_ = -1;
    }
    return *this;
  }
  ~KeptFd() { Reset(); }
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct ProfileImage {
  // The file open for writing, the one whose identity is kept below; -1 when not open.
  KeptFd file;
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  UINT codePage = 0;
  // The times above are those of the file (an append made through the fast path of
  // WritePrivateProfileStringA takes no stat after it; then the watch below stands for them).
  bool timesKnown = true;
  // The file (the inode named by device and inode) is watched, and contentStamp was the stamp of
  // the watch right after the last change made here: while the stamp stays, no one else has
  // written, truncated, opened, linked, renamed or removed the file since.
  bool contentWatched = false;
  uint64_t contentStamp = 0;
  uint64_t parseGeneration = 0;  // changes when the sections are parsed anew
  PagedText text;  // in pages of its own: an append never holds two copies of it
  std::vector<ProfileSection> sections;
  std::unordered_map<std::string, size_t> sectionByName;  // folded name -> index of the first
};

std::unordered_map<std::string, ProfileImage>& Images() {
  static std::unordered_map<std::string, ProfileImage> images;
  return images;
}

bool IsProfileBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Whether every byte below 0x80 is a character of its own in this code page (no lead byte
// below 0x80), so that text of such bytes only is walked a byte at a time. True of every ANSI
// code page; checked once per code page all the same.
bool AsciiStandsAlone(const AnsiChars& chars) {
  static UINT checked = 0;  // under ProfileLock
  static bool alone = false;
  if (checked != chars.codePage()) {
    alone = true;
    for (int b = 1; b < 0x80; ++b) {
      const char pair[2] = {static_cast<char>(b), 'A'};
      if (chars.Length(pair, pair + 2) != 1) alone = false;
    }
    checked = chars.codePage();
  }
  return alone;
}

// No byte of the text is 0x80 or above.
bool IsAscii(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  uint64_t any = 0;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    any |= word;
  }
  for (; n > 0; ++p, --n) any |= static_cast<unsigned char>(*p);
  return (any & 0x8080808080808080ull) == 0;
}

// The text without the blanks at either end. The end is found walking forward by characters,
// so a byte that belongs to a two-byte character is never taken for a blank.
std::string_view Trim(const AnsiChars& chars, std::string_view s) {
  while (!s.empty() && IsProfileBlank(s.front())) s.remove_prefix(1);
  if (IsAscii(s) && AsciiStandsAlone(chars)) {
    while (!s.empty() && IsProfileBlank(s.back())) s.remove_suffix(1);
    return s;
  }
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

std::mutex& ProfileLock() {
  static std::mutex lock;
  return lock;
}

// Finds the first one-byte character c in [p, end), walking by characters.
const char* FindChar(const AnsiChars& chars, const char* p, const char* end, char c) {
  while (p < end) {
    int n = chars.Length(p, end);
    if (n == 1 && *p == c) return p;
    p += n;
  }
  return end;
}

// The parts of a key line as written: the key with the blanks around it removed, the value after
// '=' up to the end of the line's text (empty without '='), and the offset of the line's line
// feed (or the end of the text).
struct KeyParts {
  std::string_view key;
  size_t valueStart, valueEnd;
  size_t lineEnd;
};

KeyParts PartsOf(const AnsiChars& chars, std::string_view text, const KeyLine& line) {
  KeyParts parts;
  const char* base = text.data();
  parts.lineEnd = line.next > line.start && text[line.next - 1] == '\n' ? line.next - 1 : line.next;
  std::string_view whole(base + line.start, parts.lineEnd - line.start);
  if (IsAscii(whole) && AsciiStandsAlone(chars)) {
    // One byte a character: the same steps without the walk.
    while (!whole.empty() && IsProfileBlank(whole.front())) whole.remove_prefix(1);
    while (!whole.empty() && IsProfileBlank(whole.back())) whole.remove_suffix(1);
    const char* lineStop = whole.data() + whole.size();
    const char* eq = static_cast<const char*>(std::memchr(whole.data(), '=', whole.size()));
    if (!eq) eq = lineStop;
    std::string_view key(whole.data(), static_cast<size_t>(eq - whole.data()));
    while (!key.empty() && IsProfileBlank(key.back())) key.remove_suffix(1);
    parts.key = key;
    parts.valueStart = parts.valueEnd = static_cast<size_t>(lineStop - base);
    if (eq < lineStop) parts.valueStart = static_cast<size_t>(eq + 1 - base);
    return parts;
  }
  std::string_view trimmed =
      Trim(chars, std::string_view(base + line.start, parts.lineEnd - line.start));
  const char* lineBegin = trimmed.data();
  const char* lineStop = trimmed.data() + trimmed.size();
  const char* eq = FindChar(chars, lineBegin, lineStop, '=');
  parts.key = Trim(chars, std::string_view(lineBegin, eq - lineBegin));
  parts.valueStart = parts.valueEnd = static_cast<size_t>(lineStop - base);
  if (eq < lineStop) parts.valueStart = static_cast<size_t>(eq + 1 - base);
  return parts;
}

uint32_t HashFolded(std::string_view folded) {
  uint64_t h = std::hash<std::string_view>()(folded);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// chars.Fold(text) into *out, without the character walk for text that is all ASCII (where Fold
// makes the small letters capitals and keeps every other byte).
void FoldInto(const AnsiChars& chars, std::string_view text, std::string* out) {
  if (!AsciiStandsAlone(chars)) {
    *out = chars.Fold(text);
    return;
  }
  const size_t n = text.size();
  out->resize(n);
  char* o = out->data();
  for (size_t i = 0; i < n; ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      *out = chars.Fold(text);
      return;
    }
    o[i] = static_cast<char>((b >= 'a' && b <= 'z') ? b - 0x20 : b);
  }
}

uint64_t NextParseGeneration() {
  static uint64_t generation = 0;
  return ++generation;
}

// The slot of the key equal to `folded` (hash `hash`), or the free slot where it would go.
size_t Probe(const AnsiChars& chars, std::string_view text, const ProfileSection& section,
             std::string_view folded, uint32_t hash) {
  const std::vector<uint64_t>& slots = section.index.slots;
  size_t mask = slots.size() - 1;
  static std::string candidate;  // under ProfileLock
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    uint64_t slot = slots[i];
    if (slot == 0) return i;
    if (SlotHash(slot) != hash) continue;
    const KeyLine& line = section.keys[SlotLine(slot) - 1];
    FoldInto(chars, PartsOf(chars, text, line).key, &candidate);
    if (candidate == folded) return i;
  }
}

// The lookup of a key that was missing, made within the call that is adding it: where it would
// go in the section's index and its hash, so that the new line need not be folded and looked up
// again. Used only while the index has not grown since, and for a line whose key is the very
// text looked for.
struct MissingKey {
  const ProfileSection* section = nullptr;  // null: none
  size_t slotCount = 0;
  size_t slot = 0;
  uint32_t hash = 0;
  std::string_view key;  // the key as looked for, blanks around it removed
};

MissingKey& LastMissingKey() {
  static MissingKey missing;  // under ProfileLock
  return missing;
}

// Enters key `k` of the section into its index unless an earlier line has the same key.
void IndexKey(const AnsiChars& chars, std::string_view text, const ProfileSection& section,
              size_t k) {
  KeyIndex& index = section.index;
  if ((index.used + 1) * 2 > index.slots.size()) {
    std::vector<uint64_t> old = std::move(index.slots);
    index.slots.assign(old.empty() ? 16 : old.size() * 2, 0);
    size_t mask = index.slots.size() - 1;
    for (uint64_t slot : old) {
      if (slot == 0) continue;
      size_t i = SlotHash(slot) & mask;
      while (index.slots[i] != 0) i = (i + 1) & mask;
      index.slots[i] = slot;
    }
  }
  const KeyLine& line = section.keys[k];
  std::string_view key = PartsOf(chars, text, line).key;
  MissingKey& missing = LastMissingKey();
  if (missing.section == &section && missing.slotCount == index.slots.size() &&
      index.slots[missing.slot] == 0 && key == missing.key) {
    missing.section = nullptr;
    index.slots[missing.slot] = MakeSlot(missing.hash, k);
    ++index.used;
    return;
  }
  static std::string folded;  // under ProfileLock
  FoldInto(chars, key, &folded);
  uint32_t hash = HashFolded(folded);
  size_t slot = Probe(chars, text, section, folded, hash);
  if (index.slots[slot] != 0) return;
  index.slots[slot] = MakeSlot(hash, k);
  ++index.used;
}

// Adds a key line, growing the vector by a quarter rather than doubling it.
void AddKeyLine(std::vector<KeyLine>* keys, size_t start, size_t next) {
  if (keys->size() == keys->capacity()) keys->reserve(keys->size() + keys->size() / 4 + 16);
  keys->push_back(KeyLine{static_cast<uint32_t>(start), static_cast<uint32_t>(next)});
}

// Makes the section's key lines from the text, unless made already: every line of the section
// that is not blank.
void MakeKeys(const AnsiChars& chars, std::string_view text, const ProfileSection& section) {
  if (section.keysMade) return;
  const char* base = text.data();
  const size_t end = section.end;
  // The lines are counted first, so that the vector is made at its size at once.
  size_t lines = 0;
  for (size_t pos = section.bodyStart; pos < end; ++lines) {
    const char* nl = static_cast<const char*>(std::memchr(base + pos, '\n', end - pos));
    pos = nl ? static_cast<size_t>(nl - base) + 1 : end;
  }
  std::vector<KeyLine>& keys = section.keys;
  keys.reserve(lines);
  for (size_t pos = section.bodyStart; pos < end;) {
    const char* nl = static_cast<const char*>(std::memchr(base + pos, '\n', end - pos));
    size_t lineEnd = nl ? static_cast<size_t>(nl - base) : end;
    size_t next = nl ? lineEnd + 1 : lineEnd;
    if (!Trim(chars, std::string_view(base + pos, lineEnd - pos)).empty())
      AddKeyLine(&keys, pos, next);
    pos = next;
  }
  // Many blank lines leave slack worth giving back.
  if (keys.capacity() - keys.size() > keys.size() / 8 + 16) keys.shrink_to_fit();
  section.keysMade = true;
}

void BuildIndex(const AnsiChars& chars, std::string_view text, const ProfileSection& section) {
  if (section.index.built) return;
  MakeKeys(chars, text, section);
  section.index.built = true;
  // Sized for every line at once, so that the build does not grow it step by step.
  size_t size = 16;
  while (section.keys.size() * 2 > size) size *= 2;
  if (!section.keys.empty()) section.index.slots.assign(size, 0);
  for (size_t k = 0; k < section.keys.size(); ++k) IndexKey(chars, text, section, k);
}

// Reads the lines from offset `from` on into the image. Lines before the first header belong to
// no section.
void ParseFrom(const AnsiChars& chars, ProfileImage* image, size_t from) {
  std::string_view text = image->text.view();
  const char* base = text.data();
  size_t pos = from;
  while (pos < text.size()) {
    const char* lineStart = base + pos;
    const char* nl = static_cast<const char*>(std::memchr(lineStart, '\n', text.size() - pos));
    size_t lineEnd = nl ? static_cast<size_t>(nl - base) : text.size();
    size_t next = nl ? lineEnd + 1 : lineEnd;
    std::string_view line = Trim(chars, std::string_view(lineStart, lineEnd - pos));
    if (!line.empty() && line.front() == '[') {
      const char* close = FindChar(chars, line.data() + 1, line.data() + line.size(), ']');
      ProfileSection section;
      section.name = std::string(Trim(chars, std::string_view(line.data() + 1, close - line.data() - 1)));
      section.start = pos;
      section.bodyStart = next;
      section.end = text.size();
      section.insertAt = next;
      section.lastLineOpen = !nl;
      if (!image->sections.empty()) image->sections.back().end = pos;
      image->sectionByName.emplace(chars.Fold(section.name), image->sections.size());
      image->sections.push_back(std::move(section));
    } else if (!line.empty() && !image->sections.empty()) {
      ProfileSection& section = image->sections.back();
      section.insertAt = next;
      section.lastLineOpen = !nl;
      if (section.keysMade) {
        AddKeyLine(&section.keys, pos, next);
        if (section.index.built) IndexKey(chars, text, section, section.keys.size() - 1);
      }
    }
    pos = next;
  }
}

void Reparse(const AnsiChars& chars, ProfileImage* image) {
  image->parseGeneration = NextParseGeneration();
  image->sections.clear();
  image->sectionByName.clear();
  ParseFrom(chars, image, 0);
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    default:
      return ERROR_WRITE_FAULT;
  }
}

void Remember(ProfileImage* image, const struct stat& info) {
  image->exists = true;
  image->timesKnown = true;
  image->device = info.st_dev;
  image->inode = info.st_ino;
  image->size = info.st_size;
  image->modified = info.st_mtim;
  image->changed = info.st_ctim;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The image of the file at hostPath as it is now: the kept one when the file has not changed
// since, else read afresh.
// `known`, when given, is the file's lstat taken by the path resolution just now (the file is
// no symbolic link then, so it is its stat as well).
ProfileImage* Load(const AnsiChars& chars, const std::string& hostPath, const struct stat* known,
                   DWORD* error) {
  ProfileImage& image = Images()[hostPath];
  struct stat info;
  if (known) {
    info = *known;
  } else if (stat(hostPath.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      *error = ErrorFromErrno(errno);
      return nullptr;
    }
    if (image.exists || image.codePage != chars.codePage()) {
      image = ProfileImage();
      image.codePage = chars.codePage();
    }
    return &image;
  }
  if (S_ISDIR(info.st_mode)) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  if (static_cast<uint64_t>(info.st_size) > MaxProfileText) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  if (image.exists && image.codePage == chars.codePage() && image.device == info.st_dev &&
      image.inode == info.st_ino && image.size == info.st_size) {
    // The same file: unchanged while its times are those seen last; when they were not taken
    // (appends of the fast path), while its watch shows nothing since the last change made here.
    if (image.timesKnown) {
      if (SameTime(image.modified, info.st_mtim) && SameTime(image.changed, info.st_ctim))
        return &image;
    } else if (image.contentWatched) {
      SyncWatches();
      if (WatchHolds(hostPath, image.contentStamp)) return &image;
    }
  }

  // Open for writing as well when allowed, to keep the descriptor for the writes to come.
  bool writable = true;
  int fd = open(hostPath.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    writable = false;
    fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    *error = ErrorFromErrno(errno);
    return nullptr;
  }
  PagedText text;
  text.Resize(static_cast<size_t>(info.st_size));
  size_t got = 0;
  while (true) {
    // Once the size seen is read, the end is looked for with a small read of its own, so a
    // file that did not grow is kept in a string of its own size.
    char probe[4096];
    bool full = got == text.size();
    ssize_t n = full ? read(fd, probe, sizeof probe) : read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = ERROR_READ_FAULT;
      close(fd);
      return nullptr;
    }
    if (n == 0) break;
    if (got + static_cast<size_t>(n) > MaxProfileText) {
      // Grown past what is kept while being read.
      *error = ERROR_NOT_ENOUGH_MEMORY;
      close(fd);
      return nullptr;
    }
    if (full) {
      text.Resize(text.size() * 2 + 4096);
      std::memcpy(text.data() + got, probe, static_cast<size_t>(n));
    }
    got += static_cast<size_t>(n);
  }
  struct stat after;
  fstat(fd, &after);
  text.Resize(got);
  image = ProfileImage();
  if (writable)
    image.file.Reset(fd);
  else
    close(fd);
  image.codePage = chars.codePage();
  image.text = std::move(text);
  Remember(&image, after);
  Reparse(chars, &image);
  return &image;
}

// Where a profile file is on the host, and what showed it.
struct ProfilePath {
  std::string host;    // the file
  std::string parent;  // the folder that holds it
  bool haveInfo = false;
  struct stat info {};  // the lstat of the file when haveInfo
  bool chainOk = false;
  WatchStamps chain;  // the watches of the folders above `parent` (see ResolvePathCached)
};

// Where a profile file lives: a name with no path goes to the Windows folder; anything with a
// path (".\x.ini" included) is taken as it is, against the current directory when relative.
bool ProfileHostPath(LPCSTR fileName, ProfilePath* out, DWORD* error) {
  bool hasPath = false;
  const AnsiChars& chars = CurrentAnsiChars();
  const char* end = fileName + std::strlen(fileName);
  for (const char* p = fileName; p < end; p += chars.Length(p, end))
    if (chars.Length(p, end) == 1 && (*p == '\\' || *p == '/' || *p == ':')) hasPath = true;
  std::string windowsPath = hasPath ? std::string(fileName) : "C:\\WINDOWS\\" + std::string(fileName);
  ResolvedPath resolved;
  DWORD status = NO_ERROR;
  if (ResolvePathCached(windowsPath.c_str(), &resolved, &status, &out->chain, &out->chainOk)) {
    out->host = std::move(resolved.host);
    out->parent = std::move(resolved.hostParent);
    out->haveInfo = resolved.haveLastInfo;
    if (resolved.haveLastInfo) out->info = resolved.lastInfo;
    // Only a path on a drive is watched through: a host path may go through links.
    if (resolved.hostPassThrough) out->chainOk = false;
    *error = NO_ERROR;
    return true;
  }
  *error = status == NO_ERROR ? ERROR_PATH_NOT_FOUND : status;
  return false;
}

// Writes at the offset, or at the descriptor's position when it is negative.
bool WriteAll(int fd, const char* data, size_t size, int* error, off_t at = -1) {
  while (size > 0) {
    ssize_t n = at < 0 ? write(fd, data, size) : pwrite(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? errno : ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    if (at >= 0) at += n;
  }
  return true;
}

// Replaces the bytes from `at` to the end of the file by `tail`, in place. On a failure the
// file gets its former bytes and length back.
// With statAfter false the file's times are not taken after the write (the caller watches the
// file instead, see ProfileImage::contentWatched).
bool WriteTail(ProfileImage* image, const std::string& hostPath, size_t at,
               const std::string& tail, bool fault, DWORD faultError, bool statAfter,
               DWORD* error) {
  // The kept descriptor is the file at hostPath: Load has just checked its identity.
  if (image->file.get() < 0) {
    int opened = open(hostPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (opened < 0) {
      *error = ErrorFromErrno(errno);
      return false;
    }
    image->file.Reset(opened);
  }
  int fd = image->file.get();
  const PagedText& before = image->text;
  const off_t offset = static_cast<off_t>(at);
  int err = 0;
  bool ok;
  if (fault) {
    // An injected fault strikes half-way through the write.
    WriteAll(fd, tail.data(), tail.size() / 2, &err, offset);
    ok = false;
  } else {
    // The new tail is never shorter than the old one when the change only adds (the common
    // case, a new key at the file's end): the file then needs no truncation.
    ok = WriteAll(fd, tail.data(), tail.size(), &err, offset) &&
         (at + tail.size() >= before.size() ||
          ftruncate(fd, static_cast<off_t>(at + tail.size())) == 0);
    if (!ok && err == 0) err = errno;
  }
  if (!ok) {
    int ignored;
    WriteAll(fd, before.data() + at, before.size() - at, &ignored, offset);
    if (ftruncate(fd, static_cast<off_t>(before.size())) != 0) {
      // Nothing more can be done; the image is dropped so the next call reads the file.
    }
    image->file.Reset();
    image->exists = false;
    *error = fault ? faultError : ErrorFromErrno(err);
    return false;
  }
  image->text.ReplaceFrom(at, tail);
  struct stat info;
  if (statAfter && fstat(fd, &info) == 0) {
    Remember(image, info);
  } else {
    image->size = static_cast<off_t>(image->text.size());
    image->timesKnown = false;
  }
  return true;
}

// Writes the whole text as a new file beside the old one and renames it over.
bool WriteWhole(ProfileImage* image, const std::string& hostPath, PagedText text, bool fault,
                DWORD faultError, DWORD* error) {
  std::string temp = hostPath + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error = ErrorFromErrno(errno);
    return false;
  }
  struct stat old;
  mode_t mode;
  if (image->exists && stat(hostPath.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  int err = 0;
  bool ok;
  if (fault) {
    WriteAll(fd, text.data(), text.size() / 2, &err);
    ok = false;
  } else {
    ok = fchmod(fd, mode) == 0 && WriteAll(fd, text.data(), text.size(), &err);
    if (!ok && err == 0) err = errno;
  }
  struct stat info;
  if (ok) fstat(fd, &info);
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
    *error = fault ? faultError : ErrorFromErrno(err);
    return false;
  }
  image->text = std::move(text);
  // The descriptor of the former file names a file that is no longer there, and so does the
  // watch of its content.
  image->file.Reset();
  image->contentWatched = false;
  Remember(image, info);
  return true;
}

// Writes the image's text with the bytes [from, to) replaced by `insert`. `fastPath`: the call
// found the file through the fast path of WritePrivateProfileStringA (see FastPath): its watch
// shows that no one has opened it since the last change made here.
bool Splice(const AnsiChars& chars, ProfileImage* image, const std::string& hostPath,
            size_t from, size_t to, const std::string& insert, bool fastPath, DWORD* error) {
  const bool statAfter = !fastPath;
  DWORD faultError = NO_ERROR;
  if (image->text.size() - (to - from) + insert.size() > MaxProfileText) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  bool fault = TakeIoFault(HostIoOp::ProfileWrite, &faultError);
  if (fault && faultError == NO_ERROR) faultError = ERROR_WRITE_FAULT;
  // A parsed INF form of this file kept for a later open would no longer be the file. (None
  // can have been made since the last change made here when no one has opened the file since.)
  if (image->exists && !fastPath) ForgetKeptInf(image->device, image->inode);
  const PagedText& text = image->text;
  // What follows the point of an insertion into the last section is blank lines only.
  bool atEnd = from == text.size() ||
               (!image->sections.empty() && from >= image->sections.back().insertAt &&
                text.size() - from <= MaxInPlaceTail);
  if (image->exists && from == to && atEnd) {
    bool closesOpenLine = !image->sections.empty() && image->sections.back().lastLineOpen;
    static std::string tail;  // under ProfileLock
    tail.assign(insert);
    tail.append(text.view().substr(from));
    if (!WriteTail(image, hostPath, from, tail, fault, faultError, statAfter, error))
      return false;
    if (closesOpenLine || image->sections.empty()) {
      Reparse(chars, image);
    } else {
      ParseFrom(chars, image, from);
      image->sections.back().end = image->text.size();
    }
    return true;
  }
  PagedText whole;
  whole.Resize(text.size() - (to - from) + insert.size());
  whole.Resize(0);
  whole.Append(text.view().substr(0, from));
  whole.Append(insert);
  whole.Append(text.view().substr(to));
  if (!WriteWhole(image, hostPath, std::move(whole), fault, faultError, error)) return false;
  Reparse(chars, image);
  return true;
}

const ProfileSection* FindSection(const AnsiChars& chars, const ProfileImage* image,
                                  LPCSTR name) {
  // The section found last, for a run of calls into one section. Only a section found is kept:
  // the sections parsed since (appended) never come before it.
  static const ProfileImage* lastImage = nullptr;  // under ProfileLock
  static uint64_t lastGeneration = 0;
  static UINT lastCodePage = 0;
  static std::string lastName;
  static size_t lastIndex = 0;
  if (lastImage == image && lastGeneration == image->parseGeneration &&
      lastCodePage == chars.codePage() && lastName == name && lastIndex < image->sections.size())
    return &image->sections[lastIndex];
  static std::string folded;
  FoldInto(chars, Trim(chars, name), &folded);
  auto found = image->sectionByName.find(folded);
  if (found == image->sectionByName.end()) {
    lastImage = nullptr;
    return nullptr;
  }
  lastImage = image;
  lastGeneration = image->parseGeneration;
  lastCodePage = chars.codePage();
  lastName = name;
  lastIndex = found->second;
  return &image->sections[found->second];
}

const KeyLine* FindKey(const AnsiChars& chars, const ProfileImage* image,
                       const ProfileSection* section, LPCSTR key) {
  LastMissingKey().section = nullptr;
  BuildIndex(chars, image->text, *section);
  if (section->index.slots.empty()) return nullptr;
  static std::string folded;  // under ProfileLock
  std::string_view trimmed = Trim(chars, key);
  FoldInto(chars, trimmed, &folded);
  uint32_t hash = HashFolded(folded);
  size_t slot = Probe(chars, image->text, *section, folded, hash);
  uint32_t at = SlotLine(section->index.slots[slot]);
  if (at != 0) return &section->keys[at - 1];
  MissingKey& missing = LastMissingKey();
  missing.section = section;
  missing.slotCount = section->index.slots.size();
  missing.slot = slot;
  missing.hash = hash;
  missing.key = trimmed;
  return nullptr;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// What the last write call found, for the next call with the same file name: while the name's
// text, the current directory and drives (PathsGeneration), the code page and every watch below
// are the same, the name still leads to the same file and the file is still as it was left, so
// neither the path nor the file need be looked at again. The watches: the folders the
// resolution went through (ResolvePathCached), the folder that holds the file (entries made,
// removed, renamed; attributes), and the file itself (the image's content watch).
struct FastPath {
  bool valid = false;
  std::string fileName;
  uint64_t generation = 0;
  UINT codePage = 0;
  std::string hostPath;
  ProfileImage* image = nullptr;
  WatchStamps folders;
  // WatchEpoch() when every stamp above and the image's content stamp were last seen to hold:
  // while it is the same, they all still do.
  uint64_t epoch = 0;
};

FastPath& Fast() {
  static FastPath fast;
  return fast;
}

// After the events waiting are applied: the last call's file, when nothing has changed since.
ProfileImage* FastImage(const AnsiChars& chars, LPCSTR fileName) {
  FastPath& fast = Fast();
  if (!fast.valid || fast.codePage != chars.codePage() || fast.fileName != fileName)
    return nullptr;
  ProfileImage* image = fast.image;
  if (!image->exists || !image->contentWatched || image->codePage != chars.codePage())
    return nullptr;
  if (!FastWatchCheck(fast.generation, fast.folders, fast.hostPath, image->contentStamp,
                      &fast.epoch))
    return nullptr;
  return image;
}

// After a change made through the fast path: our own events are taken from the queue now,
// within the call (an event left unread would absorb an identical one of a change made by
// someone else after the call), and the file's stamp after them is its stamp from now on.
void AfterFastChange(ProfileImage* image) {
  FastPath& fast = Fast();
  int held = image->contentWatched ? FastWatchAfterOwnChange(fast.folders, fast.hostPath,
                                                             &image->contentStamp, &fast.epoch)
                                   : 0;
  if (held == 0) image->contentWatched = false;
  if (held != 2) fast.valid = false;
}

// After a call that went the full way and succeeded: watches the file's folder and the file,
// then checks that the name still leads to the file of the image as it was left, and makes the
// fast path for the next call.
void MakeFastPath(LPCSTR fileName, const ProfilePath& path, ProfileImage* image,
                  const AnsiChars& chars) {
  FastPath& fast = Fast();
  fast.valid = false;
  if (!path.chainOk || !image->exists) return;
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  uint64_t generation = PathsGeneration();
  uint64_t folderStamp, fileStamp;
  if (!WatchFolder(path.parent, &folderStamp)) return;  // applies the events waiting first
  const bool held = image->contentWatched && WatchHolds(path.host, image->contentStamp);
  image->contentWatched = false;
  if (!WatchFile(path.host, &fileStamp)) return;
  // Watched now: what changes from here on shows. What changed before is seen here.
  struct stat now;
  if (lstat(path.host.c_str(), &now) != 0 || !S_ISREG(now.st_mode) ||
      now.st_dev != image->device || now.st_ino != image->inode || now.st_size != image->size)
    return;
  if (!(held && fileStamp == image->contentStamp)) {
    if (!image->timesKnown || !SameTime(now.st_mtim, image->modified) ||
        !SameTime(now.st_ctim, image->changed))
      return;
  }
  image->contentWatched = true;
  image->contentStamp = fileStamp;
  fast.fileName = fileName;
  fast.generation = generation;
  fast.codePage = chars.codePage();
  fast.hostPath = path.host;
  fast.image = image;
  fast.folders = path.chain;
  fast.folders.emplace_back(path.parent, folderStamp);
  // The folders above were watched during the resolution: still as they were then?
  if (!WatchesHold(fast.folders)) return;
  fast.epoch = WatchEpoch();
  fast.valid = true;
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
  // A missing key's lookup is of use within the call that made it only.
  struct ForgetMissing {
    ~ForgetMissing() { LastMissingKey().section = nullptr; }
  } forgetMissing;
  DWORD error = NO_ERROR;
  const AnsiChars& chars = CurrentAnsiChars();
  ProfilePath path;
  ProfileImage* image = FastImage(chars, fileName);
  const bool viaFast = image != nullptr;
  if (!viaFast) {
    Fast().valid = false;
    if (!ProfileHostPath(fileName, &path, &error)) return Fail(error);
    image = Load(chars, path.host, path.haveInfo ? &path.info : nullptr, &error);
    if (!image) return Fail(error);
  }
  const std::string& hostPath = viaFast ? Fast().hostPath : path.host;

  const PagedText& text = image->text;
  const ProfileSection* found = FindSection(chars, image, section);
  size_t from, to;
  static std::string insert;  // under ProfileLock
  insert.clear();
  if (!key) {
    if (!found) {
      SetLastError(NO_ERROR);
      return TRUE;
    }
    from = found->start;
    to = found->end;
  } else if (!value) {
    const KeyLine* line = found ? FindKey(chars, image, found, key) : nullptr;
    if (!line) {
      SetLastError(NO_ERROR);
      return TRUE;
    }
    from = line->start;
    to = line->next;
  } else if (found) {
    const KeyLine* line = FindKey(chars, image, found, key);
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
    insert.append("[").append(section).append("]\r\n").append(key).append("=").append(value).append("\r\n");
  }
  if (!Splice(chars, image, hostPath, from, to, insert, viaFast, &error)) {
    Fast().valid = false;
    if (error == ERROR_FILE_NOT_FOUND) error = ERROR_PATH_NOT_FOUND;
    return Fail(error);
  }
  if (viaFast)
    AfterFastChange(image);
  else
    MakeFastPath(fileName, path, image, chars);
  SetLastError(NO_ERROR);
  return TRUE;
}

WINHOST_API DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key,
                                                  LPCSTR defaultValue, LPSTR returned,
                                                  DWORD size, LPCSTR fileName) {
  if (!returned || !fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> guard(ProfileLock());
  struct ForgetMissing {
    ~ForgetMissing() { LastMissingKey().section = nullptr; }
  } forgetMissing;
  const AnsiChars& chars = CurrentAnsiChars();
  DWORD error = NO_ERROR;
  ProfilePath path;
  ProfileImage* image = nullptr;
  if (ProfileHostPath(fileName, &path, &error))
    image = Load(chars, path.host, path.haveInfo ? &path.info : nullptr, &error);
  SetLastError(NO_ERROR);

  if (!section) {
    std::vector<std::string_view> names;
    if (image)
      for (const auto& s : image->sections) names.push_back(s.name);
    return GiveList(names, returned, size);
  }
  const ProfileSection* found = image ? FindSection(chars, image, section) : nullptr;
  if (!key) {
    std::vector<std::string_view> names;
    if (found) {
      MakeKeys(chars, image->text, *found);
      for (const auto& k : found->keys) names.push_back(PartsOf(chars, image->text, k).key);
    }
    return GiveList(names, returned, size);
  }
  const KeyLine* line = found ? FindKey(chars, image, found, key) : nullptr;
  if (!line) {
    std::string_view fallback = defaultValue ? defaultValue : "";
    while (!fallback.empty() && fallback.back() == ' ') fallback.remove_suffix(1);
    if (!image || !found) SetLastError(ERROR_FILE_NOT_FOUND);
    return GiveValue(chars, fallback, returned, size);
  }
  KeyParts parts = PartsOf(chars, image->text, *line);
  std::string_view valueText = Trim(chars, std::string_view(image->text).substr(
      parts.valueStart, parts.valueEnd - parts.valueStart));
  // One pair of double quotes around the whole value is taken off.
  if (valueText.size() >= 2 && valueText.front() == '"' && valueText.back() == '"') {
    valueText.remove_prefix(1);
    valueText.remove_suffix(1);
  }
  return GiveValue(chars, valueText, returned, size);
}

void ResetProfile() {
  std::lock_guard<std::mutex> guard(ProfileLock());
  Fast().valid = false;
  Images().clear();
}
