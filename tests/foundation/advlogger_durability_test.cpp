// Child processes that log into files: one killed while it logs, one that hits the file size
// limit (POSIX only: Windows has no file size limit to set). The child is this test program
// itself, run with LoggerChildProcess.Run selected.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "advlogger_test_support.h"
#include "foundation/advlogger.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sysutils.h"

namespace zemlo {
namespace {

using logger_test::ParseLogLine;
using logger_test::ReadFile;
using logger_test::SplitLines;
using logger_test::TTempFolder;

constexpr const char* kModeVariable = "ZEMLO_LOGGER_CHILD";
constexpr const char* kFolderVariable = "ZEMLO_LOGGER_CHILD_DIR";
constexpr std::string_view kPayload = "payload that makes a line of a usual length";
constexpr int kReportsBeforeKill = 300;

platform::TProcess StartChild(const std::string& mode, const std::string& folder) {
  platform::SetEnv(kModeVariable, mode);
  platform::SetEnv(kFolderVariable, folder);
  auto child = platform::TProcess::Start(platform::JoinCommandLine(
      {platform::GetExecutablePath(), "--gtest_filter=LoggerChildProcess.Run"}));
  platform::UnsetEnv(kModeVariable);
  platform::UnsetEnv(kFolderVariable);
  return child;
}

std::unique_ptr<TAdvLoggerStreamBackend> AttachLogFile(const std::string& path) {
  auto backend = std::make_unique<TAdvLoggerStreamBackend>(LoggerManager->OpenLogFile(path));
  Logger->SetOutput(backend->Channel().GetHandler());
  return backend;
}

// Logs until killed; after each call returns, reports its number in "progress".
void LogUntilKilled(const std::string& folder) {
  LoggerManager->MaxFileSize = 0;  // one file, however long the parent takes
  auto backend = AttachLogFile(platform::JoinPath(folder, "svc.log"));
  // Shared for reading: the parent counts the reports while the child writes them.
  TFileStream progress(platform::JoinPath(folder, "progress"),
                       platform::fmCreate | platform::fmShareDenyWrite);
  const TComponent sender;
  for (int i = 0; i < 1000000; ++i) {
    Logger->Info(&sender, "record %d %s", {i, kPayload});
    progress.WriteBuffer(std::to_string(i) + "\n");
  }
}

#ifndef _WIN32
constexpr rlim_t kFileSizeLimit = 64 * 1024;
constexpr int kDiskFullRecords = 2000;

// Logs past the file size limit; every write beyond it is refused by the OS.
void LogIntoFullDisk(const std::string& folder) {
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{kFileSizeLimit, kFileSizeLimit};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  auto backend = AttachLogFile(platform::JoinPath(folder, "full.log"));
  for (int i = 0; i < kDiskFullRecords; ++i) {
    Logger->Info("Child", "record %d %s", {i, kPayload});
    Logger->SafeLog(LOG_ERROR, "Child", "safe record");
  }
  TFileStream(platform::JoinPath(folder, "done"), platform::fmCreate).WriteBuffer("done");
}
#endif

TEST(LoggerChildProcess, Run) {
  const auto mode = platform::GetEnv(kModeVariable);
  if (!mode) GTEST_SKIP() << "runs only as the child of the durability tests";
  const std::string folder = platform::GetEnv(kFolderVariable).value_or("");
  TFoundationRuntime runtime;
  if (*mode == "kill") LogUntilKilled(folder);
#ifndef _WIN32
  if (*mode == "disk-full") LogIntoFullDisk(folder);
#endif
}

// The numbers of the complete lines of the progress report.
int ReportedCount(const std::string& path) {
  const std::string text = ReadFile(path);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(LoggerDurabilityTest, KilledProcessLosesNoReportedLine) {
  TTempFolder folder;
  auto child = StartChild("kill", folder.Path());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReportedCount(folder / "progress") < kReportsBeforeKill &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  child.Kill();
  const int reported = ReportedCount(folder / "progress");
  ASSERT_GE(reported, kReportsBeforeKill);

  const std::string text = ReadFile(folder / "svc.log");
  EXPECT_TRUE(text.ends_with("\r\n"));
  const std::regex recordPattern("^record (\\d+) " + std::string(kPayload) + "$");
  int next = 0;
  for (const std::string& line : SplitLines(text)) {
    const auto parsed = ParseLogLine(line);
    ASSERT_TRUE(parsed) << line;
    std::smatch match;
    if (!std::regex_match(parsed->Message, match, recordPattern)) continue;
    EXPECT_EQ(std::stoi(match[1]), next) << line;
    next = std::stoi(match[1]) + 1;
  }
  EXPECT_GE(next, reported);  // every reported record is there, perhaps one more
}

#ifndef _WIN32
TEST(LoggerDurabilityTest, FullDiskDropsOutputAndTheProgramGoesOn) {
  TTempFolder folder;
  auto child = StartChild("disk-full", folder.Path());
  EXPECT_EQ(child.WaitFor(std::chrono::seconds(120)), 0);
  EXPECT_TRUE(std::filesystem::exists(folder / "done"));
  const std::string text = ReadFile(folder / "full.log");
  EXPECT_EQ(text.size(), kFileSizeLimit);
  std::vector<std::string> lines = SplitLines(text);
  lines.pop_back();  // cut where the limit fell
  for (const std::string& line : lines) EXPECT_TRUE(ParseLogLine(line)) << line;
}
#endif

}  // namespace
}  // namespace zemlo
