// The capture's record of what it could not take (see record.h; the format is documented in
// docs/rehearsal.md under "What a capture could not take").
#include "migcapture/record.h"

#include "migcapture/console.h"
#include "migcapture/text.h"

namespace migcapture {

const char RecordName[] = "capture-missing.txt";
DWORD missedOfMaker = 0, missedOther = 0;

namespace {

Buffer record;  // zero-initialised: no static initialiser runs

const char* KindWord(Kind k) {
  switch (k) {
    case Kind::File: return "file";
    case Kind::Folder: return "folder";
    case Kind::Key: return "key";
    case Kind::Value: return "value";
    case Kind::User: return "user";
  }
  return "?";
}

const char* ReasonWord(Reason r) {
  switch (r) {
    case Reason::Unreadable: return "unreadable";
    case Reason::UnconvertibleName: return "unconvertible-name";
    case Reason::UnexportableName: return "unexportable-name";
    case Reason::TooLarge: return "too-large";
    case Reason::CutShort: return "cut-short";
    case Reason::PathTooLong: return "path-too-long";
    case Reason::BadUserName: return "bad-user-name";
  }
  return "?";
}

// The console's words for the reason.
const char* ReasonText(Reason r) {
  switch (r) {
    case Reason::Unreadable: return "it could not be read";
    case Reason::UnconvertibleName: return "its name is no text of the machine's code page";
    case Reason::UnexportableName:
      return "its name holds a control character or half a character, which a REGEDIT4 line "
             "cannot hold";
    case Reason::TooLarge: return "it is 4 GiB or larger, more than the archive takes";
    case Reason::CutShort:
      return "it could not be read to its end, the archive holds zeros for the rest";
    case Reason::PathTooLong: return "a path below it is longer than Windows allows (MAX_PATH)";
    case Reason::BadUserName: return "the name is no Windows user name, machine.ini cannot list it";
  }
  return "?";
}

void PutEscape(Buffer* out, unsigned char c) {
  static const char hex[] = "0123456789ABCDEF";
  Put(out, '%');
  Put(out, hex[c >> 4]);
  Put(out, hex[c & 15]);
}

// Text safe on one line: a control character and '%' as %XX. With `utf8`, the text is
// converted from the code page, and when it is no text of it, every byte from 0x80 up is
// written as %XX too; else (for the console) the code page's own bytes are kept.
void PutSafe(Buffer* out, const char* text, DWORD n, bool utf8) {
  Buffer converted;
  bool asIs = true;
  if (utf8) {
    asIs = AnsiToUtf8(text, n, &converted);
    if (asIs) {
      text = converted.data;
      n = converted.size;
    }
  }
  for (DWORD i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F || c == '%' || (c >= 0x80 && !asIs))
      PutEscape(out, c);
    else
      Put(out, static_cast<char>(c));
  }
  Free(&converted);
}

void PutName(Buffer* out, Kind kind, const char* name, const char* valueName, DWORD valueLength,
             bool utf8) {
  if (kind == Kind::Key || kind == Kind::Value)
    Put(out, name[0] ? "HKEY_LOCAL_MACHINE\\" : "HKEY_LOCAL_MACHINE");
  PutSafe(out, name, Length(name), utf8);
  if (kind == Kind::Value && valueName) {
    Put(out, utf8 ? "\t" : " value ");
    if (valueLength) {
      Put(out, '"');
      PutSafe(out, valueName, valueLength, utf8);
      Put(out, '"');
    } else {
      Put(out, '@');
    }
  }
}

void PutError(Buffer* out, DWORD error) {
  if (!error) return;
  Put(out, "error ");
  PutNumber(out, error);
  if (error == ERROR_ACCESS_DENIED) Put(out, ", access denied");
  if (error == ERROR_FILENAME_EXCED_RANGE) Put(out, ", name too long");
}

// Case-blind comparison of the first n bytes (ASCII only: the maker's key is ASCII).
bool StartsNoCase(const char* text, const char* start, DWORD n) {
  for (DWORD i = 0; i < n; ++i) {
    char a = text[i], b = start[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

}  // namespace

bool IsMakerKey(const char* path) {
  static const char maker[] = "SOFTWARE\\Meridovant";
  DWORD n = Length(path), m = sizeof maker - 1;
  if (n <= m)  // the root, SOFTWARE, or the maker's key itself
    return StartsNoCase(maker, path, n) && (n == m || n == 0 || maker[n] == '\\');
  return StartsNoCase(path, maker, m) && path[m] == '\\';
}

void Missed(Kind kind, const char* name, Reason reason, DWORD error, const char* valueName,
            DWORD valueLength) {
  bool maker = kind == Kind::File || kind == Kind::Folder ||
               ((kind == Kind::Key || kind == Kind::Value) && IsMakerKey(name));
  // Keys not the maker's that Windows lets nobody read (an NT machine's performance keys)
  // leave the rehearsal whole: noted, not counted against the capture.
  bool noted = !maker && reason == Reason::Unreadable;
  ++(maker ? missedOfMaker : missedOther);

  if (!record.size) {
    Put(&record,
        "# migcapture: what this capture could not take, one line each, fields split by tabs:\r\n"
        "# KIND (file folder key value) SCOPE (maker other) REASON NAME [VALUE NAME] ; ERROR\r\n"
        "# Text is UTF-8; a control character, '%' and a byte of a name that is no text of the\r\n"
        "# code page are written %XX.\r\n");
  }
  Put(&record, KindWord(kind));
  Put(&record, maker ? "\tmaker\t" : "\tother\t");
  Put(&record, ReasonWord(reason));
  Put(&record, '\t');
  PutName(&record, kind, name, valueName, valueLength, true);
  if (error) {
    Put(&record, "\t; ");
    PutError(&record, error);
  }
  Put(&record, "\r\n");

  Buffer m;
  Put(&m, noted ? "migcapture: noted: " : "migcapture: left out: ");
  Put(&m, kind == Kind::File     ? "the file "
          : kind == Kind::Folder ? "the folder "
          : kind == Kind::Key    ? "the registry key "
          : kind == Kind::User   ? "the user "
                                 : "a value of the registry key ");
  PutName(&m, kind, name, valueName, valueLength, false);
  Put(&m, ": ");
  Put(&m, ReasonText(reason));
  if (error) {
    Put(&m, " (");
    PutError(&m, error);
    Put(&m, ")");
  }
  if (kind == Kind::Key) Put(&m, "; the keys below it are left out with it");
  Put(&m, noted   ? "; it is not the maker's, so the capture is whole for the rehearsal\r\n"
          : maker ? "; recorded in the archive\r\n"
                  : "; it is not the maker's, recorded in the archive\r\n");
  Write(STD_ERROR_HANDLE, m.data, m.size);
  Free(&m);
}

const Buffer& RecordText() {
  if (!record.size) Put(&record, "# migcapture: this capture took everything it looked for.\r\n");
  return record;
}

}  // namespace migcapture
