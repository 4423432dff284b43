/*
 * Checks how command lines are split and joined, how programs are looked up, and how child
 * processes are started, waited for, watched and killed. Most process tests start one small child
 * program through a line built by ChildCommand, then judge it by its exit code or by a file it
 * wrote. A child that must stay alive waits for a release file, so the test decides when it may
 * end. Expected codes differ by system, so platform branches sit inside the tests.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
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

// The child program of these tests (tests/platform/child): it exits with a code, writes its
// arguments, waits for a file or reports its handles, the same on every system.
const std::string TestChild = TEST_CHILD_PATH;

// The program's path goes in as the first word and the whole list through JoinCommandLine, so
// paths and arguments with blanks reach the child intact.
std::string ChildCommand(const TArgs& arguments) {
  TArgs line{TestChild};
  line.insert(line.end(), arguments.begin(), arguments.end());
  return JoinCommandLine(line);
}

// A copy of the child under another name, as a program found by that name would be.
std::string CopyOfChild(const std::string& path) {
  fs::copy_file(TestChild, path);
  return path;
}

std::string ReadFile(const std::string& path) {
  std::stringstream content;
  content << std::ifstream(path, std::ios::binary).rdbuf();
  return content.str();
}

// Turns the outcome of a start into a number: the system's error code from EOSError, or -1 if the
// process started. Other exceptions pass through and fail the test.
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
  // The first word has rules of its own: a backslash in it is plain text, a quote only switches
  // quoting, and a leading blank makes it empty. In later words backslashes matter only before a
  // quote: two give one backslash and the quote still switches, so a\\"b c" becomes a\b c, while
  // three give a backslash and a literal quote. A doubled quote inside quotes stands for one
  // quote.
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
  // The single backslash before the closing quote is right only for the first word, where
  // backslashes do not escape.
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
  // The first word is split by different rules, so the round trip runs with plain, blank-holding,
  // empty and backslash-ended names. None holds a quote, which the first word could not give back.
  for (const char* program : {"prog", "with blank\\", "", "/opt/a b/c.exe"}) {
    TArgs arguments{program};
    arguments.insert(arguments.end(), tricky.begin(), tricky.end());
    EXPECT_EQ(SplitCommandLine(JoinCommandLine(arguments)), arguments) << program;
    // Each argument also stands last on a line, where a trailing blank or backslash is not
    // followed by another word.
    for (const std::string& single : tricky) {
      TArgs pair{program, single};
      EXPECT_EQ(SplitCommandLine(JoinCommandLine(pair)), pair) << single;
    }
  }
}

TEST(FindProgramTest, LooksInTheCurrentFolderAndOnPath) {
  TTempFolder temp;
  fs::create_directory(temp / "bin");
  const std::string tool = CopyOfChild(temp / "bin/tool.exe");
  fs::create_directory(temp / "bin/folder.exe");
  // The slash binds before the plus, so this is a missing folder, the separator, then the
  // temporary bin folder: the search must get past the first entry.
  const TScopedEnv path("PATH", "nonexistent" + std::string(1, PathListSeparator) + temp / "bin");

  EXPECT_TRUE(fs::equivalent(FindProgram("tool.exe"), tool)) << FindProgram("tool.exe");
  EXPECT_EQ(FindProgram(tool), tool);
  EXPECT_EQ(FindProgram("folder.exe"), "");
  EXPECT_EQ(FindProgram(temp / "bin/folder.exe"), "");
  EXPECT_EQ(FindProgram("missing.exe"), "");
  EXPECT_EQ(FindProgram(""), "");
}

#ifndef _WIN32
// Windows has no execute permission: there any file found is a program to try.
TEST(FindProgramTest, SkipsFilesWithoutExecutePermission) {
  TTempFolder temp;
  fs::create_directory(temp / "bin");
  // A file made by ofstream gets no execute permission, so the search must pass it over.
  std::ofstream(temp / "bin/data.txt") << "not a program";
  const TScopedEnv path("PATH", temp / "bin");
  EXPECT_EQ(FindProgram("data.txt"), "");
  EXPECT_EQ(FindProgram(temp / "bin/data.txt"), "");
}
#endif

TEST(ProcessTest, StartFailsWithTheSystemsReason) {
  TTempFolder temp;
  fs::create_directory(temp / "bin");
  std::ofstream(temp / "bin/data.exe") << "#!/bin/sh\nexit 0\n";
  fs::create_directory(temp / "bin/folder.exe");
  const TScopedEnv path("PATH", temp / "bin");
  // Where Windows and wine give different reasons, either is the system's own.
#ifdef _WIN32
  const std::set<int> notAProgram{ERROR_BAD_EXE_FORMAT},
      folder{ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND},
      fileAsFolder{ERROR_PATH_NOT_FOUND, ERROR_FILE_NOT_FOUND};
#else
  const std::set<int> notAProgram{EACCES}, folder{EACCES}, fileAsFolder{ENOTDIR};
#endif
  // 2 is ENOENT on POSIX and ERROR_FILE_NOT_FOUND on Windows, so one number serves both.
  // StartErrorCode's -1 is in no set, so a start that succeeds fails the case.
  const std::pair<std::string, std::set<int>> cases[] = {
      {"", {2}},
      {"   ", {2}},
      {temp / "missing.exe", {2}},
      {"zemlo-no-such-program.exe --x", {2}},
      {temp / "bin/data.exe", notAProgram},
      {"data.exe --x", notAProgram},
      {temp / "bin/folder.exe", folder},
      {temp / "bin/data.exe/x.exe", fileAsFolder},
  };
  for (const auto& [commandLine, codes] : cases) {
    const int code = StartErrorCode(commandLine);
    EXPECT_TRUE(codes.contains(code)) << commandLine << ": " << code;
  }
}

TEST(ProcessTest, ArgumentsArriveAsSplit) {
  TTempFolder temp;
  fs::create_directory(temp / "with blank");
  const std::string out = temp / "args.txt";
  const std::string child = CopyOfChild(temp / "with blank/args.exe");
  TProcess process = TProcess::Start(
      JoinCommandLine({child, "args", out, "--server", "a b", R"(q"uote)", "", "\xC3\xA9"}));
  EXPECT_EQ(process.WaitFor(milliseconds(60000)), 0);
  // Brackets make the empty argument visible as []. The mode and the output path are not among the
  // arguments written.
  EXPECT_EQ(ReadFile(out), "[--server]\n[a b]\n[q\"uote]\n[]\n[\xC3\xA9]\n");
}

// The updater service follows an installer that an earlier run of it started and left running:
// here too the process is detached, and then watched by its number alone.
TEST(WatchedProcessTest, WaitsForAProcessStartedElsewhere) {
  TTempFolder temp;
  const std::string release = temp / "release";
  TProcess started = TProcess::Start(ChildCommand({"wait", release, "1603"}));
  const int pid = started.Id();
  started.Detach();
  std::optional<TWatchedProcess> watched = TWatchedProcess::Open(pid);
  ASSERT_TRUE(watched.has_value());
  // A zero wait only polls; the release file does not exist yet, so the child must still be
  // running.
  EXPECT_EQ(watched->WaitFor(milliseconds(0)), std::nullopt);
  std::ofstream(release) << "go";
#ifdef _WIN32
  EXPECT_EQ(watched->WaitFor(milliseconds(60000)), 1603);
#else
  EXPECT_EQ(watched->WaitFor(milliseconds(60000)), -1);  // only its parent learns the code
#endif
}

TEST(WatchedProcessTest, AnEndedProcessIsNotWaitedFor) {
  int pid = 0;
  {
    // The inner scope destroys this object before Open is called, so it no longer holds on to the
    // process.
    TProcess ended = TProcess::Start(ChildCommand({"exit", "0"}));
    ASSERT_EQ(ended.WaitFor(milliseconds(60000)), 0);
    pid = ended.Id();
  }
  // Collected and its handle closed, the process is gone: there is nothing to watch (POSIX,
  // Windows), or, where the system lets it go a moment later (wine), its end is there at once.
  std::optional<TWatchedProcess> watched = TWatchedProcess::Open(pid);
  if (watched) {
    EXPECT_NE(watched->WaitFor(milliseconds(0)), std::nullopt);
  }
  EXPECT_FALSE(TWatchedProcess::Open(0).has_value());
}

TEST(ProcessTest, ReportsExitCodes) {
  // POSIX keeps the low 8 bits of an exit code; Windows all 32 (msiexec's 1603).
#ifdef _WIN32
  const int code1603 = 1603;
#else
  // 1603 is 6 * 256 + 67, so POSIX reports 67.
  const int code1603 = 1603 & 0xFF;
#endif
  for (const auto& [code, reported] : {std::pair{5, 5}, std::pair{1603, code1603}}) {
    TProcess process = TProcess::Start(ChildCommand({"exit", std::to_string(code)}));
    EXPECT_EQ(process.WaitFor(milliseconds(60000)), reported) << code;
    EXPECT_EQ(process.WaitFor(milliseconds(0)), reported);  // collected once, remembered
  }
}

TEST(ProcessTest, KillEndsARunningProcess) {
  TTempFolder temp;
  // Nothing creates this file, so only Kill can end the child.
  TProcess process = TProcess::Start(ChildCommand({"wait", temp / "never", "0"}));
  EXPECT_EQ(process.WaitFor(milliseconds(0)), std::nullopt);
  process.Kill();
#ifdef _WIN32
  EXPECT_EQ(process.WaitFor(milliseconds(0)), TProcess::KilledExitCode);
#else
  // 128 + 9 = 137, the shell's way of naming a signal death. A zero wait is enough because Kill
  // has already collected the process.
  EXPECT_EQ(process.WaitFor(milliseconds(0)), 128 + SIGKILL);
#endif
}

// An inheritable handle of this process, and its number as the child names it.
class TInheritableHandle {
 public:
#ifdef _WIN32
  TInheritableHandle() {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    FHandle = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  }
  ~TInheritableHandle() { CloseHandle(FHandle); }
  std::string Number() const { return std::to_string(reinterpret_cast<std::intptr_t>(FHandle)); }

 private:
  HANDLE FHandle;
#else
  // Descriptor 100, opened without O_CLOEXEC.
  explicit TInheritableHandle(const std::string& path) {
    const int file = open(path.c_str(), O_RDONLY);
    // dup2 puts the file at the fixed number and leaves close-on-exec clear there, so a plain fork
    // and exec would pass it on to the child.
    dup2(file, Descriptor);
    close(file);
  }
  ~TInheritableHandle() { close(Descriptor); }
  std::string Number() const { return std::to_string(Descriptor); }

 private:
  static constexpr int Descriptor = 100;
#endif
 public:
  TInheritableHandle(const TInheritableHandle&) = delete;
  TInheritableHandle& operator=(const TInheritableHandle&) = delete;
};

TEST(ProcessTest, ChildHoldsNoHandleOfTheCaller) {
  TTempFolder temp;
#ifdef _WIN32
  const TInheritableHandle leaked;
#else
  const TInheritableHandle leaked(temp.Path());
#endif
  for (const TProcessGroup group : {TProcessGroup::Caller, TProcessGroup::Own}) {
    const std::string report = temp / "report.txt";
    TProcess process = TProcess::Start(ChildCommand({"handles", report, leaked.Number()}), group);
    ASSERT_EQ(process.WaitFor(milliseconds(60000)), 0);
    std::istringstream words(ReadFile(report));
    // Words missing from the report stay empty, so a short report fails the comparison.
    TArgs handles(4);
    for (std::string& handle : handles) words >> handle;
    EXPECT_EQ(handles, (TArgs{"null", "null", "null", "none"}));
#ifndef _WIN32
    int processGroup = 0, pid = 0;
    words >> processGroup >> pid;
    // A child that leads its own group has a group number equal to its pid; otherwise it shares
    // the group of this test.
    EXPECT_EQ(processGroup, group == TProcessGroup::Own ? pid : getpgrp());
#endif
  }
}

#ifndef _WIN32
// Writes an executable shell script.
std::string WriteScript(const std::string& path, const std::string& body) {
  // The temporary stream closes at the end of the statement; a script still open for writing could
  // be refused as busy.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return path;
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

TEST(ProcessTest, ASignalDeathReportsTheSignal) {
  TTempFolder temp;
  // $$ is the shell's own process number, so the script kills itself.
  TProcess killed = TProcess::Start(WriteScript(temp / "selfkill.exe", "kill -9 $$"));
  EXPECT_EQ(killed.WaitFor(milliseconds(60000)), 128 + SIGKILL);
}

TEST(ProcessTest, KillCollectsTheProcess) {
  TTempFolder temp;
  TProcess process = TProcess::Start(ChildCommand({"wait", temp / "never", "0"}));
  const int pid = process.Id();
  process.Kill();
  // Checked at once, without polling: an uncollected zombie would still be listed in /proc.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

// Zombies are POSIX's: a Windows process leaves nothing behind once its handle is closed.
TEST(ProcessTest, ProcessLeftRunningIsReapedWhenItEnds) {
  TTempFolder temp;
  const std::string release = temp / "release";
  int detachedPid = 0;
  int destroyedPid = 0;
  {
    // One child is let go by Detach, the other by its destructor; both outlive the scope, and the
    // test waits for neither.
    TProcess detached = TProcess::Start(ChildCommand({"wait", release, "3"}));
    detachedPid = detached.Id();
    detached.Detach();
    TProcess destroyed = TProcess::Start(ChildCommand({"wait", release, "3"}));
    destroyedPid = destroyed.Id();
  }
  std::ofstream(release) << "go";
  EXPECT_TRUE(ProcessVanishes(detachedPid));
  EXPECT_TRUE(ProcessVanishes(destroyedPid));
}
#endif

}  // namespace
}  // namespace zemlo::platform
