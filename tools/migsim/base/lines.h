// Lines and blanks of migsim's text files (machine.ini, registry exports, Setup's lists).
#pragma once

#include <string>
#include <vector>

namespace migsim {

// Lines split at LF with a CR before it dropped; a last line without LF counts when it is not
// empty. In every ANSI code page here a trail byte is at least 0x40, so neither byte can be
// part of a two-byte character.
std::vector<std::string> SplitLines(const std::string& bytes);

// The parts of `text` between the bytes `separator`, empty ones included ("" gives one empty
// part). For a separator below 0x40 (a comma; a backslash only in text known to be ASCII):
// such a byte can be a trail byte in no code page but where the text is ASCII.
std::vector<std::string> SplitAt(const std::string& text, char separator);

// `s` without the spaces and tabs at its ends (both bytes below 0x40: never a trail byte).
std::string Trim(const std::string& s);

}  // namespace migsim
