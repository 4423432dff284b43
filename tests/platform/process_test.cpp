#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "platform/sysutils.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace zemlo::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using TArgs = std::vector<std::string>;

using test_support::TScopedEnv;
using test_support::TTempFolder;

// Writes an executable shell script.
std::string WriteScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return path;
}

std::string ReadFile(const std::string& path) {
  std::stringstream content;
  content << std::ifstream(path).rdbuf();
  return content.str();
}

// True once /proc no longer lists the process: it ended and was collected, no zombie left.
bool ProcessVanishes(int pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const std::string entry = "/proc/" + std::to_string(pid);
  while (fs::exists(entry)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

int StartErrorCode(const std::string& commandLine) {
  try {
    TProcess::Start(commandLine);
  } catch (const EOSError& error) {
    return error.ErrorCode();
  }
  return -1;
}

TEST(SplitCommandLineTest, FollowsTheMicrosoftRuntimeRules) {
  struct TCase {
    const char* Line;
    TArgs Arguments;
  };
  const TCase cases[] = {
      {"", {}},
      {"prog", {"prog"}},
      {"prog  a\t b ", {"prog", "a", "b"}},
      {" prog", {"", "prog"}},
      {R"("C:\Program Files\x.exe" a)", {R"(C:\Program Files\x.exe)", "a"}},
      {R"(C:\dir\"x y"\ a)", {R"(C:\dir\x y\)", "a"}},
      {R"(C:\dir\" a)", {R"(C:\dir\ a)"}},
      {R"(p "a b" c)", {"p", "a b", "c"}},
      {R"(p a\\b c\)", {"p", R"(a\\b)", R"(c\)"}},
      {R"(p a\"b)", {"p", R"(a"b)"}},
      {R"(p a\\"b c")", {"p", R"(a\b c)"}},
      {R"(p a\\\"b)", {"p", R"(a\"b)"}},
      {R"(p "" x)", {"p", "", "x"}},
      {R"(p "a""b")", {"p", R"(a"b)"}},
      {R"(p """")", {"p", R"(")"}},
      {R"(p a"b c"d)", {"p", "ab cd"}},
      {R"(p "open end)", {"p", "open end"}},
      {"p \xC3\xBC \"\xC3\xA9 x\"", {"p", "\xC3\xBC", "\xC3\xA9 x"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(SplitCommandLine(c.Line), c.Arguments) << c.Line;
}

TEST(JoinCommandLineTest, QuotesOnlyWhereNeeded) {
  EXPECT_EQ(JoinCommandLine({}), "");
  EXPECT_EQ(JoinCommandLine({"p", "a", R"(b\c)"}), R"(p a b\c)");
  EXPECT_EQ(JoinCommandLine({R"(C:\Program Files\)", "x"}), R"("C:\Program Files\" x)");
  EXPECT_EQ(JoinCommandLine({"p", "", "a b", R"(a\"b)", R"(x y\)"}),
            R"(p "" "a b" "a\\\"b" "x y\\")");
}

TEST(JoinCommandLineTest, SplitGivesTheArgumentsBack) {
  const TArgs tricky = {"",
                        " ",
                        "a b",
                        "\"",
                        "\"\"",
                        "a\\",
                        "a\\\\",
                        "a\\\"b",
                        "\\\\\"",
                        "tab\there",
                        "end\\",
                        "x\\ y\\",
                        "\xC3\xBCml \xC3\xA9",
                        "\"quoted \\\"\"",
                        "nl\nx"};
  for (const char* program : {"prog", "with blank\\", "", "/opt/a b/c.exe"}) {
    TArgs arguments{program};
    arguments.insert(arguments.end(), tricky.begin(), tricky.end());
    EXPECT_EQ(SplitCommandLine(JoinCommandLine(arguments)), arguments) << program;
    for (const std::string& single : tricky) {
      TArgs pair{program, single};
      EXPECT_EQ(SplitCommandLine(JoinCommandLine(pair)), pair) << single;
    }
  }
}

TEST(FindProgramTest, LooksInTheCurrentFolderAndOnPath) {
  TTempFolder temp;
  fs::create_directory(temp / "bin");
  const std::string tool = WriteScript(temp / "bin/tool.exe", "exit 0");
  std::ofstream(temp / "bin/data.txt") << "not a program";
  fs::create_directory(temp / "bin/folder.exe");
  const TScopedEnv path("PATH", "/nonexistent:" + temp / "bin");

  EXPECT_EQ(FindProgram("tool.exe"), tool);
  EXPECT_EQ(FindProgram(tool), tool);
  EXPECT_EQ(FindProgram("data.txt"), "");
  EXPECT_EQ(FindProgram("folder.exe"), "");
  EXPECT_EQ(FindProgram(temp / "bin/data.txt"), "");
  EXPECT_EQ(FindProgram("missing.exe"), "");
  EXPECT_EQ(FindProgram(""), "");
}

TEST(ProcessTest, StartFailsWithTheSystemsReason) {
  TTempFolder temp;
  fs::create_directory(temp / "bin");
  std::ofstream(temp / "bin/data.exe") << "#!/bin/sh\nexit 0\n";
  fs::create_directory(temp / "bin/folder.exe");
  const TScopedEnv path("PATH", temp / "bin");
  EXPECT_EQ(StartErrorCode(""), ENOENT);
  EXPECT_EQ(StartErrorCode("   "), ENOENT);
  EXPECT_EQ(StartErrorCode(temp / "missing.exe"), ENOENT);
  EXPECT_EQ(StartErrorCode("zemlo-no-such-program.exe --x"), ENOENT);
  EXPECT_EQ(StartErrorCode(temp / "bin/data.exe"), EACCES);
  EXPECT_EQ(StartErrorCode("data.exe --x"), EACCES);
  EXPECT_EQ(StartErrorCode(temp / "bin/folder.exe"), EACCES);
  EXPECT_EQ(StartErrorCode(temp / "bin/data.exe/x.exe"), ENOTDIR);
}

TEST(ProcessTest, ArgumentsArriveAsSplit) {
  TTempFolder temp;
  fs::create_directory(temp / "with blank");
  const std::string out = temp / "args.txt";
  const std::string script =
      WriteScript(temp / "with blank/args.exe", "printf '[%s]\\n' \"$@\" > '" + out + "'");
  TProcess process =
      TProcess::Start(JoinCommandLine({script, "--server", "a b", R"(q"uote)", "", "\xC3\xA9"}));
  EXPECT_EQ(process.WaitFor(milliseconds(60000)), 0);
  EXPECT_EQ(ReadFile(out), "[--server]\n[a b]\n[q\"uote]\n[]\n[\xC3\xA9]\n");
}

TEST(ProcessTest, ReportsExitCodesAndSignalDeaths) {
  TTempFolder temp;
  TProcess five = TProcess::Start(WriteScript(temp / "five.exe", "exit 5"));
  EXPECT_EQ(five.WaitFor(milliseconds(60000)), 5);
  EXPECT_EQ(five.WaitFor(milliseconds(0)), 5);  // collected once, remembered

  TProcess killed = TProcess::Start(WriteScript(temp / "selfkill.exe", "kill -9 $$"));
  EXPECT_EQ(killed.WaitFor(milliseconds(60000)), 128 + SIGKILL);
}

TEST(ProcessTest, KillEndsARunningProcess) {
  TTempFolder temp;
  TProcess process = TProcess::Start(WriteScript(temp / "sleeper.exe", "exec sleep 60"));
  EXPECT_EQ(process.WaitFor(milliseconds(0)), std::nullopt);
  const int pid = process.Id();
  process.Kill();
  EXPECT_EQ(process.WaitFor(milliseconds(0)), 128 + SIGKILL);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

// What a child reports, separated by blanks: where its descriptors 0, 1, 2 and 100 point
// ("none" for a closed one), then its process group and its process id.
std::string ReportOfChild(const TTempFolder& temp, TProcessGroup group) {
  const std::string report = temp / "report.txt";
  const std::string script = WriteScript(
      temp / "report.exe",
      "fds=; for fd in 0 1 2 100; do fds=\"$fds$(readlink /proc/$$/fd/$fd || echo none) \"; done\n"
      "echo \"$fds$(cut -d' ' -f5 /proc/$$/stat) $$\" > '" +
          report + "'");
  TProcess process = TProcess::Start(script, group);
  EXPECT_EQ(process.WaitFor(milliseconds(60000)), 0);
  return ReadFile(report);
}

TEST(ProcessTest, ChildHoldsNoHandleOfTheCallerAndJoinsTheGroupAskedFor) {
  TTempFolder temp;
  const int leaked = 100;
  const int file = open(temp.Path().c_str(), O_RDONLY);  // inheritable: no O_CLOEXEC
  ASSERT_EQ(dup2(file, leaked), leaked);
  close(file);
  for (const TProcessGroup group : {TProcessGroup::Caller, TProcessGroup::Own}) {
    std::istringstream report(ReportOfChild(temp, group));
    std::string input, output, error, other;
    int processGroup = 0;
    int pid = 0;
    report >> input >> output >> error >> other >> processGroup >> pid;
    EXPECT_EQ((TArgs{input, output, error, other}),
              (TArgs{"/dev/null", "/dev/null", "/dev/null", "none"}));
    EXPECT_EQ(processGroup, group == TProcessGroup::Own ? pid : getpgrp());
  }
  close(leaked);
}

TEST(ProcessTest, ProcessLeftRunningIsReapedWhenItEnds) {
  TTempFolder temp;
  const std::string release = temp / "release";
  const std::string script = WriteScript(
      temp / "waiter.exe", "while [ ! -e '" + release + "' ]; do sleep 0.05; done; exit 3");
  int detachedPid = 0;
  int destroyedPid = 0;
  {
    TProcess detached = TProcess::Start(script);
    detachedPid = detached.Id();
    detached.Detach();
    TProcess destroyed = TProcess::Start(script);
    destroyedPid = destroyed.Id();
  }
  std::ofstream(release) << "go";
  EXPECT_TRUE(ProcessVanishes(detachedPid));
  EXPECT_TRUE(ProcessVanishes(destroyedPid));
}

}  // namespace
}  // namespace zemlo::platform
