// Which Windows the simulated machine is: Windows 95/98/Me (the old side of an upgrade) or the
// NT family (Windows 2000/XP, the new side). docs/personalities.md has every behaviour that
// differs and how each form was established.
#pragma once

#include <string>
#include <string_view>

#include "winhost/win32.h"

bool PersonalityIsNt();

// Whether values of this registry type hold text in the ANSI code page (REG_SZ, REG_EXPAND_SZ,
// REG_MULTI_SZ).
bool IsRegistryTextType(DWORD type);

// The bytes an NT-family registry gives back through RegQueryValueExA for text data set with
// RegSetValueExA: the data is kept as UTF-16, converted through the ANSI code page on the way
// in and out. A byte that leads a two-byte character takes the next byte with it, whatever it
// is (a zero included), and one that ends the data becomes a zero; a pair the page does not
// define becomes the page's default character; every other byte comes back as itself.
std::string NtRegistryText(std::string_view data);
// False when NtRegistryText gives the data back unchanged for certain (no lead byte in it).
bool NtRegistryTextDiffers(std::string_view data);
