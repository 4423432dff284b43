// Many threads log while others switch the output, connect and disconnect job backends, change
// the channel and read the output's text. Afterwards every file is checked line by line.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "advlogger_test_support.h"
#include "foundation/advlogger.h"

namespace zemlo {
namespace {

using logger_test::ParseLogLine;
using logger_test::ReadFile;
using logger_test::SplitLines;
using logger_test::TTempFolder;

constexpr int kLoggingThreads = 4;
constexpr int kRecordsPerThread = 1500;
constexpr auto kPause = std::chrono::microseconds(300);
// The loggers start once every other thread has done a round, and those threads stop only after
// a few rounds each, so every kind of traffic meets the loggers however the scheduler runs them.
constexpr int kOtherThreads = 4;
constexpr int kMinRounds = 3;

// Counts the lines of `text` that do not fit the line format.
int BrokenLines(const std::string& text) {
  int broken = 0;
  for (const std::string& line : SplitLines(text)) broken += ParseLogLine(line) ? 0 : 1;
  if (!text.empty() && !text.ends_with("\r\n")) ++broken;
  return broken;
}

class LoggerStressTest : public testing::Test {
 protected:
  void SetUp() override {
    // Trimming would make the memory log's text disagree with its counters, and rotation would
    // move an output on to a file of its own once the copied texts pass 8 MB.
    LoggerManager->MaxMemorySize = 0;
    LoggerManager->MaxFileSize = 0;
    for (int i = 0; i < 3; ++i) {
      FOutputFiles.push_back(FFolder / ("output-" + std::to_string(i) + ".log"));
      FOutputs.push_back(std::make_unique<TAdvLoggerStreamBackend>(
          LoggerManager->OpenLogFile(FOutputFiles.back())));
    }
  }

  void LogRecords(int thread) {
    TComponent sender;
    sender.SetName("Worker" + std::to_string(thread));
    for (int i = 0; i < kRecordsPerThread; ++i) {
      switch (i % 3) {
        case 0:
          Logger->Info(&sender, "thread %d record %d", {thread, i});
          break;
        case 1:
          Logger->Debug("Worker", "thread %d record %d", {thread, i});
          break;
        default:
          Logger->Log(LOG_WARNING, &sender, Format("thread %d record %d", {thread, i}));
      }
    }
  }

  // Runs `round` until told to stop, at least kMinRounds times; the first round ends the loggers'
  // wait.
  void RepeatRounds(const std::function<void(int)>& round) {
    for (int i = 0;; ++i) {
      round(i);
      if (i == 0) FOthersStarted.count_down();
      if (FStop && i + 1 >= kMinRounds) return;
    }
  }

  void SwitchOutputs(int i) {
    // Every fourth switch goes back to the memory log, so its text is copied again later.
    Logger->SetOutput(i % 4 == 3 ? TAdvSignalHandler()
                                 : FOutputs[i % FOutputs.size()]->Channel().GetHandler());
    std::this_thread::sleep_for(kPause);
  }

  void RunJob(int job) {
    const std::string path = FFolder / ("job-" + std::to_string(job) + ".log");
    auto backend = std::make_unique<TAdvLoggerStreamBackend>(LoggerManager->OpenLogFile(path));
    {
      TLoggingLock lock;
      Logger->Receiver().ConnectTo(backend->Channel());
    }
    Logger->Info("Job", "job %d started", {job});
    std::this_thread::sleep_for(kPause);
    Logger->Info("Job", "job %d done", {job});
    backend.reset();  // unlinks itself
    std::lock_guard guard(FJobFilesLock);
    FJobFiles.push_back(path);
  }

  void ChangeChannel(int i) {
    Logger->SetChannel(i % 2 == 0 ? "chan-a" : "chan-b");
    std::this_thread::sleep_for(kPause);
  }

  void ReadOutput() {
    std::string text;
    {
      TLoggingLock lock;
      Logger->GetOutput()({SIG_GET_TEXT, TVariant::FromPointer(&text), {}});
    }
    FBrokenReads += BrokenLines(text);
    std::this_thread::sleep_for(kPause * 3);
  }

  TTempFolder FFolder;
  TFoundationRuntime FRuntime;
  std::vector<std::string> FOutputFiles;
  std::vector<std::unique_ptr<TAdvLoggerStreamBackend>> FOutputs;
  std::atomic<bool> FStop = false;
  std::latch FOthersStarted{kOtherThreads};
  std::atomic<int> FBrokenReads = 0;
  std::mutex FJobFilesLock;
  std::vector<std::string> FJobFiles;
};

TEST_F(LoggerStressTest, EveryLineIsWholeAndEveryRecordArrives) {
  std::thread others[kOtherThreads] = {
      std::thread([this] { RepeatRounds([this](int i) { SwitchOutputs(i); }); }),
      std::thread([this] { RepeatRounds([this](int job) { RunJob(job); }); }),
      std::thread([this] { RepeatRounds([this](int i) { ChangeChannel(i); }); }),
      std::thread([this] { RepeatRounds([this](int) { ReadOutput(); }); })};
  FOthersStarted.wait();
  std::vector<std::thread> loggers;
  for (int t = 0; t < kLoggingThreads; ++t) loggers.emplace_back([this, t] { LogRecords(t); });
  for (std::thread& thread : loggers) thread.join();
  FStop = true;
  for (std::thread& thread : others) thread.join();
  Logger->SetOutput(TAdvSignalHandler());

  EXPECT_EQ(FBrokenReads, 0);
  // Each output file: whole lines only, as many as its counter says (copied text included).
  std::set<std::pair<int, int>> arrived;
  const std::regex recordPattern(R"(^thread (\d+) record (\d+)$)");
  auto collect = [&](const std::string& text) {
    for (const std::string& line : SplitLines(text)) {
      const auto parsed = ParseLogLine(line);
      std::smatch match;
      if (parsed && std::regex_match(parsed->Message, match, recordPattern)) {
        arrived.emplace(std::stoi(match[1]), std::stoi(match[2]));
      }
    }
  };
  // The backends close their files first: Windows lets no one else read a log file in use.
  std::vector<std::int32_t> counts;
  for (const auto& output : FOutputs) counts.push_back(output->GetCount(0));
  FOutputs.clear();
  for (std::size_t i = 0; i < FOutputFiles.size(); ++i) {
    const std::string text = ReadFile(FOutputFiles[i]);
    EXPECT_EQ(BrokenLines(text), 0) << FOutputFiles[i];
    EXPECT_EQ(static_cast<std::int32_t>(SplitLines(text).size()), counts[i]);
    collect(text);
  }
  std::string memory;
  DefaultBackend->GetText(memory);
  EXPECT_EQ(static_cast<std::int32_t>(SplitLines(memory).size()), DefaultBackend->GetCount(0));
  collect(memory);
  EXPECT_EQ(arrived.size(), std::size_t{kLoggingThreads} * kRecordsPerThread);

  ASSERT_FALSE(FJobFiles.empty());
  for (std::size_t job = 0; job < FJobFiles.size(); ++job) {
    const std::string text = ReadFile(FJobFiles[job]);
    EXPECT_EQ(BrokenLines(text), 0) << FJobFiles[job];
    EXPECT_NE(text.find("Job: job " + std::to_string(job) + " done\r\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace zemlo
