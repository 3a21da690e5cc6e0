// What one rehearsal found out, as plain data. An engine fills it while it plays Setup; the
// judgement (judge.h) and the printers (report_output.h) only read it. All text is UTF-8,
// decoded from the machine's code page, so that an engineer reads the real names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace migsim {

enum class Side { Win9x, NT };

// One call of an entry point, in the order Setup made them.
struct EntryCall {
  Side side = Side::Win9x;
  std::string entryPoint;
  bool hasUser = false;
  std::string user;
  uint32_t result = 0;
  bool expected = true;  // a result Setup accepts from this entry point
};

// A load of the module through the loader, one on each side.
struct ModuleLoad {
  bool attempted = false;
  bool loaded = false;
  uint32_t error = 0;                // last error of a failed load
  std::vector<std::string> missing;  // entry points the loaded module does not export
  bool unloaded = false;
};

// What QueryVersion handed to Setup.
struct Identity {
  bool productIdGiven = false;
  std::string productId;
  bool versionGiven = false;
  uint32_t version = 0;
  bool codePagesGiven = false;  // false: no code-page list (null)
  std::vector<int32_t> codePages;
  bool fileNamesGiven = false;
  std::vector<std::string> fileNames;
  bool vendorGiven = false;
  std::string company, supportNumber, supportUrl, instructions;
};

// A line of the module's [Handled] section, read back from migrate.inf.
struct HandledLine {
  std::string line;   // as written
  std::string path;   // the key as Setup reads it (quotes removed, doubled characters single)
  std::string value;  // the text after '='
};

struct FileState {
  bool exists = false;  // a regular file
  bool folder = false;  // no file: a folder of that name stands there
  uint64_t size = 0;
  uint64_t fingerprint = 0;  // of the content, to tell a replaced file from a kept one
};

enum class MoveOutcome {
  Moved,        // source gone, destination holds its content
  LeftInPlace,  // the path names no system folder: nothing to move, and the file stayed
  NotMoved,     // the file stayed where it was; reason says why
  Lost,         // the source is gone and the destination does not hold it
  Replaced,     // a file that was at the destination before was overwritten
  Copied,       // the destination holds the content but the source stayed too
};

// Why a file the module should have moved stayed where it was.
enum class Hindrance {
  None,
  NotCalled,            // Setup did not call the module on the NT side
  SourceMissing,        // the file was gone before the module ran
  TooLong,              // the rewritten path would pass MAX_PATH, so the module left the path
  DestinationExists,    // a file of that name was already at the destination
  FolderAtDestination,  // a folder of that name stands at the destination
  FolderMissing,        // the rewritten path's folder does not exist
  Unexplained,          // nothing on the machine was in its way
};

// What became of one file that Setup listed in [Migration Paths].
struct FileMove {
  std::string source;
  std::string destination;  // the source with its first \system\ made \system32\ (or equal)
  bool destinationFolderBefore = false;
  FileState sourceBefore, destinationBefore, sourceAfter, destinationAfter;
  MoveOutcome outcome = MoveOutcome::NotMoved;
  Hindrance hindrance = Hindrance::None;  // for NotMoved
  std::string reason;                     // for NotMoved and the failures
};

struct RegistryValue {
  bool present = false;
  uint32_t type = 0;
  std::string text;  // REG_SZ / REG_EXPAND_SZ: the text up to its terminator; else hex bytes
};

// Where a product that reads a folder value looks for one of the maker's files after the
// upgrade: the folder the value names now, joined with the file's path below the folder the
// value named before.
struct ProductLookup {
  std::string file;      // the listed path, where the product found the file before
  std::string lookedAt;  // where it looks after the upgrade
  bool found = false;    // a file of that name is there after the upgrade
};

// One value of the maker's folder key, before the upgrade and after it.
struct FolderValue {
  std::string name;
  RegistryValue before, after;
  // The value is one through which the maker's products find their files (WindowsSystem,
  // WindowsSystem32, WindowsSystemIosubsys), and its lookups of each listed file that lay in
  // the folder it named before (an existing one), when no other such value names a folder
  // nearer the file.
  bool findsFiles = false;
  std::vector<ProductLookup> lookups;
  bool beforeIsPath = false;  // the text before is a path on a drive of the machine
  bool beforeExists = false;  // ... and a folder of that name existed on the old machine
  bool afterIsPath = false;   // the text after is a path on a drive of the machine
  bool afterExists = false;   // ... and a folder of that name exists after the upgrade
};

enum class Verdict { Passed, Declined, Failed };

struct Report {
  // The machine.
  std::string image;
  std::string engine;
  std::string module;
  // What ties the verdict to the bytes rehearsed (gate.h).
  std::string migsimVersion;
  std::string moduleSha256;   // empty: the module could not be read
  std::string moduleVersion;  // the DLL's version resource; empty when it has none
  std::string date;           // UTC, ISO 8601
  bool strict = false;        // every warning fails the run, but those accepted by id
  std::vector<std::string> allowedWarnings;  // --allow-warning: the ids a strict run accepts
  unsigned codePage = 0;
  std::string windowsFolder, systemRoot, commonTemplates, workingDirectory;
  std::vector<std::string> users;
  std::vector<std::string> notes;  // how the image's files were read (a converted export)
  // What the capture the image came from could not take (its record in the archive).
  std::vector<std::string> captureMissing;
  // What the image's own registry records of the machine, to hold machine.ini against.
  bool registryAcpGiven = false;
  std::string registryAcp;  // ACP under HKLM\System\CurrentControlSet\control\Nls\Codepage
  bool registryWindowsGiven = false;
  std::string registryWindows;  // SystemRoot under HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion

  // The Windows 9x side.
  ModuleLoad load9x;
  bool queried = false;
  Identity identity;
  bool takesPart = false;
  std::vector<std::string> foundFiles;  // the paths listed in [Migration Paths]
  std::vector<HandledLine> handled;
  bool handledRead = false;  // migrate.inf was read back after the 9x side
  // When the module declined: the maker's files that Setup's search finds on the drives anyway.
  std::vector<std::string> makerFilesOfDeclined;

  // The NT side.
  std::vector<std::string> ntCreatedFolders;  // what NT Setup added to the drives
  bool ntSideRun = false;                     // Setup called the module on the NT side
  ModuleLoad loadNT;

  std::vector<EntryCall> calls;
  std::vector<FileMove> moves;
  bool folderKeyBefore = false, folderKeyAfter = false;
  std::vector<FolderValue> folderValues;

  // Filled by Judge.
  Verdict verdict = Verdict::Passed;
  std::vector<std::string> failures;
  std::vector<std::string> warnings;
  std::vector<std::string> warningIds;  // a stable identifier for each warning, in step
  // Whether a warning's id is one of allowedWarnings.
  bool Accepted(size_t warning) const;
};

// The Windows name of a status code (ERROR_SUCCESS, ERROR_NOT_INSTALLED, ...), or "" if unknown.
std::string ErrorName(uint32_t code);
// "0 ERROR_SUCCESS", "0xE0001000 ERROR_NOT_INSTALLED", "1804 ERROR_INVALID_DATATYPE".
std::string DescribeResult(uint32_t code);
// "REG_SZ", "REG_EXPAND_SZ", ...; "type N" for others.
std::string RegistryTypeName(uint32_t type);
const char* OutcomeName(MoveOutcome outcome);
const char* VerdictName(Verdict verdict);
const char* SideName(Side side);

}  // namespace migsim
