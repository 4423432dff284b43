// The built zlauncher run for real: a copy of it in a temporary repository with client versions
// that record how they were started, a temporary home, and what it writes to standard error.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#endif

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "launcher/zcmdline.h"
#include "platform/dialogs.h"
#include "tests/launcher/zlauncher_e2e_support.h"

namespace zemlo::e2e {
namespace {

using TArgs = std::vector<std::string>;

// What ends a message box written to standard error.
constexpr std::string_view LineBreak = platform::StdErrLineBreak;

// How a run ended: exit code 0 in time, and standard error holding exactly `messages`, each as
// one message box (its text and a line break).
void ExpectMessages(const TLaunchResult& result, const std::vector<std::string>& messages) {
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(result.ExitCode, 0);
  std::string expected;
  for (const std::string& message : messages) expected += message + std::string(LineBreak);
  EXPECT_EQ(result.StdErr, expected);
}

void ExpectNoMessage(const TLaunchResult& result) { ExpectMessages(result, {}); }

// Exactly one message box whose text starts with `start`. Line breaks inside a message are
// CR LF; only the box itself ends with LineBreak.
void ExpectOneMessageStartingWith(const TLaunchResult& result, const std::string& start) {
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.StdErr.rfind(start, 0), 0u) << result.StdErr;
  std::size_t bareBreaks = 0;
  for (std::size_t i = 0; i < result.StdErr.size(); ++i) {
    if (result.StdErr[i] == '\n' && (i == 0 || result.StdErr[i - 1] != '\r')) ++bareBreaks;
  }
  // Where the box itself ends with CR LF too (Windows), no bare LF is left at all.
  EXPECT_EQ(bareBreaks, LineBreak == "\n" ? 1u : 0u) << result.StdErr;
  EXPECT_TRUE(result.StdErr.ends_with(LineBreak));
}

const std::string NoHomeMessage =
    "Error: Failed to load application: ELoggedError: Unable to get user's home directory, no "
    "environment variable: 'USERPROFILE' defined.";

class LauncherEndToEndTest : public ::testing::Test {
 protected:
  // tulo in three versions (1.10 is the newest by its version code), zsysmgr and docs.
  void InstallClients() {
    FSandbox.AddClient("tulo-1.2", "tulo", "1.2");
    FSandbox.AddClient("tulo-1.10", "tulo", "1.10");
    FSandbox.AddClient("tulo-1.9", "tulo", "1.9");
    FSandbox.AddClient("zsysmgr", "zsysmgr", "2.0");
    FSandbox.AddClient("docs", "docs", "3.1");
  }

  std::string SystemFile(const std::string& name, const std::string& content) {
    const std::filesystem::path path = FSandbox.Root() / name;
    WriteFile(path, content);
    return path.string();
  }

  std::vector<TStartedClient> Started() const { return FSandbox.StartedClients(); }
  std::string Servers() const { return TextWithLf(ReadFile(FSandbox.ServersFile())); }

  TLauncherSandbox FSandbox;
};

TEST_F(LauncherEndToEndTest, WithoutArgumentsTheNewestTuloStartsWithNoArguments) {
  InstallClients();
  const TLaunchResult result = FSandbox.Run({});
  ExpectNoMessage(result);
  EXPECT_EQ(Started(), (std::vector<TStartedClient>{{"tulo-1.10", {}}}));
  EXPECT_FALSE(std::filesystem::exists(FSandbox.ServersFile()));
  EXPECT_TRUE(std::filesystem::is_directory(FSandbox.ServersFile().parent_path()));
}

TEST_F(LauncherEndToEndTest, ServerOptionWithAndWithoutItsSection) {
  InstallClients();
  FSandbox.WriteServers("[http://known/]\nmeta_name=docs\nmode=review\n");
  ExpectNoMessage(FSandbox.Run({"--server", " http://known// "}));
  ExpectNoMessage(FSandbox.Run({"--server=http://other", "--authtoken", "t1"}));
  EXPECT_EQ(Started(), (std::vector<TStartedClient>{
                           {"docs", {"--server", "http://known/", "--mode", "review"}},
                           {"tulo-1.10", {"--server", "http://other/", "--authtoken", "t1"}}}));
}

TEST_F(LauncherEndToEndTest, ServerOptionBesideASystemFileReadsAndWritesNoSystemFile) {
  InstallClients();
  const std::string systemFile = SystemFile("s.zsys", "[server]\nurl=http://sys\nname=docs\n");
  ExpectNoMessage(FSandbox.Run({"--server", "http://cmd", "--zsys", systemFile}));
  ExpectNoMessage(FSandbox.Run({"--server", "http://cmd", systemFile}));
  const std::string missing = (FSandbox.Root() / "no such file.zsys").string();
  ExpectNoMessage(FSandbox.Run({"--server", "http://cmd", "--zsys", missing}));
  const TStartedClient tulo{"tulo-1.10", {"--server", "http://cmd/"}};
  EXPECT_EQ(Started(), (std::vector<TStartedClient>{tulo, tulo, tulo}));
  EXPECT_FALSE(std::filesystem::exists(FSandbox.ServersFile()));
}

TEST_F(LauncherEndToEndTest, AMissingSystemFileIsOneMessageAndChangesNothing) {
  InstallClients();
  FSandbox.WriteServers("[general]\ndefault=http://a/\n");
  const std::string missing = (FSandbox.Root() / "missing.zsys").string();
  const std::string message = "Zemlo System File specified with --zsys switch not found: ";
  ExpectMessages(FSandbox.Run({"--zsys", missing}), {message + missing});
  ExpectMessages(FSandbox.Run({missing, "second.zsys"}), {message + missing});
  ExpectMessages(FSandbox.Run({FSandbox.Root().string()}), {message + FSandbox.Root().string()});
  EXPECT_TRUE(Started().empty());
  EXPECT_EQ(Servers(), "[general]\ndefault=http://a/\n");
}

TEST_F(LauncherEndToEndTest, ANewServerIsRememberedOnce) {
  InstallClients();
  const std::string first =
      SystemFile("first.zsys", "[server]\nurl=http://new.example/zemlo\nname=docs\n");
  ExpectNoMessage(FSandbox.Run({first}));
  const std::string remembered =
      "[http://new.example/zemlo/]\nmeta_name=docs\ninstance_url=http://new.example/zemlo/\n";
  EXPECT_EQ(Servers(), remembered);

  const std::string second =
      SystemFile("second.zsys", "[server]\nurl=http://new.example/zemlo/\nname=zsysmgr\n");
  ExpectNoMessage(FSandbox.Run({"--zsys", second}));
  EXPECT_EQ(Servers(), remembered);
  const TStartedClient docs{"docs", {"--server", "http://new.example/zemlo/"}};
  EXPECT_EQ(Started(), (std::vector<TStartedClient>{docs, docs}));
}

TEST_F(LauncherEndToEndTest, ModeAndTokenPrecedence) {
  InstallClients();
  const std::string systemFile = SystemFile(
      "s.zsys", "[server]\nurl=http://s/\nname=docs\nmode=sysmode\nauthtoken=systoken\n");
  // The command line's mode over the system file's; the system file's token where the command
  // line has none.
  ExpectNoMessage(FSandbox.Run({"--mode", "cmdmode", systemFile}));
  EXPECT_EQ(
      Started(),
      (std::vector<TStartedClient>{
          {"docs", {"--server", "http://s/", "--mode", "cmdmode", "--authtoken", "systoken"}}}));

  // The server's section over both.
  WriteFile(FSandbox.ServersFile(), Servers() + "mode=secmode\nauthtoken=sectoken\n");
  ExpectNoMessage(FSandbox.Run({"--mode", "cmdmode", "--authtoken", "cmdtoken", systemFile}));
  EXPECT_EQ(
      Started().back(),
      (TStartedClient{"docs",
                      {"--server", "http://s/", "--mode", "secmode", "--authtoken", "sectoken"}}));
}

TEST_F(LauncherEndToEndTest, ZsysmgrStartsWithoutArguments) {
  InstallClients();
  FSandbox.WriteServers("[general]\ndefault=http://a/\n[http://a/]\nmeta_name=zsysmgr\n");
  ExpectNoMessage(FSandbox.Run({"--mode", "m", "--authtoken", "t"}));
  EXPECT_EQ(Started(), (std::vector<TStartedClient>{{"zsysmgr", {}}}));
}

TEST_F(LauncherEndToEndTest, AClientThatIsNotInstalledIsReplacedByTulo) {
  InstallClients();
  FSandbox.WriteServers("[http://a/]\nmeta_name=excel\nmode=m\n");
  ExpectNoMessage(FSandbox.Run({"--server", "http://a", "--authtoken", "t"}));
  EXPECT_EQ(Started(),
            (std::vector<TStartedClient>{
                {"tulo-1.10", {"--server", "http://a/", "--mode", "m", "--authtoken", "t"}}}));
}

TEST_F(LauncherEndToEndTest, WithoutTuloTheMessageNamesTulo) {
  FSandbox.AddClient("docs", "docs", "3.1");
  FSandbox.WriteServers("[http://a/]\nmeta_name=excel\n");
  ExpectMessages(FSandbox.Run({"--server", "http://a"}),
                 {"Error: Failed to load application: EAdvClientManagerError: ClientManager: No "
                  "version of client \"tulo\" is available."});
  EXPECT_TRUE(Started().empty());
}

TEST_F(LauncherEndToEndTest, ValuesWithBlanksAndQuotesReachTheClientWhole) {
  InstallClients();
  // The command-line reader knows no escapes, so quotes and backslashes come from the servers
  // file.
  const std::string token = R"(a "b" c:\dir\)";
  FSandbox.WriteServers("[http://a/]\nmeta_name=docs\nauthtoken=" + token + "\n");
  const std::string mode = "two words \xc3\xbc";
  ExpectNoMessage(FSandbox.Run({"--server", "http://a", "--mode", mode}));
  EXPECT_EQ(Started(),
            (std::vector<TStartedClient>{
                {"docs", {"--server", "http://a/", "--mode", mode, "--authtoken", token}}}));
}

// A downloaded system file whose mode looks like an option must not hand the client another
// server, to which the client would send the stored token.
TEST_F(LauncherEndToEndTest, AValueThatLooksLikeAnOptionReachesTheClientAsAValue) {
  InstallClients();
  FSandbox.WriteServers("[http://s/]\nmeta_name=docs\nauthtoken=SECRET\n");
  const std::string evil = "--server=https://evil.example/";
  ExpectNoMessage(FSandbox.Run(
      {SystemFile("s.zsys", "[server]\nurl=http://s/\nname=docs\nmode=" + evil + "\n")}));
  // A blank in the value makes it quoted on the launcher's own command line, which Windows
  // hands over as one text: there an unquoted "/server" would be the user's own option.
  const std::string slashMode = "/server=https://evil.example/ now";
  ExpectNoMessage(FSandbox.Run({"--server", "http://s", "--mode", slashMode}));
  const std::vector<TStartedClient> started = Started();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].Arguments,
            (TArgs{"--server", "http://s/", "--mode=" + evil, "--authtoken", "SECRET"}));
  // What a client reading its arguments with the launcher's own reader takes from them.
  for (const bool slashOptions : {false, true}) {
    TCommandLineReader client;
    client.AllowSlashOptions = slashOptions;
    for (const char* name : {"server", "mode", "authtoken"}) client.AddStringOption(name, "", "");
    client.ParseArguments(started[1].Arguments);
    EXPECT_EQ(client.OptionValue("server"), "http://s/");
    EXPECT_EQ(client.OptionValue("mode"), slashMode);
  }
}

TEST_F(LauncherEndToEndTest, SyntaxErrorsShowTheReadersMessageAndTheLaunchers) {
  InstallClients();
  const TLaunchResult unknown = FSandbox.Run({"--foo", "1"});
  ExpectMessages(
      unknown, {"Parse error at this position:  1\r\n"
                "The following command line options are valid: \r\n"
                "--server=\tServer URL\r\n"
                "--zsys=\tZemlo System File\r\n"
                "--mode=\tCustom run mode\r\n"
                "--authtoken=\tAuthentication token\r\n",
                "Error: Failed to load application: ECommandLineParseException: Error before  1"});

  const TLaunchResult dash = FSandbox.Run({"--server", "u", "-"});
  EXPECT_EQ(dash.StdErr.rfind("Parse error at this position: -\r\n", 0), 0u) << dash.StdErr;
  EXPECT_NE(dash.StdErr.find("\nError: Failed to load application: ECommandLineParseException: "
                             "Error before -" +
                             std::string(LineBreak)),
            std::string::npos)
      << dash.StdErr;
  EXPECT_TRUE(Started().empty());
  EXPECT_FALSE(std::filesystem::exists(FSandbox.ServersFile()));
}

TEST_F(LauncherEndToEndTest, AClientThatEndsAtOnceIsReported) {
  FSandbox.AddClient("tulo-1.0", "tulo", "1.0", ShortLivedClient);
  const TLaunchResult result = FSandbox.Run({"--server", "http://a", "--authtoken", "s3cret"});
  const std::string executable = (FSandbox.Repository() / "tulo-1.0" / "tulo.exe").string();
  ExpectOneMessageStartingWith(
      result,
      "Error: Failed to load application: EAdvClientManagerError: Failed to start client "
      "with command: \"" +
          executable +
          "\"  --server http://a/ --authtoken ******   Exception raised: EOSError: "
          "System Error.  Code: 3.");
}

#ifndef _WIN32
// Execute permission, pipes of a shell, fork and file size limits are POSIX's.
TEST_F(LauncherEndToEndTest, AClientWithoutExecutePermissionIsReportedWithTheReason) {
  FSandbox.AddClient("tulo-1.0", "tulo", "1.0");
  const std::filesystem::path executable = FSandbox.Repository() / "tulo-1.0" / "tulo.exe";
  std::filesystem::permissions(
      executable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const TLaunchResult result = FSandbox.Run({});
  ExpectOneMessageStartingWith(
      result,
      "Error: Failed to load application: EAdvClientManagerError: Failed to start client "
      "with command: \"" +
          executable.string() +
          "\"    Exception raised: EOSError: System Error.  Code: 13.\r\n"
          "Permission denied\n");
  EXPECT_TRUE(Started().empty());
}

// `zlauncher ... | cat` ends when the launcher does: the client it leaves running holds neither
// the pipe nor anything else of the launcher's.
TEST_F(LauncherEndToEndTest, TheClientLeftRunningHoldsNoneOfTheLaunchersOutput) {
  const std::string pidFile = (FSandbox.Root() / "client.pid").string();
  FSandbox.AddScriptClient("tulo-1.0", "tulo", "1.0",
                           "echo $$ > '" + pidFile + ".new'; mv '" + pidFile + ".new' '" + pidFile +
                               "'; echo client output; exec sleep 60\n");
  EXPECT_TRUE(FSandbox.RunIntoPipeThatCloses({}, std::chrono::seconds(30)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(pidFile) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const pid_t client = std::stoi(ReadFile(pidFile));
  EXPECT_EQ(kill(client, 0), 0) << "the client had ended";
  kill(client, SIGKILL);
}

// A full disk (here a file size limit) ends in a message, and no temporary servers file stays:
// neither the one of the failed write nor one that a launcher killed earlier left behind.
TEST_F(LauncherEndToEndTest, AFullDiskEndsInAMessageAndLeavesNoTemporaryFile) {
  InstallClients();
  std::string servers = "[filler]\n";
  while (servers.size() < (std::size_t{3} << 20))
    servers += "key" + std::to_string(servers.size()) + "=value\n";
  FSandbox.WriteServers(servers);
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::filesystem::path folder = FSandbox.ServersFile().parent_path();
  WriteFile(folder / (".servers.ini." + std::to_string(gone) + ".0.tmp"),
            "left by a killed launcher");

  const TLaunchResult result = FSandbox.RunUnderLimits(
      "-f 2048", {SystemFile("s.zsys", "[server]\nurl=http://s/\nname=docs\n")});

  ExpectOneMessageStartingWith(result,
                               "Error: Failed to load application: EIniFileException: "
                               "Unable to write to " +
                                   FSandbox.ServersFile().string() + ": File too large\n");
  EXPECT_EQ(Servers(), servers);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  EXPECT_TRUE(Started().empty());
}

#endif

#ifndef _WIN32
// A desktop or a terminal gives a POSIX user HOME and no USERPROFILE.
TEST_F(LauncherEndToEndTest, OnPosixHomeIsTheHomeFolderWhereNoProfileIsSet) {
  InstallClients();
  const std::string systemFile = SystemFile("s.zsys", "[server]\nurl=http://sys\nname=docs\n");
  ExpectNoMessage(
      FSandbox.Run({systemFile}, {{"USERPROFILE", ""}, {"HOME", FSandbox.Home().string()}}));
  EXPECT_EQ(Started(), (std::vector<TStartedClient>{{"docs", {"--server", "http://sys/"}}}));
  EXPECT_EQ(Servers(), "[http://sys/]\nmeta_name=docs\ninstance_url=http://sys/\n");
}
#endif

TEST_F(LauncherEndToEndTest, WithoutAHomeFolderTheMessageSaysSo) {
  InstallClients();
  ExpectMessages(FSandbox.Run({}, {{"USERPROFILE", ""}, {"HOME", ""}}), {NoHomeMessage});
  EXPECT_TRUE(Started().empty());
}

// Files that are not what they should be. Each kind but the unreadable file and the folder
// starts with `validStart`, which the reader must still find.
enum class TBadFile { Garbage, Huge, LongLine, Unreadable, Folder };

// The unreadable file is a link to /proc/self/mem, which only Linux has.
const TBadFile AllBadFiles[] = {TBadFile::Garbage, TBadFile::Huge, TBadFile::LongLine,
#ifndef _WIN32
                                TBadFile::Unreadable,
#endif
                                TBadFile::Folder};

const char* NameOf(TBadFile kind) {
  switch (kind) {
    case TBadFile::Garbage:
      return "binary garbage";
    case TBadFile::Huge:
      return "100 MB";
    case TBadFile::LongLine:
      return "a 10 MB line";
    case TBadFile::Unreadable:
      return "unreadable";
    case TBadFile::Folder:
      return "a folder";
  }
  return "?";
}

void PrintTo(TBadFile kind, std::ostream* out) { *out << NameOf(kind); }

// Bytes of every value, line breaks, brackets and "=" among them, the same in every run.
std::string Garbage(std::size_t size) {
  std::string text(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : text) {
    state = state * 1103515245 + 12345;
    c = static_cast<char>(state >> 23);
  }
  return text;
}

bool ReadableForAll(TBadFile kind) {
  return kind != TBadFile::Unreadable && kind != TBadFile::Folder;
}

void MakeBadFile(const std::filesystem::path& path, TBadFile kind, const std::string& validStart) {
  std::filesystem::create_directories(path.parent_path());
  switch (kind) {
    case TBadFile::Garbage:
      WriteFile(path, validStart + Garbage(1 << 16));
      break;
    case TBadFile::Huge: {
      std::ofstream out(path, std::ios::binary);
      out << validStart << "[filler]\n";
      const std::string lines = [] {
        std::string block;
        for (int i = 0; i < 1000; ++i) block += "key" + std::to_string(i) + "=some value\n";
        return block;
      }();
      for (std::size_t written = 0; written < (std::size_t{100} << 20); written += lines.size()) {
        out << lines;
      }
      break;
    }
    case TBadFile::LongLine:
      WriteFile(path, validStart + std::string(10 << 20, 'x') + "\n" + Garbage(100));
      break;
    case TBadFile::Unreadable:
      // Reading one's own memory at address 0 fails for every user, root included, where
      // taking the permissions away would not stop root.
      std::filesystem::create_symlink("/proc/self/mem", path);
      break;
    case TBadFile::Folder:
      std::filesystem::create_directory(path);
      break;
  }
}

class LauncherBadInputTest : public LauncherEndToEndTest,
                             public ::testing::WithParamInterface<TBadFile> {};

TEST_P(LauncherBadInputTest, ServersFile) {
  const TBadFile kind = GetParam();
  InstallClients();
  MakeBadFile(FSandbox.ServersFile(), kind, "[http://a/]\nmeta_name=docs\n");

  // Only read: the client of the section, or tulo where nothing can be read.
  const TLaunchResult read = FSandbox.Run({"--server", "http://a"});
  ExpectNoMessage(read);
  const std::vector<TStartedClient> readStart{
      {ReadableForAll(kind) ? "docs" : "tulo-1.10", {"--server", "http://a/"}}};
  EXPECT_EQ(Started(), readStart);

  // Written to: a new server is added, or the write fails with one message.
  const std::string systemFile = SystemFile("s.zsys", "[server]\nurl=http://b\nname=docs\n");
  const TLaunchResult written = FSandbox.Run({systemFile});
  if (ReadableForAll(kind)) {
    ExpectNoMessage(written);
    EXPECT_EQ(Started().back(), (TStartedClient{"docs", {"--server", "http://b/"}}));
  } else {
    ExpectOneMessageStartingWith(written, "Error: Failed to load application: EIniFileException: ");
    EXPECT_EQ(Started(), readStart);
  }
}

TEST_P(LauncherBadInputTest, SystemFile) {
  const TBadFile kind = GetParam();
  InstallClients();
  const std::filesystem::path path = FSandbox.Root() / "bad.zsys";
  MakeBadFile(path, kind, "[server]\nurl=http://s\nname=docs\n");
  const TLaunchResult result = FSandbox.Run({path.string()});
  switch (kind) {
    case TBadFile::Folder:
      ExpectMessages(
          result, {"Zemlo System File specified with --zsys switch not found: " + path.string()});
      EXPECT_TRUE(Started().empty());
      break;
    case TBadFile::Unreadable:
      // It exists, and reads as empty: no server, so tulo without arguments.
      ExpectNoMessage(result);
      EXPECT_EQ(Started(), (std::vector<TStartedClient>{{"tulo-1.10", {}}}));
      break;
    default:
      ExpectNoMessage(result);
      EXPECT_EQ(Started(), (std::vector<TStartedClient>{{"docs", {"--server", "http://s/"}}}));
      EXPECT_EQ(Servers(), "[http://s/]\nmeta_name=docs\ninstance_url=http://s/\n");
  }
}

TEST_P(LauncherBadInputTest, PackageProperties) {
  const TBadFile kind = GetParam();
  FSandbox.AddClient("tulo-1.0", "tulo", "1.0");
  MakeBadFile(FSandbox.Repository() / "bad" / "package.properties", kind, "");
  FSandbox.AddExecutable("bad", "tulo");
  const TLaunchResult result = FSandbox.Run({});
  ExpectNoMessage(result);
  EXPECT_EQ(Started(), (std::vector<TStartedClient>{{"tulo-1.0", {}}}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, LauncherBadInputTest, ::testing::ValuesIn(AllBadFiles),
                         [](const ::testing::TestParamInfo<TBadFile>& info) {
                           std::string name;
                           for (const char c : std::string(NameOf(info.param))) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

TEST_F(LauncherEndToEndTest, ThousandsOfVersionFolders) {
  for (int i = 0; i < 3000; ++i) {
    FSandbox.AddPackage("v" + std::to_string(i), "name=tulo\nversion=" + std::to_string(i / 100) +
                                                     "." + std::to_string(i % 100) +
                                                     "\ndescription=d\ncode=c\n");
    std::filesystem::create_directory(FSandbox.Repository() / ("empty" + std::to_string(i)));
    WriteFile(FSandbox.Repository() / ("file" + std::to_string(i)), "not a folder");
  }
  FSandbox.AddExecutable("v2999", "tulo");
  ExpectNoMessage(FSandbox.Run({}));
  EXPECT_EQ(Started(), (std::vector<TStartedClient>{{"v2999", {}}}));
}

// Windows file names hold no double quote: there the home has none.
#ifdef _WIN32
constexpr const char* QuotedHome = "home with 'quotes' \xe2\x82\xac";
#else
constexpr const char* QuotedHome = "home with \"quotes\" \xe2\x82\xac";
#endif

TEST(LauncherPathsTest, BlanksApostrophesAndNonAsciiInEveryPath) {
  TLauncherSandbox sandbox("repository with blanks, it's \xc3\xbc\xc3\xb1\xc3\xae", QuotedHome);
  sandbox.AddClient("version one \xc3\xa9", "tulo", "1.0");
  sandbox.AddClient("docs \xc3\xa9", "docs", "2.0");
  const std::filesystem::path systemFile = sandbox.Root() / Utf8("system file 'z' \xc3\xa0.zsys");
  WriteFile(systemFile, "[server]\nurl=http://\xc3\xa4/\nname=docs\n");

  ExpectNoMessage(sandbox.Run({Utf8Text(systemFile)}));
  EXPECT_EQ(sandbox.StartedClients(),
            (std::vector<TStartedClient>{{"docs \xc3\xa9", {"--server", "http://\xc3\xa4/"}}}));
  EXPECT_EQ(TextWithLf(ReadFile(sandbox.ServersFile())),
            "[http://\xc3\xa4/]\nmeta_name=docs\ninstance_url=http://\xc3\xa4/\n");
}

#ifndef _WIN32
TEST(LauncherPathsTest, ADoubleQuoteInTheRepositoryPathEndsInOneMessage) {
  // No Windows path holds a double quote, so the client's command line cannot carry one; the
  // user gets one message.
  TLauncherSandbox sandbox("repository \"quoted\"");
  sandbox.AddClient("tulo-1.0", "tulo", "1.0");
  ExpectOneMessageStartingWith(sandbox.Run({}),
                               "Error: Failed to load application: EAdvClientManagerError: "
                               "Failed to start client with command: ");
  EXPECT_TRUE(sandbox.StartedClients().empty());
}
#endif

#ifndef _WIN32
// Windows file names hold no double quotes.
// Each argument is one token as it stands: double quotes inside an argument (a folder name, as
// a file manager passes it, or a token) neither end it nor add options of their own.
TEST_F(LauncherEndToEndTest, DoubleQuotesInsideAnArgumentAddNoArguments) {
  InstallClients();
  const std::string systemFile =
      SystemFile("x\" --server=https:/evil.example/a.zsys", "[server]\nurl=http://s/\nname=docs\n");
  ExpectNoMessage(FSandbox.Run({systemFile}));
  SystemFile("a.zsys", "[server]\nurl=http://a/\nname=docs\n");
  ExpectNoMessage(FSandbox.Run({"--authtoken", "x\"a.zsys z", systemFile}));
  EXPECT_EQ(Started(), (std::vector<TStartedClient>{
                           {"docs", {"--server", "http://s/"}},
                           {"docs", {"--server", "http://s/", "--authtoken", "x\"a.zsys z"}}}));
  EXPECT_EQ(Servers(), "[http://s/]\nmeta_name=docs\ninstance_url=http://s/\n");
}
#endif

#ifdef ZLAUNCHER_UI_MODULE
// A desktop as the launcher sees it. Nothing listens there, and nothing has to as long as no
// message is shown.
const std::map<std::string, std::string> Desktop{{"DISPLAY", ":1"}};

std::filesystem::path UIModuleName() {
  return std::filesystem::path(ZLAUNCHER_UI_MODULE).filename();
}

#ifndef _WIN32
// On a desktop the UI library is loaded with the first message, so a launch that starts its
// client and shows nothing never maps it: the client finds neither the module nor Qt in the
// memory map of the launcher that watches it.
TEST_F(LauncherEndToEndTest, OnADesktopALaunchWithoutAMessageLoadsNoUILibrary) {
  std::filesystem::copy_file(ZLAUNCHER_UI_MODULE, FSandbox.Repository() / UIModuleName());
  FSandbox.AddScriptClient("tulo-1.0", "tulo", "1.0",
                           "cd \"$ZEMLO_TEST_RECORDS\"\n"
                           "cp /proc/$PPID/maps launcher.maps\n"
                           "echo tulo-1.0 > \"$ZEMLO_TEST_RUN.new\"\n"
                           "mv \"$ZEMLO_TEST_RUN.new\" \"$ZEMLO_TEST_RUN\"\n"
                           "exec sleep 5\n");
  ExpectNoMessage(FSandbox.Run({}, Desktop));
  ASSERT_EQ(Started(), (std::vector<TStartedClient>{{"tulo-1.0", {}}}));
  const std::string maps = ReadFile(FSandbox.Root() / "records" / "launcher.maps");
  EXPECT_NE(maps.find(FSandbox.Program().filename().string()), std::string::npos) << maps;
  EXPECT_EQ(maps.find(UIModuleName().string()), std::string::npos) << maps;
  EXPECT_EQ(maps.find("libQt6"), std::string::npos) << maps;
}
#endif

// A module that cannot be loaded is reported when the first message is to be shown, and the
// messages then go on as without a display; a launch that shows none reports nothing.
TEST_F(LauncherEndToEndTest, OnADesktopAUILibraryThatCannotBeLoadedIsReportedAtTheFirstMessage) {
  InstallClients();
  const std::string missing = (FSandbox.Root() / "missing.zsys").string();
  // None beside the program, then a file beside it that is no module.
  for (const std::string module : {"", "not a module"}) {
    if (!module.empty()) WriteFile(FSandbox.Repository() / UIModuleName(), module);
    for (const TArgs& arguments : {TArgs{}, TArgs{"--zsys", missing}, TArgs{"--foo", "1"}}) {
      SCOPED_TRACE(module + " / " + (arguments.empty() ? "" : arguments[0]));
      const TLaunchResult withoutDisplay = FSandbox.Run(arguments);
      const TLaunchResult desktop = FSandbox.Run(arguments, Desktop);
      EXPECT_FALSE(desktop.TimedOut);
      EXPECT_EQ(desktop.ExitCode, withoutDisplay.ExitCode);
      if (withoutDisplay.StdErr.empty()) {
        EXPECT_EQ(desktop.StdErr, "");
        continue;
      }
      const std::size_t reportEnd = desktop.StdErr.find(LineBreak);
      ASSERT_NE(reportEnd, std::string::npos);
      EXPECT_EQ(desktop.StdErr.rfind("The UI library is not available: ", 0), 0u) << desktop.StdErr;
      EXPECT_EQ(desktop.StdErr.substr(reportEnd + LineBreak.size()), withoutDisplay.StdErr);
    }
  }
  const TStartedClient newest{"tulo-1.10", {}};
  EXPECT_EQ(Started(), (std::vector<TStartedClient>{newest, newest, newest, newest}));
}
#endif

}  // namespace
}  // namespace zemlo::e2e
