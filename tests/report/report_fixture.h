// What the report's process tests share: a run of the built vakto-report, and a scratch folder
// of each test's own, kept when the test fails so that its files can be looked at.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_runner.h"

inline ToolRun Report(const std::vector<std::string>& args) {
  return RunTool(args, {REPORT_BINARY});
}

class ReportFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::filesystem::path(testing::TempDir()) /
              ("vakto-report-" + std::to_string(getpid()) + "-" + test->test_suite_name() + "-" +
               test->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(folder_);
  }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  std::string Write(const std::string& name, const std::string& text) const {
    WriteFile(Path(name), text);
    return Path(name);
  }

  std::filesystem::path folder_;
};
