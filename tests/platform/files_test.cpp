#include "platform/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

using test_support::TScopedEnv;
using test_support::TTempFolder;

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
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
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter(""), "/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/a/"), "/a");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/a"), "/a");
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/a/", "/b"), "/a/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
  EXPECT_EQ(ExtractFilePath("/a/b.txt"), "/a/");
  EXPECT_EQ(ExtractFilePath("b.txt"), "");
  EXPECT_EQ(ExtractFileName("/a/b.txt"), "b.txt");
  EXPECT_EQ(ExtractFileName("/a/"), "");
  EXPECT_EQ(ExtractFileExt("/a/b.tar.gz"), ".gz");
  EXPECT_EQ(ExtractFileExt("/a.d/b"), "");
  EXPECT_EQ(ExtractFileExt(".hidden"), ".hidden");
}

TEST(PathTest, ExpandFileNameFoldsDotsAgainstTheCurrentFolder) {
  const std::string current = fs::current_path().string();
  EXPECT_EQ(ExpandFileName("/a/./b/../c"), "/a/c");
  EXPECT_EQ(ExpandFileName("/a/b/"), "/a/b/");
  EXPECT_EQ(ExpandFileName("/.."), "/");
  EXPECT_EQ(ExpandFileName("x/y"), JoinPath(current, "x/y"));
  EXPECT_EQ(ExpandFileName(""), current);
}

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

TEST(FoldersTest, TempDirComesFromTmpdirWhenSetAndNotEmpty) {
  TScopedEnv tmpdir("TMPDIR");
  SetEnv("TMPDIR", "/var/tmp");
  EXPECT_EQ(GetTempDir(), "/var/tmp/");
  SetEnv("TMPDIR", "");
  EXPECT_EQ(GetTempDir(), "/tmp/");
  UnsetEnv("TMPDIR");
  EXPECT_EQ(GetTempDir(), "/tmp/");
}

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

TEST(ListDirectoryTest, KindsOnlyListingAgreesOnFolderAndHiddenBits) {
  TTempFolder temp;
  WriteFile(temp / "plain.txt", "abc");
  WriteFile(temp / ".secret", "");
  fs::create_directory(temp / "sub");
  fs::create_directory(temp / ".hidden");
  fs::create_directory_symlink(temp / "sub", temp / "sublink");
  fs::create_symlink(temp / "missing", temp / "dangling");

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

}  // namespace
}  // namespace zemlo::platform
