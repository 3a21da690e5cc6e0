#include "migsim/image/archive_image.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "migsim/base/cleanup.h"
#include "migsim/base/files.h"
#include "migsim/base/text_codec.h"
#include "migsim/image/machine_image.h"

namespace fs = std::filesystem;

namespace migsim {

namespace {

struct Reader {
  archive* a = archive_read_new();
  ~Reader() { archive_read_free(a); }
};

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
    if (part == "..") throw ImageError(shown + ": " + name + ": a name with '..' would leave the image");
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
  const char prefix[] = "migsim-archive-", marker[] = ".migsim-archive";
  RemoveLeftovers(fs::temp_directory_path(), prefix, marker);
  folder_ = std::make_unique<MarkedFolder>(fs::temp_directory_path(), prefix, marker);
  fs::path root = folder_->path() / "image";
  fs::create_directory(root);

  Reader r;
  archive_read_support_format_tar(r.a);
  if (archive_read_open_filename(r.a, file.c_str(), 1 << 16) != ARCHIVE_OK)
    throw ImageError(shown + ": not a tar archive (" + archive_error_string(r.a) + ")");
  archive_entry* e = nullptr;
  size_t entries = 0;
  for (;;) {
    int status = archive_read_next_header(r.a, &e);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN)
      throw ImageError(shown + ": " + (entries ? "after entry " + std::to_string(entries) + ": "
                                               : std::string("not a tar archive: ")) +
                       archive_error_string(r.a));
    ++entries;
    std::string name = EntryName(e);
    if (!IsUtf8(name))
      throw ImageError(shown + ": " + Escaped(name) + ": the name is not UTF-8; an image's names are UTF-8 (migcapture "
                       "converts them from the machine's code page)");
    std::vector<std::string> parts = NameParts(name, shown);
    if (archive_entry_hardlink(e) || archive_entry_symlink(e))
      throw ImageError(shown + ": " + name + ": a link; an image holds folders and files only");
    mode_t type = archive_entry_filetype(e);
    if (type != AE_IFREG && type != AE_IFDIR)
      throw ImageError(shown + ": " + name + ": a special file; an image holds folders and files only");
    fs::path target = root;
    for (const std::string& p : parts) target /= p;
    std::error_code ec;
    if (type == AE_IFDIR) {
      if (fs::exists(target, ec) && !fs::is_directory(fs::symlink_status(target, ec)))
        throw ImageError(shown + ": " + name + ": given as a file and as a folder");
      fs::create_directories(target, ec);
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
      if (errno == EEXIST)
        throw ImageError(shown + ": " + name + ": given twice in the archive");
      throw std::runtime_error("cannot write " + target.string() + ": " + strerror(errno));
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      int got = archive_read_data_block(r.a, &block, &size, &offset);
      if (got == ARCHIVE_EOF) break;
      if (got < ARCHIVE_WARN)
        throw ImageError(shown + ": " + name + ": " + archive_error_string(r.a));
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
      }
    }
    // A file that ends in a hole has its length only from the header.
    if (ftruncate(out.fd, archive_entry_size(e)) != 0)
      throw std::runtime_error("cannot write " + target.string() + ": " + strerror(errno));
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

fs::path ImageFolder(const fs::path& image, const std::string& shown, ArchiveImage* holder) {
  return IsImageFile(image) ? holder->Unpack(image, shown) : image;
}

}  // namespace migsim
