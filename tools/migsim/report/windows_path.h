// How Windows reads the text of a path, for telling whether two spellings name the same folder
// and whether a file lies in a folder. Texts are UTF-8 (decoded from the machine's code page),
// so a backslash byte is always a separator, never the trail byte of a character.
#pragma once

#include <string>
#include <vector>

namespace migsim {

// The components of the folder that an absolute drive path names, as Windows' own path
// normalisation resolves it: the drive letter (upper case) first, then one entry for each
// component. '/' is a separator as '\' is, a run of separators is one, "." goes, ".." takes
// away the component before it, and a component that ends in a single dot loses that dot
// (C:\WINDOWS\SYSTEM.\X is C:\WINDOWS\SYSTEM\X). The text is read as a folder: a product joins a
// file name to it, so its last component is no final one (whose trailing blanks would go too).
// Letter case is left as written (compare with SameWindowsFolder).
// Empty when the text is no absolute drive path (relative, UNC, an environment string, "C:").
// 8.3 short names are not resolved: the rehearsal's drives have none.
std::vector<std::string> WindowsFolderParts(const std::string& utf8);

// The parts spelt one way: "C:\WINDOWS\SYSTEM", "C:\" for a root; "" for none.
std::string JoinWindowsParts(const std::vector<std::string>& parts);

// Whether `path` (parts) lies in `folder` (parts) or in a folder below it, components compared
// without regard to case as Windows folds it in `codePage`. `rest` gets the components after
// the folder's, joined by '\'.
bool InWindowsFolder(unsigned codePage, const std::vector<std::string>& folder,
                     const std::vector<std::string>& path, std::string* rest);

}  // namespace migsim
