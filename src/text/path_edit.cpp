#include "text/path_edit.h"

#include <string.h>

#include "text/code_page.h"

namespace {

const char SystemDir[] = "\\system\\";
const char System32Dir[] = "\\system32\\";

}  // namespace

const char* FindNoCase(const char* text, const char* pattern) {
  const size_t textLength = ByteLength(text);
  const size_t patternLength = ByteLength(pattern);
  if (patternLength > textLength) return nullptr;
  // Candidates are whole characters; the bound is in bytes.
  const char* const lastStart = text + (textLength - patternLength);
  const char* candidate = text;
  for (;;) {
    const char* t = candidate;
    const char* p = pattern;
    // A difference at the text's terminator ends the comparison, so it never steps from there.
    while (*p != 0 && *t != 0 && FoldLower(CharValue(t)) == FoldLower(CharValue(p))) {
      t = NextChar(t);
      p = NextChar(p);
    }
    if (*p == 0) return candidate;
    candidate = NextChar(candidate);
    if (candidate > lastStart) return nullptr;
  }
}

char* FindNoCase(char* text, const char* pattern) {
  return const_cast<char*>(FindNoCase(static_cast<const char*>(text), pattern));
}

void DeleteLeadingChars(char* buffer, size_t n) {
  char* stop = buffer;
  for (size_t passed = 0; passed < n && *stop != 0; ++passed) stop = NextChar(stop);
  if (*stop == 0) {
    buffer[0] = 0;
    return;
  }
  memmove(buffer, stop, ByteLength(stop) + 1);
}

void InsertAtFront(char* buffer, const char* s) {
  const size_t insertLength = ByteLength(s);
  memmove(buffer + insertLength, buffer, ByteLength(buffer) + 1);
  CopyChars(buffer, s, CharCount(s));
}

void RewriteSystemDir(char* path) {
  char* match = FindNoCase(path, SystemDir);
  if (match == nullptr) return;
  // The edit makes the path longer; one that would then overrun its buffer stays as it is.
  const size_t growth = ByteLength(System32Dir) - ByteLength(SystemDir);
  if (ByteLength(path) + growth + 1 > PathBufferSize) return;
  DeleteLeadingChars(match, CharCount(SystemDir));
  InsertAtFront(match, System32Dir);
}
