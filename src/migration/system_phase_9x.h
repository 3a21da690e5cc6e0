// The old system's side: report every file Setup found as handled by the module.
#pragma once

#include "platform/platform.h"

// The body of MigrateSystem9x: 0, or the reason the folder settings could not be read. Setup's
// list is read from the file at reportPath; a null path reads as a file that cannot be opened.
LONG RunSystemPhase9x(const char* reportPath);
