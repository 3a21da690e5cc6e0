// In-place edits of code-page paths, by whole characters.
#pragma once

#include <stddef.h>

// Position of the first case-insensitive match of pattern in text, or null.
const char* FindNoCase(const char* text, const char* pattern);
char* FindNoCase(char* text, const char* pattern);
// Removes the first n characters of the text in buffer.
void DeleteLeadingChars(char* buffer, size_t n);
// Puts s in front of the text in buffer; the caller provides the room.
void InsertAtFront(char* buffer, const char* s);
// Replaces the first "\system\" component (any letter case) of the path in a PathBufferSize
// buffer with "\system32\". A path that would then not fit the buffer is left unchanged.
void RewriteSystemDir(char* path);
