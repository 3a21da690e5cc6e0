// The console: progress on the standard output, problems on the standard error.
#include "migcapture/console.h"

namespace migcapture {

void Write(DWORD which, const char* text, DWORD n) {
  HANDLE h = GetStdHandle(which);
  DWORD written = 0;
  if (h && h != INVALID_HANDLE_VALUE) WriteFile(h, text, n, &written, nullptr);
}

void Say(const Buffer& line) { Write(STD_OUTPUT_HANDLE, line.data, line.size); }
void Say(const char* text) { Write(STD_OUTPUT_HANDLE, text, Length(text)); }

}  // namespace migcapture
