// Records per second through Logger.Info (a sender object and a two-argument format) into a
// file backend, with one and with two threads, next to spdlog set up the same way and to the
// floor of one bare write(2) per pre-formatted line, all measured in the same run.
//
// Every contender hands each line to the OS before its call returns: our file stream has no
// buffer, spdlog flushes after every record, the floor writes each line itself. Rounds run the
// contenders in turn and the best round of each counts, so a busy moment of the machine does
// not land on one contender only.
//
// Both loggers also run once more, one thread, into an output that counts the formatted line and
// drops it: their own cost without the system call, which the file figures cannot show apart
// from what each system call costs the code that runs after it.
//
//   logger_bench [records per thread [rounds]]
#include <fcntl.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/advlogger.h"
#include "platform/object.h"
#include "platform/streams.h"

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

constexpr const char* kFormat = "Request %d from %s handled";
constexpr const char* kSpdlogFormat = "{}: Request {} from {} handled";
const std::string kClient = "127.0.0.1:53422";
// The shape of our line: "<time> <channel> <LEVEL>: <sender>: <message>" CR LF.
constexpr const char* kSpdlogPattern = "%Y-%m-%d %H:%M:%S.%e %n %l: %v";

struct TSettings {
  int RecordsPerThread = 200000;
  int Rounds = 5;
};

// A fresh folder under the temp folder, removed with the object.
class TTempFolder {
 public:
  TTempFolder() {
    std::string pattern = (fs::temp_directory_path() / "zemlo-logger-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TTempFolder() {
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  std::string File(const std::string& name) const { return (FPath / name).string(); }
  const fs::path& Path() const { return FPath; }

 private:
  fs::path FPath;
};

// Runs `work(thread index)` on `threads` threads at once; the wall time from start to the
// last thread's end.
double SecondsOnThreads(int threads, const std::function<void(int)>& work) {
  const TClock::time_point start = TClock::now();
  std::vector<std::thread> workers;
  for (int t = 1; t < threads; ++t) workers.emplace_back(work, t);
  work(0);
  for (std::thread& worker : workers) worker.join();
  return std::chrono::duration<double>(TClock::now() - start).count();
}

// Lines ending in CR LF in all files of the folder: a contender must write every record.
long CountLines(const fs::path& folder) {
  long lines = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (std::size_t at = content.find("\r\n"); at != std::string::npos;
         at = content.find("\r\n", at + 2)) {
      ++lines;
    }
  }
  return lines;
}

void CheckLines(const char* contender, long lines, long records) {
  if (lines < records) {
    std::fprintf(stderr, "%s wrote %ld lines for %ld records\n", contender, lines, records);
    std::exit(1);
  }
}

void CheckWritten(const char* contender, const fs::path& folder, long records) {
  CheckLines(contender, CountLines(folder), records);
}

// Counts the lines it is given (one per write) into the caller's counter and keeps nothing: our
// logger without the system call.
class TDroppingStream : public zemlo::platform::TStream {
 public:
  explicit TDroppingStream(long& lines) : FLines(lines) {}

  std::size_t Read(void*, std::size_t) override { return 0; }
  std::size_t Write(const void*, std::size_t count) override {
    ++FLines;
    FSize += static_cast<std::int64_t>(count);
    return count;
  }
  std::int64_t Seek(std::int64_t, zemlo::platform::TSeekOrigin) override { return FSize; }
  std::int64_t Size() override { return FSize; }

 private:
  long& FLines;
  std::int64_t FSize = 0;
};

// Formats each record as the file sink does and drops it: spdlog without the system call.
class TDroppingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  long Lines() const { return FLines; }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t line;
    formatter_->format(message, line);
    if (line.size() != 0) ++FLines;
  }
  void flush_() override {}

 private:
  long FLines = 0;
};

double OursInto(std::unique_ptr<zemlo::platform::TStream> stream, const TSettings& settings,
                int threads) {
  zemlo::TFoundationRuntime runtime;
  zemlo::TComponent sender;
  sender.SetName("ZUpdaterServer");
  zemlo::TAdvLoggerStreamBackend backend(std::move(stream));
  zemlo::Logger->SetOutput(backend.Channel().GetHandler());

  const double seconds = SecondsOnThreads(threads, [&](int) {
    for (int i = 0; i < settings.RecordsPerThread; ++i) {
      zemlo::Logger->Info(&sender, kFormat, {i, kClient});
    }
  });

  zemlo::Logger->SetOutput({});
  return seconds;
}

double RunOurs(const TSettings& settings, int threads) {
  TTempFolder folder;
  const double seconds = OursInto(
      std::make_unique<zemlo::TFileStream>(folder.File("ours.log"), zemlo::platform::fmCreate),
      settings, threads);
  CheckWritten("our logger", folder.Path(), static_cast<long>(threads) * settings.RecordsPerThread);
  return seconds;
}

double RunOursWithoutSystemCall(const TSettings& settings) {
  long lines = 0;
  const double seconds = OursInto(std::make_unique<TDroppingStream>(lines), settings, 1);
  CheckLines("our logger without the system call", lines, settings.RecordsPerThread);
  return seconds;
}

double SpdlogInto(std::shared_ptr<spdlog::sinks::sink> sink, const TSettings& settings,
                  int threads) {
  spdlog::logger logger("default", std::move(sink));
  logger.set_formatter(std::make_unique<spdlog::pattern_formatter>(
      kSpdlogPattern, spdlog::pattern_time_type::local, "\r\n"));
  logger.flush_on(spdlog::level::trace);
  const std::string sender = "TComponent [\"ZUpdaterServer\"]";

  return SecondsOnThreads(threads, [&](int) {
    for (int i = 0; i < settings.RecordsPerThread; ++i) {
      logger.info(kSpdlogFormat, sender, i, kClient);
    }
  });
}

double RunSpdlog(const TSettings& settings, int threads) {
  TTempFolder folder;
  const double seconds = SpdlogInto(
      std::make_shared<spdlog::sinks::basic_file_sink_mt>(folder.File("spdlog.log"), true),
      settings, threads);
  CheckWritten("spdlog", folder.Path(), static_cast<long>(threads) * settings.RecordsPerThread);
  return seconds;
}

double RunSpdlogWithoutSystemCall(const TSettings& settings) {
  auto sink = std::make_shared<TDroppingSink>();
  const double seconds = SpdlogInto(sink, settings, 1);
  CheckLines("spdlog without the system call", sink->Lines(), settings.RecordsPerThread);
  return seconds;
}

// One write(2) per line of the same length as ours, formatted beforehand.
double RunBareWrite(const TSettings& settings) {
  TTempFolder folder;
  const int fd =
      open(folder.File("bare.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create the floor's file");
  const std::string line =
      "2026-01-01 12:00:00.000 default INFO: TComponent [\"ZUpdaterServer\"]: Request 100000 from "
      "127.0.0.1:53422 handled\r\n";

  const double seconds = SecondsOnThreads(1, [&](int) {
    for (int i = 0; i < settings.RecordsPerThread; ++i) {
      if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::exit(1);
    }
  });

  close(fd);
  CheckWritten("bare write", folder.Path(), settings.RecordsPerThread);
  return seconds;
}

struct TBest {
  double Ours1 = 1e9, Ours2 = 1e9, Spdlog1 = 1e9, Spdlog2 = 1e9, Bare = 1e9;
  double OursOwn = 1e9, SpdlogOwn = 1e9;
};

double PerSecond(double records, double seconds) { return records / seconds; }

void Report(const TSettings& settings, const TBest& best) {
  const double one = settings.RecordsPerThread, two = 2.0 * settings.RecordsPerThread;
  const double ours1 = PerSecond(one, best.Ours1), ours2 = PerSecond(two, best.Ours2);
  const double spdlog1 = PerSecond(one, best.Spdlog1), spdlog2 = PerSecond(two, best.Spdlog2);
  const double bare = PerSecond(one, best.Bare);
  const double oursOwn = PerSecond(one, best.OursOwn), spdlogOwn = PerSecond(one, best.SpdlogOwn);
  std::printf("records per thread %d, best of %d rounds\n\n", settings.RecordsPerThread,
              settings.Rounds);
  std::printf("%-28s %14s %12s\n", "contender", "records/s", "us/record");
  const struct {
    const char* Name;
    double Rate;
  } rows[] = {{"ours, 1 thread", ours1},
              {"spdlog, 1 thread", spdlog1},
              {"ours, 2 threads", ours2},
              {"spdlog, 2 threads", spdlog2},
              {"bare write(2), 1 thread", bare},
              {"ours, no system call", oursOwn},
              {"spdlog, no system call", spdlogOwn}};
  for (const auto& row : rows) {
    std::printf("%-28s %14.0f %12.3f\n", row.Name, row.Rate, 1e6 / row.Rate);
  }
  std::printf("\n%-36s %6.2f  (goal >= 1.30)\n", "ours / spdlog, 1 thread", ours1 / spdlog1);
  std::printf("%-36s %6.2f  (goal >= 1.00)\n", "ours / spdlog, 2 threads", ours2 / spdlog2);
  std::printf("%-36s %6.2f  (goal <= 1.30)\n", "time ours / bare write(2), 1 thread", bare / ours1);
  std::printf("%-36s %6.2f\n", "ours / spdlog, no system call", oursOwn / spdlogOwn);
  // What a record costs beyond the bare write and the logger's own work: the system call makes
  // the code that runs after it slower (cold caches, translation buffers, return predictions).
  std::printf("%-36s %6.3f us ours, %.3f us spdlog\n", "beyond bare write + own cost",
              1e6 / ours1 - 1e6 / bare - 1e6 / oursOwn,
              1e6 / spdlog1 - 1e6 / bare - 1e6 / spdlogOwn);
}

}  // namespace

int main(int argc, char** argv) {
  TSettings settings;
  if (argc > 1) settings.RecordsPerThread = std::max(1, std::atoi(argv[1]));
  if (argc > 2) settings.Rounds = std::max(1, std::atoi(argv[2]));

  TBest best;
  for (int round = 0; round < settings.Rounds; ++round) {
    best.Ours1 = std::min(best.Ours1, RunOurs(settings, 1));
    best.Spdlog1 = std::min(best.Spdlog1, RunSpdlog(settings, 1));
    best.Ours2 = std::min(best.Ours2, RunOurs(settings, 2));
    best.Spdlog2 = std::min(best.Spdlog2, RunSpdlog(settings, 2));
    best.Bare = std::min(best.Bare, RunBareWrite(settings));
    best.OursOwn = std::min(best.OursOwn, RunOursWithoutSystemCall(settings));
    best.SpdlogOwn = std::min(best.SpdlogOwn, RunSpdlogWithoutSystemCall(settings));
  }
  Report(settings, best);
  return 0;
}
