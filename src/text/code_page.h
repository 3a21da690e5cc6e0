// The character model of the system's ANSI code page: one-byte characters, and lead bytes
// followed by a trail byte. Every walk over module text goes through these operations, so no
// two-byte character is split and no trail byte is taken for an ASCII character.
#pragma once

#include <stddef.h>

#include "platform/platform.h"

// Paths and registry texts live in buffers of this many bytes (259 of text and a terminator).
constexpr size_t PathBufferSize = 260;

struct CaseRange {
  unsigned first;   // first two-byte value of the range, inclusive
  unsigned last;    // last two-byte value, inclusive
  unsigned offset;  // added to a capital to give its small letter
};

struct CodePageRecord {
  UINT codePage;  // 0: single-byte mode
  LCID localeId;
  bool leadByte[256];
  bool kana[256];
  CaseRange caseRanges[2];  // a range with first == 0 is unused
};

extern CodePageRecord ActiveCodePage;

// Fills ActiveCodePage from GetACP (the built-in table first, then GetCPInfo).
void SelectCodePage();
// Back to single-byte mode, the state at load.
void ResetCodePage();

bool IsLeadByte(unsigned char b);
unsigned CharValue(const char* p);
const char* NextChar(const char* p);
char* NextChar(char* p);
const char* FindChar(const char* s, unsigned v);
char* FindChar(char* s, unsigned v);
size_t ByteLength(const char* s);
size_t CharCount(const char* s);
char* CopyChars(char* d, const char* s, size_t n);
unsigned FoldLower(unsigned v);
int CompareNoCase(const char* a, const char* b);
// Whether two paths name one file or folder: the file system and the registry compare names one
// character against one by their upper case, so ß is not ss and Æ is not AE there, although a
// linguistic comparison (lstrcmpiA) calls them equal. Where the platform cannot give a
// character's upper case, lstrcmpiA of the two characters alone decides.
bool SameFileName(const char* a, const char* b);
bool IsPrintableChar(unsigned v);
