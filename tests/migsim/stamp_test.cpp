// A verdict a release can be gated on: every report names what was rehearsed (migsim's
// version, the module's SHA-256 and version resource, the date), each warning has a stable
// identifier, and --strict fails a run on any warning.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "migsim/base/json.h"
#include "migsim/base/maker.h"
#include "migsim/image/registry_facts.h"
#include "migsim_run.h"
#include "support/child_process.h"
#include "migsim/report/stamp.h"

namespace fs = std::filesystem;

namespace {

// Replaces the first match and throws when there is none. The cases below edit image files through
// it, so a changed fixture stops the test here instead of running it on an image that was never
// altered.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("no '" + from + "' to replace");
  return text.replace(at, from.size(), to);
}

TEST(GateDigest, Sha256OfKnownTexts) {
  EXPECT_EQ(migsim::Sha256Hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(migsim::Sha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length no longer fits the first padding block.
  EXPECT_EQ(migsim::Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes are exactly 15625 blocks of 64, so the padding and the length fill a further
  // block of their own.
  EXPECT_EQ(migsim::Sha256Hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

class GateFiles : public ::testing::Test {
 protected:
  ScratchFolder scratch;
};

// A version resource's VS_VERSION_INFO block as a resource compiler lays it out.
std::string VersionBlock(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  // The explicit count keeps the zero bytes; built from the bare literal, the string would end at
  // the first one.
  std::string block("\x5c\x03\x34\x00\x00\x00", 6);  // length, value length, type
  // Each letter becomes a UTF-16LE unit. The 15 letters, the 6 bytes before them and the 2-byte
  // terminator make 38 bytes, which the padding loop brings to 40, so the fixed info starts on a
  // multiple of four counted from the start of the block.
  for (char ch : std::string("VS_VERSION_INFO")) block += std::string{ch, '\0'};
  block += std::string("\0\0", 2);
  while (block.size() % 4) block += '\0';
  // Appends the lowest byte first, whatever the host's byte order: 0xFEEF04BD goes in as BD 04 EF
  // FE.
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) block += static_cast<char>(v >> (8 * i));
  };
  le32(0xFEEF04BD);
  le32(0x00010000);
  // Two parts share each 32-bit word, the first in the high half: 1, 2 gives 0x00010002 and 30, 4
  // gives 0x001E0004. These four words are 16 of the structure's 52 bytes; the zeros that callers
  // append cover the rest.
  le32(uint32_t(a) << 16 | b);
  le32(uint32_t(c) << 16 | d);
  return block;
}

TEST_F(GateFiles, VersionResourceIsReadFromTheFixedFileInfo) {
  fs::path dll = scratch.path() / "with.dll";
  WriteBytes(dll,
             "MZ" + std::string(300, '\0') + VersionBlock(1, 2, 30, 4) + std::string(40, '\0'));
  EXPECT_EQ(migsim::ModuleVersionResource(dll), "1.2.30.4");

  // A signature without its key, and a file that is no Windows module, give none.
  std::string stray("\xBD\x04\xEF\xFE\x00\x00\x01\x00\x01\x00\x02\x00\x03\x00\x04\x00", 16);
  fs::path bare = scratch.path() / "bare.dll";
  WriteBytes(bare, "MZ" + std::string(100, '\0') + stray + std::string(40, '\0'));
  EXPECT_EQ(migsim::ModuleVersionResource(bare), "");
  fs::path so = scratch.path() / "lib.so";
  // This block is well formed, so the leading bytes are what must rule the file out. The literal
  // is split because \x7f followed directly by E would be read as one longer hex escape.
  WriteBytes(so,
             "\x7f"
             "ELF" +
                 VersionBlock(1, 0, 0, 0) + std::string(40, '\0'));
  EXPECT_EQ(migsim::ModuleVersionResource(so), "");
}

TEST(GateNames, TheMakersThirtyFourFilesAreTheOnesTheModuleNames) {
  ScratchFolder scratch;
  MigsimRun run =
      RunMigsim({"upgrade", ShippedImage("us-1252").string(), "--json"}, scratch.path());
  ASSERT_EQ(run.status, 0) << run.err;
  migsim::Json names = migsim::ParseJson(run.out).at("win9x").at("identity").at("fileNames");
  // Both sizes are asserted before the loop, which uses one index for the two lists. The names
  // must match in order as well as in content.
  ASSERT_EQ(names.size(), 34u);
  ASSERT_EQ(migsim::MakerFileNames().size(), 34u);
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(names.at(i).get<std::string>(), migsim::MakerFileNames()[i]);
}

class Gate : public ::testing::Test {
 protected:
  ScratchFolder scratch;
};

TEST_F(Gate, ReportsNameMigsimTheModuleHashAndTheDate) {
  // Set before all three runs, so that the JSON and text reports, made at different moments, carry
  // the same predictable date.
  setenv("SOURCE_DATE_EPOCH", "1798160400", 1);  // 2026-12-25T01:00:00Z
  MigsimRun json =
      RunMigsim({"upgrade", ShippedImage("us-1252").string(), "--json"}, scratch.path());
  MigsimRun text = RunMigsim({"upgrade", ShippedImage("us-1252").string()}, scratch.path());
  MigsimRun version = RunMigsim({"--version"}, scratch.path());
  // Cleared before the first ASSERT, since a failing ASSERT leaves the test at once and the fixed
  // date would stay set for later tests in this process.
  unsetenv("SOURCE_DATE_EPOCH");
  ASSERT_EQ(json.status, 0) << json.err;
  migsim::Json r = migsim::ParseJson(json.out);
  std::string module = r.at("module").get<std::string>();
  std::string sum = Sha256Sum(module);
  // Checked apart from the comparison, so that a missing tool is not mistaken for a wrong hash in
  // the report.
  ASSERT_EQ(sum.size(), 64u) << "sha256sum gave nothing for " << module;
  EXPECT_EQ(r.at("moduleSha256").get<std::string>(), sum);
  EXPECT_TRUE(r.at("moduleVersion").is_null()) << "a Linux module has no version resource";
  EXPECT_EQ(version.out, "migsim " + r.at("migsimVersion").get<std::string>() + "\n");
  EXPECT_EQ(r.at("date").get<std::string>(), "2026-12-25T01:00:00Z");
  EXPECT_EQ(r.at("engine").get<std::string>(), "native");
  for (const std::string& piece :
       {r.at("moduleSha256").get<std::string>(), std::string("no version resource"),
        "migsim " + r.at("migsimVersion").get<std::string>(), std::string("2026-12-25T01:00:00Z"),
        std::string("engine native")})
    EXPECT_TRUE(Contains(text.out, piece)) << piece << "\n" << text.out;
}

struct WarningCase {
  std::string name;
  std::string image;
  // Changes the copy of the image; may be empty.
  void (*change)(const fs::path& image);
  std::string id;
  std::string text;     // a piece of the warning
  std::string verdict;  // without --strict
};

// gtest prints a failing case through this; it is found by argument lookup, so it has to stay in
// the namespace of WarningCase.
std::ostream& operator<<(std::ostream& os, const WarningCase& c) { return os << c.name; }

std::vector<WarningCase> WarningCases() {
  return {
      // The maker's table is in SYSTEM, but the export lost the product key.
      {"DeclinedWithTheMakersFilesPresent", "no-products-1252", nullptr,
       "declined-with-maker-files", "C:\\WINDOWS\\SYSTEM\\MV_1252.TBL", "declined"},
      // A product keeps its own SYSTEM folder with no SYSTEM32 beside it: the table stays.
      {"LeftInAProductsOwnSystemFolder", "us-1252",
       [](const fs::path& image) {
         WriteBytes(image / "drives/C/Program Files/Tool/SYSTEM/MV_1251.TBL", "table\n");
       },
       "left-in-place",
       "C:\\Program Files\\Tool\\SYSTEM\\MV_1251.TBL stayed where it was: "
       "destination folder missing: C:\\Program Files\\Tool\\system32 does not exist",
       "passed"},
      {"CodePageOtherThanTheRegistrys", "us-1252",
       [](const fs::path& image) {
         // ReadBytes finishes before WriteBytes is called, so reading and rewriting the same file
         // in one statement loses nothing.
         WriteBytes(image / "registry.reg", Replaced(ReadBytes(image / "registry.reg"),
                                                     "\"ACP\"=\"1252\"", "\"ACP\"=\"932\""));
       },
       "codepage-disagrees-with-registry", "the registry's ACP", "passed"},
      {"WindowsFolderOtherThanTheRegistrys", "us-1252",
       [](const fs::path& image) {
         // A .reg file doubles the backslashes inside its strings, and the C++ literal doubles
         // them again: four here are two in the file and one in the path.
         WriteBytes(image / "registry.reg",
                    Replaced(ReadBytes(image / "registry.reg"), "\"SystemRoot\"=\"C:\\\\WINDOWS\"",
                             "\"SystemRoot\"=\"C:\\\\WIN98\""));
       },
       "windows-folder-disagrees-with-registry",
       "SystemRoot under HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion is C:\\WIN98",
       "passed"},
      {"DestinationAlreadyInSystem32", "system32-holds-1252", nullptr, "destination-exists",
       "MV_1252.TBL was not moved", "passed"},
  };
}

class Warning : public ::testing::TestWithParam<WarningCase> {
 protected:
  ScratchFolder scratch;
};

// Runs the same altered image three times: as JSON, as JSON under --strict, and as text under
// --strict. The later runs count on the earlier ones leaving the image as it was.
TEST_P(Warning, HasItsIdentifierAndFailsTheRunUnderStrict) {
  const WarningCase& c = GetParam();
  fs::path image = CopyImage(c.image, scratch.path());
  if (c.change) c.change(image);

  MigsimRun run = RunMigsim({"upgrade", image.string(), "--json"}, scratch.path());
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  migsim::Json r = migsim::ParseJson(run.out);
  EXPECT_EQ(r.at("verdict").get<std::string>(), c.verdict);
  const migsim::Json& details = r.at("warningDetails");
  // Exactly one warning: a change that set off a second would blur which identifier is under test,
  // and at(0) below needs the entry to exist.
  ASSERT_EQ(details.size(), 1u) << run.out;
  EXPECT_EQ(details.at(0).at("id").get<std::string>(), c.id);
  EXPECT_TRUE(Contains(details.at(0).at("text").get<std::string>(), c.text))
      << details.at(0).at("text").get<std::string>();
  EXPECT_EQ(r.at("warnings").at(0).get<std::string>(), details.at(0).at("text").get<std::string>());
  EXPECT_FALSE(r.at("strict").get<bool>());

  MigsimRun strict = RunMigsim({"upgrade", image.string(), "--json", "--strict"}, scratch.path());
  // Status 1 still comes with a complete JSON report on standard output, which the next line
  // parses. Cases whose plain verdict is "declined" become "failed" as well.
  EXPECT_EQ(strict.status, 1) << strict.err;
  migsim::Json s = migsim::ParseJson(strict.out);
  EXPECT_EQ(s.at("verdict").get<std::string>(), "failed");
  EXPECT_TRUE(s.at("strict").get<bool>());
  ASSERT_EQ(s.at("failures").size(), 1u);
  EXPECT_TRUE(Contains(s.at("failures").at(0).get<std::string>(), c.id))
      << s.at("failures").at(0).get<std::string>();

  MigsimRun strictText = RunMigsim({"upgrade", image.string(), "--strict"}, scratch.path());
  EXPECT_EQ(strictText.status, 1);
  EXPECT_TRUE(Contains(strictText.out, "[" + c.id + "]")) << strictText.out;
}

// The first argument is just a prefix, unrelated to the fixture Gate. The case name ends the
// test's name, so it must be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Gate, Warning, ::testing::ValuesIn(WarningCases()),
                         [](const auto& info) { return info.param.name; });

// The counterpart to the warning cases, which a --strict that failed every run would also satisfy.
TEST_F(Gate, StrictPassesARunWithoutWarnings) {
  MigsimRun run =
      RunMigsim({"upgrade", ShippedImage("us-1252").string(), "--strict"}, scratch.path());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(Contains(run.out, "Verdict: PASSED\n")) << run.out;
}

}  // namespace
