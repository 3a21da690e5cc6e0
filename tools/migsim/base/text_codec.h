// Text between the machine's code page and UTF-8, through the stand-in's conversion tables.
#pragma once

#include <cstdint>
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
// The character that starts at text[*i] (*i below text.size()), and *i moved past it; negative
// when the bytes there are no well-formed UTF-8 (overlong forms, surrogates and values past
// U+10FFFF included), and *i moved past the ill-formed part, one byte at least.
int32_t NextUtf8(const std::string& text, size_t* i);
// Where the character that holds text[at] starts (text.size() when at is past the end), so
// that a text cut there keeps its characters whole.
size_t Utf8CharacterStart(const std::string& text, size_t at);
// The characters of UTF-8 text (bytes that are not continuation bytes).
size_t Utf8CharacterCount(const std::string& text);
// `text` with each byte that is not part of a well-formed UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(const std::string& text);
// A character's UTF-8 form, appended.
void AppendUtf8(char32_t cp, std::string* out);
// UTF-16 little-endian bytes as UTF-8 (an odd last byte is ignored); false at a lone
// surrogate, with `badAt` the offset of that unit in bytes.
bool Utf16LeToUtf8(const std::string& bytes, std::string* out, size_t* badAt);

// Letter case is folded for ASCII letters only; other characters compare as they are. For
// keywords, section and key names of migsim's own files, which are ASCII.
std::string AsciiLower(std::string text);
bool EqualNoCase(const std::string& a, const std::string& b);

// A file name (UTF-8) in the form where two names that differ only in letter case are equal,
// as Windows folds names in `codePage`: each character becomes its Unicode upper case when
// that has a form in the code page (so é and É, full-width ａ and Ａ fold together; a
// character whose upper case the page lacks stays as it is). The upper case is the stand-in's
// (LCMapStringW), the one its own file lookups fold by.
std::string FoldName(unsigned codePage, const std::string& utf8);
bool EqualNameNoCase(unsigned codePage, const std::string& a, const std::string& b);
// The same for two Windows paths in ANSI bytes of `codePage`, compared decoded (a trail byte
// that reads as an ASCII letter is never folded on its own).
bool EqualAnsiPathNoCase(unsigned codePage, const std::string& a, const std::string& b);

}  // namespace migsim
