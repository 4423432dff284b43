/*
 * Exercises ini reading and writing at two levels: TIniText cases work on strings in memory,
 * TIniFile cases on real files in a temporary folder, with ReadWholeFile tested on its own between
 * them. The text tests are mostly tables of input and expected result, run in one loop that prints
 * the failing case. The file tests share a fixture with a folder and a path, and several of them
 * compare the bytes on disk and the names left in the folder, not only what a reader returns.
 * Cases that rest on fork, FIFOs, permissions or exclusive handles are chosen by _WIN32.
 */
#include "platform/inifiles.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/streams.h"
#include "tests/support/temp_folder.h"

namespace zemlo::platform {
namespace {

namespace fs = std::filesystem;

using test_support::FsPath;
using test_support::TTempFolder;
using test_support::Utf8Path;

// Binary mode keeps "\n" and "\r\n" as given on Windows too, so tests can compare bytes. The
// stream is a temporary: it is flushed and closed at the end of the statement, before the next
// step opens the file.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(FsPath(path), std::ios::binary) << content;
}

// A file that cannot be opened reads as "", so a comparison with expected text fails without a
// separate check here.
std::string ReadFile(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(FsPath(path), std::ios::binary).rdbuf();
  return text.str();
}

// Directory iteration has no defined order; sorting lets callers compare the result with a fixed
// list.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(FsPath(folder))) {
    names.push_back(Utf8Path(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Tells a missing key (nullopt) from a key with an empty value (""), which ReadString alone could
// not do. If ValueExists and ReadString disagreed, "<default>" would turn up in the result.
std::optional<std::string> ReadValue(std::string_view text, const char* section,
                                     const char* ident) {
  const TIniText ini(text);
  if (!ini.ValueExists(section, ident)) return std::nullopt;
  return ini.ReadString(section, ident, "<default>");
}

TEST(IniTextTest, ReadsByTheProfileFileRules) {
  struct TCase {
    const char* Text;
    const char* Section;
    const char* Ident;
    std::optional<std::string> Value;  // nothing: the key is not there
  };
  // Some rules the rows fix: the first of two equal keys wins, and a second [s] is not searched,
  // so its j=3 is absent. A section name runs to the last bracket, so "[a]b]" is "a]b" while "[s]
  // trailing" is still "s". Quotes go only as a matched pair: "unmatched' and a lone quote stay as
  // they are.
  const TCase cases[] = {
      {"[Server]\nURL=x/\n", "server", "url", "x/"},
      {"[server]\nurl=x/\n", "SERVER", "URL", "x/"},
      {"  [ server ]  \n  url  =   x y  \n", "server", "url", "x y"},
      {"[s]\r\nk=v\r\n", "s", "k", "v"},
      {"\xEF\xBB\xBF[s]\nk=v", "s", "k", "v"},
      {"[s]\nk=\"  quoted \"\n", "s", "k", "  quoted "},
      {"[s]\nk='single'\n", "s", "k", "single"},
      {"[s]\nk=\"unmatched'\n", "s", "k", "\"unmatched'"},
      {"[s]\nk=\"\n", "s", "k", "\""},
      {"[s]\nk=a=b\n", "s", "k", "a=b"},
      {"[s]\nk=\n", "s", "k", ""},
      {"[s]\nk=1\nk=2\n", "s", "k", "1"},
      {"[s]\nk=1\n[s]\nk=2\nj=3\n", "s", "j", std::nullopt},
      {"[s]\n;k=1\n", "s", "k", std::nullopt},
      {"[s]\n;k=1\n", "s", ";k", std::nullopt},
      {"k=1\n[s]\n", "s", "k", std::nullopt},
      {"[s]\nk\n", "s", "k", std::nullopt},
      {"[s]\n=v\n", "s", "", std::nullopt},
      {"[s] trailing\nk=v\n", "s", "k", "v"},
      {"[a]b]\nk=v\n", "a]b", "k", "v"},
      {"[s\nk=v\n", "s", "k", std::nullopt},
      {"[s]\nk=v\n[t]\n", "t", "k", std::nullopt},
      {"[s]\nk=tab\t\n", "s", "k", "tab"},
      {"[s]\nk=v", "", "k", std::nullopt},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ReadValue(c.Text, c.Section, c.Ident), c.Value)
        << c.Text << " [" << c.Section << "] " << c.Ident;
  }
  // The section is there but the key is not, so the caller's default comes back unchanged.
  EXPECT_EQ(TIniText("[s]\n").ReadString("s", "k", "fallback"), "fallback");
}

TEST(IniTextTest, SectionIsPresentOnlyWhenItHoldsAKey) {
  struct TCase {
    const char* Text;
    const char* Section;
    bool Exists;
  };
  // A key counts even when its value is empty, as in "default=". Comments, blank lines and text
  // without '=' do not make a section present.
  const TCase cases[] = {
      {"[general]\ndefault=x\n", "GENERAL", true},
      {"[general]\ndefault=\n", "general", true},
      {"[general]\n", "general", false},
      {"[general]\n; only a comment\n\n", "general", false},
      {"[general]\nno equals sign\n", "general", false},
      {"[general]\n[other]\nk=v\n", "general", false},
      {"[other]\nk=v\n", "general", false},
      {"", "general", false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TIniText(c.Text).SectionExists(c.Section), c.Exists) << c.Text;
  }
}

TEST(IniTextTest, LongValuesAreCutToTheReadBufferOnACharacterBoundary) {
  const std::string ascii(IniMaxValueLength + 100, 'a');
  // The limit is spelled out as a number here, so a change of IniMaxValueLength fails this line.
  // The input has 2147 bytes and the first 2047 come back.
  EXPECT_EQ(TIniText("[s]\nk=" + ascii).ReadString("s", "k", ""), ascii.substr(0, 2047));

  // "é" is two bytes: one starting at byte 2046 does not fit and is left out whole.
  const std::string accented = std::string(IniMaxValueLength - 1, 'a') + "\xC3\xA9" + "tail";
  // The result is 2046 bytes, one short of the limit: taking one more byte would leave half a
  // character at the end.
  EXPECT_EQ(TIniText("[s]\nk=" + accented).ReadString("s", "k", ""),
            std::string(IniMaxValueLength - 1, 'a'));
}

TEST(IniTextTest, WritingChangesOnlyTheKeyAndKeepsEveryOtherLine) {
  struct TCase {
    const char* Text;
    const char* Section;
    const char* Ident;
    const char* Value;
    const char* Expected;
  };
  // A new key goes after the last key of its section, before the blank lines that set off the next
  // one: "a=1", blank, "[t]" becomes "a=1", "k=v", blank, "[t]". A new section gets a blank line
  // before it, and line breaks follow those already in the text. Replacing keeps the indent and
  // the spelling of the key, here "  K = ", but drops the whole old value, including what looks
  // like a comment after it.
  const TCase cases[] = {
#ifdef _WIN32
      {"", "s", "k", "v", "[s]\r\nk=v\r\n"},  // a new text takes the system's line break
#else
      {"", "s", "k", "v", "[s]\nk=v\n"},
#endif
      {"; head\n[S]\n  K = old  ; not a comment\nj=1\n", "s", "k", "new",
       "; head\n[S]\n  K = new\nj=1\n"},
      {"[s]\nk=\n", "s", "k", "v", "[s]\nk=v\n"},
      {"[s]\na=1\n\n[t]\nb=2\n", "s", "k", "v", "[s]\na=1\nk=v\n\n[t]\nb=2\n"},
      {"[s]\n\n[t]\n", "s", "k", "v", "[s]\nk=v\n\n[t]\n"},
      {"[s]\na=1", "s", "k", "v", "[s]\na=1\nk=v\n"},
      {"[s]\r\na=1\r\n", "t", "k", "v", "[s]\r\na=1\r\n\r\n[t]\r\nk=v\r\n"},
      {"[s]\na=1", "t", "k", "v", "[s]\na=1\n\n[t]\nk=v\n"},
      {"[s]\nk=1\n[s]\nk=2\n", "s", "k", "3", "[s]\nk=3\n[s]\nk=2\n"},
      {"\xEF\xBB\xBF[s]\nk=1\n", "s", "k", "2", "\xEF\xBB\xBF[s]\nk=2\n"},
      {"[s]\nk=1\n", " s ", " k ", " padded", "[s]\nk=\" padded\"\n"},
      {"[s]\n", "s", "k", "'q'", "[s]\nk=\"'q'\"\n"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TIniText(c.Text).WithValue(c.Section, c.Ident, c.Value), c.Expected) << c.Text;
  }
}

// Reading strips outer blanks and one matched pair of quotes, so writing has to protect values
// that begin or end with them. Each value goes through both ways of writing: over an existing key
// and into a new section.
TEST(IniTextTest, EveryValueALineCanHoldReadsBackAsWritten) {
  const std::string values[] = {
      "",
      "plain",
      " lead",
      "trail ",
      "\"quoted\"",
      "'single'",
      "\"",
      "'a\"",
      "a=b;c",
      "tab\tinside",
      "\x01",
      "http://x/y z/",
      "\xC3\xBC\xE2\x82\xAC",
      "[not a section]",
  };
  // The "other" section stands before the changed one and has a key of the same name, so a write
  // that hits the wrong section shows up as a lost "keep".
  const std::string base = "; comment\n[other]\nk=keep\n[s]\nk=old\n";
  for (const std::string& value : values) {
    const std::string written = TIniText(base).WithValue("s", "k", value);
    const TIniText ini(written);
    // The default differs from all the listed values, so a lost key cannot pass for the empty
    // value.
    EXPECT_EQ(ini.ReadString("s", "k", "<default>"), value) << written;
    EXPECT_EQ(ini.ReadString("other", "k", ""), "keep") << written;
    const std::string added = TIniText(base).WithValue("new", "k", value);
    EXPECT_EQ(TIniText(added).ReadString("new", "k", "<default>"), value) << added;
  }
}

TEST(IniTextTest, NamesAndValuesALineCannotHoldAreRefused) {
  struct TCase {
    const char* Section;
    const char* Ident;
    const char* Value;
  };
  // Each of these would read back as something else. "a=b" with value v would become key "a" with
  // value "b=v", ";k" a comment and "[k" the start of a header; a line break would split the entry
  // in two. A name of blanks alone is empty once trimmed.
  const TCase cases[] = {
      {"", "k", "v"},     {"  ", "k", "v"},   {"s\nt", "k", "v"}, {"s", "", "v"},
      {"s", "a=b", "v"},  {"s", ";k", "v"},   {"s", "[k", "v"},   {"s", "k\rx", "v"},
      {"s", "k", "a\nb"}, {"s", "k", "a\rb"},
  };
  for (const TCase& c : cases) {
    EXPECT_THROW(TIniText("[s]\nk=1\n").WithValue(c.Section, c.Ident, c.Value), EIniFileException)
        << c.Section << " / " << c.Ident << " / " << c.Value;
  }
}

TEST(IniTextTest, GarbageNeverBreaksReadingOrWriting) {
  // A fixed seed gives the same inputs on each run with the same library, so a failing round can
  // be repeated.
  std::mt19937 random(42);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 200; ++round) {
    // Lengths run from 0 to 4095, so empty text can occur too.
    std::string garbage(static_cast<std::size_t>(random() % 4096), '\0');
    for (char& c : garbage) {
      // Line breaks, brackets and '=' often enough to make sections and keys.
      const int b = byte(random);
      // The literal holds seven characters, picked by b % 7 for the 20 lowest of the 256 byte
      // values, about one byte in thirteen. For example, b = 8 gives index 1, '['; b = 200 is kept
      // as it is.
      c = b < 20 ? "\n[]=;\r\""[b % 7] : static_cast<char>(b);
    }
    const TIniText ini(garbage);
    // The answer depends on the garbage and is not checked; the call only has to return.
    ini.SectionExists("s");
    const std::string written = ini.WithValue("s", "k", "v");
    // The written text is parsed afresh, so the key must be found by the ordinary reading rules in
    // the midst of the garbage.
    EXPECT_EQ(TIniText(written).ReadString("s", "k", ""), "v");
  }
}

TEST(ReadWholeFileTest, ReadsRegularFilesAndRefusesEverythingElseAtOnce) {
  TTempFolder temp;
  WriteFile(temp / "file", "content");
  fs::create_directory(temp / "folder");
#ifndef _WIN32
  ASSERT_EQ(mkfifo((temp / "fifo").c_str(), 0600), 0);
#endif
  // One byte over the limit of 100 that the reads below pass.
  WriteFile(temp / "large", std::string(101, 'x'));
  // Old content shows whether a read replaces the string or appends to it.
  std::string text = "stale";

  EXPECT_TRUE(ReadWholeFile(temp / "file", 100, text).Ok());
  EXPECT_EQ(text, "content");
  struct TCase {
    std::string Path;
    TFileReadStatus Status;
  };
  // A path below a regular file can never exist, and it is reported as Missing just like an absent
  // name.
  const TCase cases[] = {
      {temp / "missing", TFileReadStatus::Missing},
      {JoinPath(temp / "file", "below"), TFileReadStatus::Missing},
      {temp / "folder", TFileReadStatus::NotAFile},
#ifdef _WIN32
      {"NUL", TFileReadStatus::NotAFile},
#else
      {temp / "fifo", TFileReadStatus::NotAFile},  // no writer: a blocking open would hang
      {"/dev/zero", TFileReadStatus::NotAFile},
#endif
      {temp / "large", TFileReadStatus::TooLarge},
  };
  // The string still holds "content" when the first case runs, so a failed read has to clear it.
  // Each failure must also come with a reason in words.
  for (const TCase& c : cases) {
    const TFileReadResult result = ReadWholeFile(c.Path, 100, text);
    EXPECT_EQ(result.Status, c.Status) << c.Path;
    EXPECT_FALSE(result.Reason().empty()) << c.Path;
    EXPECT_EQ(text, "") << c.Path;
  }
}

TEST(ReadWholeFileTest, ReadsEverySizeWholeUpToTheLimit) {
  TTempFolder temp;
  std::string text;
  // The sizes take in the empty file, the three values around 16384, and 40000, which spans more
  // than two blocks of that size.
  for (std::size_t size : {0, 1, 16383, 16384, 16385, 40000}) {
    std::string content(size, 'x');
    // Changing every 97th byte makes stretches of the file differ, so a block that is repeated or
    // misplaced is noticed. At i = 97 the byte is 'a' + 19, which is 't'.
    for (std::size_t i = 0; i < size; i += 97) content[i] = static_cast<char>('a' + i % 26);
    WriteFile(temp / "file", content);
    // The limit equals the file size here: it is inclusive.
    EXPECT_TRUE(ReadWholeFile(temp / "file", size, text).Ok()) << size;
    EXPECT_EQ(text, content) << size;
    // For size 0 the unsigned size - 1 would wrap round to the largest value instead of giving a
    // smaller limit.
    if (size > 0) {
      EXPECT_EQ(ReadWholeFile(temp / "file", size - 1, text).Status, TFileReadStatus::TooLarge)
          << size;
    }
  }
}

// Googletest makes a new fixture object for each test, so no file carries over from one to the
// next.
class TIniFileTest : public ::testing::Test {
 protected:
  TTempFolder FTemp;
  // Members are initialised in the order of declaration, so FTemp has to stay above this one. The
  // file itself does not exist until a test writes it.
  std::string FPath = FTemp / "servers.ini";
};

TEST_F(TIniFileTest, EachWriteReachesTheFileAtOnce) {
  WriteFile(FPath, "; my servers\n[general]\ndefault=http://a/\n");
  TIniFile writer(FPath);
  // The writer stays alive while the file is read back below, so the text must be on disk when
  // WriteString returns, not when the object goes away.
  writer.WriteString("http://b/", "meta_name", "tulo");
  EXPECT_EQ(ReadFile(FPath),
            "; my servers\n[general]\ndefault=http://a/\n\n[http://b/]\nmeta_name=tulo\n");
  writer.WriteString("http://b/", "instance_url", "http://b/");

  // A second object on the same path sees both writes while the first one still exists.
  const TIniFile reader(FPath);
  EXPECT_TRUE(reader.SectionExists("HTTP://B/"));
  EXPECT_EQ(reader.ReadString("http://b/", "instance_url", ""), "http://b/");
  EXPECT_EQ(reader.ReadString("general", "default", ""), "http://a/");
  EXPECT_EQ(NamesIn(FTemp.Path()), std::vector<std::string>{"servers.ini"})
      << "no temporary file stays";
}

#ifdef _WIN32
// Replacing a file puts a new one under the old name, so the hidden attribute survives only if the
// write carries it over.
TEST_F(TIniFileTest, WriteReplacesTheFileAndKeepsItsHiddenAttribute) {
  WriteFile(FPath, "[s]\nk=old\n");
  ASSERT_TRUE(SetFileAttributesW(FsPath(FPath).c_str(), FILE_ATTRIBUTE_HIDDEN));
  TIniFile(FPath).WriteString("s", "k", "new");
  EXPECT_EQ(ReadFile(FPath), "[s]\nk=new\n");
  const DWORD attributes = GetFileAttributesW(FsPath(FPath).c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
}
#else
TEST_F(TIniFileTest, WriteReplacesTheFileAndKeepsItsPermissions) {
  WriteFile(FPath, "[s]\nk=old\n");
  ASSERT_EQ(chmod(FPath.c_str(), 0640), 0);
  // Opened before the write, this descriptor stays bound to the old file even after another one
  // takes over its name.
  const int oldFile = open(FPath.c_str(), O_RDONLY);
  ASSERT_GE(oldFile, 0);

  TIniFile(FPath).WriteString("s", "k", "new");

  // The old file was replaced whole, not rewritten in place: its reader still sees it intact.
  char buffer[64] = {};
  // "[s]\nk=old\n" is 4 + 6 = 10 bytes. The buffer starts zeroed, so what is read ends in a null
  // for the string comparison.
  EXPECT_EQ(read(oldFile, buffer, sizeof buffer), 10);
  EXPECT_STREQ(buffer, "[s]\nk=old\n");
  close(oldFile);
  EXPECT_EQ(ReadFile(FPath), "[s]\nk=new\n");
  struct stat info;
  ASSERT_EQ(stat(FPath.c_str(), &info), 0);
  // The mask leaves out the file type bits that st_mode also holds, keeping permissions and the
  // set-id and sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A rename onto the path of a link would replace the link itself with a plain file. The write must
// find the target first, so both the link and the new text behind it are checked.
TEST_F(TIniFileTest, WriteThroughALinkReplacesItsTarget) {
  const std::string target = FTemp / "real.ini";
  WriteFile(target, "[s]\nk=1\n");
  fs::create_symlink(target, FPath);
  TIniFile(FPath).WriteString("s", "k", "2");
  EXPECT_TRUE(fs::is_symlink(FPath));
  EXPECT_EQ(ReadFile(target), "[s]\nk=2\n");
}

TEST_F(TIniFileTest, AKilledWriterLeavesTheOldOrTheNewFileNeverAPart) {
  // Large values make each write take long enough to be interrupted in the middle.
  const std::string first(IniMaxValueLength, '1');
  const std::string second(IniMaxValueLength, '2');
  std::string filler;
  for (int i = 0; i < 20000; ++i) filler += "key" + std::to_string(i) + "=value\n";
  WriteFile(FPath, "[filler]\n" + filler + "[s]\nk=" + first + "\n");
  const std::string firstText = ReadFile(FPath);
  // The two values are written in turn and nothing else changes, so these two texts are the only
  // whole states the file can have.
  const std::string secondText = TIniText(firstText).WithValue("s", "k", second);

  for (int round = 0; round < 5; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TIniFile writer(FPath);
      // The loop has no end, so the child never returns into the test framework; only the kill
      // below stops it.
      for (int i = 0;; ++i) writer.WriteString("s", "k", i % 2 == 0 ? second : first);
    }
    // The delays are 20, 35, 50, 65 and 80 ms, so the kills fall at different points of a write.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
    kill(child, SIGKILL);
    // Until it is waited for, a killed child keeps its process id and could still look like a
    // running writer to the cleanup at the end.
    waitpid(child, nullptr, 0);
    const std::string text = ReadFile(FPath);
    EXPECT_TRUE(text == firstText || text == secondText) << "a torn file of " << text.size();
  }
  // The next write clears away what the killed writers left.
  TIniFile(FPath).WriteString("s", "k", first);
  // Just the ini file itself may be left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(FTemp.Path()), {}), 1);
}
#endif

#ifdef _WIN32
// Windows process ids are multiples of 4 far below this one.
std::string GoneProcessId() { return std::to_string(0xFFFFFFF0u); }
std::string OwnProcessId() { return std::to_string(GetCurrentProcessId()); }
#else
// Waiting for the child frees its id, so the number belongs to no process until the system hands
// it out again. The child leaves by _exit, which skips the exit handlers and buffered output it
// inherited from the test process.
std::string GoneProcessId() {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  return std::to_string(gone);
}
// The test process is certain to be running, so files that bear its id count as those of a live
// writer.
std::string OwnProcessId() { return std::to_string(getpid()); }
#endif

TEST_F(TIniFileTest, AWriteRemovesOnlyTheTemporaryFilesOfWritersThatAreGone) {
  const std::string dead = GoneProcessId();
  const std::string alive = OwnProcessId();
  // Each name misses the pattern ".servers.ini.<process id>.<count>.tmp" of a gone writer in one
  // point: another file, a running process, a count that is no number, a longer file name, or no
  // leading dot.
  const std::vector<std::string> kept = {
      ".other.ini." + dead + ".0.tmp", ".servers.ini." + alive + ".5.tmp",
      ".servers.ini." + dead + ".x.tmp", ".servers.ini.bak." + dead + ".0.tmp",
      "servers.ini." + dead + ".0.tmp"};
  for (const std::string& name : kept) WriteFile(FTemp / name, "kept");
  // Two counts, one of them with two digits: all leftovers of a gone writer must go, not just its
  // first.
  for (const char* count : {"0", "12"}) {
    WriteFile(FTemp / (".servers.ini." + dead + "." + count + ".tmp"), "stale");
  }

  TIniFile(FPath).WriteString("s", "k", "v");

  std::vector<std::string> expected = kept;
  expected.push_back("servers.ini");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(NamesIn(FTemp.Path()), expected);
}

TEST_F(TIniFileTest, BadFilesReadAsDefaultsAndRefuseWritesClearly) {
  // Make puts the bad thing at the path, and Writable tells whether a later write has to succeed
  // or be refused.
  struct TCase {
    const char* Name;
    std::function<void(const std::string&)> Make;
    bool Writable;
  };
  const TCase cases[] = {
      {"missing", [](const std::string&) {}, true},
      {"folder", [](const std::string& path) { fs::create_directory(path); }, false},
#ifndef _WIN32
      {"fifo", [](const std::string& path) { mkfifo(path.c_str(), 0600); }, false},
#endif
      {"too large",
       [](const std::string& path) {
         // The file begins with a valid [s] and k=v, yet the default is expected: a file over the
         // limit is not read in part. Overwriting it would lose its content, so writes are refused
         // too.
         WriteFile(path, "[s]\nk=v\n");
         fs::resize_file(FsPath(path), IniMaxFileSize + 1);  // sparse: costs no disk
       },
       false},
      {"binary garbage",
       [](const std::string& path) {
         std::string bytes(1 << 16, '\0');
         std::mt19937 random(7);
         for (char& c : bytes) c = static_cast<char>(random());
         WriteFile(path, bytes);
       },
       true},
  };
  for (const TCase& c : cases) {
    const std::string path = FTemp / c.Name;
    c.Make(path);
    TIniFile ini(path);
    EXPECT_FALSE(ini.SectionExists("s")) << c.Name;
    EXPECT_EQ(ini.ReadString("s", "k", "default"), "default") << c.Name;
    if (c.Writable) {
      // A missing file is created, and garbage is kept as text to which a section is added;
      // neither is a reason to refuse.
      ini.WriteString("s", "k", "v");
      EXPECT_EQ(ini.ReadString("s", "k", ""), "v") << c.Name;
      continue;
    }
    try {
      ini.WriteString("s", "k", "v");
      ADD_FAILURE() << c.Name << " was written";
    } catch (const EIniFileException& error) {
      // rfind with position 0 can match only at the start, so this tests for a prefix. The rest of
      // the message is left open.
      EXPECT_EQ(error.Message().rfind("Unable to write to " + path + ": ", 0), 0u)
          << error.Message();
    }
  }
}

#ifdef _WIN32
TEST_F(TIniFileTest, FileHeldExclusivelyIsNotOverwritten) {
  WriteFile(FPath, "[s]\nk=secret\n");
  {
    // The inner block ends the exclusive hold before the file is read back below.
    const TFileStream holder(FPath, fmOpenRead | fmShareExclusive);
    TIniFile ini(FPath);
    EXPECT_EQ(ini.ReadString("s", "k", "default"), "default");
    // The write must fail because the present content cannot be read: a new file built without it
    // would hold [t] alone and lose [s].
    EXPECT_THROW(ini.WriteString("t", "k", "v"), EIniFileException);
  }
  EXPECT_EQ(ReadFile(FPath), "[s]\nk=secret\n");
}

// A reader that does not share deleting keeps Windows from renaming a new file over the old.
TEST_F(TIniFileTest, FileOpenedByAReaderStaysWholeWhenItCannotBeReplaced) {
  WriteFile(FPath, "[s]\nk=old\n");
  {
    const TFileStream reader(FPath, fmOpenRead | fmShareDenyNone);
    // The old file can be read here but not replaced, so the failure comes late in the write, when
    // the new text is already in a temporary file.
    EXPECT_THROW(TIniFile(FPath).WriteString("s", "k", "new"), EIniFileException);
  }
  EXPECT_EQ(ReadFile(FPath), "[s]\nk=old\n");
  EXPECT_EQ(NamesIn(FTemp.Path()), std::vector<std::string>{"servers.ini"})
      << "the temporary file is removed";
}
#else
TEST_F(TIniFileTest, UnreadableFileIsNotOverwritten) {
  // Permission bits do not stop root from reading, so the case cannot be set up for that user.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  WriteFile(FPath, "[s]\nk=secret\n");
  // Write permission without read permission: the system would allow overwriting, so the refusal
  // has to come from the failed read.
  ASSERT_EQ(chmod(FPath.c_str(), 0200), 0);
  TIniFile ini(FPath);
  EXPECT_EQ(ini.ReadString("s", "k", "default"), "default");
  EXPECT_THROW(ini.WriteString("t", "k", "v"), EIniFileException);
  // Read permission is needed again for the comparison below.
  chmod(FPath.c_str(), 0600);
  EXPECT_EQ(ReadFile(FPath), "[s]\nk=secret\n");
}
#endif

// A write does not create the folder; it fails with the same exception type as other refused
// writes, while reading gives the default.
TEST_F(TIniFileTest, MissingFolderGivesAClearWriteError) {
  TIniFile ini(JoinPath(FTemp / "no such folder", "servers.ini"));
  EXPECT_EQ(ini.ReadString("s", "k", "default"), "default");
  EXPECT_THROW(ini.WriteString("s", "k", "v"), EIniFileException);
}

TEST_F(TIniFileTest, HugeFilesAndLongLinesAreReadInOnePass) {
  // 100 MB of short keys with the wanted one last: the cost of each line must stay constant.
  std::string text = "[filler]\n";
  while (text.size() < (100u << 20)) text += "some_key=some value of the filler\n";
  text += "[s]\nk=found\n";
  WriteFile(FPath, text);
  const std::string longLine = FTemp / "long.ini";
  // The long line holds 20 MB in one value. Its value is cut to the limit, but the rest of the
  // line must still be skipped up to the break, or j after it would not be found.
  WriteFile(longLine, "[s]\nk=" + std::string(20u << 20, 'x') + "\nj=after\n");

  EXPECT_EQ(TIniFile(FPath).ReadString("s", "k", ""), "found");
  EXPECT_TRUE(TIniFile(FPath).SectionExists("filler"));
  EXPECT_EQ(TIniFile(longLine).ReadString("s", "k", "").size(), IniMaxValueLength);
  EXPECT_EQ(TIniFile(longLine).ReadString("s", "j", ""), "after");
}

TEST_F(TIniFileTest, PathsWithBlanksQuotesAndNonAsciiCharacters) {
#ifdef _WIN32
  // Windows names cannot hold double quotes.
  const std::string folder = FTemp / "a b 'c' \xC3\xBC\xE2\x82\xAC \xE4\xB8\xAD";
  const std::string name = "s\xC3\xA9rvers 'x'.ini";
#else
  const std::string folder = FTemp / "a b 'c' \"d\" \xC3\xBC\xE2\x82\xAC";
  // A hex escape takes in every hex digit after it. The "r" that follows \xA9 is not one, so the
  // escape ends where it should.
  const std::string name = "s\xC3\xA9rvers \"x\".ini";
#endif
  // The test makes the folder itself, since a write into a missing one fails.
  fs::create_directory(FsPath(folder));
  TIniFile ini(JoinPath(folder, name));
  ini.WriteString("http://\xC3\xBC/", "meta_name", "tulo");
  EXPECT_TRUE(ini.SectionExists("http://\xC3\xBC/"));
  EXPECT_EQ(ini.ReadString("http://\xC3\xBC/", "meta_name", ""), "tulo");
}

}  // namespace
}  // namespace zemlo::platform
