// Helpers shared by the logging tests: temporary folders, reading files and splitting and
// parsing log lines.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace zemlo::logger_test {

using test_support::TTempFolder;

inline std::string ReadFile(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

// The last `count` bytes of a file (all of a shorter one).
inline std::string ReadFileTail(const std::string& path, std::size_t count) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  const auto size = static_cast<std::size_t>(file.tellg());
  const std::size_t start = size > count ? size - count : 0;
  file.seekg(static_cast<std::streamoff>(start));
  std::string text(size - start, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

// The lines of a log text, each without its CR LF; a last line without CR LF is kept as it is
// (it then shows up as a line that does not parse).
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

struct TLogLine {
  std::string Time;
  std::string Channel;
  std::string Level;
  std::string Sender;
  std::string Message;
};

// Parses one line of the log line format (without details); nothing when it does not fit.
inline std::optional<TLogLine> ParseLogLine(const std::string& line) {
  static const std::regex pattern(
      R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}) (\S+) )"
      R"((DEBUG|INFO|WARNING|ERROR|CRITICAL|unknown\(-?\d+\)): (.+?): ([^\r\n]*)$)");
  std::smatch match;
  if (!std::regex_match(line, match, pattern)) return std::nullopt;
  return TLogLine{match[1], match[2], match[3], match[4], match[5]};
}

}  // namespace zemlo::logger_test
