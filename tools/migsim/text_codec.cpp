/*
 * Code page conversion goes straight to the host's calls, while the UTF-8 check and the ASCII case
 * folding work on the bytes alone and need no code page.
 */
#include "text_codec.h"

#include "winhost/host.h"

namespace migsim {

namespace {
const std::string ReplacementChar = "\xEF\xBF\xBD";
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
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t extra;
    // Smallest code point that needs this length; C0 80 decodes to 0, below 0x80, and is refused
    // as overlong.
    unsigned min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000;
    } else {
      return false;
    }
    // i + extra is the sequence's last byte, so one cut off by the end fails before it is read.
    if (i + extra >= text.size()) return false;
    // Keeps the lead byte's payload bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
    unsigned cp = c & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  // Folding never changes the length, so differing sizes settle it without making the lowered
  // copies.
  return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

}  // namespace migsim
