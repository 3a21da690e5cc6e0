// A machine image given as one tar archive (what migcapture.exe writes on the machine, or a
// tar of an image folder), plain or compressed with gzip, xz, bzip2 or zstd: read with
// libarchive (its own filters and format detection) into a temporary folder of our own, which
// is then an image folder like any other. Names in the archive are UTF-8, as the host names of an
// image folder are; the image reader maps them to the machine's ANSI code page.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace migsim {

// True for a path that names a regular file (an image given as a file must be an archive).
bool IsImageFile(const std::filesystem::path& path);

// What a capture could not take, from the record migcapture writes into the archive
// (capture-missing.txt at the image's top; its format is in docs/rehearsal.md): one line per
// thing left out that the rehearsal misses, "the file C:\...: unreadable (error 5)". Keys of
// others than the maker that Windows lets nobody read are noted by the capture only, and
// left out here. Empty without a record.
std::vector<std::string> CaptureMissing(const std::filesystem::path& imageFolder);

// The folder of an image given as a tar archive, removed when the object goes.
class MarkedFolder;

class ArchiveImage {
 public:
  ArchiveImage();
  ~ArchiveImage();
  ArchiveImage(const ArchiveImage&) = delete;
  ArchiveImage& operator=(const ArchiveImage&) = delete;

  // Unpacks `archive` and returns the image folder in it: the archive's top, or its one top
  // folder when machine.ini lies there. Only folders and regular files are taken; an absolute
  // name, a name with "..", a link, a device, a name given twice, a name that is not UTF-8 or
  // is longer than this host's file names, and an archive without its end-of-archive blocks
  // (a truncated one) are refused. Throws ImageError naming `shown` and the entry.
  std::filesystem::path Unpack(const std::filesystem::path& archive, const std::string& shown);

 private:
  std::unique_ptr<MarkedFolder> folder_;  // removed on interruption too
};

// The image folder for `image`: itself, or, for an archive, the folder `holder` unpacks it to.
std::filesystem::path ImageFolder(const std::filesystem::path& image, const std::string& shown,
                                  ArchiveImage* holder);

}  // namespace migsim
