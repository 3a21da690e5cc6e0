// Text files of an image as users have them, not only as regedit and Notepad write them on
// the 9x machine: a registry export made on Windows 2000/XP (REGEDIT5, UTF-16), a file saved
// as UTF-8 with or without a byte order mark. What can be converted without a guess is
// converted and said so; what would be read wrong is refused with a message that says why.
#pragma once

#include <string>
#include <vector>

namespace migsim {

// The registry file as REGEDIT4 text in `codePage`, ready for the REGEDIT4 reader:
//   - REGEDIT4 in the code page (no byte order mark): as it is;
//   - UTF-16 little-endian with its byte order mark, REGEDIT5 ("Windows Registry Editor
//     Version 5.00", what regedit writes on 2000/XP) or REGEDIT4: converted; REGEDIT5's
//     hex(1), hex(2) and hex(7) data (UTF-16 there) become ANSI bytes of the code page;
//   - UTF-8 with its byte order mark, either header: converted the same way;
//   - UTF-8 without a mark that is not text of the code page as it is meant (see
//     Utf8LineOfText): refused, for it would be read with garbled names.
// Line numbers are kept, so a later error names the line of the file as given. `note` tells
// what was converted (empty when nothing was). Throws ImageError naming `shown` and the line.
std::string RegistryAsAnsi(const std::string& bytes, unsigned codePage, const std::string& shown,
                           std::string* note);

// The first line (1-based) of a file meant to be ANSI in `codePage` that is UTF-8 text
// instead: the whole file is well-formed UTF-8 with characters beyond ASCII, and the line
// either is not text of the code page at all or the code page has one byte a character (where
// UTF-8's two-byte forms read as two wrong letters, "Ã©" for "é"). 0 when none: a double-byte
// page whose text also happens to be valid UTF-8 is taken as the page.
int Utf8LineOfText(const std::string& bytes, unsigned codePage);

// The name of `known` closest to `name` in letters typed wrong, left out, added or swapped
// (ASCII case aside), when it is close enough to be the one meant; empty otherwise.
// A text of an image's file as a message quotes it: whole when short, else its head (cut at a
// whole UTF-8 character) and its length, so that a junk line of 50 MB gives a short message.
std::string TextHead(const std::string& text);

std::string NearestName(const std::string& name, const std::vector<std::string>& known);

}  // namespace migsim
