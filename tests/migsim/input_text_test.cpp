// Images as users have them: a registry exported on Windows 2000/XP (REGEDIT5, UTF-16), files
// saved as UTF-8 with or without a byte order mark, and a slip in a machine.ini key's name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "migsim/base/json.h"
#include "migsim_run.h"
#include "winhost/host.h"
#include "winhost/win32.h"

namespace fs = std::filesystem;

namespace {

// Returns the text as UTF-16 little-endian bytes without a mark or a terminator. The first call
// only counts the code units, the second fills the string. Empty text returns early because
// MultiByteToWideChar treats a length of 0 as an error; AsRegedit5 does pass empty pieces.
std::string Utf16(unsigned cp, const std::string& ansi) {
  if (ansi.empty()) return "";
  int n = MultiByteToWideChar(cp, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::basic_string<WCHAR> wide(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(cp, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
  std::string bytes;
  for (WCHAR c : wide) {
    // The low byte goes first whatever the byte order of the host: "A" (0x0041) becomes 41 00.
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// Writes two hex digits a byte, separated by commas, with a break after every 20 bytes: 46 bytes
// give lines of 20, 20 and 6. The break is a bare line feed, which callers turn into CR LF or take
// out again.
std::string HexBytes(const std::string& bytes) {
  std::string out;
  char hex[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // regedit wraps long data, ending the line in a backslash.
    if (i) out += i % 20 == 0 ? ",\\\n  " : ",";
    // Without the cast a byte such as 0x83 could be sign-extended and print as ffffff83, which the
    // 4-byte buffer would cut to "fff".
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
    out += hex;
  }
  return out;
}

// regedit's export of the same keys on Windows 2000/XP: UTF-16 little-endian with its byte
// order mark, the REGEDIT5 header, hex(2) and hex(7) data in UTF-16, long data wrapped.
std::string AsRegedit5(unsigned cp, const std::string& regedit4) {
  std::string text;
  std::vector<std::string> lines = Lines(regedit4);
  for (size_t i = 0; i < lines.size(); ++i) {
    // The header is replaced by position, so the input's first line must be its REGEDIT4 header.
    std::string line = i == 0 ? "Windows Registry Editor Version 5.00" : lines[i];
    size_t at = line.find("=hex(2):");
    if (at == std::string::npos) at = line.find("=hex(7):");
    if (at == std::string::npos) {
      // A line without such data is converted whole; only hex(2) and hex(7) carry text hidden in
      // digits, which has to be decoded first.
      text += Utf16(cp, line + "\r\n");
      continue;
    }
    std::string bytes;
    // Both markers are 8 characters long, hence at + 8. The value's data must stand on this one
    // line: a wrapped one would leave its remaining bytes to be copied as ordinary text.
    std::stringstream hex(line.substr(at + 8));
    for (std::string b; std::getline(hex, b, ',');)
      bytes += static_cast<char>(std::stoul(b, nullptr, 16));
    // Each string between zero bytes is converted by itself and its one-byte terminator becomes a
    // two-byte one. The ANSI bytes 41 00 00 become 41 00 00 00 00 00: "A", its terminator, then an
    // empty piece with the one that closes the list. Data without a last zero byte gets none
    // added.
    std::string wide;
    size_t start = 0;
    while (start < bytes.size()) {
      size_t end = bytes.find('\0', start);
      if (end == std::string::npos) end = bytes.size();
      wide += Utf16(cp, bytes.substr(start, end - start));
      if (end < bytes.size()) wide += std::string(2, '\0');
      start = end + 1;
    }
    std::string data = HexBytes(wide);
    std::string out;
    for (char c : data) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    text += Utf16(cp, line.substr(0, at + 8)) + Utf16(cp, out + "\r\n");
  }
  // The mark is put in front as raw bytes, since passing FF FE through the code page would turn it
  // into other characters.
  return "\xFF\xFE" + text;
}

class InputText : public ::testing::Test {
 protected:
  ScratchFolder scratch;
};

// The report without what names the image folder and how its files were read.
std::string Comparable(std::string json, const std::string& image) {
  // Each run has its own image folder, so its path would make equal reports differ. The notes go
  // too, as only the converted image has one. The report must hold a "notes" array with another
  // member after it, and no note may contain "],", where the cut ends.
  for (size_t at = json.find(image); at != std::string::npos; at = json.find(image))
    json.replace(at, image.size(), "IMAGE");
  size_t notes = json.find("\"notes\": [");
  size_t end = json.find("],", notes);
  json.erase(notes, end + 2 - notes);
  return json;
}

// Runs the same upgrade on two copies of one image that differ only in the form of registry.reg,
// then compares the reports and the resulting registries.
TEST_F(InputText, ARegedit5ExportInUtf16RehearsesAsItsRegedit4Form) {
  // A Japanese machine with text values beyond REG_SZ: an expandable string and a multi-string
  // holding two-byte names, one of them long enough for regedit to wrap.
  fs::create_directories(scratch.path() / "a");
  fs::create_directories(scratch.path() / "b");
  fs::path a = CopyImage("default-932", scratch.path() / "a");
  std::string reg = ReadBytes(a / "registry.reg");
  ASSERT_TRUE(HostSetAnsiCodePage(932));
  std::string jp;
  // In code page 932 the second byte of both 表 (95 5C) and ソ (83 5C) is the code of a backslash,
  // so reading the paths byte by byte instead of character by character would split these names.
  ASSERT_TRUE(HostEncodeFromUtf8(932, "表計算ソフト", &jp));
  std::string expand = "C:\\" + jp + "\\%SystemRoot%";
  std::string multi =
      "C:\\" + jp + std::string(1, '\0') + "D:\\" + jp + "\\" + jp + std::string(2, '\0');
  std::string added = "\"InstallPathX\"=hex(2):" + HexBytes(expand + std::string(1, '\0')) +
                      "\r\n" + "\"Components\"=hex(7):" + HexBytes(multi) + "\r\n";
  // Each match is a backslash, a line feed and two spaces, 4 characters; the comma before them
  // stays as the separator. AsRegedit5 needs the data unwrapped and wraps it anew.
  for (size_t at = added.find("\\\n"); at != std::string::npos; at = added.find("\\\n", at))
    added.erase(at, 4);  // REGEDIT4's own lines on one line each
  // Inserting in front of an existing value puts the new ones under that value's key.
  size_t key = reg.find("\"Version\"=\"3.1\"\r\n");
  ASSERT_NE(key, std::string::npos);
  reg.insert(key, added);
  WriteBytes(a / "registry.reg", reg);
  fs::path b = CopyImage("default-932", scratch.path() / "b");
  WriteBytes(b / "registry.reg", AsRegedit5(932, reg));
  HostResetMachine();

  // Both runs get the same fixed time, so the clock cannot make their output differ. It is unset
  // before the assertions, because a failing ASSERT leaves the test at once.
  setenv("SOURCE_DATE_EPOCH", "1798160400", 1);
  MigsimRun one =
      RunMigsim({"upgrade", a.string(), "--json", "--out", (scratch.path() / "outA").string()},
                scratch.path());
  MigsimRun two =
      RunMigsim({"upgrade", b.string(), "--json", "--out", (scratch.path() / "outB").string()},
                scratch.path());
  unsetenv("SOURCE_DATE_EPOCH");
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(two.status, 0) << two.err;
  migsim::Json notes = migsim::ParseJson(two.out).at("notes");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(Contains(notes.at(0).get<std::string>(), "a REGEDIT5 export in UTF-16"))
      << notes.at(0).get<std::string>();
  EXPECT_TRUE(Contains(notes.at(0).get<std::string>(), "converted to REGEDIT4 in code page 932"))
      << notes.at(0).get<std::string>();
  EXPECT_EQ(migsim::ParseJson(one.out).at("notes").size(), 0u);
  EXPECT_EQ(Comparable(two.out, b.string()), Comparable(one.out, a.string()));
  // The machine after the upgrade holds the very bytes of the ANSI export.
  std::string after = ReadBytes(scratch.path() / "outB" / "registry.reg");
  EXPECT_EQ(after, ReadBytes(scratch.path() / "outA" / "registry.reg"));
  // Equal files alone would also result if both runs had dropped the multi-string values.
  EXPECT_TRUE(Contains(after, "hex(7):")) << after;
}

struct TextCase {
  std::string name;
  std::string image;
  std::string file;
  std::string utf8;  // the file's text as UTF-8 (written so, or converted)
  std::string as;    // "utf8": UTF-8 as it is; "bom": with a byte order mark; "utf16be"
  int status;
  std::string message;  // in the report's notes (status 0) or the error (status 2)
};

// GoogleTest prints a parameter with this operator when a test fails; without it the struct would
// appear as a dump of bytes.
std::ostream& operator<<(std::ostream& os, const TextCase& c) { return os << c.name; }

class Utf8Input : public ::testing::TestWithParam<TextCase> {
 protected:
  ScratchFolder scratch;
};

const std::string Registry1252 =
    "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\r\n"
    "\"SystemRoot\"=\"C:\\\\WINDOWS\"\r\n\"RegisteredOwner\"=\"José Müller\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Meridovant\\COMMON\\SETUP]\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Meridovant\\COMMON\\SETUP\\FOLDER]\r\n"
    "\"WindowsSystem\"=\"C:\\\\WINDOWS\\\\SYSTEM\"\r\n";

const std::string Ini1252 =
    "[Machine]\r\nCodePage=1252\r\nWindows=C:\\WINDOWS\r\n[Users]\r\nJosé\r\n[Drives]\r\nC=drives/"
    "C\r\n";

TEST_P(Utf8Input, IsConvertedOrRefusedSayingWhich) {
  const TextCase& c = GetParam();
  fs::path image = CopyImage(c.image, scratch.path());
  std::string bytes = c.utf8;
  if (c.as == "bom") bytes = "\xEF\xBB\xBF" + bytes;
  if (c.as == "utf16be") {
    bytes = "\xFE\xFF";
    // The high byte comes first, so "R" becomes 00 52. The braces matter: with parentheses this
    // would be the constructor taking a count and a character, giving an empty string.
    for (char ch : c.utf8) bytes += std::string{'\0', ch};  // ASCII only
  }
  WriteBytes(image / c.file, bytes);
  MigsimRun run = RunMigsim({"upgrade", image.string(), "--json"}, scratch.path());
  ASSERT_EQ(run.status, c.status) << run.err << run.out;
  if (c.status == 0) {
    migsim::Json r = migsim::ParseJson(run.out);
    // An ASSERT, since the next line reads the first note.
    ASSERT_EQ(r.at("notes").size(), 1u) << run.out;
    EXPECT_TRUE(Contains(r.at("notes").at(0).get<std::string>(), c.message))
        << r.at("notes").at(0).get<std::string>();
  } else {
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
  }
}

// The same registry text is converted with a mark and refused without one, so the mark alone
// decides. The names at the end become part of the test names and must be unique, with letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Files, Utf8Input,
    ::testing::Values(
        TextCase{
            "RegistryWithAByteOrderMarkIsConverted", "us-1252", "registry.reg", Registry1252, "bom",
            0, "UTF-8 (it begins with a byte order mark): converted to REGEDIT4 in code page 1252"},
        TextCase{"RegistryInUtf8WithoutAMarkIsRefused", "us-1252", "registry.reg", Registry1252,
                 "utf8", 2,
                 "registry.reg: line 5: UTF-8 text without a byte order mark, not code page 1252"},
        TextCase{"RegistryInUtf16BigEndianIsRefused", "us-1252", "registry.reg", "REGEDIT4\r\n",
                 "utf16be", 2, "UTF-16 big-endian"},
        TextCase{"MachineIniInUtf8WithoutAMarkIsRefused", "us-1252", "machine.ini", Ini1252, "utf8",
                 2,
                 "machine.ini: line 5: UTF-8 text, but without a byte order mark machine.ini is "
                 "read as code page 1252"},
        TextCase{"MachineIniInUtf8InADoubleBytePageIsRefused", "default-932", "machine.ini",
                 "[Machine]\r\nCodePage=932\r\nWindows=C:\\WINDOWS\r\n[Users]\r\n花子\r\n[Drives]"
                 "\r\nC=drives/C\r\n",
                 "utf8", 2, "machine.ini: line 5: UTF-8 text"}),
    [](const auto& info) { return info.param.name; });

// The same text without the mark is refused with status 2 above. Here the name must arrive intact
// although the file itself says CodePage=1252.
TEST_F(InputText, Utf8MachineIniWithAMarkIsReadAsUtf8) {
  fs::path image = CopyImage("us-1252", scratch.path());
  WriteBytes(image / "machine.ini", "\xEF\xBB\xBF" + Ini1252);
  MigsimRun run = RunMigsim({"upgrade", image.string(), "--json"}, scratch.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(migsim::ParseJson(run.out).at("machine").at("users").at(0).get<std::string>(), "José");
}

struct SlipCase {
  std::string name;
  std::string ini;
  std::string message;
};

std::ostream& operator<<(std::ostream& os, const SlipCase& c) { return os << c.name; }

class KeySlip : public ::testing::TestWithParam<SlipCase> {
 protected:
  ScratchFolder scratch;
};

// Every slip must stop the run with status 2; none is merely reported in a note.
TEST_P(KeySlip, NamesTheLineAndTheNearestKnownName) {
  fs::path image = CopyImage("us-1252", scratch.path());
  WriteBytes(image / "machine.ini", GetParam().ini);
  MigsimRun run = RunMigsim({"upgrade", image.string()}, scratch.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Contains(run.err, GetParam().message)) << run.err;
}

// These files end their lines in a bare line feed, the ones above in CR LF. SystemRoot is accepted
// in [Upgrade] but not in [Machine], so the name offered for it equals the one written: the
// section is what is wrong. Colour resembles no known key, so the message lists those of its
// section instead.
INSTANTIATE_TEST_SUITE_P(
    MachineIni, KeySlip,
    ::testing::Values(
        SlipCase{"CodePageLettersSwapped",
                 "[Machine]\nCodePgae=1252\nWindows=C:\\WINDOWS\n[Drives]\nC=drives/C\n",
                 "machine.ini: line 2: unknown key 'CodePgae'; did you mean CodePage?"},
        SlipCase{
            "SystemRootLetterLeftOut",
            "[Machine]\nCodePage=1252\nWindows=C:\\WINDOWS\n[Upgrade]\nSystemRot=C:\\WINNT\n["
            "Drives]\nC=drives/C\n",
            "machine.ini: line 5: unknown key 'SystemRot' in [Upgrade]; did you mean SystemRoot?"},
        SlipCase{"KeyInTheWrongSection",
                 "[Machine]\nCodePage=1252\nWindows=C:\\WINDOWS\nSystemRoot=C:\\WINNT\n[Drives]\nC="
                 "drives/C\n",
                 "line 4: unknown key 'SystemRoot' in [Machine]; did you mean SystemRoot?"},
        SlipCase{"SectionMisspelt",
                 "[Machine]\nCodePage=1252\nWindows=C:\\WINDOWS\n[Drvies]\nC=drives/C\n",
                 "line 4: unknown section [Drvies]; did you mean [Drives]?"},
        SlipCase{
            "NothingNearIsOfferedNothing",
            "[Machine]\nCodePage=1252\nWindows=C:\\WINDOWS\nColour=blue\n[Drives]\nC=drives/C\n",
            "line 4: unknown key 'Colour' in [Machine] (known: CodePage, Windows)"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
