#include "report/inf_reading.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/report_folder.h"

namespace {

using Strings = std::vector<std::string>;

void Collect(const char* field, void* context) {
  static_cast<Strings*>(context)->push_back(field);
}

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
  EXPECT_EQ(Read(PathOf("migrate.inf").c_str()),
            (Strings{"C:\\WINDOWS\\SYSTEM\\MV_932.TBL", "C:\\WINDOWS\\SYSTEM\\MVKIT.DLL"}));
}

TEST_F(FieldReading, SkipsALineWhoseFieldOutgrowsThePathBuffer) {
  std::string fits = "C:\\" + std::string(256, 'f');   // 259 bytes
  std::string long1 = "C:\\" + std::string(257, 'g');  // 260 bytes
  WriteReportFile(std::string(InfVersion) + "[Migration Paths]\r\nC:\\ONE\r\n" + long1 + "\r\n" +
                  fits + "\r\nC:\\TWO\r\n");
  EXPECT_EQ(Read(PathOf("migrate.inf").c_str()), (Strings{"C:\\ONE", fits, "C:\\TWO"}));
}

TEST_F(FieldReading, NothingToReadMeansNoVisit) {
  EXPECT_TRUE(Read(nullptr).empty());
  EXPECT_TRUE(Read(PathOf("migrate.inf").c_str()).empty()) << "no file";
  WriteReportFile(std::string(InfVersion) + "[Migration Paths]\r\n\r\n[Other]\r\nC:\\X\r\n");
  EXPECT_TRUE(Read(PathOf("migrate.inf").c_str()).empty()) << "empty section";
  EXPECT_TRUE(Read(PathOf("migrate.inf").c_str(), "Absent").empty()) << "missing section";
}

}  // namespace
