// The --out folder, all or nothing: the machine after the upgrade is built in a folder of its
// own, inside a marked one beside the target, and renamed into place at the very end. A
// failure (a full disk) or an interruption leaves no folder at the target; what a killed run
// left beside it carries its process in its name and a marker, and the next run that writes
// there removes it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "migsim/base/cleanup.h"

namespace migsim {

class OutFolder {
 public:
  // Refuses (UsageError) a target that exists and is not an empty folder, or lies inside the
  // image. Makes the folder the after-image is built in, which proves the place writable
  // before the run starts; a folder missing on the way to it is made too, and removed again
  // unless the after-image is committed.
  OutFolder(const std::filesystem::path& target, const std::filesystem::path& image);
  ~OutFolder();
  OutFolder(const OutFolder&) = delete;
  OutFolder& operator=(const OutFolder&) = delete;

  // Where to build the after-image.
  const std::filesystem::path& path() const { return tree_; }
  // Renames the built folder to the target. Throws std::runtime_error when it cannot.
  void Commit();

  static constexpr const char* Marker = ".migsim-partial";

 private:
  std::filesystem::path target_;
  std::vector<std::filesystem::path> madeParents_;  // the deepest last
  std::unique_ptr<MarkedFolder> partial_;           // private, marked; holds the tree being built
  std::filesystem::path tree_;
  int parentSlot_ = -1;  // the first folder made on the way, removed on interruption
  bool committed_ = false;
};

}  // namespace migsim
