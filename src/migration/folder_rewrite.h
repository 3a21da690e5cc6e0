// The new system's side, second step: bring the maker's recorded folders in line with NT.
#pragma once

#include <stddef.h>

void RewriteFolderSettings();
// out (PathBufferSize bytes) = base, a backslash unless base already ends in one, and name.
// False, out untouched, when the result would not fit or base ends in a lead byte without its
// trail byte.
bool JoinFolder(char* out, const char* base, const char* name);
// Rewrites a folder value's first \system\ component (a final \system too) in place in a
// PathBufferSize buffer, and drops a trailing backslash unless the value is a root ("C:\",
// "\"). False, text untouched, when the result would not fit.
bool RewriteSystemValue(char* text);
