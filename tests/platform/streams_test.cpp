/*
 * Checks the file stream and the string stream: what bytes a write leaves behind, where the
 * position ends up, what a share mode permits and which OS error a failed open or write reports.
 * The file tests work in a temporary folder held by the fixture and prepare or inspect files
 * through WriteFile and ReadFile, which use the standard library so that the stream under test is
 * not judged by itself. ReadAll reads back through the stream instead. The error constants let one
 * test body serve Windows and POSIX.
 */
#include "platform/streams.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/files.h"
#include "platform/sysutils.h"
#include "tests/support/temp_folder.h"

namespace zemlo::platform {
namespace {

namespace fs = std::filesystem;

using test_support::FsPath;
using test_support::TTempFolder;

// The OS's error numbers the tests expect, as each system spells them.
#ifdef _WIN32
constexpr int kFileNotFound = ERROR_FILE_NOT_FOUND;
constexpr int kFolderNotFound = ERROR_PATH_NOT_FOUND;
// Windows gives one code for a missing folder and for a file used as a folder; POSIX tells the two
// apart.
constexpr int kFolderIsAFile = ERROR_PATH_NOT_FOUND;
constexpr int kIsAFolder = ERROR_ACCESS_DENIED;
constexpr int kNotOpenForWriting = ERROR_ACCESS_DENIED;
#else
constexpr int kFileNotFound = ENOENT;
constexpr int kFolderNotFound = ENOENT;
constexpr int kFolderIsAFile = ENOTDIR;
constexpr int kIsAFolder = EISDIR;
constexpr int kNotOpenForWriting = EBADF;
#endif

class StreamsTest : public testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return FFolder / name; }

  TTempFolder FFolder{"zemlo-streams"};
};

// The temporary ofstream dies at the end of the statement, which flushes and closes the file, so
// the content is there on return. Binary mode keeps "\n" and "\r\n" unchanged on Windows.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(FsPath(path), std::ios::binary) << content;
}

// A missing file and an empty one both give "", so a test that must tell them apart needs another
// check.
std::string ReadFile(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(FsPath(path), std::ios::binary).rdbuf();
  return text.str();
}

// Rewinds first, so the caller's position is lost. The text is cut to the count Read returns; a
// short read therefore shows up as a shorter text and not as trailing NULs.
std::string ReadAll(TStream& stream) {
  std::string text(static_cast<std::size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  text.resize(stream.Read(text.data(), text.size()));
  return text;
}

TEST_F(StreamsTest, FileStreamWritesThroughToTheFileAtOnce) {
  const std::string path = PathOf("a.log");
  TFileStream stream(path, fmCreate | fmShareDenyWrite);
  EXPECT_EQ(stream.FileName(), path);
  stream.WriteBuffer("first\r\n");
  // No buffer of its own: another reader sees the bytes while the stream is still open.
  EXPECT_EQ(ReadFile(path), "first\r\n");
  EXPECT_EQ(stream.Write("second", 6), 6u);
  // 7 bytes of "first\r\n" and 6 of "second" make 13.
  EXPECT_EQ(stream.Position(), 13);
  EXPECT_EQ(stream.Size(), 13);
  EXPECT_EQ(ReadAll(stream), "first\r\nsecond");
}

TEST_F(StreamsTest, CreateEmptiesAnExistingFile) {
  const std::string path = PathOf("a.log");
  WriteFile(path, "old content");
  TFileStream stream(path, fmCreate | fmShareExclusive);
  // Nothing has been written yet, so a size of 0 shows that opening alone dropped the 11 old
  // bytes.
  EXPECT_EQ(stream.Size(), 0);
}

TEST_F(StreamsTest, OpenForWritingCanReadTheFileBackAndAppends) {
  const std::string path = PathOf("a.log");
  WriteFile(path, "line 1\n");
  TFileStream stream(path, fmOpenWrite | fmShareDenyNone);
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(stream.Seek(0, TSeekOrigin::soEnd), 7);
  stream.WriteBuffer("line 2\n");
#ifndef _WIN32
  EXPECT_EQ(ReadAll(stream), "line 1\nline 2\n");  // a Windows write-only handle cannot read
#endif
  EXPECT_EQ(ReadFile(path), "line 1\nline 2\n");
}

TEST_F(StreamsTest, ShareModesSayWhatOtherOpensMayDo) {
  const std::string path = PathOf("a.log");
  WriteFile(path, "x");
  struct TCase {
    std::uint16_t Share;
    bool OthersRead;
    bool OthersWrite;
  };
  const TCase cases[] = {
      {0, false, false},
      {fmShareExclusive, false, false},
      {fmShareDenyWrite, true, false},
      {fmShareDenyNone, true, true},
  };
  // Tries one more open and closes it again at once, so one attempt cannot disturb the next. The
  // second stream itself denies nothing; a refusal thus comes from the share mode of the first.
  const auto opens = [&path](std::uint16_t mode) {
    try {
      TFileStream other(path, mode | fmShareDenyNone);
      return true;
    } catch (const EOSError&) {
      return false;
    }
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Share);
    // Must stay open during both attempts below, since its share mode counts only while it holds
    // the file.
    const TFileStream stream(path, fmOpenRead | c.Share);
#ifdef _WIN32
    EXPECT_EQ(opens(fmOpenRead), c.OthersRead);
    EXPECT_EQ(opens(fmOpenWrite), c.OthersWrite);
#else
    // POSIX has no share modes: others can always open the file.
    EXPECT_TRUE(opens(fmOpenRead));
    EXPECT_TRUE(opens(fmOpenWrite));
#endif
  }
}

TEST_F(StreamsTest, OpeningFailuresRaiseTheOsError) {
  WriteFile(PathOf("file"), "x");
  // The four rows are a missing file, a missing parent folder (creating a file does not create its
  // folder), a file used as a folder, and a folder opened as a file.
  const struct {
    std::string Path;
    std::uint16_t Mode;
    int Error;
  } cases[] = {
      {PathOf("missing.log"), fmOpenWrite, kFileNotFound},
      {JoinPath(PathOf("no-folder"), "a.log"), fmCreate, kFolderNotFound},
      {JoinPath(PathOf("file"), "a.log"), fmCreate, kFolderIsAFile},
      {FFolder.Path(), fmOpenWrite, kIsAFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    try {
      TFileStream stream(c.Path, c.Mode);
      ADD_FAILURE() << "opened";
    } catch (const EOSError& error) {
      EXPECT_EQ(error.ErrorCode(), c.Error);
    }
  }
}

#ifndef _WIN32
// Each entry is named by a descriptor number. The set also holds the iterator's own descriptor, as
// it is open while the folder is read.
std::set<std::string> OpenDescriptors() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The "flags:" field of /proc/self/fdinfo, in octal.
long DescriptorFlags(const std::string& fd) {
  std::ifstream info("/proc/self/fdinfo/" + fd);
  std::string key;
  std::string value;
  // The lines are pairs such as "flags: 0100002", so reading two words at a time keeps names and
  // values aligned.
  while (info >> key >> value) {
    if (key == "flags:") return std::stol(value, nullptr, 8);
  }
  return -1;
}

TEST_F(StreamsTest, DescriptorIsClosedWithTheStreamAndNotInherited) {
  const std::set<std::string> before = OpenDescriptors();
  {
    TFileStream stream(PathOf("a.log"), fmCreate);
    std::set<std::string> added;
    for (const std::string& fd : OpenDescriptors()) {
      if (!before.contains(fd)) added.insert(fd);
    }
    // The directory listing itself used a descriptor that is closed again by now.
    ASSERT_EQ(added.size(), 1u);
    constexpr long kCloseOnExec = 02000000;
    EXPECT_NE(DescriptorFlags(*added.begin()) & kCloseOnExec, 0);
  }
  // The inner block has ended, so the stream's destructor has run and its descriptor must be gone.
  EXPECT_EQ(OpenDescriptors(), before);
}
#endif

TEST_F(StreamsTest, RefusedWriteReturnsWhatWasWrittenAndWriteBufferRaises) {
  const std::string path = PathOf("a.log");
  WriteFile(path, "x");
  TFileStream stream(path, fmOpenRead);
  // Write reports a refusal by its count and keeps the reason in LastWriteError; WriteBuffer turns
  // the same refusal into an exception with the same code.
  EXPECT_EQ(stream.Write("abc", 3), 0u);
  EXPECT_EQ(stream.LastWriteError(), kNotOpenForWriting);
  try {
    stream.WriteBuffer("abc");
    ADD_FAILURE() << "written";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), kNotOpenForWriting);
  }
}

TEST(StringStreamTest, WritesAtThePositionOverwritingAndExtending) {
  TStringStream stream("hello world");
  EXPECT_EQ(stream.Position(), 0);
  stream.WriteBuffer("HELLO");
  EXPECT_EQ(stream.DataString(), "HELLO world");
  // Two before the end of 11 characters is position 9. Writing 11 characters there replaces "ld"
  // and appends 9 more, which gives a size of 20.
  stream.Seek(-2, TSeekOrigin::soEnd);
  stream.WriteBuffer("LD and more");
  EXPECT_EQ(stream.DataString(), "HELLO worLD and more");
  EXPECT_EQ(stream.Position(), stream.Size());
}

TEST(StringStreamTest, SeekIsClampedAndReadStopsAtTheEnd) {
  TStringStream stream("abcdef");
  // Targets outside the text stop at its ends: 100 becomes 6, and 6 - 100 becomes 0.
  EXPECT_EQ(stream.Seek(100, TSeekOrigin::soBeginning), 6);
  EXPECT_EQ(stream.Seek(-100, TSeekOrigin::soCurrent), 0);
  stream.SetPosition(4);
  char buffer[8] = {};
  // Two of the 6 characters lie after position 4, so 8 wanted bytes give 2, and the next read
  // gives 0 without an error.
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 2u);
  EXPECT_EQ(std::string(buffer, 2), "ef");
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0u);
}

TEST(StringStreamTest, ReplacedContentIsAppendedTo) {
  TStringStream stream("old text");
  // Starting from 0 shows that SetDataString itself moves the position to the end; otherwise " and
  // new" would overwrite "kept".
  stream.SetPosition(0);
  stream.SetDataString("kept");
  stream.WriteBuffer(" and new");
  EXPECT_EQ(stream.DataString(), "kept and new");
}

}  // namespace
}  // namespace zemlo::platform
