// Copying a drive folder: the image's into the working copy, the working copy's into --out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace migsim {

// Copies a folder tree of plain files and folders into `to` (made new). Nothing is followed:
// every folder and file is opened relative to its parent without following a link, and a
// link or special file found on the way (the tree changed since it was checked) is an
// ImageError naming `shownAs`. A file's holes stay holes (SEEK_DATA / SEEK_HOLE), so a sparse
// file takes no more disk in the copy than in the image. A failed write (a full disk) is a
// std::runtime_error naming the file.
void CopyTree(const std::filesystem::path& from, const std::filesystem::path& to,
              const std::string& shownAs = "");

// Bytes of data (not holes) the files of a tree take on the disk, without following links.
uint64_t TreeDataBytes(const std::filesystem::path& folder);

// The most data an image's drives may hold, in bytes: MIGSIM_IMAGE_LIMIT from the environment
// (a number of bytes, or with a K, M, G or T after it), else 64 GiB.
uint64_t ImageDataLimit();

}  // namespace migsim
