// Reads of the stand-in's registry under HKEY_LOCAL_MACHINE: the native engine's machine, and
// the Wine engine's Windows 9x side, which it keeps in the stand-in until NT Setup's step.
#pragma once

#include <cstdint>
#include <string>

namespace migsim {

bool StandInKeyExists(const char* subKey);
// The value's type and its bytes as stored; false (nothing set) when the key or value is absent.
bool ReadStandInValue(const char* subKey, const char* name, uint32_t* type, std::string* data);

}  // namespace migsim
