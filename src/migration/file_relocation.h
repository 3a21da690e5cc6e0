// The new system's side, first step: move each listed file from SYSTEM into system32.
#pragma once

void RelocateSystemFiles();
