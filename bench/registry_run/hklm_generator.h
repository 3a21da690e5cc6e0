// A made-up but lifelike HKEY_LOCAL_MACHINE of a Windows 98 machine in code page 1252, as
// regedit exports it (REGEDIT4): the classes of some thousands of programs (CLSID with its
// tens of thousands of sibling keys, interfaces, type libraries, file types), the device tree,
// the driver classes, the shell's and the installed programs' settings. The same seed gives
// the same file byte for byte.
#pragma once

#include <cstddef>
#include <string>

struct HklmShape {
  size_t keys = 150000;      // keys in all, HKEY_LOCAL_MACHINE's direct subkeys included
  size_t values = 400000;    // values in all
  size_t clsids = 20000;     // subkeys of SOFTWARE\Classes\CLSID
  unsigned long long seed = 98;
};

struct HklmFile {
  std::string text;          // REGEDIT4, CRLF line ends
  size_t keys = 0;           // key headers in the text
  size_t values = 0;         // value lines in the text
  std::string lastClsid;     // the name of the CLSID subkey written last
};

HklmFile GenerateHklm(const HklmShape& shape);
