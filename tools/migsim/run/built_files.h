// Where migsim finds what it runs when no option names it: the native module at the top of its
// own build tree, the Windows build's MIGRATE.dll and setuphost.exe beside that tree, the
// built-in image, and its own binary (which a run over many images starts once per image).
#pragma once

#include <filesystem>
#include <string>

namespace migsim {

// The folder of the running binary; empty when /proc does not tell.
std::filesystem::path ExecutableFolder();
// The running migsim binary, for the runs a fleet starts.
std::string SelfBinary();

// MIGRATE.so of the build tree. Throws UsageError when there is none.
std::string FindModule();
// A file named by an option (--module PATH): its absolute path. Throws UsageError when it is
// not a regular file.
std::string GivenFile(const char* option, const std::string& path);
// A file of the Windows build (the windows preset), such as "MIGRATE.dll" or
// "tools/setuphost/setuphost.exe". Throws UsageError naming `option` when there is none.
std::string FindWindowsFile(const std::string& relative, const char* option);
// examples/machines/default-932, above the binary or in the source tree it was built from.
std::filesystem::path FindDefaultImage();

}  // namespace migsim
