// The capture's record of what it could not take: every file, folder, registry key or value
// left out, with the reason, said on the console and written into the archive as
// capture-missing.txt (its format is in docs/rehearsal.md), so that migsim can tell the
// rehearsal ran on less than the machine.
#pragma once

#include "migcapture/runtime.h"

namespace migcapture {

enum class Kind { File, Folder, Key, Value, User };

enum class Reason {
  Unreadable,         // Windows gave an error when it was read (or searched)
  UnconvertibleName,  // the name is no text of the machine's code page
  UnexportableName,   // a key or value name REGEDIT4 text cannot hold
  TooLarge,           // a file of 4 GiB or more
  CutShort,           // a file that could not be read to its end (the rest is zeros)
  PathTooLong,        // a path longer than Windows' MAX_PATH below a searched folder
  BadUserName,        // a user's name that no Windows user name can be (machine.ini cannot list it)
};

// The record's file in the archive.
extern const char RecordName[];

// What was left out of the maker's (exit status 1) and of the rest (noted only).
extern DWORD missedOfMaker, missedOther;

// `name` is a Windows path (file, folder), a key's path below HKEY_LOCAL_MACHINE (key,
// value) or a user's name; for a value, `valueName` holds its name (`valueLength` bytes; zero
// for the default value); `error` the Windows error, 0 when none. Files and folders are always
// the maker's (the capture takes no other); a key is when it is HKLM\SOFTWARE\Meridovant,
// below it, or above it; a user is not.
void Missed(Kind kind, const char* name, Reason reason, DWORD error,
            const char* valueName = nullptr, DWORD valueLength = 0);

// True for a key path (below HKEY_LOCAL_MACHINE) of the maker's in the sense above.
bool IsMakerKey(const char* path);

// The record's text: a comment head, then one line per thing left out.
const Buffer& RecordText();

}  // namespace migcapture
