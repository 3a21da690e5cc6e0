// The new system's side, first step: move each listed file from SYSTEM into system32.
#pragma once

// Setup's list is read from the file at reportPath; a null path reads as a file that cannot be
// opened.
void RelocateSystemFiles(const char* reportPath);
