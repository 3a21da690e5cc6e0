// Text between the machine's code page and UTF-8, through the stand-in's conversion tables.
#pragma once

#include <string>

namespace migsim {

// ANSI bytes in `codePage` as UTF-8; bytes that are no text there become U+FFFD.
std::string ToUtf8(unsigned codePage, const std::string& ansi);
// True when `ansi` is all text in `codePage` (it decodes without U+FFFD).
bool IsCodePageText(unsigned codePage, const std::string& ansi);
// UTF-8 as ANSI bytes in `codePage`; false when a character has no form there.
bool ToAnsi(unsigned codePage, const std::string& utf8, std::string* ansi);
// True for well-formed UTF-8.
bool IsUtf8(const std::string& text);

// Letter case is folded for ASCII letters only; other characters compare as they are.
std::string AsciiLower(std::string text);
bool EqualNoCase(const std::string& a, const std::string& b);

}  // namespace migsim
