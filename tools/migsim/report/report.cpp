/*
 * Turns the codes and enum values of a report into the words its readers see, and tells which
 * warnings a strict run accepts. DescribeResult builds on ErrorName, and Judge puts its text and
 * that of RegistryTypeName into failure messages. None of these functions changes any state.
 */
#include "migsim/report/report.h"

#include <algorithm>
#include <cstdio>

namespace migsim {

// An unknown code gives an empty string, which DescribeResult takes as the sign to print the
// number alone.
std::string ErrorName(uint32_t code) {
  switch (code) {
    case 0: return "ERROR_SUCCESS";
    case 1: return "ERROR_INVALID_FUNCTION";
    case 2: return "ERROR_FILE_NOT_FOUND";
    case 3: return "ERROR_PATH_NOT_FOUND";
    case 5: return "ERROR_ACCESS_DENIED";
    case 6: return "ERROR_INVALID_HANDLE";
    case 8: return "ERROR_NOT_ENOUGH_MEMORY";
    case 13: return "ERROR_INVALID_DATA";
    case 14: return "ERROR_OUTOFMEMORY";
    case 29: return "ERROR_WRITE_FAULT";
    case 30: return "ERROR_READ_FAULT";
    case 32: return "ERROR_SHARING_VIOLATION";
    case 80: return "ERROR_FILE_EXISTS";
    case 87: return "ERROR_INVALID_PARAMETER";
    case 112: return "ERROR_DISK_FULL";
    case 122: return "ERROR_INSUFFICIENT_BUFFER";
    case 123: return "ERROR_INVALID_NAME";
    case 126: return "ERROR_MOD_NOT_FOUND";
    case 127: return "ERROR_PROC_NOT_FOUND";
    case 183: return "ERROR_ALREADY_EXISTS";
    case 193: return "ERROR_BAD_EXE_FORMAT";
    case 206: return "ERROR_FILENAME_EXCED_RANGE";
    case 234: return "ERROR_MORE_DATA";
    case 259: return "ERROR_NO_MORE_ITEMS";
    case 1010: return "ERROR_BADKEY";
    case 1011: return "ERROR_CANTOPEN";
    case 1012: return "ERROR_CANTREAD";
    case 1013: return "ERROR_CANTWRITE";
    case 1114: return "ERROR_DLL_INIT_FAILED";
    case 1804: return "ERROR_INVALID_DATATYPE";
    case 0xE0000100: return "ERROR_WRONG_INF_STYLE";
    case 0xE0000101: return "ERROR_SECTION_NOT_FOUND";
    case 0xE0000102: return "ERROR_LINE_NOT_FOUND";
    // The same value Judge looks for in QueryVersion's result to tell that the module declined.
    case 0xE0001000: return "ERROR_NOT_INSTALLED";
    default: return "";
  }
}

std::string DescribeResult(uint32_t code) {
  char number[16];
  // Codes from 0x10000 up print as eight hex digits, smaller ones in decimal: 65536 becomes
  // 0x00010000 and 65535 stays 65535. The longest text is ten characters, which fits the buffer
  // with its terminator.
  if (code >= 0x10000)
    std::snprintf(number, sizeof number, "0x%08X", code);
  else
    std::snprintf(number, sizeof number, "%u", code);
  std::string name = ErrorName(code);
  // The space is added only with a name, so an unnamed code such as 5000 gives just "5000".
  return name.empty() ? std::string(number) : std::string(number) + " " + name;
}

std::string RegistryTypeName(uint32_t type) {
  switch (type) {
    case 0: return "REG_NONE";
    case 1: return "REG_SZ";
    case 2: return "REG_EXPAND_SZ";
    case 3: return "REG_BINARY";
    case 4: return "REG_DWORD";
    case 5: return "REG_DWORD_BIG_ENDIAN";
    case 6: return "REG_LINK";
    case 7: return "REG_MULTI_SZ";
    case 11: return "REG_QWORD";
    // Keeps the number of an unlisted type, so 8 reads "type 8" and two different types never read
    // alike in a message.
    default: return "type " + std::to_string(type);
  }
}

const char* OutcomeName(MoveOutcome outcome) {
  switch (outcome) {
    case MoveOutcome::Moved: return "moved";
    case MoveOutcome::LeftInPlace: return "left-in-place";
    case MoveOutcome::NotMoved: return "not-moved";
    case MoveOutcome::Lost: return "lost";
    case MoveOutcome::Replaced: return "replaced";
    case MoveOutcome::Copied: return "copied";
  }
  // Reached only by a value outside the enumerators above.
  return "?";
}

// An index past the ids counts as not accepted, and ids must match exactly. With "file-copied"
// allowed and the ids "file-copied" and "left-in-place", warning 0 is accepted and warning 1 is
// not, so Judge fails a strict run on one warning.
bool Report::Accepted(size_t warning) const {
  return warning < warningIds.size() && std::find(allowedWarnings.begin(), allowedWarnings.end(),
                                                  warningIds[warning]) != allowedWarnings.end();
}

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Passed: return "passed";
    case Verdict::Declined: return "declined";
    case Verdict::Failed: return "failed";
  }
  return "?";
}

const char* SideName(Side side) { return side == Side::Win9x ? "9x" : "NT"; }

}  // namespace migsim
