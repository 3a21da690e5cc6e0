#include "migration/folder_rewrite.h"

#include "migration/folder_settings.h"
#include "text/code_page.h"
#include "text/path_edit.h"

namespace {

const char SystemRootKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const char SystemRootValue[] = "SystemRoot";
const char ShellFoldersKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char CommonTemplatesValue[] = "Common Templates";

// The position of the text's last character, or null for the empty text. Found by walking
// whole characters, so a trail byte is never taken for a character of its own.
const char* LastChar(const char* text) {
  const char* last = nullptr;
  for (const char* p = text; *p != '\0'; p = NextChar(p)) last = p;
  return last;
}

// Stores the value only when it was read and names another folder than the wanted text: letter
// case aside, as the file system compares names. lstrcmpiA would call GROSSKUNDEN and
// Großkunden equal and leave a value naming a folder that does not exist.
void StoreWhenDifferent(const char* wanted, const char* valueName, char* current) {
  if (ReadRegString(current, FolderKey, valueName) && !SameFileName(current, wanted))
    WriteRegString(wanted, FolderKey, valueName);
}

void StoreJoined(const char* root, const char* name, const char* valueName, char* candidate,
                 char* current) {
  if (JoinFolder(candidate, root, name)) StoreWhenDifferent(candidate, valueName, current);
}

// A system-folder value is written again from its own text, changed or not.
void StoreRewritten(const char* valueName, char* current) {
  if (ReadRegString(current, FolderKey, valueName) && RewriteSystemValue(current))
    WriteRegString(current, FolderKey, valueName);
}

}  // namespace

bool JoinFolder(char* out, const char* base, const char* name) {
  // A base cut off after a lead byte would pair that byte with the separator into another
  // character: such a text is not joined.
  const char* last = LastChar(base);
  if (last != nullptr && IsLeadByte(static_cast<unsigned char>(*last)) && last[1] == '\0')
    return false;
  // The separator is left out only when the base's last character is a backslash: a trail
  // byte 0x5C ends a two-byte character and separates nothing.
  bool separator = last == nullptr || CharValue(last) != '\\';
  size_t need = ByteLength(base) + (separator ? 1 : 0) + ByteLength(name) + 1;
  if (need > PathBufferSize) return false;
  wsprintfA(out, separator ? "%s\\%s" : "%s%s", base, name);
  return true;
}

bool RewriteSystemValue(char* text) {
  // A root, "C:\" or "\", keeps its separator: without it "C:" would name the current folder
  // of drive C. Only a separator the value had is kept; "C:" does not become "C:\".
  const char* textLast = LastChar(text);
  bool endsInSeparator = textLast != nullptr && CharValue(textLast) == '\\';
  // A closing backslash lets the edit find a final \system component as well; the one added
  // here is taken off again afterwards, by characters, so no two-byte character is cut.
  char work[PathBufferSize];
  if (!JoinFolder(work, text, "")) return false;
  if (FindNoCase(work, "\\system\\") != nullptr && ByteLength(work) + 2 + 1 > PathBufferSize)
    return false;
  RewriteSystemDir(work);
  const char* beforeLast = nullptr;
  char* last = nullptr;
  for (char* p = work; *p != '\0'; p = NextChar(p)) {
    beforeLast = last;
    last = p;
  }
  bool root = beforeLast == nullptr || (CharValue(beforeLast) == ':' && beforeLast == work + 1);
  if (last != nullptr && CharValue(last) == '\\' && !(root && endsInSeparator)) *last = '\0';
  lstrcpyA(text, work);
  return true;
}

void RewriteFolderSettings() {
  char root[PathBufferSize];
  char candidate[PathBufferSize];
  char current[PathBufferSize];

  if (ReadRegString(root, SystemRootKey, SystemRootValue)) {
    StoreWhenDifferent(root, FolderValueWindows, current);
    StoreJoined(root, "FONTS", FolderValueWindowsFonts, candidate, current);
    StoreJoined(root, "SYSTEM32", FolderValueWindowsSystem32X, candidate, current);
    StoreJoined(root, "SYSTEM", FolderValueWindowsSystemX, candidate, current);
  }

  StoreRewritten(FolderValueWindowsSystem, current);
  StoreRewritten(FolderValueWindowsSystem32, current);
  // WindowsSystemIosubsys stays as the maker's products stored it: nothing would be written
  // for it whatever its text, so it is not read either.

  if (ReadRegString(root, ShellFoldersKey, CommonTemplatesValue))
    StoreWhenDifferent(root, FolderValueWindowsShellnew, current);
}
