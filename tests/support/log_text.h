// Reading log text in tests.
#pragma once

#include <string>
#include <vector>

namespace zemlo::test_support {

// The lines of a log text; every line of a log ends in CR LF.
inline std::vector<std::string> LogLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

}  // namespace zemlo::test_support
