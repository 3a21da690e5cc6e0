// REGEDIT4 import and export of the stand-in's registry.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>

#include "registry_test_support.h"
#include "support/test_platform.h"
#include "winhost/host.h"

namespace {

using namespace std::string_literals;

// The same key that kEveryForm and kGood name in full; the root is left off because Query and
// RegOpenKeyExA take it as a separate argument. A change of path has to be made in all three.
constexpr const char* kForms = "SOFTWARE\\MigrateTests\\Registry\\Forms";

// Every value form of the format, with comments, blank lines, a continued hex list and an
// empty key.
const char* const kEveryForm =
    "REGEDIT4\r\n"
    "\r\n"
    "; every form\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\MigrateTests\\Registry\\Forms]\r\n"
    "@=\"default\"\r\n"
    "\"Text\"=\"C:\\\\WINDOWS\\\\SYSTEM\"\r\n"
    "\"Quote\"=\"say \\\"hi\\\"\"\r\n"
    "\"Empty\"=\"\"\r\n"
    "\"Number\"=dword:0000002a\r\n"
    "\"Short\"=dword:7\r\n"
    "\"Binary\"=hex:01,02,ff\r\n"
    "\"NoBytes\"=hex:\r\n"
    "\"Expand\"=hex(2):25,53,25,00\r\n"
    "\"Multi\"=hex(7):61,00,62,00,00\r\n"
    "\"Odd\"=hex(77):5c\r\n"
    "\"RawText\"=hex(1):61,62\r\n"
    "\"Long\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\r\n"
    "  16,17,18,19\r\n"
    "  \"MixedCase\"=dword:00000001\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\MigrateTests\\Registry\\Forms\\Empty Key]\r\n";

// The registry under test is one shared state of the process, which is why the helpers are static
// and hold nothing themselves. The derived fixtures add a code page or a parameter and reuse these
// helpers.
class Regedit4 : public ::testing::Test {
 protected:
  // A REGEDIT4 file is a Windows 95/98/Me machine's registry, imported into that machine:
  // every value's bytes as the file gives them.
  void SetUp() override {
    // Several tests compare the complete export, down to a bare "REGEDIT4" line, so a key left by
    // an earlier test would make them fail.
    HostResetMachine();
    HostSetPersonality(HostPersonality::Windows9x);
  }
  void TearDown() override { HostResetMachine(); }

  // Returns the raw data of a value below HKEY_LOCAL_MACHINE, with its type if the caller passes a
  // place for it. The first query has no buffer and only learns the size; the second fills a
  // string of that size. A null or empty name asks for the default value.
  static std::string Query(const char* subKey, const char* name, DWORD* type = nullptr) {
    HKEY key;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key), ERROR_SUCCESS)
        << subKey;
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, type, nullptr, &size), ERROR_SUCCESS) << name;
    // Sized by count and not by a terminator, so zero bytes inside the data and at its end
    // survive. Text therefore comes back with its final zero, and expected values are written as
    // "..."s literals that include it.
    std::string data(size, '\0');
    RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(data.data()), &size);
    RegCloseKey(key);
    return data;
  }

  // For text that must be accepted; a refusal fails the test with the importer's own message. It
  // returns void because gtest's ASSERT macros need that. Tests that expect a refusal call
  // HostRegistryImport themselves.
  static void Import(const std::string& text) {
    std::string error;
    ASSERT_TRUE(HostRegistryImport(text, &error)) << error;
  }

  // Export, clear, import the export: the registry and the export come out the same.
  static void ExpectRoundTrip() {
    // Both records, the snapshot and the text, have to be taken before the clear empties the
    // registry they are read from.
    std::vector<ValueRecord> before = Snapshot(HKEY_LOCAL_MACHINE, "");
    std::string exported = HostRegistryExport();
    // Without the clear, the import would land on the old contents, and anything the export had
    // dropped would still be there and pass the comparison.
    HostRegistryClear();
    Import(exported);
    EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, ""), before);
    EXPECT_EQ(HostRegistryExport(), exported);
  }
};

TEST_F(Regedit4, EveryValueFormImportsWithItsTypeAndBytes) {
  Import(kEveryForm);
  DWORD type = 0;
  // Quoted text gains a terminator on import: "default" is 7 characters but 8 bytes of data. By
  // the same rule "Empty" below is a single zero byte.
  EXPECT_EQ(Query(kForms, nullptr, &type), "default\0"s);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(Query(kForms, "Text"), "C:\\WINDOWS\\SYSTEM\0"s);
  EXPECT_EQ(Query(kForms, "Quote"), "say \"hi\"\0"s);
  EXPECT_EQ(Query(kForms, "Empty"), "\0"s);
  // A dword is written as a number but stored with its low byte first: 0000002a becomes 2a 00 00
  // 00.
  EXPECT_EQ(Query(kForms, "Number", &type), "\x2a\0\0\0"s);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  // Fewer than eight digits are accepted and still give four bytes.
  EXPECT_EQ(Query(kForms, "Short"), "\x07\0\0\0"s);
  EXPECT_EQ(Query(kForms, "Binary", &type), "\x01\x02\xff"s);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  // A hex form with nothing after the colon is a value with no data at all, unlike the quoted
  // empty text, which has its terminator.
  EXPECT_EQ(Query(kForms, "NoBytes"), "");
  EXPECT_EQ(Query(kForms, "Expand", &type), "%S%\0"s);
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(Query(kForms, "Multi", &type), "a\0b\0\0"s);
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  // The number in hex(...) is itself hexadecimal, so hex(77) is type 0x77, which is 119 in
  // decimal. The one data byte 5c is a backslash.
  EXPECT_EQ(Query(kForms, "Odd", &type), "\\");
  EXPECT_EQ(type, 0x77u);
  // Data given as hex is taken as it stands even for REG_SZ: two bytes, with no terminator added.
  EXPECT_EQ(Query(kForms, "RawText", &type), "ab");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  std::string counted;
  // The first line of "Long" holds 00 to 15, which is 22 bytes, and the continued line adds 16 to
  // 19: 26 in all, each byte equal to its index.
  for (int i = 0; i < 26; ++i) counted.push_back(static_cast<char>(i));
  EXPECT_EQ(Query(kForms, "Long"), counted);
  // Looked up in another case than the file's. Its line also starts with two blanks, as a
  // continuation does, yet must be read as a new value because the hex list before it ended
  // without a backslash.
  EXPECT_EQ(Query(kForms, "mixedcase"), "\x01\0\0\0"s);
  HKEY key;
  // A header with no values under it still makes its key.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kForms) + "\\empty key").c_str(), 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(Regedit4, AnExportImportsBackToTheSameRegistry) {
  Import(kEveryForm);
  ExpectRoundTrip();
}

// Quotes can stand only for text that ends in exactly one zero and has no zero or line break
// before it. The other values here must come out as hex, or reading the export back would change
// their bytes.
TEST_F(Regedit4, TextThatQuotesCannotReproduceIsExportedAsHex) {
  Import("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n");
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  // Three bytes without a terminator; in quotes they would come back as four.
  SetValue(key, "Unterminated", REG_SZ, "abc");
  SetValue(key, "ZeroInside", REG_SZ, "ab\0cd\0"s);
  SetValue(key, "NoBytes", REG_SZ, "");
  SetValue(key, "LineBreak", REG_SZ, "a\r\nb\0"s);
  SetValue(key, "Plain", REG_SZ, "C:\\X\0"s);
  // The dword form always stands for four bytes, so a REG_DWORD value of two is written as hex(4),
  // 4 being the number of that type.
  SetValue(key, "ShortDword", REG_DWORD, "\x01\x02"s);
  RegCloseKey(key);
  std::string exported = HostRegistryExport();
  EXPECT_NE(exported.find("\"Unterminated\"=hex(1):61,62,63\r\n"), std::string::npos) << exported;
  EXPECT_NE(exported.find("\"ZeroInside\"=hex(1):61,62,00,63,64,00\r\n"), std::string::npos);
  EXPECT_NE(exported.find("\"NoBytes\"=hex(1):\r\n"), std::string::npos);
  EXPECT_NE(exported.find("\"LineBreak\"=hex(1):61,0d,0a,62,00\r\n"), std::string::npos);
  EXPECT_NE(exported.find("\"Plain\"=\"C:\\\\X\"\r\n"), std::string::npos);
  EXPECT_NE(exported.find("\"ShortDword\"=hex(4):01,02\r\n"), std::string::npos);
  ExpectRoundTrip();
}

TEST_F(Regedit4, ExportIsRegeditsLayout) {
  Import(
      "REGEDIT4\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\M]\n"
      "@=\"d\"\n"
      "\"N\"=dword:0000002A\n"
      "\"E\"=hex(2):41,00\n");
  // The text differs from the imported one on purpose: SOFTWARE gets a header of its own though
  // the file only named it as a parent, 2A turns into lower case, and line feeds become CR LF. "N"
  // stays ahead of "E", so the values are not sorted by name.
  EXPECT_EQ(HostRegistryExport(),
            "REGEDIT4\r\n"
            "\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n"
            "\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\M]\r\n"
            "@=\"d\"\r\n"
            "\"N\"=dword:0000002a\r\n"
            "\"E\"=hex(2):41,00\r\n"
            "\r\n");
}

TEST_F(Regedit4, LongHexDataIsWrappedWithinEightyColumns) {
  std::string text = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"Blob\"=hex:";
  // A comma goes before each byte but the first, since a trailing comma is refused on import.
  for (int i = 0; i < 300; ++i) text += (i ? "," : "") + std::string("ab");
  Import(text + "\n");
  std::istringstream lines(HostRegistryExport());
  std::string line;
  int continued = 0;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), 81u) << line;  // 80 columns and the CR
    // Finding the text at position 0 makes this a prefix test: only continuation lines begin with
    // two blanks.
    if (line.rfind("  ab", 0) == 0) ++continued;
  }
  // At three characters a byte, 300 bytes take about 900 columns, so lines of 80 need more than
  // ten continuations. The low bound proves the wrapping without fixing the exact width.
  EXPECT_GT(continued, 5);
  ExpectRoundTrip();
}

TEST_F(Regedit4, DeletionsRemoveKeysWithTheirSubkeysAndValues) {
  Import(kEveryForm);
  // A minus before the root deletes a key, and a minus as the data deletes a value. Deleting a key
  // or value that does not exist is no error; otherwise the two NeverThere lines would make the
  // import refuse the file.
  Import(
      "REGEDIT4\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\MigrateTests\\Registry\\Forms\\Empty Key]\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\MigrateTests\\Registry\\Forms]\n"
      "\"Text\"=-\n"
      "\"NeverThere\"=-\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\NeverThere]\n");
  HKEY key;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kForms) + "\\Empty Key").c_str(), 0,
                          KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kForms, 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // Only the named value goes; its neighbours stay.
  EXPECT_EQ(RegQueryValueExA(key, "Quote", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  RegCloseKey(key);

  // One header removes the whole tree, though MigrateTests still holds Registry and Forms.
  // RegDeleteKeyA, by contrast, refuses a key that has subkeys.
  Import("REGEDIT4\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\MigrateTests]\n");
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\MigrateTests", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  // SOFTWARE was made only as a parent of the deleted key, but it stays: deletion does not remove
  // parents left empty.
  EXPECT_EQ(HostRegistryExport(), "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n\r\n");
}

TEST_F(Regedit4, ImportKeepsTheCaseOfKeysAndNamesThatExist) {
  Import("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Maker]\n\"Folder\"=\"a\"\n");
  // The second file finds the key and value made by the first in spite of the different case. Only
  // the data changes, from "a" to "b".
  Import("REGEDIT4\n[hkey_local_machine\\SOFTWARE\\MAKER]\n\"FOLDER\"=\"b\"\n");
  EXPECT_EQ(HostRegistryExport(),
            "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software]\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Maker]\r\n\"Folder\"=\"b\"\r\n\r\n");
}

// As CLSID has on any Windows 98 machine: 20,000 sibling keys, listed in the file in the
// opposite of their order, each with a value. Making and finding each by name costs a few
// dozen name comparisons (the registry counts them), not a walk over the siblings, which
// took 200 million.
TEST_F(Regedit4, TwentyThousandSiblingKeysImportWithoutAWalkOverTheirSiblings) {
  constexpr int kSiblings = 20000;
  // Odd numbers get upper-case hex digits and even ones lower-case, so a plain byte order would
  // mix the names up. The number is padded to eight digits, so the case-folded order is the
  // numeric order.
  auto name = [](int i) {
    char text[48];
    std::snprintf(
        text, sizeof text,
        i % 2 ? "{%08X-0000-0000-C000-000000000046}" : "{%08x-0000-0000-c000-000000000046}", i);
    return std::string(text);
  };
  std::string file = "REGEDIT4\r\n\r\n";
  for (int i = kSiblings - 1; i >= 0; --i)
    file += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\" + name(i) + "]\r\n@=\"Object " +
            std::to_string(i) + "\"\r\n\r\n";
  // The counter runs on through the test, so each check takes the difference from a reading made
  // just before.
  const uint64_t before = HostRegistryNameComparisons();
  Import(file);
  // The bound is 1,280,000 for 20,000 keys. Halving a list of 20,000 takes about 15 steps, which
  // leaves room for the path above each key and for its value.
  EXPECT_LT(HostRegistryNameComparisons() - before, 64u * kSiblings);

  HKEY clsid;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID", 0, KEY_READ, &clsid),
            ERROR_SUCCESS);
  const uint64_t lookups = HostRegistryNameComparisons();
  for (int i = 0; i < kSiblings; i += 7) {
    std::string other = name(i);
    // Turns the case round: names made in upper case are asked for in lower case and the other way
    // about. The step of 7 is odd, so both kinds are visited.
    for (char& c : other) c = static_cast<char>(i % 2 ? std::tolower(c) : std::toupper(c));
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(clsid, other.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS) << other;
    RegCloseKey(key);
  }
  // Starting at 0 with a step of 7, the loop makes 2857 + 1 = 2858 lookups.
  EXPECT_LT(HostRegistryNameComparisons() - lookups, 64u * (kSiblings / 7 + 1));

  // In the order RegEnumKeyExA gives (case folded), each name in the case it was made with.
  int count = 0;
  for (DWORD i = 0;; ++i) {
    char text[64];
    // Set again on each pass, because RegEnumKeyExA overwrites it with the length of the name it
    // returned.
    DWORD size = sizeof text;
    LONG status = RegEnumKeyExA(clsid, i, text, &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(status, ERROR_SUCCESS);
    ASSERT_EQ(text, name(count)) << "at index " << i;
    ++count;
  }
  EXPECT_EQ(count, kSiblings);
  RegCloseKey(clsid);
  // 19999 is 0x4e1f. Being odd, that key was made with upper-case digits, so this is one more
  // lookup in the other case; the empty name asks for the default value.
  EXPECT_EQ(Query("SOFTWARE\\Classes\\CLSID\\{00004e1f-0000-0000-c000-000000000046}", ""),
            "Object 19999\0"s);
  ExpectRoundTrip();
}

// A key path of the given depth below HKEY_LOCAL_MACHINE, every key named K.
std::string DeepPath(size_t levels) {
  // The root does not count as a level: DeepPath(2) is HKEY_LOCAL_MACHINE\K\K.
  std::string path = "HKEY_LOCAL_MACHINE";
  for (size_t i = 0; i < levels; ++i) path += "\\K";
  return path;
}

// Windows holds keys 512 levels deep, and so does the file; one level more is refused (the
// case in the table below). The deepest key exports and imports back.
TEST_F(Regedit4, AKeyFiveHundredTwelveLevelsDeepImports) {
  Import("REGEDIT4\r\n\r\n[" + DeepPath(512) + "]\r\n\"Deepest\"=dword:00000001\r\n");
  // sizeof counts the literal's terminator, 18 + 1 = 19, and that extra one skips the backslash
  // after the root. The rest starts with the first K, as RegOpenKeyExA needs: a leading backslash
  // is a bad path.
  std::string below = DeepPath(512).substr(sizeof "HKEY_LOCAL_MACHINE");
  EXPECT_EQ(Query(below.c_str(), "Deepest"), "\x01\0\0\0"s);
  ExpectRoundTrip();
}

// Names are measured in characters of the file's code page against the longest that Windows
// holds: a key name of 256, a value name of 16,383. A name of that many two-byte characters
// (twice the bytes) imports and exports back; one character more is refused.
struct NameAtTheLimit {
  const char* label;
  UINT codePage;
  // One whole character of codePage, in one or two bytes; the test repeats it to build the name.
  const char* character;
  bool keyName;  // or a value name
  size_t characters;
  bool imports;
};

class Regedit4NameLimits : public Regedit4, public ::testing::WithParamInterface<NameAtTheLimit> {};

TEST_P(Regedit4NameLimits, NamesAreMeasuredInCharactersAgainstWhatWindowsHolds) {
  const NameAtTheLimit& p = GetParam();
  // Has to come before the import, because the length of a name is counted in characters of the
  // code page then in force.
  if (!HostSetAnsiCodePage(p.codePage)) GTEST_SKIP() << "code page " << p.codePage;
  std::string name;
  for (size_t i = 0; i < p.characters; ++i) name += p.character;
  // Only one of the two names is at its limit; the other is short, so a refusal can have just one
  // cause.
  std::string key = p.keyName ? "SOFTWARE\\" + name : "SOFTWARE\\Limits";
  std::string value = p.keyName ? "Name" : name;
  std::string text =
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\" + key + "]\r\n\"" + value + "\"=dword:00000001\r\n";
  std::string error;
  ASSERT_EQ(HostRegistryImport(text, &error), p.imports) << error.substr(0, 200);
  if (!p.imports) {
    std::string expected = std::string(p.keyName ? "line 3: the key name at level 2 has "
                                                 : "line 4: a value name of ") +
                           std::to_string(p.characters) + " characters; Windows holds ";
    EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
    // Not even SOFTWARE may exist here, though that part of the path was acceptable.
    EXPECT_EQ(HostRegistryExport(), "REGEDIT4\r\n\r\n") << "nothing applied";
    return;
  }
  std::string subKey = p.keyName ? "SOFTWARE\\" + name : "SOFTWARE\\Limits";
  EXPECT_EQ(Query(subKey.c_str(), value.c_str()), "\x01\0\0\0"s);
  ExpectRoundTrip();
}

// Each limit is tried at its last accepted length and one beyond, in one-byte and two-byte
// characters. The 256 two-byte characters are 512 bytes, so a check that counted bytes would
// wrongly refuse them.
INSTANTIATE_TEST_SUITE_P(
    Names, Regedit4NameLimits,
    ::testing::Values(NameAtTheLimit{"KeyOf256", 1252, "k", true, 256, true},
                      NameAtTheLimit{"KeyOf257", 1252, "k", true, 257, false},
                      NameAtTheLimit{"KeyOf256TwoByte", 932, "\x82\xa0", true, 256, true},
                      NameAtTheLimit{"KeyOf257TwoByte", 932, "\x82\xa0", true, 257, false},
                      NameAtTheLimit{"ValueOf16383", 1252, "v", false, 16383, true},
                      NameAtTheLimit{"ValueOf16384", 1252, "v", false, 16384, false},
                      NameAtTheLimit{"ValueOf16383TwoByte", 932, "\x82\xa0", false, 16383, true},
                      NameAtTheLimit{"ValueOf16384TwoByte", 932, "\x82\xa0", false, 16384, false}),
    [](const auto& info) { return std::string(info.param.label); });

struct Malformed {
  const char* label;
  // A std::string and not a char pointer, because the NulByte case has a zero in the middle of its
  // text.
  std::string text;
  const char* expected;  // the start of the message, "line N: ..."
};

class Regedit4Malformed : public Regedit4, public ::testing::WithParamInterface<Malformed> {};

TEST_P(Regedit4Malformed, IsRefusedWithItsLineAndChangesNothing) {
  // Fills the registry with what kGood would alter, the value "Text" and the key "Empty Key"; a
  // partly applied file then shows as a changed export.
  Import(kEveryForm);
  std::string before = HostRegistryExport();
  std::string error;
  EXPECT_FALSE(HostRegistryImport(GetParam().text, &error));
  EXPECT_EQ(error.rfind(GetParam().expected, 0), 0u) << error;
  EXPECT_EQ(HostRegistryExport(), before);
}

// Each file first makes a key and a value, so that applying before reading to the end shows.
const std::string kGood =
    "REGEDIT4\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\MigrateTests\\Registry\\Forms]\n"
    "\"Text\"=\"changed\"\n"
    "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\MigrateTests\\Registry\\Forms\\Empty Key]\n";

INSTANTIATE_TEST_SUITE_P(
    Files, Regedit4Malformed,
    ::testing::Values(
        Malformed{"Empty", "", "line 1: "},
        Malformed{"OtherSignature", "REGEDIT5\n[HKEY_LOCAL_MACHINE\\A]\n", "line 1: "},
        Malformed{"ValueBeforeAnyKey", "REGEDIT4\n\n\"a\"=\"b\"\n", "line 3: "},
        Malformed{"ValueAfterAKeyDeletion", kGood + "\"a\"=\"b\"\n", "line 5: "},
        Malformed{"UnclosedQuote", kGood + "[HKEY_LOCAL_MACHINE\\X]\n\"a\"=\"b\n", "line 6: "},
        Malformed{"SingleBackslash", kGood + "[HKEY_LOCAL_MACHINE\\X]\n\"a\"=\"C:\\WINDOWS\"\n",
                  "line 6: unknown escape"},
        Malformed{"TextAfterTheValue", kGood + "[HKEY_LOCAL_MACHINE\\X]\n\"a\"=\"b\" c\n",
                  "line 6: "},
        Malformed{"NoEquals", kGood + "[HKEY_LOCAL_MACHINE\\X]\n\"a\" \"b\"\n", "line 6: "},
        Malformed{"BadDword", kGood + "[HKEY_LOCAL_MACHINE\\X]\n\"a\"=dword:xyz\n", "line 6: "},
        Malformed{"LongDword", kGood + "[HKEY_LOCAL_MACHINE\\X]\n\"a\"=dword:123456789\n",
                  "line 6: "},
        Malformed{"BadHexByte", kGood + "[HKEY_LOCAL_MACHINE\\X]\n\"a\"=hex:01,zz\n", "line 6: "},
        Malformed{"ThreeDigitHexByte", kGood + "[HKEY_LOCAL_MACHINE\\X]\n\"a\"=hex:123\n",
                  "line 6: "},
        Malformed{"TrailingComma", kGood + "[HKEY_LOCAL_MACHINE\\X]\n\"a\"=hex:01,\n", "line 6: "},
        Malformed{"BadHexType", kGood + "[HKEY_LOCAL_MACHINE\\X]\n\"a\"=hex(z):01\n", "line 6: "},
        Malformed{"BadContinuedLine", kGood + "[HKEY_LOCAL_MACHINE\\X]\n\"a\"=hex:01,\\\n  0g\n",
                  "line 7: "},
        Malformed{"ContinuationAtTheEnd", kGood + "[HKEY_LOCAL_MACHINE\\X]\n\"a\"=hex:01,\\",
                  "line 6: "},
        Malformed{"UnknownData", kGood + "[HKEY_LOCAL_MACHINE\\X]\n\"a\"=str:x\n", "line 6: "},
        Malformed{"HeaderWithoutBracket", kGood + "[HKEY_LOCAL_MACHINE\\X\n", "line 5: "},
        Malformed{"TextAfterTheHeader", kGood + "[HKEY_LOCAL_MACHINE\\X] x\n", "line 5: "},
        Malformed{"EmptyKeyName", kGood + "[HKEY_LOCAL_MACHINE\\A\\\\B]\n",
                  "line 5: empty key name"},
        Malformed{"KeyDeeperThanWindowsHolds", kGood + "[" + DeepPath(513) + "]\n",
                  "line 5: key header 513 levels deep; Windows holds keys at most 512 levels deep"},
        Malformed{"DeletionDeeperThanWindowsHolds", kGood + "[-" + DeepPath(513) + "]\n",
                  "line 5: key header 513 levels deep"},
        Malformed{"KeyNameLongerThanWindowsHolds",
                  kGood + "[HKEY_LOCAL_MACHINE\\A\\" + std::string(1 << 20, 'k') + "\\B]\n",
                  "line 5: the key name at level 2 has 1048576 characters; Windows holds key "
                  "names of at most 256"},
        Malformed{"DeletedKeyNameLongerThanWindowsHolds",
                  kGood + "[-HKEY_LOCAL_MACHINE\\" + std::string(257, 'k') + "]\n",
                  "line 5: the key name at level 1 has 257 characters"},
        Malformed{"ValueNameLongerThanWindowsHolds",
                  kGood + "[HKEY_LOCAL_MACHINE\\X]\n\"" + std::string(1 << 20, 'v') + "\"=-\n",
                  "line 6: a value name of 1048576 characters; Windows holds value names of at "
                  "most 16383"},
        Malformed{"OtherRoot", kGood + "[HKEY_CURRENT_USER\\Software]\n",
                  "line 5: root key HKEY_CURRENT_USER is not supported"},
        Malformed{"UnknownRoot", kGood + "[HKEY_NOWHERE\\A]\n", "line 5: unknown root key"},
        Malformed{"DeletingTheRoot", kGood + "[-HKEY_LOCAL_MACHINE]\n", "line 5: "},
        Malformed{"StrayText", kGood + "hello\n", "line 5: "},
        Malformed{"NulByte", kGood + "[HKEY_LOCAL_MACHINE\\X]\n\"a\"=\"b\0c\"\n"s, "line 6: NUL"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Regedit4, ErrorsGoNowhereWithoutAnErrorText) {
  // The caller may pass null for the message; the refusal is then told by the result alone.
  EXPECT_FALSE(HostRegistryImport("REGEDIT", nullptr));
}

// ---- Two-byte characters (code page 932) ---------------------------------------------------

class Regedit4TwoByte : public Regedit4 {
 protected:
  void SetUp() override {
    Regedit4::SetUp();
    // A skip in SetUp keeps the test body from running, so these tests need no check of their own.
    if (!HostSetAnsiCodePage(932)) GTEST_SKIP() << "code page 932 is not available";
  }
};

// "C:\<0x95 0x5C>": the trail byte 0x5C right before the closing quote is no escape.
const std::string kTrailBackslash =
    "REGEDIT4\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\\x95\x5c]\r\n"
    "\"J\"=\"C:\\\\\x95\x5c\"\r\n"
    "\"\x95\x5c\"=\"\x95\x5c\x95\x5c\"\r\n";

TEST_F(Regedit4TwoByte, ATrailByteBackslashIsNeitherEscapeNorSeparator) {
  Import(kTrailBackslash);
  EXPECT_EQ(Query("SOFTWARE\\\x95\x5c", "J"), "C:\\\x95\x5c\0"s);
  // Two characters in four bytes, used without escapes in the file. Taking either 5c for an escape
  // would change the data or fail the import.
  EXPECT_EQ(Query("SOFTWARE\\\x95\x5c", "\x95\x5c"), "\x95\x5c\x95\x5c\0"s);
  std::string exported = HostRegistryExport();
  // Only the real backslash after "C:" is doubled on export; the trail byte is written once, as it
  // was read.
  EXPECT_NE(exported.find("\"J\"=\"C:\\\\\x95\x5c\"\r\n"), std::string::npos);
  EXPECT_NE(exported.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\\x95\x5c]\r\n"), std::string::npos);
  ExpectRoundTrip();
}

TEST_F(Regedit4TwoByte, TextEndingInACutCharacterIsExportedAsHex) {
  Import("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n");
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  // 0x95 is a lead byte with only the terminator after it. Written in quotes, it would stand right
  // before the closing quote, and a reader that pairs lead bytes with the next byte would take
  // that quote as its trail byte.
  SetValue(key, "Cut", REG_SZ, "ab\x95\0"s);
  RegCloseKey(key);
  EXPECT_NE(HostRegistryExport().find("\"Cut\"=hex(1):61,62,95,00\r\n"), std::string::npos);
  ExpectRoundTrip();
}

TEST_F(Regedit4TwoByte, ATrailByteBracketDoesNotCloseAHeader) {
  // 0x83 0x5D is one character; without the final ']' the header is not closed.
  std::string error;
  EXPECT_FALSE(HostRegistryImport("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\\x83\x5d\n", &error));
  EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
  // The same header with a real bracket after the character is accepted, which shows that the
  // refusal above came from the missing bracket and not from the name.
  Import("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\\x83\x5d]\n");
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\\x83\x5d", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace
