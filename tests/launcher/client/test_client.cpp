// A client program for the launcher tests, the same on every system, so the tests need no shell.
// What it does is written beside it, in "<executable>.behaviour", as two words:
// - what it records: "beside" writes its arguments, one per line in brackets, and "<end>" to
//   "<executable>.args"; "run" writes the name of its folder and then its arguments, one per
//   line, to the file $ZEMLO_TEST_RUN in the folder $ZEMLO_TEST_RECORDS, whole or not at all;
//   "nothing" records nothing;
// - how it ends: "stay" stays alive for a few seconds, well past the launcher's check of its
//   start, a number ends at once with that exit code.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sysutils.h"
#ifdef _WIN32
#include "platform/win32/text.h"
#endif

namespace {

namespace fs = std::filesystem;

fs::path Utf8Path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8Name(const fs::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

void WriteLines(const fs::path& file, const std::vector<std::string>& lines) {
  std::ofstream out(file, std::ios::binary);
  for (const std::string& line : lines) out << line << '\n';
}

void RecordForTheRun(const fs::path& executable, const std::vector<std::string>& arguments) {
  const fs::path record = Utf8Path(zemlo::platform::GetEnv("ZEMLO_TEST_RECORDS").value_or(".")) /
                          Utf8Path(zemlo::platform::GetEnv("ZEMLO_TEST_RUN").value_or("0"));
  std::vector<std::string> lines{Utf8Name(executable.parent_path().filename())};
  lines.insert(lines.end(), arguments.begin(), arguments.end());
  fs::path partial = record;
  partial += ".new";
  WriteLines(partial, lines);
  fs::rename(partial, record);
}

void RecordBeside(const fs::path& executable, const std::vector<std::string>& arguments) {
  std::vector<std::string> lines;
  for (const std::string& argument : arguments) lines.push_back('[' + argument + ']');
  lines.push_back("<end>");
  fs::path file = executable;
  file += ".args";
  WriteLines(file, lines);
}

int Run(const std::vector<std::string>& arguments) {
  const fs::path executable = Utf8Path(zemlo::platform::GetExecutablePath());
  fs::path behaviourFile = executable;
  behaviourFile += ".behaviour";
  std::string records, ending;
  std::ifstream(behaviourFile) >> records >> ending;
  if (records == "beside") {
    RecordBeside(executable, arguments);
  } else if (records == "run") {
    RecordForTheRun(executable, arguments);
  }
  if (ending != "stay") return std::stoi(ending);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(zemlo::platform::win32::Narrow(argv[i]));
  return Run(arguments);
}
#else
int main(int argc, char** argv) { return Run({argv + 1, argv + argc}); }
#endif
