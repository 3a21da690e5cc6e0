#include "migsim/image/archive_image.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "migsim/base/cleanup.h"
#include "migsim/base/files.h"
#include "migsim/base/text_codec.h"
#include "migsim/image/machine_image.h"
#include "migsim/image/tree_copy.h"

namespace fs = std::filesystem;

namespace migsim {

namespace {

// A reader of tar archives, plain or compressed with gzip, bzip2, xz or zstd, each found by
// libarchive's own detection.
struct Reader {
  archive* a = archive_read_new();
  Reader() {
    // The compressions a user's archive comes in, each through its library (never one of
    // the external programs libarchive can call for others).
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_xz(a);
    archive_read_support_filter_zstd(a);
    archive_read_support_format_tar(a);
  }
  ~Reader() { archive_read_free(a); }
};

// Where the tar stream (after decompression) stands: the bytes the tar reader has taken.
uint64_t StreamPosition(archive* a) { return static_cast<uint64_t>(archive_filter_bytes(a, 0)); }

// The entry's name as the archive holds it. A ustar or GNU name is its bytes; a pax name is
// kept as UTF-8 by libarchive and may have no form in this process's C locale.
std::string EntryName(archive_entry* e) {
  if (const char* raw = archive_entry_pathname(e)) return raw;
  if (const char* utf8 = archive_entry_pathname_utf8(e)) return utf8;
  return "";
}

// The parts of a name inside the archive, "./" and trailing "/" left out; empty parts and
// "." are dropped. Refuses what would leave the folder it is unpacked into.
std::vector<std::string> NameParts(const std::string& name, const std::string& shown) {
  if (name.empty()) throw ImageError(shown + ": an entry without a name");
  if (name[0] == '/')
    throw ImageError(shown + ": " + name + ": an absolute name; an image's names are relative");
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..")
      throw ImageError(shown + ": " + name + ": a name with '..' would leave the image");
    parts.push_back(part);
  }
  return parts;
}

// A name that is not UTF-8, shown with its other bytes as \xHH.
std::string Escaped(const std::string& name) {
  std::string out;
  char hex[8];
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// The reader's last error; libarchive leaves it unset on some failures (a gzip stream it
// cannot open, for one), and then says nothing more than that.
std::string ErrorText(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unreadable";
}

}  // namespace

bool IsImageFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

ArchiveImage::ArchiveImage() = default;
ArchiveImage::~ArchiveImage() = default;

fs::path ArchiveImage::Unpack(const fs::path& file, const std::string& shown) {
  static const bool handlers = (InstallInterruptCleanup(), true);
  (void)handlers;
  RemoveTemporaryLeftovers();
  folder_ = std::make_unique<MarkedFolder>(fs::temp_directory_path(), UnpackedArchive.prefix,
                                           UnpackedArchive.marker);
  fs::path root = folder_->path() / "image";
  fs::create_directory(root);

  Reader r;
  if (archive_read_open_filename(r.a, file.c_str(), 1 << 16) != ARCHIVE_OK)
    throw ImageError(shown + ": not a tar archive (" + ErrorText(r.a) + ")");
  archive_entry* e = nullptr;
  size_t entries = 0;
  uint64_t entryEnd = 0;  // where the last entry's data ends, in whole blocks
  const long most = pathconf(root.c_str(), _PC_NAME_MAX);
  const uint64_t limit = ImageDataLimit();
  uint64_t written = 0;  // bytes of data unpacked so far
  std::string lastName;
  for (;;) {
    int status = archive_read_next_header(r.a, &e);
    if (status == ARCHIVE_EOF) {
      // A tar archive ends in blocks of zeros: when the reader found none after the last
      // entry, the file was cut (a full disk, a broken copy) at an entry's end.
      if (entries && StreamPosition(r.a) < entryEnd + 512)
        throw ImageError(shown + ": the archive is truncated: it ends after entry " +
                         std::to_string(entries) + " (" + lastName +
                         ") without the end-of-archive blocks, and what followed is missing");
      break;
    }
    if (status < ARCHIVE_WARN) {
      std::string why = ErrorText(r.a);
      bool cut = why.find("runcated") != std::string::npos;
      throw ImageError(shown + ": " +
                       (entries ? "after entry " + std::to_string(entries) + ": "
                                : std::string(cut ? "" : "not a tar archive: ")) +
                       (cut ? "the archive is truncated (" + why + ")" : why));
    }
    ++entries;
    std::string name = EntryName(e);
    lastName = IsUtf8(name) ? name : Escaped(name);
    entryEnd = (StreamPosition(r.a) + 511) / 512 * 512;
    if (!IsUtf8(name))
      throw ImageError(shown + ": " + Escaped(name) +
                       ": the name is not UTF-8; an image's names are UTF-8 (migcapture "
                       "converts them from the machine's code page)");
    std::vector<std::string> parts = NameParts(name, shown);
    if (archive_entry_hardlink(e) || archive_entry_symlink(e))
      throw ImageError(shown + ": " + name + ": a link; an image holds folders and files only");
    mode_t type = archive_entry_filetype(e);
    if (type != AE_IFREG && type != AE_IFDIR)
      throw ImageError(shown + ": " + name +
                       ": a special file; an image holds folders and files only");
    fs::path target = root;
    for (const std::string& p : parts) {
      // Windows takes 255 characters a name, which in UTF-8 can be more bytes than this
      // host's file names hold.
      if (most > 0 && p.size() > static_cast<size_t>(most)) {
        size_t head = Utf8CharacterStart(p, 40);
        throw ImageError(shown + ": " + name + ": its part \"" + p.substr(0, head) + "...\" is " +
                         std::to_string(p.size()) + " bytes in UTF-8, longer than the " +
                         std::to_string(most) + " bytes a file name on this host holds");
      }
      target /= p;
    }
    std::error_code ec;
    if (type == AE_IFDIR) {
      archive_read_data_skip(r.a);
      entryEnd = (StreamPosition(r.a) + 511) / 512 * 512;
      if (fs::exists(target, ec) && !fs::is_directory(fs::symlink_status(target, ec)))
        throw ImageError(shown + ": " + name + ": given as a file and as a folder");
      fs::create_directories(target, ec);
      if (ec == std::errc::filename_too_long)
        throw ImageError(shown + ": " + name + ": the name is longer than this host's paths hold");
      if (ec) throw ImageError(shown + ": " + name + ": cannot be made (" + ec.message() + ")");
      continue;
    }
    if (parts.empty()) throw ImageError(shown + ": " + name + ": a file without a name");
    fs::create_directories(target.parent_path(), ec);
    if (ec)
      throw ImageError(shown + ": " + name + ": its folder cannot be made (" + ec.message() +
                       "; is a file of that name in the archive too?)");
    Fd out;
    out.fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out.fd < 0) {
      if (errno == EEXIST) throw ImageError(shown + ": " + name + ": given twice in the archive");
      if (errno == ENAMETOOLONG)
        throw ImageError(shown + ": " + name + ": the name is longer than this host's paths hold");
      throw std::runtime_error("cannot write " + target.string() + ": " + strerror(errno));
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      int got = archive_read_data_block(r.a, &block, &size, &offset);
      if (got == ARCHIVE_EOF) break;
      if (got < ARCHIVE_WARN) {
        std::string why = ErrorText(r.a);
        throw ImageError(shown + ": " + name + ": " +
                         (why.find("runcated") != std::string::npos
                              ? "the archive is truncated (" + why + ")"
                              : why));
      }
      const char* p = static_cast<const char*>(block);
      while (size > 0) {
        ssize_t n = pwrite(out.fd, p, size, offset);
        if (n < 0) {
          if (errno == EINTR) continue;
          throw std::runtime_error("cannot write " + target.string() + ": " + strerror(errno));
        }
        p += n;
        size -= static_cast<size_t>(n);
        offset += n;
        // A small compressed archive can unpack to much more than it holds: what is written
        // is bounded as a folder image's data is.
        written += static_cast<uint64_t>(n);
        if (written > limit)
          throw ImageError(shown + ": the archive unpacks to more than the " +
                           std::to_string(limit) + " bytes of data a rehearsal copies " +
                           "(MIGSIM_IMAGE_LIMIT sets another limit)");
      }
    }
    // A file that ends in a hole has its length only from the header.
    if (ftruncate(out.fd, archive_entry_size(e)) != 0)
      throw std::runtime_error("cannot write " + target.string() + ": " + strerror(errno));
    entryEnd = (StreamPosition(r.a) + 511) / 512 * 512;
  }
  if (entries == 0) throw ImageError(shown + ": an empty archive");

  // A tar of an image folder holds the folder: its one top folder is the image then.
  std::error_code ec;
  if (!fs::exists(root / "machine.ini", ec)) {
    std::vector<fs::path> top;
    for (const auto& entry : fs::directory_iterator(root, ec)) top.push_back(entry.path());
    if (top.size() == 1 && fs::is_directory(top[0], ec) && fs::exists(top[0] / "machine.ini", ec))
      return top[0];
  }
  return root;
}

namespace {

// A field of the record shown safely on one line: control characters as %XX (the capture
// writes them so; a record made by hand may not), at most `limit` bytes.
std::string RecordField(const std::string& text, size_t limit = 300) {
  std::string out;
  char hex[4];
  for (unsigned char c : text.substr(0, limit)) {
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > limit) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

std::string ReasonWords(const std::string& reason) {
  if (reason == "unreadable") return "could not be read";
  if (reason == "unconvertible-name") return "its name is no text of the machine's code page";
  if (reason == "unexportable-name")
    return "its name holds a character a REGEDIT4 line cannot hold";
  if (reason == "too-large") return "4 GiB or larger";
  if (reason == "cut-short") return "could not be read to its end (the rest is zeros)";
  if (reason == "path-too-long") return "a path below it is longer than MAX_PATH";
  if (reason == "bad-user-name") return "no Windows user name (the rehearsal has no such user)";
  return RecordField(reason, 40);
}

}  // namespace

std::vector<std::string> CaptureMissing(const fs::path& imageFolder) {
  std::vector<std::string> missing;
  std::ifstream in(imageFolder / "capture-missing.txt", std::ios::binary);
  if (!in) return missing;
  const size_t most = 100;  // a long record is summed up past its first lines
  size_t more = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    for (size_t start = 0;;) {
      size_t tab = line.find('\t', start);
      f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // KIND SCOPE REASON NAME [VALUE NAME] [; ERROR]
    std::string error;
    if (f.size() > 4 && f.back().rfind("; ", 0) == 0) {
      error = f.back().substr(2);
      f.pop_back();
    }
    if (f.size() >= 3 && f[1] == "other" && f[2] == "unreadable") continue;  // noted only
    if (missing.size() == most) {
      ++more;
      continue;
    }
    if (f.size() < 4) {
      missing.push_back("a line the capture's record does not explain: " + RecordField(line));
      continue;
    }
    std::string what = f[0] == "key"      ? "the registry key "
                       : f[0] == "value"  ? "a value of the registry key "
                       : f[0] == "folder" ? "the folder "
                       : f[0] == "user"   ? "the user "
                                          : "the file ";
    what += RecordField(f[3]);
    if (f.size() > 4) what += " (value " + RecordField(f[4], 100) + ")";
    what += ": " + ReasonWords(f[2]);
    if (!error.empty()) what += " (" + RecordField(error, 60) + ")";
    if (f[1] != "maker") what += "; not the maker's";
    missing.push_back(what);
  }
  if (more)
    missing.push_back("and " + std::to_string(more) + " more things the capture left out (" +
                      "capture-missing.txt in the archive)");
  return missing;
}

fs::path ImageFolder(const fs::path& image, const std::string& shown, ArchiveImage* holder) {
  return IsImageFile(image) ? holder->Unpack(image, shown) : image;
}

}  // namespace migsim
