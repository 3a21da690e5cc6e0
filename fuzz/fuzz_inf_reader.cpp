// The stand-in's INF reader on arbitrary bytes: open, then every line of every section the
// file names, every field read into buffers of 1, 2, 16 and 260 bytes and with a size query,
// and every line's text into a buffer of exactly the size asked for. A reader that answers
// success must leave a terminated text within the buffer it was given.
#include <set>

#include "fuzz_support.h"

namespace {

// Section names the way a reader might see them: between '[' and ']' at a line start.
std::set<std::string> SectionNames(const std::string& text) {
  std::set<std::string> names = {"Version", "Migration Paths", "Excluded Paths", "Strings"};
  size_t pos = 0;
  while (pos < text.size() && names.size() < 64) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    size_t open = line.find('['), close = line.find(']');
    if (open != std::string::npos && close != std::string::npos && close > open)
      names.insert(line.substr(open + 1, close - open - 1));
    pos = end + 1;
  }
  return names;
}

void ReadField(INFCONTEXT* line, DWORD field, DWORD bufferSize) {
  char* buffer = new char[bufferSize];
  DWORD required = 0;
  if (SetupGetStringFieldA(line, field, buffer, bufferSize, &required)) {
    FUZZ_CHECK(required >= 1 && required <= bufferSize);
    FUZZ_CHECK(strnlen(buffer, bufferSize) == required - 1);
  }
  delete[] buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TakeCodePage(data, size);
  std::string text(reinterpret_cast<const char*>(data), size);
  const std::string& path = fuzz::ScratchFile("inf");
  fuzz::WriteFile(path, text);
  HINF inf = SetupOpenInfFileA(path.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
  if (inf == INVALID_HANDLE_VALUE) return 0;
  for (const std::string& name : SectionNames(text)) {
    INFCONTEXT line;
    if (!SetupFindFirstLineA(inf, name.c_str(), nullptr, &line)) continue;
    int lines = 0;
    do {
      DWORD fields = SetupGetFieldCount(&line);
      for (DWORD f = 0; f <= fields + 1 && f < 8; ++f) {
        DWORD required = 0;
        if (SetupGetStringFieldA(&line, f, nullptr, 0, &required)) {
          FUZZ_CHECK(required >= 1);
          ReadField(&line, f, required);
        }
        for (DWORD size : {1u, 2u, 16u, 260u}) ReadField(&line, f, size);
      }
      DWORD required = 0;
      if (SetupGetLineTextA(&line, nullptr, nullptr, nullptr, nullptr, 0, &required) &&
          required > 0) {
        char* buffer = new char[required];
        if (SetupGetLineTextA(&line, nullptr, nullptr, nullptr, buffer, required, nullptr))
          FUZZ_CHECK(strnlen(buffer, required) == required - 1);
        delete[] buffer;
      }
    } while (++lines < 10000 && SetupFindNextLine(&line, &line));
  }
  SetupCloseInfFile(inf);
  return 0;
}
