// What kernel32's file functions share: the lock that serialises them, the resolution of Windows
// paths (host/drives.h), and how the profile writer tells the folder names of a file it made.
#pragma once

#include <mutex>
#include <string>

#include "host/drives.h"
#include "host/status.h"
#include "winhost/win32.h"

// Serialises kernel32's file functions. Recursive, because one may run inside another.
std::recursive_mutex& FilesLock();

// The caller has just created the file at this host path (the profile writer writing a file
// that was not there): the names kept of its folder follow.
void NoteFileCreated(const std::string& hostPath);
