#include "migsim/image/registry_facts.h"

#include <string>

#include "migsim/base/maker.h"
#include "migsim/base/text_codec.h"
#include "migsim/image/machine_image.h"
#include "winhost/host.h"
#include "winhost/win32.h"

namespace migsim {

namespace {

const char NlsCodepageKey[] = "System\\CurrentControlSet\\control\\Nls\\Codepage";
const char WindowsVersionKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

bool ReadString(const char* subKey, const char* name, std::string* text) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  // The first query has no buffer and yields only type and size. A value of another type, such as
  // a DWORD, counts as not given, and `text` is then left alone.
  bool ok = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ);
  if (ok) {
    std::string data(size, '\0');
    ok = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) ==
         ERROR_SUCCESS;
    data.resize(size);
    // The size may include the closing zero: 1252 can come back as five bytes and is cut to four.
    size_t end = data.find('\0');
    if (end != std::string::npos) data.resize(end);
    *text = data;
  }
  RegCloseKey(key);
  return ok;
}

}  // namespace

void ReadRegistryFactsOfStandIn(MachineImage* image) {
  image->registryAcpGiven = ReadString(NlsCodepageKey, "ACP", &image->registryAcpAnsi);
  image->registryWindowsGiven =
      ReadString(WindowsVersionKey, "SystemRoot", &image->registryWindowsAnsi);
}

void ReadRegistryFacts(const MachineImage& image, Report* report) {
  if (image.registryAcpGiven) {
    report->registryAcpGiven = true;
    report->registryAcp = ToUtf8(image.codePage, image.registryAcpAnsi);
  }
  if (image.registryWindowsGiven) {
    report->registryWindowsGiven = true;
    report->registryWindows = ToUtf8(image.codePage, image.registryWindowsAnsi);
  }
}

void NoteMakerFilesOfDeclined(const MachineImage& image, const DriveFolders& drives,
                              Report* report) {
  bool declined = false;
  for (const EntryCall& c : report->calls)
    if (c.entryPoint == "QueryVersion" && c.result == ERROR_NOT_INSTALLED) declined = true;
  if (!declined) return;
  for (const std::string& path : FindFiles(drives, MakerFileNames(), {image.workingDirectoryAnsi}))
    report->makerFilesOfDeclined.push_back(ToUtf8(image.codePage, path));
}

}  // namespace migsim
