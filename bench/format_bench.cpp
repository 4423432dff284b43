// Format against the C library on the log formats the system writes most, and the
// argument-less message path against a plain copy with one search-and-replace.
// After the usual table it prints each Format/reference time ratio (below 1: Format wins).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "foundation/urformat.h"

namespace {

// Arguments as the HTTP server, the service start-up and the launcher pass them.
const std::string kClientAddress = "127.0.0.1:53422";
const std::string kMethod = "POST";
const std::string kPath = "/rpc/";
const std::string kRequestBody = R"({"method":"serverinfo.get","id":7})";
const std::string kProgram = "zupdatersvc";
const std::string kVersion = "1.5.0";
const std::string kBuild = "r2231";
const int kClientCount = 3;
const std::string kClientPath = R"(C:\Users\anna\AppData\Local\Zemlo\clients)";
const std::string kClientNames = "zclient.exe, zviewer.exe, zadmin.exe";
// "100% of" holds "% o", which snprintf would read as a conversion with no argument, so this text
// is measured against a copy and replace instead of Snprintf.
const std::string kMessage =
    "Service started on 127.0.0.1:17001 (100% of the workers ready).%bWaiting for requests.";

// The reference: snprintf into a stack buffer, then the std::string a caller needs.
template <class... TArgs>
std::string Snprintf(const char* format, TArgs... args) {
  // Every result must stay below 512 bytes, terminator included. The longest one built here, the
  // clients line, has 113 characters.
  char buffer[512];
  // snprintf returns the length of the full text even when it cuts the output, so `length` counts
  // valid bytes only while the text fits the buffer.
  const int length = std::snprintf(buffer, sizeof buffer, format, args...);
  return std::string(buffer, static_cast<std::size_t>(length));
}

void FormatRequest(benchmark::State& state) {
  for (auto _ : state) {
    // DoNotOptimize makes the result count as used; without it the compiler could drop the work
    // being timed.
    benchmark::DoNotOptimize(zemlo::Format("Received request from %s: %s (%s) %s",
                                           {kClientAddress, kMethod, kPath, kRequestBody}));
  }
}

void SnprintfRequest(benchmark::State& state) {
  for (auto _ : state) {
    // The format must stay identical to the one in FormatRequest for the ratio to mean anything. C
    // varargs cannot take a std::string, hence the c_str() calls.
    benchmark::DoNotOptimize(Snprintf("Received request from %s: %s (%s) %s",
                                      kClientAddress.c_str(), kMethod.c_str(), kPath.c_str(),
                                      kRequestBody.c_str()));
  }
}

void FormatVersion(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        zemlo::Format("%s version %s-%s is initializing...", {kProgram, kVersion, kBuild}));
  }
}

void SnprintfVersion(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(Snprintf("%s version %s-%s is initializing...", kProgram.c_str(),
                                      kVersion.c_str(), kBuild.c_str()));
  }
}

void FormatClients(benchmark::State& state) {
  for (auto _ : state) {
    // The one pair with an integer conversion, so %d is weighed along with the strings.
    benchmark::DoNotOptimize(zemlo::Format("Found %d local client(s) at path \"%s\": %s",
                                           {kClientCount, kClientPath, kClientNames}));
  }
}

void SnprintfClients(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(Snprintf("Found %d local client(s) at path \"%s\": %s", kClientCount,
                                      kClientPath.c_str(), kClientNames.c_str()));
  }
}

void FormatLiteral(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(zemlo::Format(kMessage, {}));
  }
}

void CopyAndReplaceLiteral(benchmark::State& state) {
  for (auto _ : state) {
    // The replacement changes the text, so each iteration needs its own copy of the constant.
    std::string text(kMessage);
    const std::size_t position = text.find("%b");
    // One search is enough because the message holds a single %b. The npos test matters: replace
    // would throw for a position past the end.
    if (position != std::string::npos) text.replace(position, 2, "\r\n");
    benchmark::DoNotOptimize(text);
  }
}

// Prints the usual table and remembers each benchmark's CPU time per iteration (the mean of
// the repetitions when repeated) so the ratios can follow it.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  // The library calls this once per batch of results, so FTimes builds up over the whole run.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // A failed run adds no time, so its ratio is left out later, but the base class still prints
      // it.
      if (run.error_occurred) continue;
      // run_name leaves out the "_mean" style suffix, so repetitions and their aggregates share
      // one entry under the registered name.
      TTime& time = FTimes[run.run_name.str()];
      if (run.run_type == Run::RT_Iteration) {
        time.Sum += run.GetAdjustedCPUTime();
        ++time.Count;
      } else if (run.aggregate_name == "mean") {
        // When only aggregates are reported, no iteration runs arrive and this is the only time
        // there is.
        time.Mean = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatio(const std::string& label, const std::string& measured,
                  const std::string& reference) const {
    const double time = TimeOf(measured);
    const double referenceTime = TimeOf(reference);
    // Zero means not measured, for example when a benchmark filter leaves out one side; no ratio
    // is printed then, which also avoids dividing by zero.
    if (time <= 0 || referenceTime <= 0) return;
    std::printf("%-30s %8.1f ns / %8.1f ns = %.2f\n", label.c_str(), time, referenceTime,
                time / referenceTime);
  }

 private:
  struct TTime {
    double Sum = 0;
    int Count = 0;
    double Mean = 0;
  };

  double TimeOf(const std::string& name) const {
    const auto found = FTimes.find(name);
    if (found == FTimes.end()) return 0;
    const TTime& time = found->second;
    // The reported mean wins, then the average of the runs: a Sum of 330 over a Count of 3 gives
    // 110. An entry with neither gives 0.
    return time.Mean > 0 ? time.Mean : time.Count > 0 ? time.Sum / time.Count : 0;
  }

  // Keyed by the names registered in main; PrintRatio must be given exactly those.
  std::map<std::string, TTime> FTimes;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("request/Format", FormatRequest);
  benchmark::RegisterBenchmark("request/snprintf", SnprintfRequest);
  benchmark::RegisterBenchmark("version/Format", FormatVersion);
  benchmark::RegisterBenchmark("version/snprintf", SnprintfVersion);
  benchmark::RegisterBenchmark("clients/Format", FormatClients);
  benchmark::RegisterBenchmark("clients/snprintf", SnprintfClients);
  benchmark::RegisterBenchmark("literal/Format", FormatLiteral);
  benchmark::RegisterBenchmark("literal/copy+replace", CopyAndReplaceLiteral);
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows from argv, so whatever is left is a mistake and
  // stops the program before any timing.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter reporter;
  // Returns after the last benchmark, so the reporter holds all times before the ratios are
  // printed.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nCPU time per call, Format / reference (below 1.00: Format is faster):\n");
  // The std::string loop variable lets + join the suffixes. The literal pair has a different
  // reference name and is printed separately.
  for (const std::string name : {"request", "version", "clients"}) {
    reporter.PrintRatio("Format/snprintf " + name, name + "/Format", name + "/snprintf");
  }
  reporter.PrintRatio("Format/copy+replace literal", "literal/Format", "literal/copy+replace");
  benchmark::Shutdown();
  return 0;
}
