// A child program for the process tests, the same on every system, so the tests need no shell:
//   test_child exit CODE             ends with CODE
//   test_child args FILE ARG...      writes each ARG as "[ARG]" and a line break to FILE
//   test_child wait FILE CODE        waits until FILE exists, then ends with CODE
//   test_child handles FILE [HANDLE] writes what its standard input, output and error are
//                                    ("null", "none" or "other"), and whether it holds HANDLE
//                                    ("held" or "none"), separated by blanks; on POSIX then
//                                    its process group and its process id
#ifdef _WIN32
#include "platform/win32/text.h"
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

#ifdef _WIN32
using TArgument = std::wstring;

std::string Utf8(const std::wstring& text) { return zemlo::platform::win32::Narrow(text); }

// The null device is a character device without a console mode.
std::string StandardHandleKind(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "none";
  DWORD mode = 0;
  return GetFileType(handle) == FILE_TYPE_CHAR && !GetConsoleMode(handle, &mode) ? "null" : "other";
}

std::string HandleState(const std::wstring& value) {
  const auto handle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(std::stoll(value)));
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) ? "held" : "none";
}

std::string HandlesReport(const std::vector<TArgument>& rest) {
  std::string report = StandardHandleKind(STD_INPUT_HANDLE) + " " +
                       StandardHandleKind(STD_OUTPUT_HANDLE) + " " +
                       StandardHandleKind(STD_ERROR_HANDLE);
  if (!rest.empty()) report += " " + HandleState(rest[0]);
  return report;
}
#else
using TArgument = std::string;

std::string Utf8(const std::string& text) { return text; }

std::string DescriptorKind(int descriptor) {
  std::error_code error;
  const auto target =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(descriptor), error);
  if (error) return "none";
  return target == "/dev/null" ? "null" : "other";
}

std::string HandlesReport(const std::vector<TArgument>& rest) {
  std::string report = DescriptorKind(0) + " " + DescriptorKind(1) + " " + DescriptorKind(2);
  if (!rest.empty()) report += DescriptorKind(std::stoi(rest[0])) == "none" ? " none" : " held";
  // The process group it joined, and its own id, which leads a group of its own.
  return report + " " + std::to_string(getpgrp()) + " " + std::to_string(getpid());
}
#endif

int Run(const std::vector<TArgument>& arguments) {
  if (arguments.size() < 2) return 100;
  const std::string command = Utf8(arguments[0]);
  const std::filesystem::path file(arguments[1]);
  if (command == "exit") return std::stoi(arguments[1]);
  if (command == "args") {
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 2; i < arguments.size(); ++i) out << '[' << Utf8(arguments[i]) << "]\n";
    return 0;
  }
  if (command == "wait" && arguments.size() == 3) {
    while (!std::filesystem::exists(file))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::stoi(arguments[2]);
  }
  if (command == "handles") {
    std::ofstream(file, std::ios::binary)
        << HandlesReport({arguments.begin() + 2, arguments.end()});
    return 0;
  }
  return 100;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return Run({argv + 1, argv + argc}); }
#else
int main(int argc, char** argv) { return Run({argv + 1, argv + argc}); }
#endif
