// migsim's machine image reader on an arbitrary machine.ini: an image with a valid registry
// and drive, and the fuzzed file. Every fault must come out as an ImageError naming the file;
// any other exception or a crash is a bug of the reader.
#include <filesystem>

#include "fuzz_support.h"
#include "migsim/image/machine_image.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fs::path image = [] {
    fs::path p = fuzz::ScratchFile("image");
    fs::create_directories(p / "drives" / "C" / "WINDOWS");
    fuzz::WriteFile((p / "registry.reg").string(), "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n");
    return p;
  }();
  fuzz::WriteFile((image / "machine.ini").string(),
                  std::string(reinterpret_cast<const char*>(data), size));
  try {
    migsim::MachineImage m = migsim::LoadMachineImage(image, "fuzzed");
    FUZZ_CHECK(!m.drives.empty());
    FUZZ_CHECK(m.codePage != 0);
  } catch (const migsim::ImageError& e) {
    FUZZ_CHECK(std::string(e.what()).rfind("fuzzed", 0) == 0);
  }
  return 0;
}
