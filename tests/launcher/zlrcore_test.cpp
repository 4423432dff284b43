/*
 * Checks how TZLRCore turns the process arguments, a system file and the servers file into one
 * client, its version and the command line it is given. The static helpers are checked with tables
 * and by reading their output back, and need no files. The remaining tests share a fixture over a
 * sandbox: they write input files, call Prepare, then look at the returned launch, the raised
 * error or the servers file. Prepare sets the arguments for the whole process and builds a new
 * core each time, so the files are what one launch leaves for the next.
 */
#include "launcher/zlrcore.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/advlogger.h"
#include "launcher/advclients.h"
#include "launcher/zcmdline.h"
#include "launcher/zlrlocations.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sysutils.h"
#include "tests/launcher/zlauncher_e2e_support.h"
#include "tests/support/scoped_env.h"

namespace zemlo {
namespace {

using e2e::ReadFile;
using e2e::TLauncherSandbox;
using e2e::WriteFile;

// Surrounding blanks go first, then the trailing slashes shrink to one, so "  x/y//  " gives
// "x/y/". An empty result gets no slash, which keeps "no server" apart from the server "/". A
// trailing "\x7f" is not trimmed, so the slash before it does not count as the last character and
// another one follows.
TEST(NormalizeServerUrlTest, TrimsAndEndsWithExactlyOneSlash) {
  const struct {
    const char* Url;
    const char* Normalized;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"x", "x/"},
      {"  x/y//  ", "x/y/"},
      {"http://zemlo.example:8080/api", "http://zemlo.example:8080/api/"},
      {"/", "/"},
      {"///", "/"},
      {"\x01http://a/\x7f", "http://a/\x7f/"},
      {"a b/", "a b/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TZLRCore::NormalizeServerUrl(c.Url), c.Normalized) << '"' << c.Url << '"';
  }
}

TEST(ClientArgumentsTest, EachKnownValueIsOneArgumentForTheClient) {
  const struct {
    TServerInfoRec Info;
    const char* Arguments;
    std::vector<std::string> Split;
  } cases[] = {
      {{}, "", {}},
      {{"tulo", "1.0", "http://a/", "", ""}, " --server http://a/", {"--server", "http://a/"}},
      {{"tulo", "1.0", "", "edit", "t0k"},
       " --mode edit --authtoken t0k",
       {"--mode", "edit", "--authtoken", "t0k"}},
      {{"tulo", "1.0", "u/", "m", "a b"},
       " --server u/ --mode m --authtoken \"a b\"",
       {"--server", "u/", "--mode", "m", "--authtoken", "a b"}},
      {{"tulo", "", "", "", R"(say "hi" \" c:\dir\ )"},
       R"( --authtoken "say \"hi\" \\\" c:\dir\ ")",
       {"--authtoken", R"(say "hi" \" c:\dir\ )"}},
      {{"tulo", "", "", "", "tab\there"},
       " --authtoken \"tab\there\"",
       {"--authtoken", "tab\there"}},
      {{"tulo", "", "", "", R"(c:\dir\)"},
       R"( --authtoken c:\dir\)",
       {"--authtoken", R"(c:\dir\)"}},
      {{"zsysmgr", "2.0", "http://a/", "edit", "t0k"}, "", {}},
      {{"ZSYSMGR", "2.0", "http://a/", "", ""}, " --server http://a/", {"--server", "http://a/"}},
      {{"tulo", "", "/", "-m", R"(-"t\)"},
       R"( --server="/" --mode="-m" --authtoken="-\"t\\")",
       {"--server=/", "--mode=-m", R"(--authtoken=-"t\)"}},
  };
  for (const auto& c : cases) {
    const std::string arguments = TZLRCore::ClientArguments(c.Info);
    EXPECT_EQ(arguments, c.Arguments);
    // The arguments begin with a blank or are empty, so a program name is put in front for the
    // splitter and then dropped. With no arguments it is the sole element, and the erase leaves an
    // empty list.
    std::vector<std::string> split = platform::SplitCommandLine("client.exe" + arguments);
    split.erase(split.begin());
    EXPECT_EQ(split, c.Split) << arguments;
  }
}

// The client reads its command line with the launcher's reader: as one text on Windows, as the
// arguments split from it on POSIX. A value that looks like an option must stay a value in both.
TEST(ClientArgumentsTest, AValueThatLooksLikeAnOptionStaysAValueForTheClient) {
  for (const std::string value : {"--server=https://evil.example/", "-x", "-", "--", "-a b",
                                  "/server=https://evil.example/", "/", "--authtoken=x"}) {
    // The tested value is the mode, which stands between the server and the token, so a misreading
    // would show in the option before it, the one after it or the positional arguments.
    const std::string arguments =
        TZLRCore::ClientArguments({"tulo", "1.0", "http://s/", value, "SECRET"});
    std::vector<std::string> split = platform::SplitCommandLine("client.exe" + arguments);
    split.erase(split.begin());
    for (const bool asText : {true, false}) {
      for (const bool slashOptions : {true, false}) {
        SCOPED_TRACE(arguments + (asText ? " as text" : " as arguments") +
                     (slashOptions ? " with" : " without") + " slash options");
        TCommandLineReader reader;
        reader.AutoShowErrors = false;
        reader.AllowSlashOptions = slashOptions;
        for (const char* name : {"server", "mode", "authtoken"})
          reader.AddStringOption(name, "", "");
        if (asText) {
          reader.ParseText(arguments);
        } else {
          reader.ParseArguments(split);
        }
        EXPECT_EQ(reader.OptionValue("server"), "http://s/");
        EXPECT_EQ(reader.OptionValue("mode"), value);
        EXPECT_EQ(reader.OptionValue("authtoken"), "SECRET");
        EXPECT_TRUE(reader.PositionalArguments().empty());
      }
    }
  }
}

// A launcher whose own folder is the sandbox's repository.
class TSandboxLocations : public TZLauncherLocationProvider {
  ZEMLO_CLASS(TSandboxLocations, TZLauncherLocationProvider)
 public:
  // The folder must already end with a path delimiter, because GetAppDir returns it unchanged.
  // Prepare adds the delimiter.
  explicit TSandboxLocations(std::string folder) : FFolder(std::move(folder)) {}
  std::string GetAppDir() const override { return FFolder; }

 private:
  std::string FFolder;
};

// The core run in this process, over a sandbox with four installed clients.
class LauncherCoreTest : public ::testing::Test {
 protected:
  // Two versions of "tulo" are installed so that the tests can tell that the higher one, 1.2, is
  // launched. The other clients have one version each.
  LauncherCoreTest() {
    FSandbox.AddClient("tulo-1.0", "tulo", "1.0");
    FSandbox.AddClient("tulo-1.2", "tulo", "1.2");
    FSandbox.AddClient("zsysmgr-2.0", "zsysmgr", "2.0");
    FSandbox.AddClient("docs-3.1", "docs", "3.1");
  }

  // The launch that the given command-line arguments lead to.
  TClientLaunch Prepare(std::vector<std::string> arguments) {
    // The program name takes the place of argv[0]. It is inserted before the pointers are
    // collected, because inserting later could move the strings they point to.
    arguments.insert(arguments.begin(), "zlauncher");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    // PrepareLaunch takes no parameters and finds the arguments in this process-wide state, so
    // they have to be set before the core runs.
    platform::SetProcessArguments(static_cast<int>(argv.size()), argv.data());
    TZLRCore core(std::make_unique<TSandboxLocations>(
        platform::IncludeTrailingPathDelimiter(FSandbox.Repository().string())));
    return core.PrepareLaunch();
  }

  // The path is the same on every call, so a test has one system file at a time and must launch
  // with it before writing the next.
  std::string SystemFile(const std::string& content) {
    const std::string path = (FSandbox.Root() / "server.zsys").string();
    WriteFile(path, content);
    return path;
  }

  std::string Servers() const { return e2e::TextWithLf(ReadFile(FSandbox.ServersFile())); }

  TFoundationRuntime FRuntime;
  TLauncherSandbox FSandbox;
  // Declared after FSandbox because it needs the sandbox's home. It is destroyed first, so the
  // variable no longer names the sandbox when that goes away.
  test_support::TScopedEnv FHome{"USERPROFILE", FSandbox.Home().string()};
};

// A server from the command line beats the system file, whose client name is then ignored too.
// Mode and token start from the command line, then the system file, and a key in the server's
// section overrides both, even when it is empty. With "--mode cmd", "mode=sys" and "mode=section"
// the client gets "section", while the token "systoken" stays because the section has none.
TEST_F(LauncherCoreTest, ServerClientAndArgumentsFromCommandLineSystemAndServersFile) {
  // Section and key names match in any case, so "[U/]" serves the server "u/", but client codes do
  // not: "Docs" falls back to "tulo". A general default is used as stored, without normalizing, so
  // "x" misses the section "[x/]" and reaches the client without a slash.
  const struct {
    const char* Name;
    std::vector<std::string> Arguments;
    const char* ServersFile;  // nullptr: none
    const char* SystemFile;   // nullptr: none; the path takes the place of "SYS" in Arguments
    const char* MetaName;
    const char* Version;
    const char* ClientArguments;
  } cases[] = {
      {"nothing known", {}, nullptr, nullptr, "tulo", "1.2", ""},
      {"server with a section",
       {"--server", "x//"},
       "[x/]\nmeta_name=docs\n",
       nullptr,
       "docs",
       "3.1",
       " --server x/"},
      {"server without a section",
       {"--server", "http://new"},
       "[x/]\nmeta_name=docs\n",
       nullptr,
       "tulo",
       "1.2",
       " --server http://new/"},
      {"server wins over zsys",
       {"--server", "x", "--zsys", "SYS"},
       nullptr,
       "[server]\nurl=other\nname=docs\n",
       "tulo",
       "1.2",
       " --server x/"},
      {"general default as stored",
       {},
       "[general]\ndefault=x\n[x/]\nmeta_name=docs\n",
       nullptr,
       "tulo",
       "1.2",
       " --server x"},
      {"general default matching a section",
       {},
       "[general]\ndefault=x/\n[x/]\nmeta_name=docs\n",
       nullptr,
       "docs",
       "3.1",
       " --server x/"},
      {"command-line mode over the system file's, section's over both",
       {"--mode", "cmd", "SYS"},
       "[u/]\nmeta_name=docs\nmode=section\n",
       "[server]\nurl=u\nname=tulo\nmode=sys\nauthtoken=systoken\n",
       "docs",
       "3.1",
       " --server u/ --mode section --authtoken systoken"},
      {"an empty section value wins too",
       {"--mode", "cmd", "--authtoken", "t", "--server", "u"},
       "[u/]\nmeta_name=docs\nmode=\nauthtoken=\n",
       nullptr,
       "docs",
       "3.1",
       " --server u/"},
      {"zsysmgr gets no arguments",
       {"--server", "u", "--mode", "m", "--authtoken", "t"},
       "[u/]\nmeta_name=zsysmgr\n",
       nullptr,
       "zsysmgr",
       "2.0",
       ""},
      {"a client not installed becomes tulo",
       {"--server", "u", "--authtoken", "a b"},
       "[U/]\nMETA_NAME=excel\nmode=m\n",
       nullptr,
       "tulo",
       "1.2",
       " --server u/ --mode m --authtoken \"a b\""},
      {"client codes compare case-sensitively",
       {"--server", "u"},
       "[u/]\nmeta_name=Docs\n",
       nullptr,
       "tulo",
       "1.2",
       " --server u/"},
      {"mode and token survive a missing section",
       {"--mode", "m", "--authtoken", "t"},
       nullptr,
       nullptr,
       "tulo",
       "1.2",
       " --mode m --authtoken t"},
      {"the first positional argument is the system file",
       {"SYS", "ignored.zsys"},
       nullptr,
       "[server]\nurl=u\nname=docs\n",
       "docs",
       "3.1",
       " --server u/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::error_code ignored;
    // A launch can add a section to this file, and an earlier case may have written one, so each
    // case starts without it.
    std::filesystem::remove(FSandbox.ServersFile(), ignored);
    if (c.ServersFile != nullptr) WriteFile(FSandbox.ServersFile(), c.ServersFile);
    std::vector<std::string> arguments = c.Arguments;
    for (std::string& argument : arguments) {
      // A case that uses "SYS" must give a system file, since a std::string cannot be built from
      // nullptr.
      if (argument == "SYS") argument = SystemFile(c.SystemFile);
    }
    const TClientLaunch launch = Prepare(arguments);
    EXPECT_EQ(launch.Info.MetaName, c.MetaName);
    EXPECT_EQ(launch.Info.Version, c.Version);
    EXPECT_EQ(launch.Arguments, c.ClientArguments);
  }
}

TEST_F(LauncherCoreTest, ANewServerIsRememberedOnceAndKeepsItsClient) {
  const std::string first = SystemFile("[server]\nurl= http://s// \nname=docs\n");
  EXPECT_EQ(Prepare({first}).Info.MetaName, "docs");
  const std::string remembered = "[http://s/]\nmeta_name=docs\ninstance_url=http://s/\n";
  EXPECT_EQ(Servers(), remembered);

  const std::string second = SystemFile("[server]\nurl=http://s\nname=zsysmgr\n");
  const TClientLaunch launch = Prepare({"--zsys", second});
  EXPECT_EQ(launch.Info.MetaName, "docs");
  EXPECT_EQ(launch.Arguments, " --server http://s/");
  EXPECT_EQ(Servers(), remembered);
}

// Both url and name are needed before a server is remembered. A name without a url does not even
// choose the client: "docs" is installed, yet "tulo" is launched.
TEST_F(LauncherCoreTest, SystemFilesThatNameNoClientOrNoServerWriteNothing) {
  for (const char* content :
       {"[server]\nurl=http://s\n", "[server]\nname=docs\n", "", "\x01\xff"}) {
    SCOPED_TRACE(content);
    const TClientLaunch launch = Prepare({SystemFile(content)});
    EXPECT_EQ(launch.Info.MetaName, "tulo");
    EXPECT_FALSE(std::filesystem::exists(FSandbox.ServersFile()));
  }
}

TEST_F(LauncherCoreTest, AMissingSystemFileIsNamedInTheMessage) {
  WriteFile(FSandbox.ServersFile(), "[x/]\nmeta_name=docs\n");
  // A folder exists but is not a file, so it must be reported just like a missing path.
  std::filesystem::create_directory(FSandbox.Root() / "folder.zsys");
  for (const std::string& path :
       {(FSandbox.Root() / "missing.zsys").string(), (FSandbox.Root() / "folder.zsys").string()}) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--zsys", path}, std::vector<std::string>{path}}) {
      try {
        Prepare(arguments);
        ADD_FAILURE() << "no error raised";
      } catch (const EErrorMessage& error) {
        // The text speaks of the --zsys switch even when the path came as a positional argument.
        EXPECT_EQ(error.Message(),
                  "Zemlo System File specified with --zsys switch not found: " + path);
      }
    }
  }
  // The system file is checked before anything is stored, so four failed launches leave the
  // servers file untouched.
  EXPECT_EQ(Servers(), "[x/]\nmeta_name=docs\n");
}

TEST_F(LauncherCoreTest, TheServersFolderIsCreated) {
  // Without this precondition the check after the launch would prove nothing.
  ASSERT_FALSE(std::filesystem::exists(FSandbox.ServersFile().parent_path()));
  Prepare({"--server", "u"});
  EXPECT_TRUE(std::filesystem::is_directory(FSandbox.ServersFile().parent_path()));
}

// The steps build on each other: the "tulo" folders removed for the second check are still missing
// in the third.
TEST_F(LauncherCoreTest, FailuresRaiseTheirOwnErrors) {
  EXPECT_THROW(Prepare({"--foo", "1"}), ECommandLineParseException);

  std::filesystem::remove_all(FSandbox.Repository() / "tulo-1.0");
  std::filesystem::remove_all(FSandbox.Repository() / "tulo-1.2");
  try {
    Prepare({});
    ADD_FAILURE() << "no error raised";
  } catch (const EAdvClientManagerError& error) {
    EXPECT_EQ(error.Message(), "ClientManager: No version of client \"tulo\" is available.");
  }

  // Cleared directly, since FHome puts the variable back when the fixture ends.
  platform::UnsetEnv("USERPROFILE");
  const test_support::TScopedEnv noPosixHome("HOME", std::nullopt);
  try {
    // No "tulo" is installed by now, so getting the home directory error shows that the home is
    // needed before a client is looked up.
    Prepare({"--server", "u"});
    ADD_FAILURE() << "no error raised";
  } catch (const ELoggedError& error) {
    EXPECT_EQ(error.Message(),
              "Unable to get user's home directory, no environment variable: 'USERPROFILE' "
              "defined.");
  }
}

}  // namespace
}  // namespace zemlo
