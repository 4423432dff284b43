#include "platform/files.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/datetime.h"
#include "platform/sysutils.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace zemlo::platform {
namespace {

namespace fs = std::filesystem;

using test_support::FsPath;
using test_support::TScopedEnv;
using test_support::TTempFolder;
using test_support::Utf8Path;

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(FsPath(path), std::ios::binary) << content;
}

// A path written with '/' in the system's own spelling.
std::string Native(std::string path) {
  std::replace(path.begin(), path.end(), '/', PathDelim);
  return path;
}

std::map<std::string, TDirEntry> ByName(const std::vector<TDirEntry>& entries) {
  std::map<std::string, TDirEntry> map;
  for (const TDirEntry& entry : entries) map[entry.Name] = entry;
  return map;
}

TEST(MatchesMaskTest, FollowsWindowsWildcardRules) {
  struct TCase {
    const char* Name;
    const char* Mask;
    bool Matches;
  };
  const TCase cases[] = {
      {"a.txt", "*.txt", true},
      {"A.TXT", "*.txt", true},
      {"a.txt", "*.log", false},
      {"x.log.bak", "*.log", false},
      {"xlog", "*.log", false},
      {"abc", "*", true},
      {".", "*", true},
      {"..", "*", true},
      {"abc", "*.*", true},
      {".", "*.*", true},
      {"..", "*.*", true},
      {"a.b.c", "*.*", true},
      {"readme", "readme.*", true},
      {"abc", "a*.*", true},
      {"abc", "b*.*", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"abcd", "a?c", false},
      {"abcd", "a*d", true},
      {"abcd", "a*c", false},
      {"aab", "*a*b", true},
      {"\xC3\xA9", "?", true},
      {"a\xC3\xA9", "a?", true},
      {"\xC3\xA9x", "??x", false},
      {"\xC3\x84", "\xC3\xA4", false},
      {"", "*", true},
      {"a", "", false},
      {"file.LOG", "*.Log", true},
      {"x.log", "*.???", true},
      {"..", "*.???", false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(MatchesMask(c.Name, c.Mask), c.Matches) << c.Name << " / " << c.Mask;
  }
}

TEST(MatchesMaskTest, ManyStarsDoNotBacktrackExponentially) {
  const std::string name(4000, 'a');
  EXPECT_FALSE(MatchesMask(name, "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"));
  EXPECT_TRUE(MatchesMask(name + "b", "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"));
}

TEST(PathTest, HelpersSplitAndJoinOnTheDelimiter) {
  struct TCase {
    std::string Result;
    const char* Expected;
  };
  const TCase cases[] = {
      {IncludeTrailingPathDelimiter(Native("/a")), "/a/"},
      {IncludeTrailingPathDelimiter(Native("/a/")), "/a/"},
      {IncludeTrailingPathDelimiter(""), "/"},
      {ExcludeTrailingPathDelimiter(Native("/a/")), "/a"},
      {ExcludeTrailingPathDelimiter(Native("/a")), "/a"},
      {JoinPath(Native("/a"), "b"), "/a/b"},
      {JoinPath(Native("/a/"), Native("/b")), "/a/b"},
      {JoinPath("", "b"), "b"},
      {ExtractFilePath(Native("/a/b.txt")), "/a/"},
      {ExtractFilePath("b.txt"), ""},
      {ExtractFileName(Native("/a/b.txt")), "b.txt"},
      {ExtractFileName(Native("/a/")), ""},
      {ExtractFileExt(Native("/a/b.tar.gz")), ".gz"},
      {ExtractFileExt(Native("/a.d/b")), ""},
      {ExtractFileExt(".hidden"), ".hidden"},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Result, Native(c.Expected));
}

TEST(PathTest, ExpandFileNameMakesRelativePathsAbsolute) {
  const std::string current = Utf8Path(fs::current_path());
  EXPECT_EQ(ExpandFileName(Native("x/y")), JoinPath(current, Native("x/y")));
  EXPECT_EQ(ExpandFileName(Native("x/./z/../y")), JoinPath(current, Native("x/y")));
  EXPECT_EQ(ExpandFileName(""), current);
}

#ifdef _WIN32
TEST(PathTest, SlashesAndDrivesAreDelimitersOnWindows) {
  EXPECT_EQ(IncludeTrailingPathDelimiter("C:/a/"), "C:/a/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("C:/a/"), "C:/a");
  EXPECT_EQ(JoinPath("C:/a/", "/b"), "C:/a/b");
  EXPECT_EQ(ExtractFilePath("C:/a\\b.txt"), "C:/a\\");
  EXPECT_EQ(ExtractFileName("C:/a/b.txt"), "b.txt");
  EXPECT_EQ(ExtractFilePath("C:b.txt"), "C:");
  EXPECT_EQ(ExtractFileName("C:b.txt"), "b.txt");
  EXPECT_EQ(ExtractFileExt("C:a.d\\b"), "");
}

TEST(PathTest, ExpandFileNameKnowsDrivesAndUncPaths) {
  EXPECT_EQ(ExpandFileName("C:\\a\\.\\b\\..\\c"), "C:\\a\\c");
  EXPECT_EQ(ExpandFileName("C:/a/b/"), "C:\\a\\b\\");
  EXPECT_EQ(ExpandFileName("C:\\.."), "C:\\");
  EXPECT_EQ(ExpandFileName("\\\\server\\share\\x\\..\\y"), "\\\\server\\share\\y");
  const std::string current = Utf8Path(fs::current_path());
  EXPECT_EQ(ExpandFileName("\\a"), current.substr(0, 2) + "\\a");  // the current drive's root
}
#else
TEST(PathTest, ExpandFileNameFoldsDotsLexically) {
  EXPECT_EQ(ExpandFileName("/a/./b/../c"), "/a/c");
  EXPECT_EQ(ExpandFileName("/a/b/"), "/a/b/");
  EXPECT_EQ(ExpandFileName("/.."), "/");
}
#endif

TEST(FoldersTest, ForceDirectoriesCreatesParentsAndNeverRaises) {
  TTempFolder temp;
  const std::string nested = temp / "a/b/c/";
  EXPECT_TRUE(ForceDirectories(nested));
  EXPECT_TRUE(DirectoryExists(nested));
  EXPECT_TRUE(ForceDirectories(nested));  // exists already
  EXPECT_TRUE(ForceDirectories("/"));
  EXPECT_FALSE(ForceDirectories(""));

  WriteFile(temp / "file", "x");
  EXPECT_TRUE(FileExists(temp / "file"));
  EXPECT_FALSE(DirectoryExists(temp / "file"));
  EXPECT_FALSE(FileExists(temp / "a"));
  EXPECT_FALSE(ForceDirectories(temp / "file/sub"));
}

TEST(FoldersTest, RemoveFileDeletesFilesOnly) {
  TTempFolder temp;
  WriteFile(temp / "file", "x");
  ASSERT_TRUE(ForceDirectories(temp / "folder"));
  EXPECT_TRUE(RemoveFile(temp / "file"));
  EXPECT_FALSE(FileExists(temp / "file"));
  EXPECT_FALSE(RemoveFile(temp / "file"));
  EXPECT_FALSE(RemoveFile(temp / "folder"));
  EXPECT_TRUE(DirectoryExists(temp / "folder"));
}

#ifdef _WIN32
TEST(FoldersTest, TempDirComesFromTmp) {
  TTempFolder temp;
  TScopedEnv tmp("TMP", temp.Path());
  EXPECT_EQ(GetTempDir(), temp.Path() + "\\");
}
#else
TEST(FoldersTest, TempDirComesFromTmpdirWhenSetAndNotEmpty) {
  TScopedEnv tmpdir("TMPDIR");
  SetEnv("TMPDIR", "/var/tmp");
  EXPECT_EQ(GetTempDir(), "/var/tmp/");
  SetEnv("TMPDIR", "");
  EXPECT_EQ(GetTempDir(), "/tmp/");
  UnsetEnv("TMPDIR");
  EXPECT_EQ(GetTempDir(), "/tmp/");
}
#endif

#ifdef _WIN32
TEST(ListDirectoryTest, ReportsWindowsAttributesSizesAndTimes) {
  TTempFolder temp;
  WriteFile(temp / "plain.txt", "abc");
  WriteFile(temp / "locked.txt", "");
  WriteFile(temp / "secret", "");
  ASSERT_TRUE(SetFileAttributesW(FsPath(temp / "locked.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesW(FsPath(temp / "secret").c_str(), FILE_ATTRIBUTE_HIDDEN));
  fs::create_directory(FsPath(temp / "sub"));
  const auto mtime = std::chrono::sys_seconds{std::chrono::seconds{1623760496}};  // 2021-06-15
  fs::last_write_time(FsPath(temp / "plain.txt"), std::chrono::file_clock::from_sys(mtime));

  auto entries = ByName(ListDirectory(temp.Path(), "*"));
  ASSERT_EQ(entries.size(), 6u);
  const std::int32_t shown = faReadOnly | faHidden | faDirectory;
  EXPECT_EQ(entries["."].Attr & shown, faDirectory);
  EXPECT_EQ(entries[".."].Attr & shown, faDirectory);
  EXPECT_EQ(entries["plain.txt"].Attr & shown, 0);
  EXPECT_EQ(entries["plain.txt"].Size, 3u);
  EXPECT_EQ(entries["plain.txt"].Time, PackFileDate(LocalTimeFromUnix(1623760496)));
  EXPECT_EQ(entries["locked.txt"].Attr & shown, faReadOnly);
  EXPECT_EQ(entries["secret"].Attr & shown, faHidden);
  EXPECT_EQ(entries["sub"].Attr & shown, faDirectory);
  EXPECT_EQ(entries["sub"].Size, 0u);
  EXPECT_EQ(GetFileId(temp / "sub"), entries["sub"].Id);
  EXPECT_EQ(GetFileId(temp.Path()), entries["."].Id);
  EXPECT_NE(entries["sub"].Id, entries["."].Id);
  EXPECT_EQ(entries["plain.txt"].Id, TFileId{}) << "files carry no id on Windows";
  SetFileAttributesW(FsPath(temp / "locked.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}
#else
TEST(ListDirectoryTest, ReportsAttributesSizesAndTimes) {
  TTempFolder temp;
  WriteFile(temp / "plain.txt", "abc");
  WriteFile(temp / "locked.txt", "");
  fs::permissions(temp / "locked.txt", fs::perms::owner_read | fs::perms::group_read);
  WriteFile(temp / ".secret", "");
  fs::create_directory(temp / "sub");
  fs::create_symlink(temp / "plain.txt", temp / "link.txt");
  fs::create_directory_symlink(temp / "sub", temp / "sublink");
  const auto mtime = std::chrono::sys_seconds{std::chrono::seconds{1623760496}};  // 2021-06-15
  fs::last_write_time(temp / "plain.txt", std::chrono::file_clock::from_sys(mtime));

  auto entries = ByName(ListDirectory(temp.Path(), "*"));
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries["."].Attr, faDirectory);
  EXPECT_EQ(entries[".."].Attr, faDirectory);
  EXPECT_EQ(entries["plain.txt"].Attr, faArchive);
  EXPECT_EQ(entries["plain.txt"].Size, 3u);
  EXPECT_EQ(entries["plain.txt"].Time, PackFileDate(LocalTimeFromUnix(1623760496)));
  EXPECT_EQ(entries["locked.txt"].Attr, faArchive | faReadOnly);
  EXPECT_EQ(entries[".secret"].Attr, faArchive | faHidden);
  EXPECT_EQ(entries["sub"].Attr, faDirectory);
  EXPECT_EQ(entries["sub"].Size, 0u);
  EXPECT_EQ(entries["link.txt"].Attr, faArchive | faSymLink);
  EXPECT_EQ(entries["link.txt"].Size, 3u);
  EXPECT_EQ(entries["sublink"].Attr, faDirectory | faSymLink);
  EXPECT_EQ(entries["sublink"].Id, entries["sub"].Id);
  EXPECT_EQ(GetFileId(temp / "sub"), entries["sub"].Id);
  EXPECT_EQ(GetFileId(temp.Path()), entries["."].Id);
}
#endif

TEST(ListDirectoryTest, NonAsciiNamesComeBackAsWritten) {
  TTempFolder temp;
  const std::string name = "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD.txt";
  WriteFile(temp / name, "x");
  const std::vector<TDirEntry> entries = ListDirectory(temp.Path(), "*.TXT");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, name);
  EXPECT_TRUE(FileExists(temp / name));
  EXPECT_TRUE(RemoveFile(temp / name));
  EXPECT_FALSE(FileExists(temp / name));
}

TEST(ListDirectoryTest, KindsOnlyListingAgreesOnFolderAndHiddenBits) {
  TTempFolder temp;
  WriteFile(temp / "plain.txt", "abc");
  WriteFile(temp / ".secret", "");
  fs::create_directory(temp / "sub");
  fs::create_directory(temp / ".hidden");
#ifndef _WIN32
  fs::create_directory_symlink(temp / "sub", temp / "sublink");
  fs::create_symlink(temp / "missing", temp / "dangling");
#endif

  auto full = ByName(ListDirectory(temp.Path(), "*"));
  auto kinds = ByName(ListDirectory(temp.Path(), "*", TListDetail::Kinds));
  ASSERT_EQ(kinds.size(), full.size());
  const std::int32_t shown = faDirectory | faHidden | faSymLink;
  for (auto& [name, entry] : full) {
    EXPECT_EQ(kinds[name].Attr & shown, entry.Attr & shown) << name;
  }
}

TEST(ListDirectoryTest, MaskFiltersEveryEntryIncludingDotFolders) {
  TTempFolder temp;
  WriteFile(temp / "a.log", "");
  WriteFile(temp / "b.txt", "");
  fs::create_directory(temp / "c.log");
  fs::create_directory(temp / "d");

  std::vector<std::string> names;
  for (const TDirEntry& entry : ListDirectory(temp.Path() + PathDelim, "*.LOG")) {
    names.push_back(entry.Name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.log", "c.log"}));
  EXPECT_EQ(ListDirectory(temp.Path(), "*.*").size(), 6u);
}

TEST(ListDirectoryTest, FileBeyondFourGibibytesKeepsItsFullSize) {
  TTempFolder temp;
  const std::uint64_t size = (5ull << 30) + 7;
  WriteFile(temp / "big.bin", "");
  fs::resize_file(temp / "big.bin", size);  // sparse: takes no disk space
  auto entries = ListDirectory(temp.Path(), "big.bin");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Size, size);
}

TEST(ListDirectoryTest, MissingFolderOrFileGivesNoEntries) {
  TTempFolder temp;
  WriteFile(temp / "file", "x");
  EXPECT_TRUE(ListDirectory(temp / "missing", "*").empty());
  EXPECT_TRUE(ListDirectory(temp / "file", "*").empty());
}

#ifndef _WIN32
TEST(ListDirectoryTest, UnreadableFolderGivesNoEntries) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root from reading";
  TTempFolder temp;
  fs::create_directory(temp / "closed");
  WriteFile(temp / "closed/x", "");
  fs::permissions(temp / "closed", fs::perms::none);
  EXPECT_TRUE(ListDirectory(temp / "closed", "*").empty());
  fs::permissions(temp / "closed", fs::perms::owner_all);
}

TEST(ListDirectoryTest, DanglingAndLoopingLinksAreEmptyFiles) {
  TTempFolder temp;
  fs::create_symlink(temp / "nowhere", temp / "dangling");
  fs::create_symlink(temp / "loop2", temp / "loop1");
  fs::create_symlink(temp / "loop1", temp / "loop2");
  fs::create_directory_symlink(temp.Path(), temp / "self");

  auto entries = ByName(ListDirectory(temp.Path(), "*"));
  ASSERT_EQ(entries.size(), 6u);
  for (const char* name : {"dangling", "loop1", "loop2"}) {
    EXPECT_EQ(entries[name].Attr, faArchive | faSymLink) << name;
    EXPECT_EQ(entries[name].Size, 0u) << name;
  }
  EXPECT_EQ(entries["self"].Attr, faDirectory | faSymLink);
  EXPECT_EQ(entries["self"].Id, entries["."].Id);
  EXPECT_FALSE(FileExists(temp / "loop1"));
  EXPECT_FALSE(DirectoryExists(temp / "loop1"));
}

#endif

}  // namespace
}  // namespace zemlo::platform
