// Checks of a machine image as untrusted input: it comes from a customer's machine, so
// nothing in it is followed out of the image, and nothing in it may hold what Windows cannot
// hold. Every check names the file at fault.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace migsim {

// Why a file name (UTF-8, one component) cannot be a name on Windows, or "" when it can.
// Windows names hold no byte below 0x20, none of \ : * ? " < > |, do not end in a dot or a
// blank, and are no device's (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension). In UTF-8
// every byte below 0x80 is an ASCII character of its own, so the test is bytes.
std::string WindowsNameFault(const std::string& name);

// A name as an error message shows it: bytes below 0x20 and 0x7F as \xNN, so that a name
// cannot break the message's line.
std::string PrintableName(const std::string& name);

// The same for a Windows path of machine.ini (UTF-8, "X:\a\b"): each component after the
// drive is a Windows name. "" when the path is fine.
std::string WindowsPathFault(const std::string& path);

// Reads a file of the image (machine.ini, registry.reg) that must be a plain file in the image
// folder itself: opened without following a link, refused when it is anything but a regular
// file. Throws ImageError naming `shown`.
std::string ReadImageFile(const std::filesystem::path& imageFolder, const std::string& fileName,
                          const std::string& shown);

// The real path of a drive folder given in machine.ini as `relative` (with '/'): every
// component walked from the image folder without following links; a link, a missing folder or
// a path that leaves the image is an error, returned as its text ("" when fine).
std::string ResolveDriveFolder(const std::filesystem::path& imageFolder,
                               const std::string& relative, std::filesystem::path* real);

// The first pair of drive folders (real paths) of which one lies inside the other or both are
// the same folder, as indexes into `folders`; false when they are all apart.
bool OverlappingDrives(const std::vector<std::filesystem::path>& folders, size_t* outer,
                       size_t* inner);

}  // namespace migsim
