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

int problems = 0;

// A part of the machine that could not be read: said, counted, and the capture goes on.
void Problem(const char* what, const char* path, DWORD error) {
  Buffer m;
  Put(&m, "migcapture: cannot ");
  Put(&m, what);
  Put(&m, " ");
  Put(&m, path);
  Put(&m, " (error ");
  PutNumber(&m, error);
  Put(&m, error == ERROR_ACCESS_DENIED ? ", access denied" : "");
  Put(&m, "); the archive goes on without it\r\n");
  Write(STD_ERROR_HANDLE, m.data, m.size);
  Free(&m);
  ++problems;
}

}  // namespace migcapture
