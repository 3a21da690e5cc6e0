// What kernel32's file functions share: the lock that serialises them and the resolution of
// Windows paths (host/drives.h, where a function that makes or removes a name tells it so).
#pragma once

#include <mutex>
#include <string>

#include "host/drives.h"
#include "host/status.h"
#include "winhost/win32.h"

// Serialises kernel32's file functions. Recursive, because one may run inside another.
std::recursive_mutex& FilesLock();
