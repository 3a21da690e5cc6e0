// The stand-in's REGEDIT4 reader: arbitrary text imported over a small registry. A refused
// file changes nothing; an accepted one exports to a text that imports again and exports to
// the same text.
#include "fuzz_support.h"

namespace {

const char Seed[] =
    "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Meridovant\\COMMON\\SETUP\\FOLDER]\r\n"
    "\"WindowsSystem\"=\"C:\\\\WINDOWS\\\\SYSTEM\"\r\n\"Bits\"=hex:01,02\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TakeCodePage(data, size);
  std::string error;
  HostRegistryClear();
  FUZZ_CHECK(HostRegistryImport(Seed, &error));
  const std::string before = HostRegistryExport();
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!HostRegistryImport(text, &error)) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(HostRegistryExport() == before);
    return 0;
  }
  const std::string exported = HostRegistryExport();
  HostRegistryClear();
  if (!HostRegistryImport(exported, &error)) {
    std::fprintf(stderr, "export does not import again: %s\n", error.c_str());
    std::abort();
  }
  FUZZ_CHECK(HostRegistryExport() == exported);
  FUZZ_CHECK(HostOpenKeyCount() == 0);
  return 0;
}
