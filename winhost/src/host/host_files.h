// Host files read or copied whole, for the parts of the stand-in that do so (the INF reader,
// profile files, file copies, the loader's private copies): one read loop, one copy loop.
#pragma once

#include <cstddef>
#include <string>

#include "winhost/win32.h"

// The whole of a file. False on failure, with *error the Windows status: the failed open's
// errno mapped (ERROR_READ_FAULT where no status says it better), ERROR_ACCESS_DENIED for a
// folder, ERROR_NOT_ENOUGH_MEMORY for a file of more than maxBytes, ERROR_READ_FAULT for a
// failed read. *openErrno is the errno of a failed open, else 0.
bool ReadWholeFile(const std::string& path, size_t maxBytes, std::string* text, DWORD* error,
                   int* openErrno);

// Copies the rest of one open file into another; false with errno set on failure.
bool CopyContent(int from, int to);

// A fresh, private file named prefix followed by six random characters; -1 with errno set on
// failure.
int MakeTemporary(const std::string& prefix, std::string* path);
