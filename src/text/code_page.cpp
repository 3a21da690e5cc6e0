// Placeholder: replaced by the real implementation.
#include "text/code_page.h"
CodePageRecord ActiveCodePage;
void SelectCodePage() {}
void ResetCodePage() {}
bool IsLeadByte(unsigned char) { return false; }
unsigned CharValue(const char* p) { return static_cast<unsigned char>(*p); }
const char* NextChar(const char* p) { return p + 1; }
char* NextChar(char* p) { return p + 1; }
const char* FindChar(const char*, unsigned) { return nullptr; }
char* FindChar(char*, unsigned) { return nullptr; }
size_t ByteLength(const char*) { return 0; }
size_t CharCount(const char*) { return 0; }
char* CopyChars(char* d, const char*, size_t) { return d; }
unsigned FoldLower(unsigned v) { return v; }
int CompareNoCase(const char*, const char*) { return 0; }
bool IsPrintableChar(unsigned) { return false; }
