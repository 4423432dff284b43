// Processes: what every system shares, the splitting and joining of command lines and the
// bookkeeping of a started process.
#include "platform/process.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace zemlo::platform {

namespace {

using std::chrono::milliseconds;

// Longer waits are cut to this, which keeps deadline arithmetic from overflowing.
constexpr milliseconds LongestWait = std::chrono::hours(24 * 365);

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The program name: quotes toggle and are dropped, backslashes are plain characters.
std::string ReadProgramName(std::string_view line, std::size_t& i) {
  std::string name;
  bool quoted = false;
  for (; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && IsBlank(line[i])) {
      // The blank that ends the name is consumed here; a line starting with one therefore gives an
      // empty name.
      ++i;
      break;
    } else {
      name += line[i];
    }
  }
  return name;
}

// Reads one argument from `i`, which must stand on a non-blank character, so that each call moves
// forward. Backslashes are counted before anything is appended, since their meaning depends on
// whether a quote follows: three and a quote give one backslash and a literal quote, two and a
// quote give one backslash and toggle quoting.
std::string ReadArgument(std::string_view line, std::size_t& i) {
  std::string argument;
  bool quoted = false;
  while (i < line.size()) {
    std::size_t backslashes = 0;
    for (; i < line.size() && line[i] == '\\'; ++i) ++backslashes;
    if (i < line.size() && line[i] == '"') {
      argument.append(backslashes / 2, '\\');
      if (backslashes % 2 == 1) {
        argument += '"';
        // A doubled quote counts as a literal one only while quoting is on, so "a""b" reads as
        // a"b.
        ++i;
      } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        argument += '"';
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
      continue;
    }
    argument.append(backslashes, '\\');
    // The blank is left in place for SplitCommandLine's loop to skip.
    if (i == line.size() || (!quoted && IsBlank(line[i]))) break;
    argument += line[i++];
  }
  return argument;
}

// QuoteArgument would not do here: ReadProgramName takes backslashes literally, so doubled ones
// would stay doubled.
std::string QuoteProgramName(const std::string& name) {
  std::string unquoted;
  std::copy_if(name.begin(), name.end(), std::back_inserter(unquoted),
               [](char c) { return c != '"'; });
  bool needsQuotes = unquoted.empty() || unquoted.find_first_of(" \t") != std::string::npos;
  return needsQuotes ? '"' + unquoted + '"' : unquoted;
}

std::string QuoteArgument(const std::string& argument) {
  // Backslashes alone need no quoting, because they are literal unless a quote follows.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and one more escapes the quote itself.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    quoted += c;
    backslashes = 0;
  }
  quoted.append(2 * backslashes, '\\');
  quoted += '"';
  return quoted;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  std::vector<std::string> arguments;
  // Without this, ReadProgramName would yield one empty argument for an empty line.
  if (commandLine.empty()) return arguments;
  std::size_t i = 0;
  arguments.push_back(ReadProgramName(commandLine, i));
  for (;;) {
    while (i < commandLine.size() && IsBlank(commandLine[i])) ++i;
    if (i == commandLine.size()) break;
    arguments.push_back(ReadArgument(commandLine, i));
  }
  return arguments;
}

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    if (k > 0) line += ' ';
    line += k == 0 ? QuoteProgramName(arguments[k]) : QuoteArgument(arguments[k]);
  }
  return line;
}

// The source is left without a process, so only the new object manages it; a known exit code stays
// readable in both.
TProcess::TProcess(TProcess&& other) noexcept
    : FPid(std::exchange(other.FPid, -1)),
      FHandle(std::exchange(other.FHandle, NoHandle)),
      FExitCode(other.FExitCode) {}

TProcess& TProcess::operator=(TProcess&& other) noexcept {
  if (this != &other) {
    // Lets go of the process held so far before its handle is overwritten; the self-assignment
    // test keeps this from dropping the very process being assigned.
    Detach();
    FPid = std::exchange(other.FPid, -1);
    FHandle = std::exchange(other.FHandle, NoHandle);
    FExitCode = other.FExitCode;
  }
  return *this;
}

TProcess::~TProcess() { Detach(); }

std::optional<int> TProcess::WaitFor(milliseconds timeout) {
  // Once an exit code is stored, or after the object was moved from, nothing is awaited and the
  // stored value is returned. A negative timeout becomes 0.
  if (IsRunning()) FExitCode = AwaitExitCode(std::clamp(timeout, milliseconds(0), LongestWait));
  return FExitCode;
}

}  // namespace zemlo::platform
