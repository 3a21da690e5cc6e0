// Placeholder: replaced by the real implementation.
#include "migration/file_relocation.h"
void RelocateSystemFiles() {}
