/*
 * Converts text between UTF-8, UTF-16 and code-page bytes, checks it, and folds letter case for
 * comparing names. NextUtf8 alone decides what is well-formed: ValidUtf8, IsUtf8 and FoldName walk
 * a string with it and act on a negative result. Code-page work goes to the host's conversion
 * functions, and U+FFFD in decoded text marks bytes with no meaning there.
 */
#include "migsim/base/text_codec.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "winhost/host.h"
#include "winhost/win32.h"

namespace migsim {

namespace {
const std::string ReplacementChar = "\xEF\xBF\xBD";

}  // namespace

int32_t NextUtf8(const std::string& text, size_t* i) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), *i, text.size(), c);
  return c;
}

void AppendUtf8(char32_t cp, std::string* out) {
  uint8_t bytes[U8_MAX_LENGTH];
  size_t n = 0;
  // The macro checks neither range nor room, so cp must be a code point up to U+10FFFF; four bytes
  // then suffice.
  U8_APPEND_UNSAFE(bytes, n, cp);
  out->append(reinterpret_cast<const char*>(bytes), n);
}

size_t Utf8CharacterStart(const std::string& text, size_t at) {
  if (at >= text.size()) return text.size();
  int32_t i = static_cast<int32_t>(at);
  // Steps back only from a continuation byte inside a sequence: in C3 A9, offset 1 gives 0, while
  // a stray A9 stays put.
  U8_SET_CP_START(reinterpret_cast<const uint8_t*>(text.data()), 0, i);
  return static_cast<size_t>(i);
}

size_t Utf8CharacterCount(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += !U8_IS_TRAIL(static_cast<uint8_t>(c));
  return n;
}

std::string ValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    if (NextUtf8(text, &i) >= 0) {
      out.append(text, start, i - start);
    } else {
      // One mark for each byte, not each bad sequence: E2 82 before an 'A' gives two, so the
      // result can outgrow the reserved size.
      for (; start < i; ++start) out += ReplacementChar;
    }
  }
  return out;
}

bool Utf16LeToUtf8(const std::string& bytes, std::string* out, size_t* badAt) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t k = 0; k < units.size(); ++k)
    units[k] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                     static_cast<unsigned char>(bytes[2 * k + 1]) << 8);
  size_t i = 0;
  while (i < units.size()) {
    size_t start = i;
    UChar32 c;
    U16_NEXT(units.data(), i, units.size(), c);
    // U16_NEXT joins a proper pair (D83D DE00 gives U+1F600), so a surrogate left here has no
    // partner.
    if (U_IS_SURROGATE(c)) {
      *badAt = 2 * start;
      // Text before the bad unit has already been appended to out.
      return false;
    }
    AppendUtf8(static_cast<char32_t>(c), out);
  }
  return true;
}

std::string ToUtf8(unsigned codePage, const std::string& ansi) {
  return HostDecodeToUtf8(codePage, ansi);
}

bool IsCodePageText(unsigned codePage, const std::string& ansi) {
  if (ansi.find(ReplacementChar) != std::string::npos) {
    // Only a UTF-8 page could hold these bytes as text; the ANSI pages never do.
    return false;
  }
  return HostDecodeToUtf8(codePage, ansi).find(ReplacementChar) == std::string::npos;
}

bool ToAnsi(unsigned codePage, const std::string& utf8, std::string* ansi) {
  return HostEncodeFromUtf8(codePage, utf8, ansi);
}

bool IsUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size())
    if (NextUtf8(text, &i) < 0) return false;
  return true;
}

std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  // Lowering ASCII letters keeps the length, so unequal sizes settle it without copying.
  return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

std::string FoldName(unsigned codePage, const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {  // the common case, and the same fold in every code page
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
      ++i;
      continue;
    }
    size_t start = i;
    int32_t cp = NextUtf8(utf8, &i);
    // Only characters of the Basic Multilingual Plane have a case mapping here; bytes that
    // are no UTF-8 stay as they are.
    WCHAR unit = static_cast<WCHAR>(cp), upper = 0;
    std::string upperUtf8, ansi;
    // The range tests must precede the call: a 16-bit unit would turn U+10428 into U+0428 and fold
    // the wrong character.
    if (cp < 0 || cp > 0xFFFF || LCMapStringW(0, LCMAP_UPPERCASE, &unit, 1, &upper, 1) != 1 ||
        upper == unit) {
      out.append(utf8, start, i - start);
      continue;
    }
    AppendUtf8(upper, &upperUtf8);
    // The ANSI bytes are discarded; only whether the conversion succeeds matters, and the result
    // stays UTF-8.
    out += ToAnsi(codePage, upperUtf8, &ansi) ? upperUtf8 : utf8.substr(start, i - start);
  }
  return out;
}

bool EqualNameNoCase(unsigned codePage, const std::string& a, const std::string& b) {
  return FoldName(codePage, a) == FoldName(codePage, b);
}

bool EqualAnsiPathNoCase(unsigned codePage, const std::string& a, const std::string& b) {
  // In code page 932, 83 41 and 83 61 are two different characters; folding the raw bytes would
  // make them equal.
  return EqualNameNoCase(codePage, ToUtf8(codePage, a), ToUtf8(codePage, b));
}

}  // namespace migsim
