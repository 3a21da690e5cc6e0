// The registry: HKEY_LOCAL_MACHINE exported as REGEDIT4 text, as regedit lays it out, and
// single values read.
#include "migcapture/registry.h"

#include "migcapture/console.h"
#include "migcapture/record.h"
#include "migcapture/search.h"
#include "migcapture/text.h"

namespace migcapture {

const char FolderKey[] = "SOFTWARE\\Meridovant\\COMMON\\SETUP\\FOLDER";
DWORD exportedKeys = 0, exportedValues = 0;

void PutQuoted(Buffer* out, const char* text, DWORD n) {
  Put(out, '"');
  const char* end = text + n;
  for (const char* p = text; p < end;) {
    DWORD c = CharLength(p, end);
    if (c == 1 && (*p == '\\' || *p == '"')) Put(out, '\\');
    Put(out, p, c);
    p += c;
  }
  Put(out, '"');
}

// A key or value name that a REGEDIT4 line holds as it is: no control character (a line break
// would end the line and let the rest pass for a line of its own), no lead byte without its
// trail at the end.
bool ExportableName(const char* name, DWORD n) {
  const char* end = name + n;
  for (const char* p = name; p < end;) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) return false;
    if (IsDBCSLeadByte(c) && p + 1 >= end) return false;
    p += CharLength(p, end);
  }
  return true;
}

// REG_SZ data that "text" gives back exactly: one terminator at the end, no other zero, no
// line break, no lead byte cut by the terminator. Anything else is written as hex(1).
bool WritableAsText(const BYTE* data, DWORD n) {
  if (n == 0 || data[n - 1] != 0) return false;
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + n - 1;
  while (p < end) {
    if (*p == 0 || *p == '\r' || *p == '\n') return false;
    if (IsDBCSLeadByte(static_cast<BYTE>(*p)) && p + 1 >= end) return false;
    p += CharLength(p, end);
  }
  return true;
}

// One value line as regedit writes it: "name"="text", dword:0000000a, hex:..., hex(N):...,
// with hex data wrapped after a comma within 80 columns, continued two spaces in.
void PutValue(Buffer* out, const char* name, DWORD nameLength, DWORD type, const BYTE* data,
              DWORD n) {
  DWORD lineStart = out->size;
  if (nameLength == 0)
    Put(out, '@');
  else
    PutQuoted(out, name, nameLength);
  Put(out, '=');
  if (type == REG_SZ && WritableAsText(data, n)) {
    PutQuoted(out, reinterpret_cast<const char*>(data), n - 1);
  } else if (type == REG_DWORD && n == 4) {
    DWORD d = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24);
    Put(out, "dword:");
    for (int shift = 28; shift >= 0; shift -= 4) Put(out, "0123456789abcdef"[(d >> shift) & 15]);
  } else {
    if (type == REG_BINARY) {
      Put(out, "hex:");
    } else {
      Put(out, "hex(");
      bool started = false;
      for (int shift = 28; shift >= 0; shift -= 4) {
        DWORD digit = (type >> shift) & 15;
        if (digit || started || shift == 0) {
          Put(out, "0123456789abcdef"[digit]);
          started = true;
        }
      }
      Put(out, "):");
    }
    for (DWORD k = 0; k < n; ++k) {
      bool last = k + 1 == n;
      DWORD token = last ? 2 : 3;
      if (out->size - lineStart + token > 77) {
        Put(out, "\\\r\n  ");
        lineStart = out->size - 2;
      }
      PutHexByte(out, data[k]);
      if (!last) Put(out, ',');
    }
  }
  Put(out, "\r\n");
}

// The key at `path` (below HKEY_LOCAL_MACHINE; empty for the root) and every key below it.
void ExportKey(Buffer* out, Buffer* path) {
  HKEY key;
  LONG status =
      path->size ? RegOpenKeyExA(HKEY_LOCAL_MACHINE, path->data, 0, KEY_READ, &key) : ERROR_SUCCESS;
  if (!path->size) key = HKEY_LOCAL_MACHINE;
  if (status != ERROR_SUCCESS) {
    Missed(Kind::Key, path->data, Reason::Unreadable, static_cast<DWORD>(status));
    return;
  }
  DWORD subkeys = 0, maxSubkey = 0, values = 0, maxName = 0, maxData = 0;
  status = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, &maxSubkey, nullptr, &values,
                            &maxName, &maxData, nullptr, nullptr);
  if (status != ERROR_SUCCESS) {
    Missed(Kind::Key, path->data, Reason::Unreadable, static_cast<DWORD>(status));
    if (path->size) RegCloseKey(key);
    return;
  }
  ++exportedKeys;
  // The root's header only when it holds values, as regedit writes it.
  if (path->size || values) {
    Put(out, "[HKEY_LOCAL_MACHINE");
    if (path->size) {
      Put(out, '\\');
      Put(out, path->data, path->size);
    }
    Put(out, "]\r\n");
  }
  DWORD nameSize = maxName + 2, dataSize = maxData + 2;
  char* name = static_cast<char*>(Allocate(nameSize));
  BYTE* data = static_cast<BYTE*>(Allocate(dataSize));
  if (!name || !data) Fatal("out of memory");
  for (DWORD i = 0;; ++i) {
    DWORD nl = nameSize, dl = dataSize, type = 0;
    status = RegEnumValueA(key, i, name, &nl, nullptr, &type, data, &dl);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA) {
      // The key changed since it was measured: measure again, larger.
      HeapFree(heap, 0, name);
      HeapFree(heap, 0, data);
      nameSize = nameSize * 2 + 256;
      dataSize = dataSize * 2 + 4096;
      name = static_cast<char*>(Allocate(nameSize));
      data = static_cast<BYTE*>(Allocate(dataSize));
      if (!name || !data) Fatal("out of memory");
      --i;
      continue;
    }
    if (status != ERROR_SUCCESS) {
      Missed(Kind::Value, path->data, Reason::Unreadable, static_cast<DWORD>(status));
      continue;
    }
    // A name the export cannot hold on its line is left out, and named in the record.
    if (!ExportableName(name, nl)) {
      Missed(Kind::Value, path->data, Reason::UnexportableName, 0, name, nl);
      continue;
    }
    PutValue(out, name, nl, type, data, dl);
    ++exportedValues;
  }
  if (path->size || values) Put(out, "\r\n");
  // Subkeys by name first, then each in turn, so that one key is open at a time per level.
  PathSet names;
  DWORD subSize = maxSubkey + 2;
  char* sub = static_cast<char*>(Allocate(subSize));
  if (!sub) Fatal("out of memory");
  for (DWORD i = 0;; ++i) {
    DWORD sl = subSize;
    status = RegEnumKeyExA(key, i, sub, &sl, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA) {
      HeapFree(heap, 0, sub);
      subSize = subSize * 2 + 256;
      sub = static_cast<char*>(Allocate(subSize));
      if (!sub) Fatal("out of memory");
      --i;
      continue;
    }
    if (status != ERROR_SUCCESS) {
      Missed(Kind::Key, path->data, Reason::Unreadable, static_cast<DWORD>(status));
      break;
    }
    // A key whose name the export cannot hold in its header line (a line break in it would
    // start a header of another key) is left out, with the keys below it, and named.
    if (!ExportableName(sub, sl)) {
      DWORD length = path->size;
      if (length) Put(path, '\\');
      Put(path, sub, sl);
      Missed(Kind::Key, path->data, Reason::UnexportableName, 0);
      path->size = length;
      path->data[length] = 0;
      continue;
    }
    // Two names that differ only in case are one key: the set keeps both (they come once).
    if (names.count == names.capacity) {
      DWORD capacity = names.capacity ? names.capacity * 2 : 16;
      char** items = static_cast<char**>(
          names.items ? HeapReAlloc(heap, 0, names.items, capacity * sizeof(char*))
                      : HeapAlloc(heap, 0, capacity * sizeof(char*)));
      if (!items) Fatal("out of memory");
      names.items = items;
      names.capacity = capacity;
    }
    char* copy = static_cast<char*>(Allocate(sl + 1));
    if (!copy) Fatal("out of memory");
    Copy(copy, sub, sl + 1);
    names.items[names.count++] = copy;
  }
  HeapFree(heap, 0, sub);
  HeapFree(heap, 0, name);
  HeapFree(heap, 0, data);
  if (path->size) RegCloseKey(key);
  DWORD length = path->size;
  for (DWORD i = 0; i < names.count; ++i) {
    if (length) Put(path, '\\');
    Put(path, names.items[i]);
    ExportKey(out, path);
    path->size = length;
    path->data[length] = 0;
    HeapFree(heap, 0, names.items[i]);
  }
  if (names.items) HeapFree(heap, 0, names.items);
}

bool ReadString(const char* subKey, const char* value, char* out, DWORD size) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, n = size - 1;
  LONG status = RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(out), &n);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  out[n < size ? n : size - 1] = 0;
  return true;
}
}  // namespace migcapture
