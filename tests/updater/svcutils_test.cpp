#include "updater/svcutils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/updater/updater_test_support.h"

namespace zemlo {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using TLines = std::vector<std::string>;
using updater_test::ReadFile;
using updater_test::TScopedEnv;
using updater_test::TTempFolder;
using updater_test::WriteFile;

struct TCaught {
  std::string ClassName;
  std::string Message;
};

TCaught CaughtError(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& error) {
    return {error.ClassName(), error.Message()};
  }
  return {"no error", ""};
}

// The lines LoadUnicodeTextFile hands on.
TLines LoadLines(const std::string& path) {
  TLines lines;
  LoadUnicodeTextFile(path, [&lines](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

// The updater's install command line, with the test double as the program.
std::string InstallCommand(const std::string& package, const std::string& installerLog) {
  return "\"" + updater_test::MsiexecDouble() + "\" /i \"" + package + "\" /passive /log \"" +
         installerLog + "\"";
}

// OpenLogStream

TEST(OpenLogStreamTest, CreatesAMissingFileEmpty) {
  const TTempFolder folder;
  const std::string path = folder / "new.log";

  const std::unique_ptr<TFileStream> stream = OpenLogStream(path);

  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Size(), 0);
  stream->WriteBuffer("first\r\n");
  stream->SetPosition(0);
  std::string text(16, '\0');
  text.resize(stream->Read(text.data(), text.size()));
  EXPECT_EQ(text, "first\r\n");
#ifndef _WIN32  // a new job log is opened exclusively: Windows lets no other reader in
  EXPECT_EQ(ReadFile(path), "first\r\n");
#endif
}

TEST(OpenLogStreamTest, AppendsToAnExistingFileAndReadsItAllBack) {
  const TTempFolder folder;
  const std::string path = folder / "old.log";
  WriteFile(path, "old\r\n");

  const std::unique_ptr<TFileStream> stream = OpenLogStream(path);

  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Position(), 5);
  stream->WriteBuffer("new\r\n");
  stream->SetPosition(0);
  std::string text(32, '\0');
  text.resize(stream->Read(text.data(), text.size()));
  EXPECT_EQ(text, "old\r\nnew\r\n");
  EXPECT_EQ(ReadFile(path), "old\r\nnew\r\n");
}

TEST(OpenLogStreamTest, GivesNothingWhereNoFileCanBeOpened) {
  const TTempFolder folder;
  WriteFile(folder / "plain", "x");
  fs::create_directory(folder / "folder");
  // A file as the parent stands for a folder that cannot be written: root ignores permissions.
  for (const std::string& path :
       {folder / "missing/x.log", folder / "plain/x.log", folder / "folder", std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(OpenLogStream(path), nullptr);
  }
  EXPECT_FALSE(fs::exists(folder / "missing"));
}

// RunProcess

TEST(RunProcessTest, ReturnsTheInstallersExitCode) {
  const TTempFolder folder;
  for (const char* code : {"0", "5"}) {
    SCOPED_TRACE(code);
    const TScopedEnv exitCode("ZEMLO_MSIEXEC_EXIT", code);
    const std::string log = folder / (std::string(code) + ".log");

    EXPECT_EQ(RunProcess(InstallCommand("pkg.msi", log), milliseconds(30000)),
              static_cast<std::uint32_t>(std::stoi(code)));
    EXPECT_TRUE(fs::exists(log));
  }
}

TEST(RunProcessTest, HandsTheArgumentsOnAsTheCommandLineQuotesThem) {
  const TTempFolder folder;
  const TScopedEnv record("ZEMLO_MSIEXEC_RECORD", folder / "arguments");
  const std::string package = folder / "Zemlo Client 1.2.msi";
  const std::string log = folder / "with blank.log";

  EXPECT_EQ(RunProcess(InstallCommand(package, log), milliseconds(30000)), 0u);

  EXPECT_EQ(ReadFile(folder / "arguments"), "/i\n" + package + "\n/passive\n/log\n" + log + "\n");
}

#ifndef _WIN32  // the reporter is a shell script reading /proc
// An installer must neither write into the service's output nor share its process group, where
// a Ctrl+C at the service's terminal would end it too.
TEST(RunProcessTest, TheInstallerHoldsNoHandleOfTheServiceAndLeadsAGroupOfItsOwn) {
  const TTempFolder folder;
  const std::string report = folder / "report";
  const std::string program = folder / "reporter.exe";
  WriteFile(program,
            "#!/bin/sh\nfds=\nfor fd in 0 1 2; do fds=\"$fds$(readlink /proc/$$/fd/$fd) \"; done\n"
            "echo \"$fds$(cut -d' ' -f5 /proc/$$/stat) $$\" > '" +
                report + "'\n");
  fs::permissions(program, fs::perms::owner_all);

  EXPECT_EQ(RunProcess(program, milliseconds(30000)), 0u);

  std::istringstream reported(ReadFile(report));
  std::string input, output, error;
  int group = 0;
  int pid = 0;
  reported >> input >> output >> error >> group >> pid;
  EXPECT_EQ((TLines{input, output, error}), (TLines{"/dev/null", "/dev/null", "/dev/null"}));
  EXPECT_EQ(group, pid);
}
#endif

TEST(RunProcessTest, ProgramsThatCannotBeStartedRaiseWithTheSystemsText) {
  const TTempFolder folder;
  for (const std::string& commandLine :
       {folder / "msiexec.exe /i x", std::string("zemlo-no-such-program.exe /i x"),
        std::string()}) {
    SCOPED_TRACE(commandLine);
    const TCaught error = CaughtError([&] { RunProcess(commandLine, milliseconds(1000)); });
    EXPECT_EQ(error.ClassName, "Exception");
    EXPECT_EQ(error.Message, "Failed to start process: " + platform::SysErrorMessage(ENOENT));
  }
}

TEST(RunProcessTest, APassedTimeLimitRaisesAndLeavesTheProcessRunning) {
  const TTempFolder folder;
  const TScopedEnv sleep("ZEMLO_MSIEXEC_SLEEP", "1");
  const std::string log = folder / "slow.log";

  const TCaught error =
      CaughtError([&] { RunProcess(InstallCommand("pkg.msi", log), milliseconds(50)); });

  EXPECT_EQ(error.ClassName, "Exception");
  EXPECT_EQ(error.Message, "Waiting for process to finish has timed out.");
  // Only a process that was not stopped goes on to write its log to the end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  TLines lines;
  while (std::chrono::steady_clock::now() < deadline &&
         (lines.empty() || lines.back().rfind("=== Logging stopped", 0) != 0)) {
    std::this_thread::sleep_for(milliseconds(20));
    if (fs::exists(log)) lines = LoadLines(log);
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("=== Logging stopped", 0), 0u);
}

// LoadUnicodeTextFile

TEST(LoadUnicodeTextFileTest, ReadsTheInstallersLog) {
  const TTempFolder folder;
  const std::string log = folder / "installer.log";
  RunProcess(InstallCommand("C:\\pkgs\\zemlo.msi", log), milliseconds(30000));

  const TLines lines = LoadLines(log);

  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].rfind("=== Logging started: ", 0), 0u);
  EXPECT_EQ(lines[2], "Product: C:\\pkgs\\zemlo.msi \u2013 Installation completed successfully.");
  EXPECT_EQ(lines[3], "MainEngineThread is returning 0");
}

struct TUnicodeCase {
  const char* Name;
  std::string Bytes;
  TLines Lines;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const TUnicodeCase& unicodeCase, std::ostream* out) { *out << unicodeCase.Name; }

// UTF-16 little-endian bytes of the code units.
std::string Units(std::u16string_view units) {
  std::string bytes;
  for (char16_t unit : units)
    bytes += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
  return bytes;
}

const std::string Bom = Units(u"\uFEFF");

class LoadUnicodeTextFileCases : public ::testing::TestWithParam<TUnicodeCase> {};

TEST_P(LoadUnicodeTextFileCases, ConvertsAndSplits) {
  const TTempFolder folder;
  const std::string path = folder / "text.log";
  WriteFile(path, GetParam().Bytes);

  EXPECT_EQ(LoadLines(path), GetParam().Lines);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, LoadUnicodeTextFileCases,
    ::testing::Values(
        TUnicodeCase{"Empty", "", {}}, TUnicodeCase{"OnlyTheMark", Bom, {}},
        TUnicodeCase{"OddLengthDropsTheLastByte", Units(u"A") + "B", {"A"}},
        TUnicodeCase{"OddLengthAfterTheMark", Bom + "A", {}},
        TUnicodeCase{"NoMark", Units(u"no mark"), {"no mark"}},
        TUnicodeCase{"OnlyTheFirstMarkIsDropped", Bom + Bom + Units(u"x"), {"\uFEFFx"}},
        TUnicodeCase{"LineBreaks",
                     Bom + Units(u"crlf\r\nlf\ncr\rblank\r\n\r\nlast\r\n"),
                     {"crlf", "lf", "cr", "blank", "", "last"}},
        TUnicodeCase{"NonAsciiAndPairs",
                     Bom + Units(u"\u00E9 \u2014 \U0001F600"),
                     {"\u00E9 \u2014 \U0001F600"}},
        // A low half alone, a high half before a letter, a reversed pair whose high half ends the
        // text.
        TUnicodeCase{"LoneSurrogatesBecomeReplacements",
                     Bom + Units(std::u16string{0xDC00, u'a', 0xD800, u'b', 0xDC00, 0xD800}),
                     {"\uFFFDa\uFFFDb\uFFFD\uFFFD"}},
        TUnicodeCase{"NulIsAPlainCharacter", Units({u"a\0b", 3}), {std::string("a\0b", 3)}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(LoadUnicodeTextFileTest, FilesThatCannotBeReadRaiseTheFileOpenError) {
  const TTempFolder folder;
  fs::create_directory(folder / "folder");

  const struct {
    std::string Path;
    std::string Reason;
  } cases[] = {{folder / "missing.log", "File not found"},
               {folder / "folder", "Not a regular file"}};
  for (const auto& unreadable : cases) {
    SCOPED_TRACE(unreadable.Path);
    const TCaught error = CaughtError([&] { LoadLines(unreadable.Path); });
    EXPECT_EQ(error.ClassName, "EFOpenError");
    EXPECT_EQ(error.Message, "Cannot open file \"" + unreadable.Path + "\". " + unreadable.Reason);
  }
}

// An installer log is read whole, in pieces cut inside characters and line breaks,
// and a line without an end comes in pieces of bounded length.
TEST(LoadUnicodeTextFileTest, LargeFilesAndLongLinesAreReadWholeInBoundedPieces) {
  const TTempFolder folder;
  const std::string path = folder / "large.log";
  const std::size_t longLength = 3 * MaxUnicodeTextLineLength + 1;
  // A three-byte character straddles every piece border; "\r\n" does at some of them.
  std::u16string line = u"\u2013 line of an installer\r\n";
  std::u16string text = u"\uFEFF";
  while (text.size() * 2 < (std::size_t{1} << 20)) text += line;
  text += std::u16string(longLength, u'x');
  WriteFile(path, Units(text));

  std::size_t count = 0;
  std::size_t longest = 0;
  std::size_t xs = 0;
  LoadUnicodeTextFile(path, [&](std::string_view got) {
    ++count;
    longest = std::max(longest, got.size());
    if (got.starts_with('x')) {
      xs += got.size();
    } else {
      EXPECT_EQ(got, "\u2013 line of an installer");
    }
  });

  EXPECT_EQ(xs, longLength);
  EXPECT_EQ(longest, MaxUnicodeTextLineLength);
  EXPECT_EQ(count, (text.size() - 1 - longLength) / line.size() + 4);
}

// Installers other than Windows' own (wine's msiexec) write 8-bit text, often with bare LF
// line breaks; such a log is read as 8-bit text, not as UTF-16 nonsense.
TEST(LoadUnicodeTextFileTest, EightBitLogsAreReadAsTheSystemsText) {
  const struct {
    const char* Name;
    std::string Bytes;
    TLines Lines;
  } cases[] = {
      {"LineFeeds",
       "MSI (c) (0C:10): Resetting cached policy values\nAction start\n\nend\n",
       {"MSI (c) (0C:10): Resetting cached policy values", "Action start", "", "end"}},
      {"MixedBreaks", "crlf\r\ncr\rlf\nlast", {"crlf", "cr", "lf", "last"}},
      {"OneByte", "A", {"A"}},
      {"LeadingBreak", "\nx", {"", "x"}},
  };
  const TTempFolder folder;
  for (const auto& log : cases) {
    SCOPED_TRACE(log.Name);
    const std::string path = folder / "wine.log";
    WriteFile(path, log.Bytes);
    EXPECT_EQ(LoadLines(path), log.Lines);
    EXPECT_EQ(DecodeUnicodeText(log.Bytes), log.Lines);
  }
}

// Bytes that are no character of the system's 8-bit set never pass into a line as they are,
// not even a sequence shaped like UTF-8 for a value beyond U+10FFFF.
TEST(LoadUnicodeTextFileTest, EightBitBytesThatAreNoCharacterDoNotPassThrough) {
  const TLines lines = DecodeUnicodeText("ok \xF8\x9C\x9C\x9C\x9C end");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("ok ") && lines[0].ends_with(" end")) << lines[0];
  EXPECT_EQ(lines[0].find('\xF8'), std::string::npos) << lines[0];
}

TEST(LoadUnicodeTextFileTest, LongEightBitLinesComeInBoundedPieces) {
  const TTempFolder folder;
  const std::string path = folder / "long.log";
  const std::size_t longLength = 2 * MaxUnicodeTextLineLength + 5;
  WriteFile(path, "first\n" + std::string(longLength, 'x') + "\nlast\n");

  const TLines lines = LoadLines(path);

  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.front(), "first");
  EXPECT_EQ(lines[1].size(), MaxUnicodeTextLineLength);
  EXPECT_EQ(lines[2].size(), MaxUnicodeTextLineLength);
  EXPECT_EQ(lines[3], "xxxxx");
  EXPECT_EQ(lines.back(), "last");
}

}  // namespace
}  // namespace zemlo
