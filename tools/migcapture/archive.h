// The archive: a tar file of the machine, written block by block as the capture goes, under a
// temporary name beside the one asked for (ARCHIVE.partial) and renamed to it only when it is
// whole; a capture that fails removes it. Names in it are UTF-8, converted from the machine's
// code page; a name longer than ustar's fields goes into a pax extended header.
#pragma once

#include "migcapture/runtime.h"

namespace migcapture {

extern HANDLE archive;  // set in ArchiveOpen: nothing runs static initialisers here
extern const char* archivePath;
extern DWORD archivedFiles, archivedFolders;

// Starts the archive `path` under its temporary name; failing, ends the program (status 2).
void ArchiveOpen(const char* path);
// The bytes still to be written from here on, as far as they are known (so that a full disk
// can be told how much room the archive needs).
void ArchivePlan(unsigned long long bytes);
// Writes to the archive; a failed write removes it and ends the program (status 2).
void ArchiveWrite(const void* bytes, DWORD n);
// A file of the archive's own top, such as machine.ini, holding `text`.
void ArchiveText(const char* name, const Buffer& text);
// The folder or the file at the Windows path "X:\a\b" as drives/X/a/b; what cannot be taken
// is named in the capture's record.
void ArchiveFolder(const char* path);
void ArchiveFile(const char* path);
// The bytes the entry of a folder, a file or a text file of `size` bytes takes in the archive.
unsigned long long FolderBytes(const char* path);
unsigned long long FileBytes(const char* path);
unsigned long long TextBytes(const char* name, DWORD size);
// Writes the end-of-archive blocks and gives the archive its name.
void ArchiveClose();

}  // namespace migcapture
