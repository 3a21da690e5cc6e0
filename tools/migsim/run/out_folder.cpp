#include "migsim/run/out_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <sys/stat.h>

#include "migsim/run/rehearsal.h"

namespace fs = std::filesystem;

namespace migsim {

namespace {

bool IsInside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  fs::path a = fs::weakly_canonical(inner, ec);
  fs::path b = fs::weakly_canonical(outer, ec);
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // trailing separator
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

}  // namespace

void CheckOutFolder(const fs::path& out, const fs::path& image) {
  std::error_code ec;
  if (IsInside(out, image))
    throw UsageError("--out " + out.string() + " lies inside the image; an image is never written");
  fs::file_status status = fs::symlink_status(out, ec);
  if (fs::exists(status)) {
    if (!fs::is_directory(status)) throw UsageError("--out " + out.string() + " is not a folder");
    if (!fs::is_empty(out, ec))
      throw UsageError("--out " + out.string() + " is not empty; name a new or empty folder");
  }
}

OutFolder::OutFolder(const fs::path& target, const fs::path& image) {
  CheckOutFolder(target, image);
  target_ = fs::absolute(target).lexically_normal();
  if (!target_.has_filename()) target_ = target_.parent_path();
  fs::path parent = target_.parent_path();
  std::error_code ec;
  for (fs::path p = parent; !p.empty() && !fs::exists(fs::symlink_status(p, ec));
       p = p.parent_path())
    madeParents_.insert(madeParents_.begin(), p);
  auto unmake = [&] {
    for (auto it = madeParents_.rbegin(); it != madeParents_.rend(); ++it) fs::remove(*it, ec);
  };
  try {
    {
      // On interruption the folders made on the way go too (they hold only the partial one).
      InterruptionsHeld held;
      fs::create_directories(parent);
      if (!madeParents_.empty()) parentSlot_ = RemoveOnInterrupt(madeParents_.front());
    }
    std::string prefix = "." + target_.filename().string() + ".migsim-partial-";
    RemoveLeftovers(parent, prefix, Marker);
    partial_ = std::make_unique<MarkedFolder>(parent, prefix, Marker);
    // Built in a folder of its own inside the private (mkdtemp) marked one, so that it has
    // the mode any new folder of the user's would have and leaves without the marker.
    tree_ = partial_->path() / "after";
    fs::create_directory(tree_);
  } catch (const std::exception& e) {
    ForgetOnInterrupt(parentSlot_);
    parentSlot_ = -1;
    unmake();
    throw UsageError("--out " + target.string() + " cannot be written: " + e.what());
  }
}

OutFolder::~OutFolder() {
  ForgetOnInterrupt(parentSlot_);
  if (committed_) return;
  partial_.reset();  // removes the half-built folder
  std::error_code ec;
  for (auto it = madeParents_.rbegin(); it != madeParents_.rend(); ++it) fs::remove(*it, ec);
}

void OutFolder::Commit() {
  // From here the folders made on the way will hold the after-image.
  ForgetOnInterrupt(parentSlot_);
  parentSlot_ = -1;
  // The after-image leaves its marked folder in one rename: a kill at any moment leaves
  // either the marked folder with the whole tree in it, or the whole tree at the target and
  // the marked folder with nothing but its marker. Never an unmarked half-built folder, which
  // no later run could tell from the user's own. rename() also takes the place of an empty
  // folder at the target.
  if (std::rename(tree_.c_str(), target_.c_str()) != 0)
    throw std::runtime_error("cannot put the after-image in place at " + target_.string() + ": " +
                             std::strerror(errno));
  committed_ = true;
  partial_.reset();  // removes the marked folder, its marker last
}

}  // namespace migsim
