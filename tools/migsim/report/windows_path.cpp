/*
 * Reduces drive paths to lists of components, spells such lists out again and tests whether one
 * lies inside another. Both paths must go through WindowsFolderParts before InWindowsFolder, which
 * compares entry by entry and does not itself resolve "." or "..".
 */
#include "migsim/report/windows_path.h"

#include <cctype>

#include "migsim/base/text_codec.h"

namespace migsim {

std::vector<std::string> WindowsFolderParts(const std::string& utf8) {
  if (utf8.size() < 3 || !std::isalpha(static_cast<unsigned char>(utf8[0])) || utf8[1] != ':' ||
      (utf8[2] != '\\' && utf8[2] != '/'))
    return {};
  // The first entry is the bare letter without its colon; JoinWindowsParts adds the colon. For
  // example, c:/WINDOWS//TEMP\..\SYSTEM. gives C, WINDOWS, SYSTEM.
  std::vector<std::string> parts{
      std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(utf8[0]))))};
  size_t at = 3;
  while (at < utf8.size()) {
    size_t end = utf8.find_first_of("\\/", at);
    if (end == std::string::npos) end = utf8.size();
    std::string part = utf8.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // The drive letter is never removed, so ".." at the root has no effect.
      if (parts.size() > 1) parts.pop_back();
      continue;
    }
    // Read as a folder, a file name follows every component: one that ends in a single dot
    // loses it ("..." and "a.." are names of their own).
    if (part.size() > 1 && part.back() == '.' && part[part.size() - 2] != '.') part.pop_back();
    parts.push_back(part);
  }
  return parts;
}

std::string JoinWindowsParts(const std::vector<std::string>& parts) {
  if (parts.empty()) return "";
  std::string out = parts[0] + ":";
  // A root needs its backslash, since "C:" alone would be refused by WindowsFolderParts.
  if (parts.size() == 1) return out + "\\";
  for (size_t i = 1; i < parts.size(); ++i) out += "\\" + parts[i];
  return out;
}

// A folder counts as lying in itself, with an empty rest. `rest` may be null and is left untouched
// when the answer is false.
bool InWindowsFolder(unsigned codePage, const std::vector<std::string>& folder,
                     const std::vector<std::string>& path, std::string* rest) {
  if (folder.empty() || path.size() < folder.size()) return false;
  if (folder[0] != path[0]) return false;  // drive letters, both upper case
  // Whole components are compared, so C:\WIN does not contain C:\WINDOWS.
  for (size_t i = 1; i < folder.size(); ++i)
    if (!EqualNameNoCase(codePage, folder[i], path[i])) return false;
  if (rest) {
    rest->clear();
    for (size_t i = folder.size(); i < path.size(); ++i)
      *rest += (rest->empty() ? "" : "\\") + path[i];
  }
  return true;
}

}  // namespace migsim
