// The archive: a tar file of the machine, written block by block as the capture goes. Names
// in it are UTF-8, converted from the machine's code page.
#pragma once

#include "migcapture/runtime.h"

namespace migcapture {

extern HANDLE archive;  // set in Capture: nothing runs static initialisers here
extern const char* archivePath;
extern DWORD archivedFiles, archivedFolders;

// Writes to the archive; a failed write ends the program (status 2).
void ArchiveWrite(const void* bytes, DWORD n);
// A file of the archive's own top, such as machine.ini, holding `text`.
void ArchiveText(const char* name, const Buffer& text);
// The folder or the file at the Windows path "X:\a\b" as drives/X/a/b; what cannot be taken
// is said as a problem.
void ArchiveFolder(const char* path);
void ArchiveFile(const char* path);

}  // namespace migcapture
