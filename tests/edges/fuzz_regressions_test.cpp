// Inputs the fuzzers found that once broke something, kept as tests. Each input is also kept
// in fuzz/regressions/<target>/, which the fuzz stage replays with the corpus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "migsim/base/files.h"
#include "support/scratch_folder.h"
#include "migsim/image/machine_image.h"

namespace fs = std::filesystem;

namespace {

// A machine.ini whose drive folder held zero bytes named the image folder itself, and the
// check of the drive walked that folder again and again until memory ran out.
TEST(FuzzRegressions, MachineIniWithAZeroByteIsRefused) {
  ScratchFolder folder("fuzz-regression");
  const fs::path& image = folder.path();
  fs::create_directories(image / "drives" / "C" / "WINDOWS");
  std::ofstream(image / "registry.reg", std::ios::binary)
      << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n";
  std::ofstream(image / "machine.ini", std::ios::binary) << migsim::ReadFileOrEmpty(
      fs::path(FUZZ_REGRESSIONS) / "machine_ini" / "zero-byte-drive-folder");
  try {
    migsim::LoadMachineImage(image, "found");
    ADD_FAILURE() << "the image was accepted";
  } catch (const migsim::ImageError& e) {
    EXPECT_NE(std::string(e.what()).find("zero byte"), std::string::npos) << e.what();
  }
}

}  // namespace
