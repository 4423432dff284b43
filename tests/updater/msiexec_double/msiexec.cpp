// Stands in for the Windows Installer's msiexec.exe in the updater's tests on Windows, as the
// shell script tests/updater/msiexec.exe does on POSIX, with the same command lines and
// variables:
//   msiexec.exe /i <package> [/qn | /passive ...] /log <installer log>
//   msiexec.exe /x | /uninstall <product code> [/qn | /passive ...] /log <installer log>
// It writes a short installer log at the /log path as the real one does (UTF-16 little-endian
// with a byte-order mark, CR LF line breaks) and ends with the exit code the test asks for.
//
// Environment:
//   ZEMLO_MSIEXEC_EXIT    exit code, default 0 (the full 32 bits: 1603 stays 1603).
//   ZEMLO_MSIEXEC_SLEEP   seconds to run before the log is written, default 0.
//   ZEMLO_MSIEXEC_RECORD  a file to which the arguments are appended, one per line (UTF-8).
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/text.h"

namespace {

namespace win32 = zemlo::platform::win32;

// The installer's codes for an invalid parameter and for a log it cannot open.
constexpr int kInvalidParameter = 87;
constexpr int kCannotOpenLog = 1622;

std::optional<std::wstring> Variable(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

std::vector<std::wstring> Arguments() {
  int count = 0;
  wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> arguments(list + 1, list + count);
  LocalFree(list);
  return arguments;
}

void Record(const std::vector<std::wstring>& arguments) {
  const std::optional<std::wstring> record = Variable(L"ZEMLO_MSIEXEC_RECORD");
  if (!record || record->empty()) return;
  std::ofstream file(std::filesystem::path(*record), std::ios::binary | std::ios::app);
  for (const std::wstring& argument : arguments) file << win32::Narrow(argument) << '\n';
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

[[noreturn]] void Usage(const std::wstring& problem) {
  std::fprintf(stderr, "msiexec.exe: %s\n", win32::Narrow(problem).c_str());
  std::exit(kInvalidParameter);
}

struct TRequest {
  bool Install = false;
  std::wstring Target;
  std::wstring Log;
};

TRequest Parse(const std::vector<std::wstring>& arguments) {
  TRequest request;
  bool hasAction = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::wstring option = Lower(arguments[i]);
    const bool takesValue = option == L"/i" || option == L"/package" || option == L"/x" ||
                            option == L"/uninstall" || option == L"/log" || option == L"/l*";
    if (option.starts_with(L"/q") || option == L"/passive" || option == L"/norestart") continue;
    if (!takesValue) Usage(L"unknown argument: " + arguments[i]);
    if (i + 1 == arguments.size()) Usage(arguments[i] + L" needs a value");
    const std::wstring& value = arguments[++i];
    if (option == L"/log" || option == L"/l*") {
      request.Log = value;
      continue;
    }
    hasAction = true;
    request.Install = option == L"/i" || option == L"/package";
    request.Target = value;
  }
  if (!hasAction) Usage(L"no /i or /x given");
  return request;
}

std::wstring Stamp(const wchar_t* format) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t text[64];
  std::swprintf(text, 64, format, now.wDay, now.wMonth, now.wYear, now.wHour, now.wMinute,
                now.wSecond);
  return text;
}

// The installer's lines; an en dash shows that the text is converted.
std::wstring LogText(const TRequest& request, int exitCode) {
  const std::wstring stamp = Stamp(L"%02d/%02d/%04d  %02d:%02d:%02d");
  const std::wstring what = std::wstring(request.Install ? L"Installation" : L"Removal") +
                            (exitCode == 0 ? L" completed successfully" : L" operation failed");
  return L"=== Logging started: " + stamp + L" ===\r\n" + L"Action start " + stamp.substr(12) +
         L": " + (request.Install ? L"INSTALL" : L"UNINSTALL") + L".\r\n" + L"Product: " +
         request.Target + L" \u2013 " + what + L".\r\n" + L"MainEngineThread is returning " +
         std::to_wstring(exitCode) + L"\r\n" + L"=== Logging stopped: " + stamp + L" ===\r\n";
}

bool WriteLog(const std::wstring& path, const std::wstring& text) {
  std::ofstream file(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  file.write("\xFF\xFE", 2);
  for (wchar_t unit : text) {
    const char bytes[] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8 & 0xFF)};
    file.write(bytes, 2);
  }
  return static_cast<bool>(file.flush());
}

}  // namespace

int main() {
  const std::vector<std::wstring> arguments = Arguments();
  Record(arguments);
  const int exitCode = std::stoi(Variable(L"ZEMLO_MSIEXEC_EXIT").value_or(L"0"));
  const TRequest request = Parse(arguments);
  const double seconds = std::stod(Variable(L"ZEMLO_MSIEXEC_SLEEP").value_or(L"0"));
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  if (!request.Log.empty() && !WriteLog(request.Log, LogText(request, exitCode))) {
    std::fprintf(stderr, "msiexec.exe: cannot write the log %s\n",
                 win32::Narrow(request.Log).c_str());
    return kCannotOpenLog;
  }
  return exitCode;
}
