// Paths that Setup lists go into the report file as keys and must come back from Setup's INF
// reader unchanged, whatever characters they hold.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/report_folder.h"
#include "report/section_store.h"
#include "support/test_platform.h"

namespace {

using Strings = std::vector<std::string>;

// Characters that matter to the INF and profile formats, and two-byte characters whose trail
// byte is a backslash, a bracket or a tilde.
const char* const SingleBytePieces[] = {"a", "Z", "0",  "\"", "%", "%%", ",", ";", "=", "[",
                                        "]", " ", "\\", "~",  ".", "'",  "!", "-", "_", "\xE9"};
const char* const DoubleBytePieces[] = {"\x95\x5C", "\x83\x5C", "\x81\x5B", "\x81\x5C",
                                        "\x83\x5D", "\x81\x7E", "\xB1",     "\x88\xA0"};

// Each path starts with its own number, so no two keys match under any letter-case rule.
Strings GeneratePaths(unsigned seed, int count, bool doubleByte) {
  std::mt19937 random(seed);
  Strings paths;
  for (int i = 0; i < count; ++i) {
    std::string path = "C:\\" + std::to_string(i) + "\\";
    int pieces = std::uniform_int_distribution<int>(1, 40)(random);
    for (int k = 0; k < pieces; ++k) {
      bool pickDouble = doubleByte && std::uniform_int_distribution<int>(0, 2)(random) == 0;
      if (pickDouble) {
        path += DoubleBytePieces[std::uniform_int_distribution<size_t>(
            0, std::size(DoubleBytePieces) - 1)(random)];
      } else {
        std::string piece = SingleBytePieces[std::uniform_int_distribution<size_t>(
            0, std::size(SingleBytePieces) - 2 + (doubleByte ? 0 : 1))(random)];
#if defined(_WIN32)
        // Wine's profile writer re-reads every line at its first '=' and trims the spaces
        // around it when a later write rewrites the file; Windows leaves other lines alone.
        char last = path.back();
        if ((piece == " " && last == '=') || (piece == "=" && last == ' ')) continue;
#endif
        path += piece;
      }
    }
    paths.push_back(path);
  }
  return paths;
}

Strings ReadHandledKeys() {
  Strings keys;
  HINF inf = SetupOpenInfFileA(".\\migrate.inf", nullptr, INF_STYLE_WIN4, nullptr);
  if (inf == INVALID_HANDLE_VALUE) return keys;
  INFCONTEXT line;
  if (SetupFindFirstLineA(inf, "Handled", nullptr, &line)) {
    do {
      char field[260];
      keys.push_back(SetupGetStringFieldA(&line, 0, field, sizeof field, nullptr) ? field
                                                                                  : "<unread>");
    } while (SetupFindNextLine(&line, &line));
  }
  SetupCloseInfFile(inf);
  return keys;
}

class RoundTrip : public ReportFolder, public ::testing::WithParamInterface<UINT> {};

TEST_P(RoundTrip, HandledPathsComeBackAsFieldZero) {
  UINT cp = GetParam();
  REQUIRE_CODE_PAGE(cp);
  Strings paths = GeneratePaths(20240601u + cp, 40, cp != 1252);
  WriteReportFile(std::string(InfVersion) + "[Migration Paths]\r\n\r\n");
  ASSERT_TRUE(OpenSectionStore());
  for (const std::string& path : paths)
    ASSERT_TRUE(AddEntry(EntryKind::File, "Handled", path.c_str(), nullptr));
  ASSERT_TRUE(WriteSectionStore());

  // The newest entry is written first, and each write lands at the end of the section.
  Strings expected(paths.rbegin(), paths.rend());
  Strings keys = ReadHandledKeys();
  ASSERT_EQ(keys.size(), expected.size()) << ReadReportFile();
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], expected[i]) << "line " << i;
}

INSTANTIATE_TEST_SUITE_P(CodePages, RoundTrip, ::testing::Values(1252u, 932u),
                         [](const auto& info) { return "cp" + std::to_string(info.param); });

}  // namespace
