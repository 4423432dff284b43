/*
 * Runs the launcher's command line reader over tables of inputs and compares the options,
 * positional arguments, messages and exceptions that come out. Input reaches the reader as one
 * text, as a list of ready-split arguments, or from the process's own command line, and the three
 * routes differ in how they treat quotes. The fixtures hold a reader that sends its parse errors
 * to a Messages vector. Found marks and positional arguments start afresh with a parse, but option
 * values carry over, so loops that share a reader reset values or messages between cases. The
 * process arguments are global state, which the tests that set them put back to none.
 */
#include "launcher/zcmdline.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/sysutils.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace zemlo {
namespace {

using test_support::TScopedEnv;

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Expected both from OptionsHelp and as the tail of a parse error message, so a change in the
// declared options or their order has to be repeated here. The "=" after a name marks an option
// that takes a value.
const std::string LauncherHelp =
    "--server=\tServer URL\r\n"
    "--zsys=\tZemlo System File\r\n"
    "--mode=\tCustom run mode\r\n"
    "--authtoken=\tAuthentication token\r\n";

// The reader as the launcher declares it, with every message collected instead of shown.
class TLauncherReaderTest : public testing::Test {
 protected:
  TLauncherReaderTest() {
    Reader.AddStringOption("server", "Server URL", "");
    Reader.AddStringOption("zsys", "Zemlo System File", "");
    Reader.AddStringOption("mode", "Custom run mode", "");
    Reader.AddStringOption("authtoken", "Authentication token", "");
    // With automatic display off, the handler below is the only outlet, so a failing parse opens
    // no message box during the test.
    Reader.AutoShowErrors = false;
    // Set explicitly because the default depends on the system's path delimiter, and the cases
    // with "/server" must hold on every system.
    Reader.AllowSlashOptions = true;
    Reader.OnParseError = [this](const std::string& message) { Messages.push_back(message); };
  }

  // "name=value" for every option found, in declaration order.
  std::vector<std::string> FoundOptions() {
    std::vector<std::string> found;
    // This order fixes the order of the result: "--mode m --server s" still gives "server=s"
    // before "mode=m", so expectations follow this list and not the text.
    for (const char* name : {"server", "zsys", "mode", "authtoken"}) {
      if (Reader.HasOption(name))
        found.push_back(std::string(name) + "=" + Reader.OptionValue(name));
    }
    return found;
  }

  // The last parse found exactly these options and positional arguments without a message;
  // the values are then cleared for the next parse.
  void ExpectParsedAndForget(const std::vector<std::string>& found,
                             const std::vector<std::string>& positional) {
    EXPECT_EQ(FoundOptions(), found);
    EXPECT_EQ(Reader.PositionalArguments(), positional);
    // Messages is not emptied here, so one unexpected message also fails the cases that follow it
    // in the same test.
    EXPECT_TRUE(Messages.empty());
    // A parse keeps values it does not set, so text left from one case could pass for the result
    // of the next, as when "--server" without a value follows "/Server=x".
    for (const char* name : {"server", "zsys", "mode", "authtoken"}) {
      Reader.FindOption(name).Value.clear();
    }
  }

  TCommandLineReader Reader;
  std::vector<std::string> Messages;
};

// Found holds "name=value" entries in declaration order, with the name in lower case whatever the
// text used. An option named without a value appears as "server=".
struct TParseCase {
  std::string Text;
  std::vector<std::string> Found;
  std::vector<std::string> Positional;
};

// An unquoted word starting with a dash is never a value: "--server --mode x" leaves server empty,
// and in "--server -xyz v" the unknown letters are passed over and v still goes to server. Quotes
// make it a value, as in '-dash'. Only the first "=" separates, so "--server==x" gives "=x". A
// quoted part ends at the same kind of quote or at the end of the text, and a quote inside a word,
// as in x"y, is an ordinary character.
TEST_F(TLauncherReaderTest, ValuesFollowTheirOptionsAndTheRestIsPositional) {
  const std::vector<TParseCase> cases = {
      {"", {}, {}},
      {"   ", {}, {}},
      {"--server x", {"server=x"}, {}},
      {"--server=x", {"server=x"}, {}},
      {"/server x", {"server=x"}, {}},
      {"--server 'x'", {"server=x"}, {}},
      {"--server    \"a b\"", {"server=a b"}, {}},
      {"--SERVER x", {"server=x"}, {}},
      {"/Server=x", {"server=x"}, {}},
      {"--server", {"server="}, {}},
      {"--server=", {"server="}, {}},
      {"--server==x", {"server==x"}, {}},
      {"--server --mode x", {"server=", "mode=x"}, {}},
      {"--mode a --mode b", {"mode=b"}, {}},
      {"--server a=b", {"server=a=b"}, {}},
      {"--server -xyz v", {"server=v"}, {}},
      {"-xyz v", {}, {"v"}},
      {"--enable-server v", {}, {"v"}},
      {"--disable-mode v", {}, {"v"}},
      {"--server '-dash' p", {"server=-dash"}, {"p"}},
      {"--authtoken \"a 'b' c\"", {"authtoken=a 'b' c"}, {}},
      {"--authtoken 'say \"hi\"'", {"authtoken=say \"hi\""}, {}},
      {"'C:\\My Files\\a.ini'", {}, {"C:\\My Files\\a.ini"}},
      {"a  b   c", {}, {"a", "b", "c"}},
      {"a \"\" b", {}, {"a", "", "b"}},
      {"\"\"", {}, {""}},
      {"\"x\"\"y\"", {}, {"x", "y"}},
      {"'unterminated value", {}, {"unterminated value"}},
      {"x\"y z", {}, {"x\"y", "z"}},
      {"file.zsys --zsys other.zsys extra", {"zsys=other.zsys"}, {"file.zsys", "extra"}},
      {"--server http://h/ --mode m --authtoken 't k' sys.zsys",
       {"server=http://h/", "mode=m", "authtoken=t k"},
       {"sys.zsys"}},
  };
  for (const TParseCase& c : cases) {
    SCOPED_TRACE(c.Text);
    Reader.ParseText(c.Text);
    ExpectParsedAndForget(c.Found, c.Positional);
  }
}

// With slash options on, "/tmp/a.zsys" would be read as an option name; with them off, it serves
// as the value of zsys and the second path is positional.
TEST_F(TLauncherReaderTest, SlashIsAPathWhenSlashOptionsAreOff) {
  Reader.AllowSlashOptions = false;
  Reader.ParseText("--zsys /tmp/a.zsys /home/b.zsys");
  EXPECT_EQ(Reader.OptionValue("zsys"), "/tmp/a.zsys");
  EXPECT_EQ(Reader.PositionalArguments(), std::vector<std::string>{"/home/b.zsys"});
}

// Uses a reader of its own, because the fixture overwrites the default that is checked here.
TEST(TCommandLineReader, SlashOptionsAreOnWhereSlashIsNoPathDelimiter) {
  EXPECT_EQ(TCommandLineReader().AllowSlashOptions, platform::PathDelim != '/');
}

// Rest shows exactly where reading stopped. An unknown name is already consumed, so "--foo 1"
// leaves " 1" with its space, while a lone dash is not, so "a - b" leaves "- b".
struct TSyntaxErrorCase {
  std::string Text;
  std::string Rest;  // the text from the error position
};

// A syntax error is reported twice: first to the handler, with the position and the option help,
// then as an exception that carries only the rest of the text. An error at the very end, as in
// "--server x --foo", leaves an empty rest.
TEST_F(TLauncherReaderTest, SyntaxErrorsReportTheRestOfTheText) {
  const std::vector<TSyntaxErrorCase> cases = {
      {"--foo 1", " 1"}, {"--foo=1", "=1"},   {"--server x --foo", ""},
      {"--", ""},        {"-- x", " x"},      {"-", "-"},
      {"a - b", "- b"},  {"--server -", "-"}, {"/serverx y", " y"},
  };
  for (const TSyntaxErrorCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // Emptied for each case so that the size check below proves one message per failure.
    Messages.clear();
    try {
      Reader.ParseText(c.Text);
      ADD_FAILURE() << "no syntax error";
    } catch (const ECommandLineParseException& error) {
      EXPECT_EQ(error.Message(), "Error before " + c.Rest);
      EXPECT_EQ(error.ClassName(), "ECommandLineParseException");
    }
    // ASSERT rather than EXPECT, since Messages[0] does not exist when nothing was reported; a
    // failure here leaves the whole test, including the remaining cases.
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "Parse error at this position: " + c.Rest +
                               "\r\nThe following command line options are valid: \r\n" +
                               LauncherHelp);
  }
}

// Like TParseCase, but the input is already split, so spaces and quotes inside an argument belong
// to its value.
struct TArgumentsCase {
  std::vector<std::string> Arguments;
  std::vector<std::string> Found;
  std::vector<std::string> Positional;
};

// Nothing inside an argument is split or unquoted: "'x'" keeps its quotes, and a whole argument
// such as dir "q" --mode m/s.zsys is one positional value. After "=" even a leading dash is part
// of the value, so "--mode=-x" gives "-x", whereas a separate "-x" after "--server" is not taken
// as its value. In "--enable-server=v" the option is no flag, so the name has no effect and v
// becomes positional.
TEST_F(TLauncherReaderTest, EveryArgumentIsOneTokenAsItStands) {
  const std::vector<TArgumentsCase> cases = {
      {{}, {}, {}},
      {{"--zsys", "x\" --server=https:/evil.example/a.zsys"},
       {"zsys=x\" --server=https:/evil.example/a.zsys"},
       {}},
      {{"--authtoken", "x\"a.zsys z"}, {"authtoken=x\"a.zsys z"}, {}},
      {{"dir \"q\" --mode m/s.zsys"}, {}, {"dir \"q\" --mode m/s.zsys"}},
      {{"--server", "'x'", "\"y\""}, {"server='x'"}, {"\"y\""}},
      {{"--mode=-x", "--authtoken=--server=e"}, {"mode=-x", "authtoken=--server=e"}, {}},
      {{"--server=a=b c"}, {"server=a=b c"}, {}},
      {{"--server="}, {"server="}, {}},
      {{"--SERVER", "x"}, {"server=x"}, {}},
      {{"/server", "x"}, {"server=x"}, {}},
      {{"--server", "--mode", "x"}, {"server=", "mode=x"}, {}},
      {{"--server", "-x", "v"}, {"server=v"}, {}},
      {{"-xyz", "v"}, {}, {"v"}},
      {{"--enable-server", "v"}, {}, {"v"}},
      {{"--enable-server=v"}, {}, {"v"}},
      {{"a", "", "b c"}, {}, {"a", "", "b c"}},
  };
  for (const TArgumentsCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Arguments));
    Reader.ParseArguments(c.Arguments);
    ExpectParsedAndForget(c.Found, c.Positional);
  }
}

// The rest is what remains of the current argument followed by the later ones, joined with single
// spaces and without added quotes: "--foo=1" and "x" give "=1 x", and "-" followed by "b c" gives
// "- b c".
TEST_F(TLauncherReaderTest, SyntaxErrorsInArgumentsReportTheRestAsOneLine) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--foo", "1"}, " 1"},
      {{"--foo=1", "x"}, "=1 x"},
      {{"--server", "x", "--foo"}, ""},
      {{"--", "x"}, " x"},
      {{"-"}, "-"},
      {{"a", "-", "b c"}, "- b c"},
      {{"/serverx", "y"}, " y"},
  };
  for (const auto& [arguments, rest] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    Messages.clear();
    try {
      Reader.ParseArguments(arguments);
      ADD_FAILURE() << "no syntax error";
    } catch (const ECommandLineParseException& error) {
      EXPECT_EQ(error.Message(), "Error before " + rest);
    }
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "Parse error at this position: " + rest +
                               "\r\nThe following command line options are valid: \r\n" +
                               LauncherHelp);
  }
}

TEST_F(TLauncherReaderTest, TheMessageQuotesAHundredCharactersAndTheExceptionAll) {
  // 151 characters in all, so the limit cuts inside the run of letters: the message keeps the
  // space and 99 of the 150 letters, the exception keeps everything.
  const std::string rest = " " + std::string(150, 'r');
  try {
    Reader.ParseText("--unknown" + rest);
    ADD_FAILURE() << "no syntax error";
  } catch (const ECommandLineParseException& error) {
    EXPECT_EQ(error.Message(), "Error before " + rest);
  }
  ASSERT_EQ(Messages.size(), 1u);
  // The first carriage return ends the position line, so cutting there leaves out the option help.
  EXPECT_EQ(Messages[0].substr(0, Messages[0].find('\r')),
            "Parse error at this position: " + rest.substr(0, 100));
}

TEST_F(TLauncherReaderTest, AFailedParseLeavesTheReaderUnparsed) {
  // The first entry stands for the program name and is dropped by the parse, which leaves
  // "--server s".
  const char* arguments[] = {"zlauncher", "--server", "s"};
  platform::SetProcessArguments(3, arguments);
  // Sets mode to "m" before it fails at --foo. The value survives, but the reader does not count
  // as parsed.
  EXPECT_THROW(Reader.ParseText("--mode m --foo"), ECommandLineParseException);
  // So the first query parses the process's command line.
  EXPECT_TRUE(Reader.HasOption("server"));
  EXPECT_FALSE(Reader.HasOption("mode"));
  // The value comes from the failed text, although the parse that has run since did not find the
  // option.
  EXPECT_EQ(Reader.OptionValue("mode"), "m");
  // The arguments belong to the process and not to this reader, so they are cleared for the tests
  // that follow.
  platform::SetProcessArguments(0, nullptr);
}

// Without declared options there is no help to list, and a different sentence takes its place. The
// text before it is empty because "--x" is consumed up to the end of the input.
TEST(TCommandLineReader, WithoutOptionsTheMessageForbidsThem) {
  TCommandLineReader reader;
  reader.AutoShowErrors = false;
  std::string message;
  reader.OnParseError = [&](const std::string& text) { message = text; };
  EXPECT_THROW(reader.ParseText("a --x"), ECommandLineParseException);
  EXPECT_EQ(message,
            "Parse error at this position: \r\n"
            "you are not allowed to use command line options starting with -");
}

TEST_F(TLauncherReaderTest, AConsoleProgramShowsTheMessageOnStandardOutput) {
  // Without a handler, standard output is the only place where the message can appear.
  Reader.OnParseError = nullptr;
  Reader.AutoShowErrors = true;
  Reader.ConsoleProgram = true;
  CaptureStdout();
  EXPECT_THROW(Reader.ParseText("--foo 1"), ECommandLineParseException);
  // The final "\n" is the line break added after the message; the help itself already ends with CR
  // LF.
  EXPECT_EQ(GetCapturedStdout(),
            "Parse error at this position:  1\r\n"
            "The following command line options are valid: \r\n" +
                LauncherHelp + "\n");
}

TEST_F(TLauncherReaderTest, AWindowedProgramShowsTheMessageInTheMessageBox) {
  // Without either display variable the message box falls back to standard error, where the test
  // can capture it instead of waiting for someone to close a window.
  TScopedEnv noDisplay("DISPLAY", std::nullopt);
  TScopedEnv noWayland("WAYLAND_DISPLAY", std::nullopt);
  // The handler from the fixture stays set, so the same message arrives in both places and the
  // handler's copy serves as the expectation for the captured one.
  Reader.AutoShowErrors = true;
  CaptureStderr();
  EXPECT_THROW(Reader.ParseText("-"), ECommandLineParseException);
  std::string shown = GetCapturedStderr();
  ASSERT_EQ(Messages.size(), 1u);
  // Compared without carriage returns: on Windows the C runtime drops them when the capture is
  // read back, and the report itself ends with the system's line break.
  const auto withoutCR = [](std::string text) {
    std::erase(text, '\r');
    return text;
  };
  EXPECT_EQ(withoutCR(shown), withoutCR(Messages[0]) + "\n");
}

TEST_F(TLauncherReaderTest, UndeclaredNamesAreNotFound) {
  // An empty parse marks the reader as parsed; otherwise the first query would go to the process's
  // command line.
  Reader.ParseText("");
  // A prefix, a longer name and an empty name check that a lookup compares whole names.
  for (const char* name : {"NoSuch", "serve", "servers", ""}) {
    SCOPED_TRACE(name);
    try {
      Reader.OptionValue(name);
      ADD_FAILURE() << "found";
    } catch (const ECommandLineParseException& error) {
      std::string lower = name;
      // The cast matters because std::tolower is undefined for negative values other than EOF,
      // which a plain char can hold.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(error.Message(), "Property not found: " + lower);
    }
    EXPECT_THROW(Reader.HasOption(name), ECommandLineParseException);
  }
  // A failed lookup throws only; unlike a syntax error it does not reach the message handler.
  EXPECT_TRUE(Messages.empty());
  // Comparing addresses shows that both spellings lead to the same property object, not to equal
  // copies.
  EXPECT_EQ(&Reader.FindOption("AuthToken"), &Reader.FindOption("authtoken"));
}

// The second parse drops the found mark of server and the positional p1, yet server still has the
// value "s". HasOption therefore speaks of the last parse, while OptionValue may return something
// older.
TEST_F(TLauncherReaderTest, AnotherParseKeepsValuesItDoesNotSet) {
  Reader.ParseText("--server s --mode m p1");
  Reader.ParseText("--mode n");
  EXPECT_EQ(FoundOptions(), std::vector<std::string>{"mode=n"});
  EXPECT_EQ(Reader.OptionValue("server"), "s");
  EXPECT_TRUE(Reader.PositionalArguments().empty());
}

TEST_F(TLauncherReaderTest, HelpListsTheOptionsInDeclarationOrder) {
  EXPECT_EQ(Reader.OptionsHelp(), LauncherHelp);
}

TEST_F(TLauncherReaderTest, VeryLongInputIsReadWhole) {
  // A value of 1,048,576 characters, followed by 10,000 positional arguments from p0 to p9999,
  // checks that neither length nor number is cut off.
  std::string value(1 << 20, 'v');
  std::string many;
  for (int i = 0; i < 10000; ++i) many += " p" + std::to_string(i);
  Reader.ParseText("--authtoken " + value + many);
  EXPECT_EQ(Reader.OptionValue("authtoken"), value);
  // Must hold before back() is called, which is undefined on an empty vector.
  ASSERT_EQ(Reader.PositionalArguments().size(), 10000u);
  EXPECT_EQ(Reader.PositionalArguments().back(), "p9999");
}

// The process command line, joined from arguments by the Windows rules, as main hands it on.
class TProcessCommandLineTest : public TLauncherReaderTest {
 protected:
  // Runs after a failed test as well, so arguments set by one test do not reach the next.
  ~TProcessCommandLineTest() override { platform::SetProcessArguments(0, nullptr); }

  // The list includes the program name as its first entry; an empty list means there is not even a
  // name.
  void SetArguments(const std::vector<const char*>& arguments) {
    platform::SetProcessArguments(static_cast<int>(arguments.size()), arguments.data());
  }
};

// The second name contains a space and the third is empty, the two cases in which a joined command
// line needs quotes to keep the name a single argument.
TEST_F(TProcessCommandLineTest, TheProgramNameIsDroppedQuotedOrNot) {
  const std::vector<std::vector<const char*>> lines = {
      {"zlauncher", "--server", "a b", "sys.zsys"},
      {"C:\\Program Files\\zlauncher.exe", "--server", "a b", "sys.zsys"},
      {"", "--server", "a b", "sys.zsys"},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line[0]);
    SetArguments(line);
    // A new reader for each line, so a value from the previous line cannot satisfy the checks.
    TCommandLineReader reader;
    reader.AddStringOption("server", "Server URL", "");
    reader.ParseCommandLine();
    EXPECT_EQ(reader.OptionValue("server"), "a b");
    EXPECT_EQ(reader.PositionalArguments(), std::vector<std::string>{"sys.zsys"});
  }
}

TEST_F(TProcessCommandLineTest, AProgramNameAloneGivesNothing) {
  for (const char* program : {"zlauncher", "C:\\Program Files\\zlauncher.exe"}) {
    SCOPED_TRACE(program);
    SetArguments({program});
    Reader.ParseCommandLine();
    EXPECT_TRUE(FoundOptions().empty());
    EXPECT_TRUE(Reader.PositionalArguments().empty());
  }
}

TEST_F(TProcessCommandLineTest, AnEmptyCommandLineParsesNothing) {
  SetArguments({});
  // Written straight into the property, so it stands for a value set before parsing, which an
  // empty command line must leave alone.
  Reader.FindOption("mode").Value = "default";
  Reader.ParseCommandLine();
  EXPECT_FALSE(Reader.HasOption("mode"));
  EXPECT_EQ(Reader.OptionValue("mode"), "default");
  EXPECT_TRUE(Reader.PositionalArguments().empty());
}

// Asking for an option value triggers the parse, while asking for the positional arguments does
// not. After that the result stays: the changed arguments set halfway through are not read, and
// mode remains "first".
TEST_F(TProcessCommandLineTest, TheFirstQueryParsesOnce) {
  SetArguments({"zlauncher", "--mode", "first", "p"});
  EXPECT_TRUE(Reader.PositionalArguments().empty());  // no parse yet
  EXPECT_EQ(Reader.OptionValue("mode"), "first");
  SetArguments({"zlauncher", "--mode", "second"});
  EXPECT_EQ(Reader.OptionValue("mode"), "first");
  EXPECT_EQ(Reader.PositionalArguments(), std::vector<std::string>{"p"});
}

#ifndef _WIN32
// Only POSIX hands the arguments over already split; Windows reads its command line as one text.
TEST_F(TProcessCommandLineTest, EachArgumentStaysOneValueWithItsQuotes) {
  SetArguments({"zlauncher", "--authtoken", "to ken", "--mode", "say \"x\" 'y'", "a\"b c"});
  EXPECT_EQ(Reader.OptionValue("authtoken"), "to ken");
  EXPECT_EQ(Reader.OptionValue("mode"), "say \"x\" 'y'");
  EXPECT_EQ(Reader.PositionalArguments(), std::vector<std::string>{"a\"b c"});
}
#endif

// A reader with an option of every kind.
class TEveryKindReaderTest : public testing::Test {
 protected:
  // The mixed defaults matter: color starts as true, so naming it turns it off, while verbose and
  // plain turn on. Only plain has no abbreviation.
  TEveryKindReaderTest() {
    Reader.AddStringOption("name", "A name", "anon");
    Reader.AddOption("file", "A file", TPropertyKind::File, "");
    Reader.AddOption("count", "A count", TPropertyKind::Integer, "0");
    Reader.AddOption("ratio", "A ratio", TPropertyKind::Float, "0");
    Reader.AddFlagOption("verbose", "Say more", false, 'v');
    Reader.AddFlagOption("color", "Use colours", true, 'c');
    Reader.AddFlagOption("plain", "No abbreviation", false);
    Reader.AutoShowErrors = false;
    Reader.OnParseError = [this](const std::string& message) { Messages.push_back(message); };
  }

  TCommandLineReader Reader;
  std::vector<std::string> Messages;
};

// The three booleans are the flag values expected after the parse, not whether the flag was named.
struct TFlagCase {
  std::string Text;
  bool Verbose;
  bool Color;
  bool Plain;
  std::vector<std::string> Positional;
};

// Naming a flag, by word or letter, gives the opposite of its default, whereas "--enable-" and
// "--disable-" set it outright. Long names ignore case but letters do not, so "-V" changes
// nothing, and neither do unknown letters. Flags take no value, so the x in "-cv x" is positional.
// The case with a zero character passes its length of 2, because the literal would otherwise end
// after the dash and become a syntax error.
TEST_F(TEveryKindReaderTest, FlagsTurnFromTheirDefaults) {
  const std::vector<TFlagCase> cases = {
      {"", false, true, false, {}},
      {"--verbose", true, true, false, {}},
      {"--Color --PLAIN", false, false, true, {}},
      {"-v", true, true, false, {}},
      {"-cv x", true, false, false, {"x"}},
      {"-xyz", false, true, false, {}},
      {"-V", false, true, false, {}},
      {std::string("-\0", 2), false, true, false, {}},
      {"--enable-color --disable-verbose", false, true, false, {}},
      {"--disable-color --ENABLE-Plain", false, false, true, {}},
      {"--enable-nosuch x", false, true, false, {"x"}},
      {"--enable-name x", false, true, false, {"x"}},
      {"--verbose x", true, true, false, {"x"}},
  };
  for (const TFlagCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // A parse leaves flags it does not name as they were, so they are put back to their defaults;
    // otherwise a flag turned on by one case could show up in the next.
    for (const char* name : {"verbose", "color", "plain"}) {
      TProperty& flag = Reader.FindOption(name);
      flag.FlagValue = flag.FlagDefault;
    }
    Reader.ParseText(c.Text);
    EXPECT_EQ(Reader.FindOption("verbose").FlagValue, c.Verbose);
    EXPECT_EQ(Reader.FindOption("color").FlagValue, c.Color);
    EXPECT_EQ(Reader.FindOption("plain").FlagValue, c.Plain);
    EXPECT_EQ(Reader.PositionalArguments(), c.Positional);
    EXPECT_FALSE(Reader.HasOption("name"));
  }
  EXPECT_TRUE(Messages.empty());
}

// HasOption tells whether the text named the flag: "--enable-color" counts although color was true
// already.
TEST_F(TEveryKindReaderTest, ANamedFlagIsFoundEvenWhenItKeepsItsValue) {
  Reader.ParseText("--enable-color -v");
  EXPECT_TRUE(Reader.HasOption("color"));
  EXPECT_TRUE(Reader.HasOption("verbose"));
  EXPECT_FALSE(Reader.HasOption("plain"));
}

TEST_F(TEveryKindReaderTest, NumbersConvert) {
  Reader.ParseText("--count 42 --ratio 1.5");
  // The expected numbers here and below can be held exactly in binary, so floating point values
  // are compared without a tolerance.
  EXPECT_EQ(Reader.FindOption("count").IntValue, 42);
  EXPECT_EQ(Reader.FindOption("ratio").FloatValue, 1.5L);
  // Negative numbers are quoted because an unquoted leading dash would begin an option. The
  // integer is the lowest a signed 32-bit value can hold.
  Reader.ParseText("--count '-2147483648' --ratio='-2.5e3'");
  EXPECT_EQ(Reader.FindOption("count").IntValue, -2147483648LL);
  EXPECT_EQ(Reader.FindOption("ratio").FloatValue, -2500.0L);
  Reader.ParseText("--count=+2147483647 --ratio \"+.25\"");
  EXPECT_EQ(Reader.FindOption("count").IntValue, 2147483647);
  EXPECT_EQ(Reader.FindOption("ratio").FloatValue, 0.25L);
  // The text is kept as written next to the converted number, plus sign included.
  EXPECT_EQ(Reader.OptionValue("count"), "+2147483647");
  EXPECT_TRUE(Messages.empty());
}

// Integers are decimal and limited to signed 32 bits, so 2147483648 fails where 2147483647 passes.
// Ratios need a point, not a comma, and must be finite. The reported position is behind the bad
// number: "--count 12a next" leaves " next", not "12a next".
TEST_F(TEveryKindReaderTest, APlainBadNumberIsASyntaxError) {
  const std::vector<TSyntaxErrorCase> cases = {
      {"--count 12a next", " next"}, {"--count 2147483648", ""}, {"--count 0x10 z", " z"},
      {"--count 1.0", ""},           {"--count +-1", ""},        {"--ratio abc", ""},
      {"--ratio 1,5 x", " x"},       {"--ratio inf", ""},        {"--ratio nan", ""},
      {"--ratio 1e99999", ""},
  };
  for (const TSyntaxErrorCase& c : cases) {
    SCOPED_TRACE(c.Text);
    Messages.clear();
    try {
      Reader.ParseText(c.Text);
      ADD_FAILURE() << "no syntax error";
    } catch (const ECommandLineParseException& error) {
      EXPECT_EQ(error.Message(), "Error before " + c.Rest);
    }
    ASSERT_EQ(Messages.size(), 1u);
    // Only the first line is compared, since the help that follows lists this fixture's options.
    EXPECT_EQ(Messages[0].substr(0, Messages[0].find('\r')),
              "Parse error at this position: " + c.Rest);
  }
}

// A quoted text is accepted as a value first and converted afterwards, so the failure is an
// EConvertError that quotes the value, and the message handler hears nothing of it. An empty
// quoted value takes the same path.
TEST_F(TEveryKindReaderTest, AQuotedBadNumberIsAConversionError) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--count 'abc'", "'abc' is not a valid integer value"},
      {"--count \"\"", "'' is not a valid integer value"},
      {"--ratio '1.2.3'", "'1.2.3' is not a valid floating point value"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      Reader.ParseText(text);
      ADD_FAILURE() << "no conversion error";
    } catch (const EConvertError& error) {
      EXPECT_EQ(error.Message(), message);
    }
  }
  EXPECT_TRUE(Messages.empty());
}

TEST_F(TEveryKindReaderTest, ArgumentsSetEveryKindAndABadNumberIsASyntaxError) {
  // As separate arguments, "--count=-7" needs no quotes and the file value stays whole although it
  // contains spaces. The flag in "--plain=p" takes no value: it is turned on and p becomes
  // positional.
  Reader.ParseArguments(std::vector<std::string>{"-cv", "--count=-7", "--ratio", "2.5", "--file",
                                                 "no such file", "--name=", "--plain=p"});
  EXPECT_TRUE(Reader.FindOption("verbose").FlagValue);
  EXPECT_FALSE(Reader.FindOption("color").FlagValue);
  EXPECT_TRUE(Reader.FindOption("plain").FlagValue);
  EXPECT_EQ(Reader.FindOption("count").IntValue, -7);
  EXPECT_EQ(Reader.FindOption("ratio").FloatValue, 2.5L);
  EXPECT_EQ(Reader.OptionValue("file"), "no such file");
  EXPECT_EQ(Reader.OptionValue("name"), "");
  EXPECT_EQ(Reader.PositionalArguments(), std::vector<std::string>{"p"});
  EXPECT_TRUE(Messages.empty());

  // In an argument the quotes are part of the value, so "'1'" is no number, and the result is a
  // syntax error rather than the conversion error a quoted text gives.
  EXPECT_THROW(Reader.ParseArguments(std::vector<std::string>{"--count", "'1'", "z"}),
               ECommandLineParseException);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].substr(0, Messages[0].find('\r')), "Parse error at this position:  z");
}

// Flags are listed without "=" because they take no value, and "or -v" appears only where an
// abbreviation was declared.
TEST_F(TEveryKindReaderTest, HelpShowsFlagsWithoutEqualsAndWithTheirAbbreviation) {
  EXPECT_EQ(Reader.OptionsHelp(),
            "--name=\tA name\r\n"
            "--file=\tA file\r\n"
            "--count=\tA count\r\n"
            "--ratio=\tA ratio\r\n"
            "--verbose or -v\tSay more\r\n"
            "--color or -c\tUse colours\r\n"
            "--plain\tNo abbreviation\r\n");
}

// A file holding "x" in `folder`; its path.
std::string MakeFile(const test_support::TTempFolder& folder, const std::string& name) {
  const std::string path = folder / name;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // its path is used.
  std::ofstream(path) << "x";
  return path;
}

TEST_F(TEveryKindReaderTest, AnUnquotedFileValueRunsOnUntilItNamesAFile) {
  test_support::TTempFolder folder;
  // The double space shows that a value put together from several words keeps the spacing of the
  // text.
  const std::string spaced = MakeFile(folder, "my  report file.txt");
  const std::string simple = MakeFile(folder, "simple.txt");
  // File paths may begin with a slash, which would otherwise start an option.
  Reader.AllowSlashOptions = false;
  struct TFileCase {
    std::string Text;
    std::string File;
    std::vector<std::string> Positional;
  };
  // An unquoted value grows until it names an existing file, so "simple.txt" stops at once and
  // "next" is positional. If no length names a file, the value takes the rest of the text,
  // trailing space included. A quoted value ends at its quote whether or not the file exists.
  const std::vector<TFileCase> cases = {
      {"--file " + spaced + " next", spaced, {"next"}},
      {"--file " + simple + " next", simple, {"next"}},
      {"--file /no/such/file a  b ", "/no/such/file a  b ", {}},
      {"--file '/no/such file' x", "/no/such file", {"x"}},
  };
  for (const TFileCase& c : cases) {
    SCOPED_TRACE(c.Text);
    Reader.ParseText(c.Text);
    EXPECT_EQ(Reader.OptionValue("file"), c.File);
    EXPECT_EQ(Reader.PositionalArguments(), c.Positional);
  }
}

}  // namespace
}  // namespace zemlo
