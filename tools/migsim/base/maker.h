// The maker's names that migsim knows apart from the module: the shared files Setup is to find
// and the registry keys that record the maker's folders and the NT folders they follow. Kept
// here, not taken from the module, so that a module that stops naming one of them is seen.
#pragma once

#include <string>
#include <vector>

namespace migsim {

// The 34 names of the maker's shared files: the code-page tables MV_<page>.TBL and MVKIT.DLL.
const std::vector<std::string>& MakerFileNames();

extern const char FolderKeyPath[];
extern const char* const FolderValueNames[8];
extern const char SystemRootKey[];
extern const char ShellFoldersKey[];

}  // namespace migsim
