// migsim's reader of an image given as a tar archive (libarchive, then its own checks of each
// entry) on arbitrary bytes: every fault must come out as an ImageError naming the archive;
// nothing may be written outside the folder it unpacks into, and that folder goes with the
// reader.
#include <filesystem>

#include "fuzz_support.h"
#include "migsim/image/archive_image.h"
#include "migsim/image/machine_image.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fs::path file = fuzz::ScratchFile("machine.tar");
  fuzz::WriteFile(file.string(), std::string(reinterpret_cast<const char*>(data), size));
  fs::path unpacked;
  try {
    migsim::ArchiveImage archive;
    unpacked = archive.Unpack(file, "fuzzed.tar");
    FUZZ_CHECK(fs::is_directory(unpacked));
  } catch (const migsim::ImageError& e) {
    FUZZ_CHECK(std::string(e.what()).rfind("fuzzed.tar: ", 0) == 0);
  }
  // The unpacked folder went with the reader.
  if (!unpacked.empty()) FUZZ_CHECK(!fs::exists(unpacked));
  return 0;
}
