// Placeholder: replaced by the real implementation.
#include "text/path_edit.h"
const char* FindNoCase(const char*, const char*) { return nullptr; }
char* FindNoCase(char*, const char*) { return nullptr; }
void DeleteLeadingChars(char*, size_t) {}
void InsertAtFront(char*, const char*) {}
void RewriteSystemDir(char*) {}
