#include "report/inf_reading.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/report_folder.h"
#include "report/section_store.h"

#if !defined(_WIN32)
#include "winhost/host.h"
#endif

namespace {

using Strings = std::vector<std::string>;

void Collect(const char* field, void* context) { static_cast<Strings*>(context)->push_back(field); }

class FieldReading : public ReportFolder {
 protected:
  Strings Read(const char* path, const char* section = "Migration Paths") {
    Strings fields;
    ReadSectionFields(path, section, Collect, &fields);
    return fields;
  }
};

TEST_F(FieldReading, VisitsFieldZeroOfEveryLineInFileOrder) {
  WriteReportFile(std::string(InfVersion) +
                  "[Migration Paths]\r\n"
                  "C:\\WINDOWS\\SYSTEM\\MV_932.TBL\r\n"
                  "\"C:\\WINDOWS\\SYSTEM\\MVKIT.DLL\"\r\n"
                  "[Other]\r\n"
                  "C:\\ELSEWHERE\r\n");
  // Setup's INF reader removes the quotes around the second path, so both spellings of a line
  // arrive as plain text.
  EXPECT_EQ(Read(PathOf("migrate.inf").c_str()),
            (Strings{"C:\\WINDOWS\\SYSTEM\\MV_932.TBL", "C:\\WINDOWS\\SYSTEM\\MVKIT.DLL"}));
}

TEST_F(FieldReading, SkipsALineWhoseFieldOutgrowsThePathBuffer) {
  std::string fits = "C:\\" + std::string(256, 'f');   // 259 bytes
  std::string long1 = "C:\\" + std::string(257, 'g');  // 260 bytes
  WriteReportFile(std::string(InfVersion) + "[Migration Paths]\r\nC:\\ONE\r\n" + long1 + "\r\n" +
                  fits + "\r\nC:\\TWO\r\n");
  // A path of 259 bytes and its terminator fill 260 bytes exactly; one byte more does not fit. The
  // long line is passed over and the reading goes on, as the two lines after it show.
  EXPECT_EQ(Read(PathOf("migrate.inf").c_str()), (Strings{"C:\\ONE", fits, "C:\\TWO"}));
}

TEST_F(FieldReading, NothingToReadMeansNoVisit) {
  EXPECT_TRUE(Read(nullptr).empty());
  EXPECT_TRUE(Read(PathOf("migrate.inf").c_str()).empty()) << "no file";
  WriteReportFile(std::string(InfVersion) + "[Migration Paths]\r\n\r\n[Other]\r\nC:\\X\r\n");
  EXPECT_TRUE(Read(PathOf("migrate.inf").c_str()).empty()) << "empty section";
  EXPECT_TRUE(Read(PathOf("migrate.inf").c_str(), "Absent").empty()) << "missing section";
}

#if !defined(_WIN32)
// Every reading closes the file it opened: after lines read, lines skipped, an empty or a
// missing section, and a store load that fails part-way.
TEST_F(FieldReading, EveryReadingClosesItsFile) {
  WriteReportFile(std::string(InfVersion) + "[Migration Paths]\r\nC:\\ONE\r\n" + "C:\\" +
                  std::string(300, 'x') + "\r\n[Excluded Paths]\r\nC:\\TWO\r\n");
  Read(PathOf("migrate.inf").c_str());
  Read(PathOf("migrate.inf").c_str(), "Absent");
  EXPECT_EQ(HostOpenInfCount(), 0);

  ASSERT_TRUE(OpenSectionStore());
  CloseSectionStore();
  EXPECT_EQ(HostOpenInfCount(), 0);

  for (uint64_t k = 1; k <= 8; ++k) {
    HostFailAllocation(k, false);
    if (OpenSectionStore()) CloseSectionStore();
    HostClearAllocationFaults();
    EXPECT_EQ(HostOpenInfCount(), 0) << "allocation " << k << " failed";
  }
}
#endif

}  // namespace
