/*
 * Checks the helper functions for user folders, folder sizes, starting processes, file lists,
 * comparing method handlers and escaping control characters. The tests run against real files in
 * temporary folders, real environment variables and real child processes. MessageOf and
 * StartErrorCode turn exceptions into plain values, and Elements and Names do the same for a
 * TAdvFileList, so the tests can compare results directly. Checks that need shell scripts,
 * symbolic links or signals are built on POSIX only.
 */
#include "foundation/advutils.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "platform/sysutils.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace zemlo {
namespace {

namespace fs = std::filesystem;
using platform::PathDelim;

using test_support::TTempFolder;

// The folder must exist already, since a stream does not create one. Size 0 makes an empty file,
// which some tests then grow with resize_file.
void WriteFile(const std::string& path, std::size_t size) {
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

#ifndef _WIN32
// A client double: a shell script, so these tests run on POSIX only.
std::string WriteScript(const std::string& path, const std::string& body) {
  // The temporary stream closes at the end of this statement. That matters because Linux refuses
  // to execute a file that is still open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return path;
}
#endif

// A call that raises nothing gives a text of its own, so a missing exception shows up as a failed
// comparison. Exceptions of types other than Exception pass through.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& error) {
    return error.Message();
  }
  return "(no exception)";
}

// Copies the elements out in list order; GetItem fills a slot that exists, so the vector gets its
// full size first.
std::vector<TAdvFileListElement> Elements(const TAdvFileList& list) {
  std::vector<TAdvFileListElement> elements(static_cast<std::size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i) list.GetItem(i, elements[static_cast<std::size_t>(i)]);
  return elements;
}

std::vector<std::string> Names(const TAdvFileList& list) {
  std::vector<std::string> names;
  for (const TAdvFileListElement& element : Elements(list)) names.push_back(element.Name);
  return names;
}

TEST(AdvUtilsTest, SameHandlerComparesCodeAndObject) {
  int code1 = 0, code2 = 0, object1 = 0, object2 = 0;
  const TMethod handler{&code1, &object1};
  EXPECT_TRUE(SameHandler(handler, TMethod{&code1, &object1}));
  EXPECT_FALSE(SameHandler(handler, TMethod{&code2, &object1}));
  EXPECT_FALSE(SameHandler(handler, TMethod{&code1, &object2}));
  EXPECT_TRUE(SameHandler(TMethod{}, TMethod{}));
}

TEST(AdvUtilsTest, UserFoldersComeFromTheEnvironment) {
  test_support::TScopedEnv home("USERPROFILE");
  test_support::TScopedEnv appData("APPDATA");
  // On POSIX the home folder falls back to HOME, which would hand back a folder where the checks
  // below expect the error message.
  const test_support::TScopedEnv noPosixHome("HOME", std::nullopt);
  platform::SetEnv("USERPROFILE", "/home/someone");
  platform::SetEnv("APPDATA", "/home/someone/data");
  EXPECT_EQ(GetHomeDir(), "/home/someone");
  EXPECT_EQ(GetAppDataDir(), "/home/someone/data");

  const std::string homeMessage =
      "Unable to get user's home directory, no environment variable: 'USERPROFILE' defined.";
  const std::string appDataMessage =
      "Unable to get user's application data directory, no environment variable: 'APPDATA' "
      "defined.";
  // A variable that is set but empty counts as undefined and gives the same message as one that is
  // unset.
  platform::SetEnv("USERPROFILE", "");
  platform::SetEnv("APPDATA", "");
  EXPECT_EQ(MessageOf([] { GetHomeDir(); }), homeMessage);
  EXPECT_EQ(MessageOf([] { GetAppDataDir(); }), appDataMessage);
  platform::UnsetEnv("USERPROFILE");
  platform::UnsetEnv("APPDATA");
  EXPECT_EQ(MessageOf([] { GetHomeDir(); }), homeMessage);
  EXPECT_EQ(MessageOf([] { GetAppDataDir(); }), appDataMessage);
}

TEST(AdvUtilsTest, TheHomeFolderIsHomeWhereThereIsNoProfileOnPosixOnly) {
  test_support::TScopedEnv profile("USERPROFILE");
  test_support::TScopedEnv home("HOME");
  const std::string message =
      "Unable to get user's home directory, no environment variable: 'USERPROFILE' defined.";
  platform::SetEnv("HOME", "/home/ann");
  platform::SetEnv("USERPROFILE", "/profiles/ann");
  EXPECT_EQ(GetHomeDir(), "/profiles/ann");  // a profile that is set wins everywhere
#ifndef _WIN32
  platform::UnsetEnv("USERPROFILE");
  EXPECT_EQ(GetHomeDir(), "/home/ann");
  platform::SetEnv("USERPROFILE", "");
  EXPECT_EQ(GetHomeDir(), "/home/ann");
  // Neither gives a folder: the profile's message, as before.
  platform::SetEnv("HOME", "");
  EXPECT_EQ(MessageOf([] { GetHomeDir(); }), message);
  platform::UnsetEnv("HOME");
  platform::UnsetEnv("USERPROFILE");
  EXPECT_EQ(MessageOf([] { GetHomeDir(); }), message);
#else
  // Windows always has a profile; HOME (set by some shells) is not the user's profile there.
  platform::UnsetEnv("USERPROFILE");
  EXPECT_EQ(MessageOf([] { GetHomeDir(); }), message);
#endif
}

TEST(AdvUtilsTest, FixedFoldersNeverRaise) {
  EXPECT_EQ(GetTempDir(), platform::GetTempDir());
  EXPECT_EQ(GetDevToolRootDir(), "");
  const std::string sourceTree = GetSourceTreeDir();
  // An empty result means that no source tree was found, which is allowed; one that is found must
  // contain bin and lib.
  if (!sourceTree.empty()) {
    EXPECT_TRUE(platform::DirectoryExists(platform::JoinPath(sourceTree, "bin")));
    EXPECT_TRUE(platform::DirectoryExists(platform::JoinPath(sourceTree, "lib")));
  }
}

// Sizes: a.log 10, b.txt 20, sub.log/{c.log 5, d.txt 7}, sub/{e.log 100},
// .hidden.log/{f.log 1000}, and a link back to the top inside sub.
class FolderSizeTest : public testing::Test {
 protected:
  void SetUp() override {
    WriteFile(FTemp / "a.log", 10);
    WriteFile(FTemp / "b.txt", 20);
    // The folder names matter as much as the sizes: "sub.log" fits the mask "*.log" and is
    // entered, while "sub" does not and is skipped with its 100 bytes.
    fs::create_directory(FTemp / "sub.log");
    WriteFile(FTemp / "sub.log/c.log", 5);
    WriteFile(FTemp / "sub.log/d.txt", 7);
    fs::create_directory(FTemp / "sub");
    WriteFile(FTemp / "sub/e.log", 100);
#ifndef _WIN32
    fs::create_directory_symlink(FTemp.Path(), FTemp / "sub/up");
#endif
    // The name fits "*.log", so an extra 1000 in a total would show that the hidden folder had
    // been entered.
    fs::create_directory(FTemp / ".hidden.log");
    WriteFile(FTemp / ".hidden.log/f.log", 1000);
  }

  TTempFolder FTemp;
};

TEST_F(FolderSizeTest, MaskFiltersFilesAndTheFoldersEntered) {
  EXPECT_EQ(GetFolderSize(FTemp.Path(), false, "*.log"), 10);
  // 10 from a.log and 5 from sub.log/c.log. The mask applies to files inside entered folders too,
  // which leaves out d.txt.
  EXPECT_EQ(GetFolderSize(FTemp.Path(), true, "*.log"), 15);
  EXPECT_EQ(GetFolderSize(FTemp.Path() + PathDelim, true, "*.log"), 15);
  EXPECT_EQ(GetFolderSize(FTemp.Path(), false, "*"), 30);
}

#ifndef _WIN32
TEST_F(FolderSizeTest, LinkBackToAnEnteredFolderIsNotFollowed) {
  // The total is 142. The link sub/up leads to the top folder, where the scan began, so it adds
  // nothing.
  EXPECT_EQ(GetFolderSize(FTemp.Path(), true, "*"), 10 + 20 + 5 + 7 + 100);
  // Started in sub, the scan has not yet entered the top folder, so here the link is followed.
  // From there sub is not entered a second time, and the total is 142 again.
  EXPECT_EQ(GetFolderSize(FTemp / "sub", true, "*"), 100 + 10 + 20 + 5 + 7);
}
#endif

TEST_F(FolderSizeTest, MissingFolderIsEmptyAndHugeFilesCountInFull) {
  EXPECT_EQ(GetFolderSize(FTemp / "missing", true, "*"), 0);
  // 6442450947 bytes, more than 32 bits can hold, so a sum kept in a narrower type would fail.
  const std::int64_t huge = (6ll << 30) + 3;
  WriteFile(FTemp / "huge.log", 0);
  fs::resize_file(FTemp / "huge.log", static_cast<std::uintmax_t>(huge));  // sparse
  EXPECT_EQ(GetFolderSize(FTemp.Path(), true, "*.log"), 15 + huge);
}

// Gives the error code of the EOSError, or -1 when the process started. The message is written on
// failure alone.
int StartErrorCode(const std::string& commandLine, std::string* message = nullptr) {
  try {
    StartProcess(commandLine);
  } catch (const EOSError& error) {
    if (message) *message = error.Message();
    return error.ErrorCode();
  }
  return -1;
}

TEST(StartProcessTest, FailsWhenTheProgramCannotStart) {
  TTempFolder temp;
  // An empty command line fails with the same code as a program that does not exist.
  EXPECT_EQ(StartErrorCode(""), 2);
  EXPECT_EQ(StartErrorCode(temp / "missing.exe"), 2);
}

#ifndef _WIN32
TEST(StartProcessTest, EndingWithinTheCheckTimeFailsWithTheExitCode) {
  TTempFolder temp;
  std::string message;
  // A process that ends during StartProcess's check time is a failed start, and its exit code is
  // reported as if it were an OS error code, with the system's text for that number.
  EXPECT_EQ(StartErrorCode(WriteScript(temp / "five.exe", "exit 5"), &message), 5);
  EXPECT_NE(message.find(platform::SysErrorMessage(5)), std::string::npos) << message;
  // Even exit code 0 is a failure when it comes this early; a general message then takes the place
  // of the system's text.
  EXPECT_EQ(StartErrorCode(WriteScript(temp / "zero.exe", "exit 0"), &message), 0);
  EXPECT_EQ(message, "A call to an OS function failed");
}

TEST(StartProcessTest, CommandLineIsSplitByWindowsRules) {
  TTempFolder temp;
  fs::create_directory(temp / "client folder");
  const std::string client = WriteScript(temp / "client folder/client.exe", "exit $#");
  // The script exits with its argument count. The quoted path with a space is the program, and
  // --server, the quoted value with a space, --mode and x make 4; splitting at each space would
  // give another number.
  EXPECT_EQ(StartErrorCode('"' + client + "\" --server \"http://a b\" --mode x"), 4);
}

TEST(StartProcessTest, ProcessStillRunningSucceedsAndIsLeftToItself) {
  TTempFolder temp;
  const std::string pidFile = temp / "pid";
  // The process number is written to a second file and then renamed, so pidFile is complete once
  // it exists. The exec keeps that number for sleep, so the kill below ends the sleeping process
  // itself.
  const std::string client =
      WriteScript(temp / "client.exe", "echo $$ > '" + pidFile + ".tmp'; mv '" + pidFile +
                                           ".tmp' '" + pidFile + "'; exec sleep 60");
  EXPECT_NO_THROW(StartProcess(client));

  // Both waiting loops share this limit of 30 seconds. The sleep of 60 outlasts it, so the process
  // does not end by itself in the meantime.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(pidFile) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  // The background reaper collects it: no zombie stays behind.
  const std::string entry = "/proc/" + std::to_string(pid);
  // On Linux an ended child keeps its /proc entry until its parent has waited for it, so the entry
  // going away shows that it was collected.
  while (fs::exists(entry) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(fs::exists(entry));
}
#endif

// Top folder: b.txt, a/ with x.txt, .hidden/ with y.txt.
class FileListTest : public testing::Test {
 protected:
  void SetUp() override {
    WriteFile(FTemp / "b.txt", 1);
    fs::create_directory(FTemp / "a");
    WriteFile(FTemp / "a/x.txt", 2);
    fs::create_directory(FTemp / ".hidden");
    WriteFile(FTemp / ".hidden/y.txt", 3);
  }

  std::string Top() const { return FTemp.Path() + PathDelim; }

  TTempFolder FTemp;
};

TEST_F(FileListTest, RecursiveScanPutsSubFolderEntriesRightAfterTheirFolder) {
  TAdvFileList list(FTemp.Path(), true, "*");
  const std::vector<TAdvFileListElement> elements = Elements(list);
  // The top gives ".", "..", ".hidden", "a" and "b.txt"; a gives ".", ".." and "x.txt". The hidden
  // folder is listed but not entered, so y.txt is missing.
  ASSERT_EQ(elements.size(), 8u);  // 5 at the top, 3 in a
  // The order in which a folder yields its entries is not fixed, so the position of "a" is looked
  // up. If it is 2, indexes 3 to 5 must carry the path of a.
  std::size_t folderA = 0;
  while (elements[folderA].Name != "a") ++folderA;
  ASSERT_LE(folderA + 3, elements.size() - 1);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const bool inA = i > folderA && i <= folderA + 3;
    EXPECT_EQ(elements[i].Path, inA ? Top() + "a" + PathDelim : Top()) << elements[i].Name;
  }
  // Masked, because other attribute bits may be set as well.
  EXPECT_EQ(elements[folderA].Attr & platform::faDirectory, platform::faDirectory);
  std::vector<std::string> names = Names(list);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{".", ".", "..", "..", ".hidden", "a", "b.txt", "x.txt"}));
}

TEST_F(FileListTest, ScanStartsAfreshAndGetItemChecksTheIndex) {
  TAdvFileList list;
  list.Scan(FTemp.Path(), "*", true);
  // Replaces the 8 elements of the first scan; appending would make 9. The delimiter already at
  // the end of the folder is not doubled in Path.
  list.Scan(FTemp.Path() + PathDelim, "*.txt", false);
  ASSERT_EQ(list.Count(), 1);
  TAdvFileListElement element;
  list.GetItem(0, element);
  EXPECT_EQ(element.Name, "b.txt");
  EXPECT_EQ(element.Size, 1);
  EXPECT_EQ(element.Path, Top());
  // Valid indexes run from 0 to Count() - 1, so with one element 1 is already out of bounds.
  EXPECT_EQ(MessageOf([&] { list.GetItem(1, element); }), "List index out of bounds (1)");
  EXPECT_EQ(MessageOf([&] { list.GetItem(-1, element); }), "List index out of bounds (-1)");
  // A missing folder raises nothing, and the element of the previous scan is gone.
  list.Scan(FTemp / "missing", "*", true);
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(FileListTest, SizeKeepsItsLowThirtyTwoBits) {
  WriteFile(FTemp / "big.bin", 0);
  // 4294967419 bytes, which is 2 to the power of 32 plus 123, so 123 is what remains in the
  // element. GetFolderSize, by contrast, counts large files in full.
  fs::resize_file(FTemp / "big.bin", (4ull << 30) + 123);  // sparse
  TAdvFileList list(FTemp.Path(), false, "big.bin");
  ASSERT_EQ(list.Count(), 1);
  TAdvFileListElement element;
  list.GetItem(0, element);
  EXPECT_EQ(element.Size, 123);
}

TEST_F(FileListTest, SortsByNameTimeAndExtension) {
  const auto now = fs::file_time_type::clock::now();
  // The number is the age in hours. Names, ages and extensions are chosen so that sorting by name
  // differs from the other two orders.
  const std::pair<const char*, int> files[] = {{"m.txt", 3}, {"z.dat", 1}, {"a.log", 2}};
  fs::create_directory(FTemp / "s");
  for (const auto& [name, hoursOld] : files) {
    const std::string path = FTemp / "s" + PathDelim + name;
    WriteFile(path, 1);
    fs::last_write_time(path, now - std::chrono::hours(hoursOld));
  }
  TAdvFileList list(FTemp / "s", false, "*.???");
  const std::vector<std::string> listed = Names(list);
  // 7 is not one of the sort orders used below and must leave the list as it was scanned.
  list.Sort(7);
  EXPECT_EQ(Names(list), listed);
  // Newest first: z.dat is one hour old, a.log two and m.txt three.
  list.Sort(1);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"z.dat", "a.log", "m.txt"}));
  list.Sort(0);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a.log", "m.txt", "z.dat"}));
  // By extension, dat before log before txt. The result equals the order by time, so the sort by
  // name in between makes sure that it is not just left over.
  list.Sort(2);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"z.dat", "a.log", "m.txt"}));
}

}  // namespace
}  // namespace zemlo

TEST(EscapeControlCharactersTest, ControlCharactersBecomeVisibleAndNothingElseChanges) {
  // Line breaks and tabs get their short forms, other control characters \x and two hexadecimal
  // digits, such as \x1B. A text with a line break therefore cannot start a new log line.
  // Backslashes are not doubled and the UTF-8 bytes of é stay as they are, so paths and names
  // remain readable.
  const struct {
    // A view can hold a zero byte. The case with one passes its length, 3, because a plain literal
    // would end at that byte and leave just "a".
    std::string_view text;
    std::string_view escaped;
  } cases[] = {
      {"C:\\pkg\\a.msi", "C:\\pkg\\a.msi"},
      {"h\xC3\xA9llo", "h\xC3\xA9llo"},
      {"x\r\n2026-01-01 00:00:00.000 zupdatersvc INFO: forged",
       "x\\r\\n2026-01-01 00:00:00.000 zupdatersvc INFO: forged"},
      {std::string_view("a\0b", 3), "a\\x00b"},
      {"\x1B[2J\t\x7F", "\\x1B[2J\\t\\x7F"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zemlo::EscapeControlCharacters(c.text), c.escaped) << c.text;
}
