// Placeholder: replaced by the real implementation.
#include "migration/folder_rewrite.h"
void RewriteFolderSettings() {}
bool JoinFolder(char*, const char*, const char*) { return false; }
bool RewriteSystemValue(char*) { return false; }
