#include "report/report_folder.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "report/section_store.h"
#include "text/code_page.h"

#if defined(_WIN32)
#include <process.h>
#else
#include "winhost/host.h"
#endif

const char* const InfVersion = "[Version]\r\nSignature=\"$Windows NT$\"\r\n\r\n";

namespace {
const char* const ReportFileName = "migrate.inf";
}

void ReportFolder::SetUp() {
#if defined(_WIN32)
  CreateDirectoryA("C:\\migrate-tests", nullptr);
  folder_ = "C:\\migrate-tests\\report-" + std::to_string(_getpid());
  ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  hostFolder_ = folder_ + "\\";
  GetCurrentDirectoryA(MAX_PATH, previous_);
#else
  HostResetMachine();
  scratch_ = std::make_unique<ScratchFolder>("report-store");
  hostFolder_ = scratch_->path().string() + "/";
  ASSERT_TRUE(HostMapDrive('C', scratch_->path().c_str()));
  ASSERT_TRUE(CreateDirectoryA("C:\\work", nullptr));
  folder_ = "C:\\work";
  hostFolder_ += "work/";
#endif
  ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
  // The stand-in starts in 1252; under Wine the process's locale decides.
  SelectCodePage();
}

void ReportFolder::TearDown() {
  CloseSectionStore();
  ResetCodePage();
#if defined(_WIN32)
  DeleteFileA(PathOf(ReportFileName).c_str());
  SetCurrentDirectoryA(previous_);
  RemoveDirectoryA(folder_.c_str());
  RemoveDirectoryA("C:\\migrate-tests");
#else
  HostResetMachine();
  scratch_.reset();
#endif
}

std::string ReportFolder::PathOf(const std::string& name) const { return folder_ + "\\" + name; }

void ReportFolder::WriteReportFile(const std::string& bytes) {
  std::ofstream out(hostFolder_ + ReportFileName, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good());
}

bool ReportFolder::ReportFileExists() {
  std::ifstream in(hostFolder_ + ReportFileName, std::ios::binary);
  return in.good();
}

std::string ReportFolder::ReadReportFile() {
  std::ifstream in(hostFolder_ + ReportFileName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
