/*
 * Checks where ShowMessage sends its text: to the installed handler when there is a display,
 * otherwise to standard error. The tests steer this through the display variables and a handler
 * that records its calls, and they catch standard error in a temporary file. All three are
 * process-wide, so guard objects put them back at the end of each test. Where Windows behaves
 * differently, the tests are left out there.
 */
#include "platform/dialogs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sysutils.h"
#include "tests/support/scoped_env.h"

namespace zemlo::platform {
namespace {

namespace fs = std::filesystem;

// Points standard error at a fresh file for the life of the object, then restores it.
class TCapturedStdErr {
 public:
  TCapturedStdErr() {
    // mkstemp replaces the X characters in place, so the pattern has to be a writable string, and
    // it holds the real file name afterwards.
    std::string pattern = (fs::temp_directory_path() / "zemlo-dialogs-XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    FPath = pattern;
    // The old descriptor must be duplicated before dup2 replaces it, or it could not be restored.
    FSaved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    // Read back through the descriptor: Windows shares the file with no second opener.
    FFile = fd;
    PointStdErrHandleAtDescriptor();
  }
  ~TCapturedStdErr() {
    // Standard error is put back before the file is closed, and the file is closed before it is
    // removed, because Windows does not normally delete an open file.
    dup2(FSaved, STDERR_FILENO);
    close(FSaved);
    PointStdErrHandleAtDescriptor();
    close(FFile);
    std::error_code ignored;
    fs::remove(FPath, ignored);
  }
  TCapturedStdErr(const TCapturedStdErr&) = delete;
  TCapturedStdErr& operator=(const TCapturedStdErr&) = delete;

  std::string Text() const {
    std::string text;
    // The duplicated descriptors share one file position. Reading up to the end also leaves it
    // where later output has to continue.
    lseek(FFile, 0, SEEK_SET);
    char buffer[4096];
    for (int length; (length = static_cast<int>(read(FFile, buffer, sizeof buffer))) > 0;) {
      text.append(buffer, static_cast<std::size_t>(length));
    }
    return text;
  }

 private:
  // Windows reports through the standard error handle, which moving descriptor 2 leaves alone.
  static void PointStdErrHandleAtDescriptor() {
#ifdef _WIN32
    // The handle belongs to whatever descriptor 2 refers to now, so this must run again after each
    // dup2 onto it.
    SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(STDERR_FILENO)));
#endif
  }

  std::string FPath;
  int FFile = -1;
  int FSaved = -1;
};

// Sets or clears the display variables for one test and puts them back afterwards.
class TDisplayEnv {
 public:
  explicit TDisplayEnv(const std::optional<std::string>& display,
                       const std::optional<std::string>& wayland = std::nullopt)
      : FDisplay("DISPLAY", display), FWayland("WAYLAND_DISPLAY", wayland) {}
  // The handler outlives the test that set it, so it is removed here and cannot reach the next
  // one.
  ~TDisplayEnv() { SetMessageBoxHandler(nullptr); }
  TDisplayEnv(const TDisplayEnv&) = delete;
  TDisplayEnv& operator=(const TDisplayEnv&) = delete;

 private:
  test_support::TScopedEnv FDisplay, FWayland;
};

struct TBoxCall {
  std::string Text, Caption;
};

// The handler keeps a reference to calls, so the vector must exist whenever a message is shown.
// The texts are copied because the views need not stay valid after the call.
TMessageBoxHandler RecordingHandler(std::vector<TBoxCall>& calls) {
  return [&calls](std::string_view text, std::string_view caption) {
    calls.push_back({std::string(text), std::string(caption)});
  };
}

#ifndef _WIN32
// Windows always has a desktop for an interactive process, whatever DISPLAY says.
TEST(DialogsTest, WithoutDisplayTheTextGoesToStdErrWithALineBreak) {
  TDisplayEnv noDisplay(std::nullopt);
  std::vector<TBoxCall> calls;
  SetMessageBoxHandler(RecordingHandler(calls));
  TCapturedStdErr stderrFile;

  ShowMessage("Logging error: Exception EConvertError raised: bad\r\nsecond line");
  ShowMessage("second box", "Caption");

  // Line breaks inside the text stay as they are, one is added at the end, and the caption is not
  // written.
  EXPECT_EQ(stderrFile.Text(),
            "Logging error: Exception EConvertError raised: bad\r\nsecond line\nsecond box\n");
  EXPECT_TRUE(calls.empty()) << "a box was shown without a display";
}

// One filled variable is enough, and an empty one counts as unset.
TEST(DialogsTest, DisplayVariablesDecideWhetherADisplayIsPresent) {
  struct TCase {
    std::optional<std::string> Display, Wayland;
    bool Expected;
  } cases[] = {
      {std::nullopt, std::nullopt, false},
      {"", "", false},
      {":0", std::nullopt, true},
      {std::nullopt, "wayland-0", true},
  };
  for (const TCase& c : cases) {
    TDisplayEnv env(c.Display, c.Wayland);
    EXPECT_EQ(HasDisplay(), c.Expected) << "DISPLAY=" << c.Display.value_or("(unset)")
                                        << " WAYLAND_DISPLAY=" << c.Wayland.value_or("(unset)");
  }
}

#endif

TEST(DialogsTest, WithDisplayTheInstalledHandlerShowsTheBox) {
  TDisplayEnv display(":0");
  if (!HasDisplay()) GTEST_SKIP() << "this session has no desktop";
  std::vector<TBoxCall> calls;
  SetMessageBoxHandler(RecordingHandler(calls));
  TCapturedStdErr stderrFile;

  ShowMessage("text", "Caption");
  ShowMessage("untitled");

  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Text, "text");
  EXPECT_EQ(calls[0].Caption, "Caption");
  // A message without a caption gets the application title.
  EXPECT_EQ(calls[1].Caption, ApplicationTitle());
  EXPECT_EQ(stderrFile.Text(), "");
}

// The handler's exception must not reach the caller, and the message must not be lost.
TEST(DialogsTest, WithDisplayButAFailingHandlerTheTextGoesToStdErr) {
  TDisplayEnv display(":0");
  TCapturedStdErr stderrFile;

  SetMessageBoxHandler([](std::string_view, std::string_view) {
    throw std::runtime_error("no connection to the display");
  });
  ShowMessage("failing handler");

  EXPECT_EQ(stderrFile.Text(), "failing handler" + std::string(StdErrLineBreak));
}

#ifndef _WIN32
// Windows shows its own box where no handler is installed.
TEST(DialogsTest, WithDisplayButNoHandlerTheTextGoesToStdErr) {
  TDisplayEnv display(":0");
  TCapturedStdErr stderrFile;
  ShowMessage("no handler");
  EXPECT_EQ(stderrFile.Text(), "no handler\n");
}

#endif

TEST(DialogsTest, ApplicationTitleIsTheExecutableNameWithoutExtension) {
  // This ties the test to the name of the test executable.
  EXPECT_EQ(ApplicationTitle(), "platform_tests");
}

#ifndef _WIN32
TEST(DialogsTest, AStdErrNobodyReadsDoesNotHoldTheCaller) {
  TDisplayEnv noDisplay(std::nullopt);
  int pipeEnds[2];
  // Non-blocking at first, so that the filling loop ends with a failed write instead of waiting
  // when the pipe is full.
  ASSERT_EQ(pipe2(pipeEnds, O_NONBLOCK), 0);
  const std::string chunk(4096, 'x');
  while (write(pipeEnds[1], chunk.data(), chunk.size()) > 0) {
  }
  fcntl(pipeEnds[1], F_SETFL, 0);  // full and blocking: a plain write would wait for ever
  const int saved = dup(STDERR_FILENO);
  // The read end stays open during the call. Without a reader, the write would fail at once
  // instead of finding no room.
  dup2(pipeEnds[1], STDERR_FILENO);

  ShowMessage("nobody will read this");  // returns once the wait for room has run out

  dup2(saved, STDERR_FILENO);
  close(saved);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

#endif

}  // namespace
}  // namespace zemlo::platform
