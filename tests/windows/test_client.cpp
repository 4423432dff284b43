// A client program for the launcher's end-to-end tests on Windows. It records the name of its
// version folder and its arguments (as the C runtime splits its command line), one per line in
// UTF-8, in the file "%ZEMLO_TEST_RECORDS%\%ZEMLO_TEST_RUN%", written whole or not at all, and
// then stays alive well past the launcher's check that it started.
#include <windows.h>

#include <string>

#include "tests/windows/utf8.h"

namespace {

std::wstring Variable(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD length = GetEnvironmentVariableW(name, value, 32768);
  return length > 0 && length < 32768 ? std::wstring(value, length) : std::wstring();
}

// The name of the folder that holds this program.
std::string FolderName(const std::wstring& program) {
  const std::wstring folder = program.substr(0, program.find_last_of(L"\\/"));
  return Utf8(folder.substr(folder.find_last_of(L"\\/") + 1));
}

bool WriteWhole(const std::wstring& path, const std::string& content) {
  const std::wstring partial = path + L".new";
  const HANDLE file =
      CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
      written == content.size();
  CloseHandle(file);
  return ok && MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t program[MAX_PATH];
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::string record = FolderName(program) + "\n";
  for (int i = 1; i < argc; ++i) record += Utf8(argv[i]) + "\n";
  const std::wstring folder = Variable(L"ZEMLO_TEST_RECORDS");
  const std::wstring run = Variable(L"ZEMLO_TEST_RUN");
  if (folder.empty() || run.empty() || !WriteWhole(folder + L"\\" + run, record)) return 2;
  Sleep(2000);
  return 0;
}
