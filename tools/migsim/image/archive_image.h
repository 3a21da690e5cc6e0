// A machine image given as one tar archive (what migcapture.exe writes on the machine, or a
// tar of an image folder): read with libarchive into a temporary folder of our own, which is
// then an image folder like any other. Names in the archive are UTF-8, as the host names of an
// image folder are; the image reader maps them to the machine's ANSI code page.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace migsim {

// True for a path that names a regular file (an image given as a file must be an archive).
bool IsImageFile(const std::filesystem::path& path);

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
  // name, a name with "..", a link, a device, a name given twice or a name that is not UTF-8
  // is refused. Throws ImageError naming `shown` and the entry.
  std::filesystem::path Unpack(const std::filesystem::path& archive, const std::string& shown);

 private:
  std::unique_ptr<MarkedFolder> folder_;  // removed on interruption too
};

// The image folder for `image`: itself, or, for an archive, the folder `holder` unpacks it to.
std::filesystem::path ImageFolder(const std::filesystem::path& image, const std::string& shown,
                                  ArchiveImage* holder);

}  // namespace migsim
