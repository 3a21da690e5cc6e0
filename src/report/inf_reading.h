// Reading field 0 of every line of one section of an INF file through the Setup API.
#pragma once

#include "platform/platform.h"

// Called with field 0 of a line (at most 259 bytes and a terminator).
typedef void (*FieldVisitor)(const char* field, void* context);

// Opens infPath (INF_STYLE_WIN4), calls visit for field 0 of each line of section, in file
// order, skipping a line whose field cannot be read into a PathBufferSize buffer, and closes
// the file. A null path, a file that cannot be opened, a missing or empty section: no call.
void ReadSectionFields(const char* infPath, const char* section, FieldVisitor visit, void* context);
