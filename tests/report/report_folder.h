// A folder of its own, made the current directory for the length of one test, in which the
// report store finds and writes ".\migrate.inf". Natively drive C: of the stand-in is mapped to
// a fresh host folder; under Wine it is a folder below C:\migrate-tests of the prefix.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/scratch_folder.h"

// The [Version] section that lets Setup's INF reader open a file of this style.
extern const char* const InfVersion;

class ReportFolder : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes or reads migrate.inf (bytes unchanged) in the current folder.
  void WriteReportFile(const std::string& bytes);
  bool ReportFileExists();
  std::string ReadReportFile();
  // A Windows path of a file in the folder.
  std::string PathOf(const std::string& name) const;

 private:
  std::string folder_;                      // Windows path
  std::string hostFolder_;                  // where its bytes live, as the test process names it
  std::unique_ptr<ScratchFolder> scratch_;  // natively: the host folder mapped to C:
  char previous_[MAX_PATH] = {};
};
