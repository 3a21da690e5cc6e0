// The module's character operations and path edits on arbitrary text in each code page. Every
// text is an exact-size heap copy and every output buffer has exactly the room the operation
// may use (2n bytes for CopyChars, 260 for paths), so the address sanitizer sees any read past
// a terminator or write past a buffer. Results are checked against a plain reference walk.
#include "fuzz_support.h"
#include "migration/folder_rewrite.h"
#include "text/code_page.h"
#include "text/path_edit.h"

namespace {

// Byte offsets at which characters start, the terminator's included.
std::vector<size_t> Starts(const std::string& s) {
  std::vector<size_t> starts;
  size_t i = 0;
  while (i < s.size()) {
    starts.push_back(i);
    i += IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
  }
  starts.push_back(s.size());
  return starts;
}

bool EndsIncomplete(const std::string& s) {
  std::vector<size_t> st = Starts(s);
  return st.size() >= 2 && IsLeadByte(static_cast<unsigned char>(s[st[st.size() - 2]])) &&
         st[st.size() - 2] + 1 == s.size();
}

// The first "\system\" that starts on a character and is made of one-byte characters.
size_t FindSystem(const std::string& s) {
  static const char pattern[] = "\\system\\";
  std::vector<size_t> st = Starts(s);
  for (size_t n = 0; n + 1 < st.size(); ++n) {
    size_t i = st[n];
    if (i + 8 > s.size()) break;
    bool match = true;
    for (size_t j = 0; j < 8 && match; ++j) {
      unsigned char c = static_cast<unsigned char>(s[i + j]);
      if (IsLeadByte(c)) match = false;
      else if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != static_cast<unsigned char>(pattern[j]))
        match = false;
    }
    if (match) return i;
  }
  return std::string::npos;
}

void CheckCharacterOps(const std::string& s) {
  fuzz::ExactText t(s);
  std::vector<size_t> st = Starts(s);
  FUZZ_CHECK(ByteLength(t.bytes) == s.size());
  size_t chars = st.size() - 1 - (EndsIncomplete(s) ? 1 : 0);
  FUZZ_CHECK(CharCount(t.bytes) == chars);
  // NextChar walks the same starts and stops on the terminator.
  const char* p = t.bytes;
  for (size_t n = 0; n + 1 < st.size(); ++n) {
    FUZZ_CHECK(p == t.bytes + st[n]);
    p = NextChar(p);
  }
  FUZZ_CHECK(p == t.bytes + s.size());
  // FindChar finds each character's value at or before its own position.
  for (size_t n = 0; n + 1 < st.size() && n < 16; ++n) {
    unsigned v = CharValue(t.bytes + st[n]);
    const char* found = FindChar(t.bytes, v);
    if (!EndsIncomplete(s) || n + 2 < st.size()) {
      FUZZ_CHECK(found != nullptr && found <= t.bytes + st[n]);
      FUZZ_CHECK(CharValue(found) == v);
    }
  }
  // CopyChars writes whole characters into exactly 2n bytes.
  for (size_t n : {size_t(1), size_t(3), chars, chars + 2}) {
    if (n == 0) continue;
    char* d = new char[2 * n];
    CopyChars(d, t.bytes, n);
    delete[] d;
  }
  FUZZ_CHECK(CompareNoCase(t.bytes, t.bytes) == 0);
}

void CheckPathEdits(const std::string& s) {
  if (s.size() >= PathBufferSize) return;
  char* path = new char[PathBufferSize];
  std::memcpy(path, s.c_str(), s.size() + 1);
  RewriteSystemDir(path);
  std::string out(path);
  size_t at = FindSystem(s);
  std::string expected = s;
  if (at != std::string::npos && s.size() + 2 < PathBufferSize)
    expected = s.substr(0, at) + "\\system32\\" + s.substr(at + 8);
  if (out != expected) fuzz::Fail("RewriteSystemDir differs from the reference");

  std::memcpy(path, s.c_str(), s.size() + 1);
  if (RewriteSystemValue(path)) {
    std::string v(path);
    FUZZ_CHECK(v.size() < PathBufferSize);
    FUZZ_CHECK(!EndsIncomplete(v) || EndsIncomplete(s));
  } else {
    FUZZ_CHECK(s == path);
  }

  char* joined = new char[PathBufferSize];
  fuzz::ExactText base(s);
  for (const char* name : {"", "FONTS", "SYSTEM32"}) {
    if (JoinFolder(joined, base.bytes, name)) {
      std::string j(joined);
      FUZZ_CHECK(j.size() < PathBufferSize);
      FUZZ_CHECK(j.compare(0, s.size(), s) == 0);
      FUZZ_CHECK(!EndsIncomplete(j.substr(0, j.size() - std::strlen(name))));
    }
  }
  delete[] joined;
  delete[] path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TakeCodePage(data, size);
  SelectCodePage();
  std::vector<std::string> parts = fuzz::Split(data, size, 2);
  CheckCharacterOps(parts[0]);
  CheckPathEdits(parts[0]);
  fuzz::ExactText a(parts[0]), b(parts[1]);
  int ab = CompareNoCase(a.bytes, b.bytes), ba = CompareNoCase(b.bytes, a.bytes);
  FUZZ_CHECK(ab == -ba);
  const char* found = FindNoCase(a.bytes, b.bytes);
  if (found) FUZZ_CHECK(found >= a.bytes && found <= a.bytes + parts[0].size());
  return 0;
}
