#include "platform/streams.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/sysutils.h"

namespace zemlo::platform {
namespace {

namespace fs = std::filesystem;

class StreamsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zemlo-streams-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FFolder = pattern;
  }
  void TearDown() override { fs::remove_all(FFolder); }

  std::string PathOf(const std::string& name) const { return (FFolder / name).string(); }

  fs::path FFolder;
};

std::string ReadFile(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

std::string ReadAll(TStream& stream) {
  std::string text(static_cast<std::size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  text.resize(stream.Read(text.data(), text.size()));
  return text;
}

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
  while (info >> key >> value) {
    if (key == "flags:") return std::stol(value, nullptr, 8);
  }
  return -1;
}

TEST_F(StreamsTest, FileStreamWritesThroughToTheFileAtOnce) {
  const std::string path = PathOf("a.log");
  TFileStream stream(path, fmCreate);
  EXPECT_EQ(stream.FileName(), path);
  stream.WriteBuffer("first\r\n");
  // No buffer of its own: another reader sees the bytes while the stream is still open.
  EXPECT_EQ(ReadFile(path), "first\r\n");
  EXPECT_EQ(stream.Write("second", 6), 6u);
  EXPECT_EQ(stream.Position(), 13);
  EXPECT_EQ(stream.Size(), 13);
  EXPECT_EQ(ReadAll(stream), "first\r\nsecond");
}

TEST_F(StreamsTest, CreateEmptiesAnExistingFile) {
  const std::string path = PathOf("a.log");
  std::ofstream(path) << "old content";
  TFileStream stream(path, fmCreate | fmShareExclusive);
  EXPECT_EQ(stream.Size(), 0);
}

TEST_F(StreamsTest, OpenForWritingCanReadTheFileBackAndAppends) {
  const std::string path = PathOf("a.log");
  std::ofstream(path) << "line 1\n";
  TFileStream stream(path, fmOpenWrite | fmShareDenyNone);
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(stream.Seek(0, TSeekOrigin::soEnd), 7);
  stream.WriteBuffer("line 2\n");
  EXPECT_EQ(ReadAll(stream), "line 1\nline 2\n");
  EXPECT_EQ(ReadFile(path), "line 1\nline 2\n");
}

TEST_F(StreamsTest, OpeningFailuresRaiseTheOsError) {
  std::ofstream(PathOf("file")) << "x";
  const struct {
    std::string Path;
    std::uint16_t Mode;
    int Error;
  } cases[] = {
      {PathOf("missing.log"), fmOpenWrite, ENOENT},
      {PathOf("no-folder/a.log"), fmCreate, ENOENT},
      {PathOf("file/a.log"), fmCreate, ENOTDIR},
      {FFolder.string(), fmOpenWrite, EISDIR},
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
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(StreamsTest, RefusedWriteReturnsWhatWasWrittenAndWriteBufferRaises) {
  const std::string path = PathOf("a.log");
  std::ofstream(path) << "x";
  TFileStream stream(path, fmOpenRead);
  EXPECT_EQ(stream.Write("abc", 3), 0u);
  EXPECT_EQ(stream.LastWriteError(), EBADF);
  EXPECT_THROW(stream.WriteBuffer("abc"), EOSError);
}

TEST(StringStreamTest, WritesAtThePositionOverwritingAndExtending) {
  TStringStream stream("hello world");
  EXPECT_EQ(stream.Position(), 0);
  stream.WriteBuffer("HELLO");
  EXPECT_EQ(stream.DataString(), "HELLO world");
  stream.Seek(-2, TSeekOrigin::soEnd);
  stream.WriteBuffer("LD and more");
  EXPECT_EQ(stream.DataString(), "HELLO worLD and more");
  EXPECT_EQ(stream.Position(), stream.Size());
}

TEST(StringStreamTest, SeekIsClampedAndReadStopsAtTheEnd) {
  TStringStream stream("abcdef");
  EXPECT_EQ(stream.Seek(100, TSeekOrigin::soBeginning), 6);
  EXPECT_EQ(stream.Seek(-100, TSeekOrigin::soCurrent), 0);
  stream.SetPosition(4);
  char buffer[8] = {};
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 2u);
  EXPECT_EQ(std::string(buffer, 2), "ef");
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0u);
}

TEST(StringStreamTest, ReplacedContentIsAppendedTo) {
  TStringStream stream("old text");
  stream.SetPosition(0);
  stream.SetDataString("kept");
  stream.WriteBuffer(" and new");
  EXPECT_EQ(stream.DataString(), "kept and new");
}

}  // namespace
}  // namespace zemlo::platform
