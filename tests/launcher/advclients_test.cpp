/*
 * Tests how client packages are found, listed and started, using real folders and processes. The
 * functions for version codes, package properties and token masking are checked first with plain
 * tables. The other tests build a repository below the fixture's temporary folder, let
 * TAdvClientManager scan it, and then compare its answers, its exceptions and the log text.
 * Folders must be complete before the scan, which runs in the constructor or in Refresh, because
 * the list does not follow the disk afterwards. Started clients are copies of a small test program
 * that report their arguments through a file.
 */
#include "launcher/advclients.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/advlogger.h"
#include "platform/files.h"
#include "platform/sysutils.h"
#include "tests/support/temp_folder.h"

namespace zemlo {
namespace {

namespace fs = std::filesystem;
using platform::IncludeTrailingPathDelimiter;
using platform::JoinPath;

using test_support::TTempFolder;

// A UTF-8 path as the file system functions take it, also where their narrow text is the ANSI
// code page (Windows).
fs::path PathOf(const std::string& utf8) {
  // A path built from char8_t text is read as UTF-8 on every platform, while one built from char
  // uses the native narrow encoding.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// The folder of a version inside `repository`, as the manager names it.
std::string VersionFolder(const std::string& repository, const std::string& folder) {
  // The repository must already end with a delimiter, as the folder name is simply appended. The
  // result ends with one too, so tests can append a file name directly to Folder.
  return IncludeTrailingPathDelimiter(repository + folder);
}

void WriteFile(const std::string& path, const std::string& content) {
  // Binary mode keeps line ends exactly as the test wrote them. The temporary stream closes at the
  // end of the statement, so the content is on file before a scan starts. The folder must exist
  // already, since opening a stream does not create it.
  std::ofstream(PathOf(path), std::ios::binary) << content;
}

std::string Properties(const std::string& name, const std::string& version) {
  // Fills all four fields a valid package needs; the tests for incomplete packages write their
  // text by hand instead.
  return "name=" + name + "\nversion=" + version + "\ndescription=The " + name +
         " client\ncode=" + name + "-product\n";
}

// Waits for a file a started client writes; its content, or nothing after five seconds.
std::optional<std::string> AwaitFile(const std::string& path) {
  // 500 tries with 10 ms between them make up the five seconds. The file is opened anew each time,
  // so it may appear late, and the "<end>" mark keeps a half-written file from being returned.
  for (int i = 0; i < 500; ++i) {
    std::ifstream file(PathOf(path), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (file && text.str().find("<end>") != std::string::npos) return text.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// The runtime is declared before the temporary folder, so it is constructed first and destroyed
// last. Managers are local to the test bodies and are gone before either of them.
class TAdvClientsTest : public ::testing::Test {
 protected:
  // A repository folder below the temporary folder.
  std::string MakeRepository(const std::string& name = "repository") {
    const std::string path = IncludeTrailingPathDelimiter(JoinPath(FTemp.Path(), name));
    fs::create_directories(PathOf(path));
    return path;
  }
  // A version folder with its package.properties.
  void AddFolder(const std::string& repository, const std::string& folder,
                 const std::string& properties) {
    // The folder has to exist before WriteFile can create the properties in it.
    fs::create_directories(PathOf(JoinPath(repository, folder)));
    WriteFile(JoinPath(JoinPath(repository, folder), "package.properties"), properties);
  }
  // A client executable (tests/launcher/client) that records its arguments, one per line in
  // brackets, in "<executable>.args", and then either stays alive or ends at once.
  void AddClient(const std::string& repository, const std::string& folder, const std::string& name,
                 bool staysAlive = true) {
    // The manager starts "<Folder><name>.exe", so `name` must equal the name in the package's
    // properties. The extension is part of that path on POSIX systems as well.
    const std::string executable = JoinPath(JoinPath(repository, folder), name + ".exe");
    fs::copy_file(TEST_CLIENT_PATH, PathOf(executable));
    WriteFile(executable + ".behaviour", staysAlive ? "beside stay" : "beside 0");
  }
  std::string LogText() {
    std::string text;
    // Messages of earlier steps in the same test can be part of this text, so callers search it
    // for a line rather than compare it as a whole.
    DefaultBackend->GetText(text);
    return text;
  }

  TFoundationRuntime FRuntime;
  TTempFolder FTemp;
};

// "9.9.9…" with `parts` parts: past seven parts its code no longer fits in 64 bits.
std::string ManyNines(int parts) {
  // Three parts give "9.9.9", whose code is 9009009. With seven parts the code is
  // 9009009009009009009, just below the 64-bit limit of 9223372036854775807.
  std::string version = "9";
  for (int i = 1; i < parts; ++i) version += ".9";
  return version;
}

TEST(VersionCodeTest, WeighsEachPartByAThousand) {
  struct TCase {
    const char* Version;
    std::int64_t Code;
  };
  // The last part weighs 1 and each part before it a thousand times more, so 1.2.3 is 1000000 +
  // 2000 + 3. More parts therefore outweigh larger ones: 1.0.0 gives 1000000 but 9.9 only 9009.
  // Parts may be signed, as in "+1.-1" with 1000 - 1 = 999, and must fit in 32 bits. Blanks may
  // precede a number but not stand between it and a dot. Invalid text gives 0, the same code as
  // "0.0".
  const TCase cases[] = {
      {"1.2.3", 1002003},
      {"2.0", 2000},
      {"7", 7},
      {"1.x", 0},
      {"1.1000", 2000},
      {"1.0.0", 1000000},
      {"9.9", 9009},
      {" 1.2\t", 1002},
      {"1. 2", 1002},
      {"1 .2", 0},
      {"+1.-1", 999},
      {"1..2", 0},
      {"1.", 0},
      {"", 0},
      {"0", 0},
      {"0.0", 0},
      // A sum that does not fit in 64 bits is invalid; the edges of the range still fit.
      {"1.2.3.4.5.6.7.8", 0},
      {"9.223.372.36.854.775.807", 9223372036854775807},
      {"9.223.372.36.854.775.808", 0},
      {"9.223.372.36.854.776.-193", 9223372036854775807},
      {"-9.-223.-372.-36.-854.-775.-808", std::numeric_limits<std::int64_t>::min()},
      {"-9.-223.-372.-36.-854.-775.-809", 0},
      {"-9.-223.-372.-36.-854.-776.192", std::numeric_limits<std::int64_t>::min()},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-2147483648", -2147483648LL},
      {"0x10", 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(VersionCodeOf(c.Version), c.Code) << c.Version;
  // Thousands of parts must give the invalid code 0 as well, without a wrapped sum being taken for
  // a version.
  EXPECT_EQ(VersionCodeOf(ManyNines(5001)), 0);
}

TEST(PackagePropertiesTest, ReadsAsAStringListsNameValuePairs) {
  struct TCase {
    const char* Text;
    const char* Name;
    const char* Version;
    const char* Description;
  };
  // Names match without regard to case but with their blanks, so "name = tulo" sets no name. The
  // first of two equal names wins, a line is split at its first '=', and values lose blanks and
  // control characters at both ends. All three kinds of line end and a leading byte order mark are
  // accepted.
  const TCase cases[] = {
      {"name=tulo\nversion=1.2\ndescription=Tulo", "tulo", "1.2", "Tulo"},
      {"NAME=tulo\r\nVersion=1.2\r\n", "tulo", "1.2", ""},
      {"name=tulo\rversion=1.2\rdescription=d", "tulo", "1.2", "d"},
      {"name = tulo\nversion=1\n", "", "1", ""},
      {" name=tulo\n", "", "", ""},
      {"name=first\nname=second\n", "first", "", ""},
      {"no equals\nname=\t tulo \x01\n", "tulo", "", ""},
      {"description=a=b\n", "", "", "a=b"},
      {"\xEF\xBB\xBFname=tulo\n", "tulo", "", ""},
      {"", "", "", ""},
  };
  for (const TCase& c : cases) {
    const TAdvClientInfoRec info = ReadPackageProperties(c.Text);
    EXPECT_EQ(info.Name, c.Name) << c.Text;
    EXPECT_EQ(info.Version, c.Version) << c.Text;
    EXPECT_EQ(info.Description, c.Description) << c.Text;
  }
  // The code is worked out from the trimmed version: "1.2.3" gives 1002003 despite the blanks
  // around it.
  const TAdvClientInfoRec info = ReadPackageProperties("code= P1 \nversion= 1.2.3 ");
  EXPECT_EQ(info.ProductId, "P1");
  EXPECT_EQ(info.VersionCode, 1002003);
}

TEST(MaskAuthTokenTest, HidesTheArgumentAfterEveryAuthTokenOption) {
  struct TCase {
    const char* Line;
    const char* Masked;
  };
  // One asterisk replaces each character of the value as written, quotes and backslashes included:
  // "a b" with its quotes gives five. The rest of the line stays as it was, so its length does not
  // change. An option name inside a longer quoted argument is not an option, and an empty value
  // after '=' does not make the next argument the token.
  const TCase cases[] = {
      {" --server x/ --authtoken abc", " --server x/ --authtoken ***"},
      {" --authtoken \"a b\" --mode m", " --authtoken ***** --mode m"},
      {" --authtoken \"a\\\"b\"", " --authtoken ******"},
      {"--AuthToken a --authtoken bb", "--AuthToken * --authtoken **"},
      {"--authtoken\tx", "--authtoken\t*"},
      {" --mode \"x --authtoken y\"", " --mode \"x --authtoken y\""},
      {" --authtoken", " --authtoken"},
      {" --authtoken=\"-a b\" --mode=-m", " --authtoken=****** --mode=-m"},
      {"\"--AUTHTOKEN=x\" --authtoken= --authtokens=y",
       "\"--AUTHTOKEN=** --authtoken= --authtokens=y"},
      {"", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(MaskAuthToken(c.Line), c.Masked) << c.Line;
}

TEST_F(TAdvClientsTest, RefreshKeepsValidVersionFoldersInScanOrder) {
  const std::string repository = MakeRepository("repo with blanks 'q' \xC3\xBC");
  AddFolder(repository, "v1", Properties("tulo", "1.0"));
  // The blanks around this version must be trimmed before the key is built, or the lookup of "1.2"
  // below would fail.
  AddFolder(repository, "v2", Properties("tulo", " 1.2 "));
  AddFolder(repository, "z", Properties("zsysmgr", "2.0"));
  AddFolder(repository, ".hidden", Properties("hidden", "1.0"));
  fs::create_directories(PathOf(JoinPath(repository, "without")));
  // Here package.properties is itself a folder, so the name exists but there is no file to read.
  fs::create_directories(
      PathOf(JoinPath(JoinPath(repository, "folderinstead"), "package.properties")));
  WriteFile(JoinPath(repository, "plain.txt"), Properties("plain", "1.0"));

  // With false the constructor does not scan, so the count stays 0 until Refresh is called.
  TAdvClientManager manager(repository, false);
  EXPECT_EQ(manager.Count(), 0);
  manager.Refresh();

  ASSERT_EQ(manager.Count(), 3);
  EXPECT_EQ(manager.VersionCount("tulo"), 2);
  EXPECT_TRUE(manager.ClientExist("zsysmgr"));
  EXPECT_FALSE(manager.ClientExist("hidden"));
  // Client names are compared with regard to case, unlike the property names in the file.
  EXPECT_FALSE(manager.ClientExist("Tulo"));
  EXPECT_FALSE(manager.ClientExist(""));
  TAdvClientInfoRec v2;
  manager.GetClientVersion("tulo", "1.2", v2);
  EXPECT_EQ(v2.Folder, VersionFolder(repository, "v2"));
  EXPECT_EQ(v2.Description, "The tulo client");
  EXPECT_EQ(v2.ProductId, "tulo-product");
  EXPECT_EQ(v2.VersionCode, 1002);
  EXPECT_EQ(v2.Key, "tulo-1.2");
  EXPECT_EQ(v2.Status, 3);
  EXPECT_TRUE(v2.Extra.IsNull());

  // The list text names a client again wherever the name changes in scan order.
  std::string expected;
  // The order in which folders are scanned is up to the file system, so the expected text is built
  // from the list itself. If zsysmgr comes between the two tulo folders, the text names tulo
  // twice.
  for (int i = 0; i < manager.Count(); ++i) {
    TAdvClientInfoRec entry, previous;
    manager.GetClient(i, entry);
    if (i > 0) manager.GetClient(i - 1, previous);
    if (i == 0 || previous.Name != entry.Name) expected += entry.Name + ": ";
    expected += entry.Version + ", ";
  }
  EXPECT_EQ(manager.VersionsText(), expected);

  const std::string log = LogText();
  EXPECT_NE(log.find("DEBUG: TAdvClientManager: Refreshing Repository at path: " + repository),
            std::string::npos);
  EXPECT_NE(log.find("DEBUG: TAdvClientManager: Found client \"tulo\" version 1.2 in directory \"" +
                     VersionFolder(repository, "v2") + "\". Hashed with code: \"1002\"."),
            std::string::npos);
  EXPECT_NE(log.find("INFO: TAdvClientManager: Found 3 local client(s) at path \"" + repository +
                     "\": " + expected + "\r\n"),
            std::string::npos);
  // These entries are passed over without a log line, unlike folders with invalid properties. The
  // search covers the whole log, repository path included, so the repository name must not contain
  // any of these words.
  for (const char* silent : {"without", "folderinstead", "plain.txt", ".hidden"}) {
    EXPECT_EQ(log.find(silent), std::string::npos) << silent;
  }
}

TEST_F(TAdvClientsTest, InvalidPackagePropertiesSkipTheirFolderWithTheReason) {
  const std::string repository = MakeRepository();
  struct TCase {
    std::string Properties;
    const char* Failure;
  };
  // Where several fields are wrong, the first failed check gives the reason: name, version,
  // description, validity of the version, then product id. The row with "1.x" also lacks a code
  // but reports the version. Versions 0 and 0.0 count as invalid because their code is 0. The last
  // row passes its length, as the text contains zero bytes.
  const TCase cases[] = {
      {"", "Name is not set"},
      {"name = tulo\nversion=1\ndescription=d\ncode=c\n", "Name is not set"},
      {"name=tulo\ndescription=d\ncode=c\n", "Version is not set"},
      {"name=tulo\nversion=\n", "Version is not set"},
      {"name=tulo\nversion=1\ncode=c\n", "Description is not set"},
      {"name=tulo\nversion=0\ndescription=d\ncode=c\n", "Invalid version"},
      {"name=tulo\nversion=0.0\ndescription=d\ncode=c\n", "Invalid version"},
      {"name=tulo\nversion=1.x\ndescription=d\n", "Invalid version"},
      {"name=tulo\nversion=1\ndescription=d\n", "ProductId is not set"},
      {std::string("\x7f\x45\x4c\x46\x02\x01\x00\x00\xff\xfe=\x01", 12), "Name is not set"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    AddFolder(repository, "bad" + std::to_string(i), cases[i].Properties);
  }
  TAdvClientManager manager(repository, true);
  EXPECT_EQ(manager.Count(), 0);
  // An empty list reads "None" rather than empty text, and the summary line in the log uses the
  // same word.
  EXPECT_EQ(manager.VersionsText(), "None");
  const std::string log = LogText();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_NE(log.find("DEBUG: TAdvClientManager: Skipping directory \"bad" + std::to_string(i) +
                       "\": Invalid data in package.properties: " + cases[i].Failure + ".\r\n"),
              std::string::npos)
        << cases[i].Failure;
  }
  EXPECT_NE(log.find("Found 0 local client(s) at path \"" + repository + "\": None"),
            std::string::npos);
}

TEST_F(TAdvClientsTest, MissingRepositoryGivesAnEmptyListWithoutError) {
  TAdvClientManager manager(JoinPath(FTemp.Path(), "missing") + "/", true);
  EXPECT_EQ(manager.Count(), 0);
  // A repository that does not exist gets no summary line at all, whereas an existing one without
  // clients is logged with a count of 0.
  EXPECT_EQ(LogText().find("local client(s)"), std::string::npos);
}

TEST_F(TAdvClientsTest, TheRepositoryFolderItselfCountsThroughItsDotEntry) {
  const std::string repository = MakeRepository();
  WriteFile(repository + "package.properties", Properties("tulo", "3.0"));
  TAdvClientManager manager(repository, true);
  ASSERT_EQ(manager.Count(), 1);
  TAdvClientInfoRec info;
  manager.GetClient(0, info);
  // The "." entry is scanned like a subfolder although other names starting with a dot are
  // skipped. The folder therefore ends in "." and a delimiter instead of being the plain
  // repository path.
  EXPECT_EQ(info.Folder, VersionFolder(repository, "."));
}

TEST_F(TAdvClientsTest, RefreshRebuildsTheListFromScratch) {
  const std::string repository = MakeRepository();
  AddFolder(repository, "a", Properties("tulo", "1.0"));
  AddFolder(repository, "b", Properties("tulo", "2.0"));
  TAdvClientManager manager(repository, true);
  // Removed after the scan in the constructor, so the list still holds both entries until Refresh.
  // A refresh that merely added to the list would keep version 2.0 as the latest.
  fs::remove_all(JoinPath(repository, "b"));
  EXPECT_EQ(manager.Count(), 2) << "the list does not follow the disk between refreshes";
  manager.Refresh();
  EXPECT_EQ(manager.Count(), 1);
  EXPECT_EQ(manager.GetLatestVersion("tulo"), "1.0");
}

TEST_F(TAdvClientsTest, LatestVersionGoesByVersionCodeAndTiesToTheLaterEntry) {
  struct TCase {
    std::vector<const char*> Versions;
    const char* Latest;  // null: the later of the tied entries in scan order
  };
  // The case table keeps a pointer into this string, so it has to live as long as the table.
  const std::string tooLarge = ManyNines(5001);
  // Codes decide, not text: 1.2.10 is 1002010 and beats 1.2.3 with 1002003, though it sorts first
  // as text. 1.1000 and 2.0 both give 2000, which makes a tie. The oversized version has code 0,
  // so its folder is skipped and 1.0 is left.
  const TCase cases[] = {
      {{"1.2.3", "1.2.10"}, "1.2.10"},    {{"1.2.10", "1.2.3"}, "1.2.10"},
      {{"9.9", "1.0.0"}, "1.0.0"},        {{"1.1000", "2.0"}, nullptr},
      {{"1.0", tooLarge.c_str()}, "1.0"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Every case gets a repository of its own, because all of them use the client name tulo and
    // their versions would otherwise mix.
    const std::string repository = MakeRepository("case" + std::to_string(i));
    for (std::size_t k = 0; k < cases[i].Versions.size(); ++k) {
      AddFolder(repository, "v" + std::to_string(k), Properties("tulo", cases[i].Versions[k]));
    }
    TAdvClientManager manager(repository, true);
    TAdvClientInfoRec last;
    // In the tied case both entries share one code, so the last entry of the list is the expected
    // winner whatever the scan order was.
    manager.GetClient(manager.Count() - 1, last);
    EXPECT_EQ(manager.GetLatestVersion("tulo"), cases[i].Latest ? cases[i].Latest : last.Version)
        << i;
  }
}

TEST_F(TAdvClientsTest, QueriesForMissingEntriesRaiseOrLeaveTheOutputAlone) {
  const std::string repository = MakeRepository();
  AddFolder(repository, "a", Properties("tulo", "1.0"));
  TAdvClientManager manager(repository, true);

  TAdvClientInfoRec info;
  info.Name = "untouched";
  // The index counts the versions of the named client, not the whole list. Tulo has one version,
  // so index 1 finds nothing and the record keeps its content; callers have to tell that apart
  // from a hit themselves.
  manager.GetVersion("tulo", 1, info);
  manager.GetVersion("zsysmgr", 0, info);
  EXPECT_EQ(info.Name, "untouched");
  manager.GetVersion("tulo", 0, info);
  EXPECT_EQ(info.Version, "1.0");
  EXPECT_TRUE(manager.VersionExist("tulo", "1.0"));
  // Versions are compared as text here: "1.00" has the same code as "1.0", namely 1000, but is not
  // found.
  EXPECT_FALSE(manager.VersionExist("tulo", "1.00"));
  // An index outside the list raises, in contrast to GetVersion above.
  EXPECT_THROW(manager.GetClient(1, info), Exception);

  struct TCase {
    std::function<void()> Call;
    const char* Message;
  };
  // Keys are the name, a hyphen and the version, matched with regard to case. ExecuteClient looks
  // its client up the same way, so an unknown one fails with the lookup message before any process
  // is started.
  const TCase cases[] = {
      {[&] { manager.GetClientByKey("Tulo-1.0", info); },
       "ClientManager: No client with code \"Tulo-1.0\" is available."},
      {[&] { manager.GetClientVersion("tulo", "2.0", info); },
       "ClientManager: No client with code \"tulo-2.0\" is available."},
      {[&] { manager.GetLatestVersion("zsysmgr"); },
       "ClientManager: No version of client \"zsysmgr\" is available."},
      {[&] { manager.ExecuteClient("zsysmgr", "1.0", ""); },
       "ClientManager: No client with code \"zsysmgr-1.0\" is available."},
  };
  for (const TCase& c : cases) {
    try {
      c.Call();
      ADD_FAILURE() << c.Message;
    } catch (const EAdvClientManagerError& error) {
      EXPECT_EQ(error.Message(), c.Message);
      // The error has to reach the log as well as the caller, with its class name in front of the
      // message.
      EXPECT_NE(LogText().find("ERROR: TAdvClientManager: EAdvClientManagerError: " +
                               std::string(c.Message)),
                std::string::npos);
    }
  }
}

TEST_F(TAdvClientsTest, ExecuteClientStartsTheFirstScannedFolderWithItsArguments) {
  const std::string repository = MakeRepository("repo with blanks \xC3\xBC");
  // Both folders share the key "tulo-1.0", and the scan order decides which one is started. The
  // test therefore asks the list for its first entry instead of assuming folder "a".
  for (const char* folder : {"a", "b"}) {
    AddFolder(repository, folder, Properties("tulo", "1.0"));
    AddClient(repository, folder, "tulo");
  }
  TAdvClientManager manager(repository, true);
  TAdvClientInfoRec first;
  manager.GetClient(0, first);

  manager.ExecuteClient("tulo", "1.0", " --server http://x/ --mode \"m m\" --authtoken \"t k\"");

  // The file lies beside the executable, so finding it in this folder also proves which copy ran.
  // The quoted values arrive as single arguments without their quotes.
  EXPECT_EQ(AwaitFile(first.Folder + "tulo.exe.args"),
            "[--server]\n[http://x/]\n[--mode]\n[m m]\n[--authtoken]\n[t k]\n<end>\n");
  const std::string log = LogText();
  EXPECT_NE(log.find("INFO: TAdvClientManager: Starting client: tulo-1.0\r\n"), std::string::npos);
  // Two blanks follow the executable: one added by the manager and one that begins the argument
  // text. The token masks to five asterisks, its quotes being counted.
  EXPECT_NE(log.find("DEBUG: TAdvClientManager: Executing process: \"" + first.Folder +
                     "tulo.exe\"  --server http://x/ --mode \"m m\" --authtoken *****\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("DEBUG: TAdvClientManager: Execution successfull.\r\n"), std::string::npos);
  EXPECT_EQ(log.find("t k"), std::string::npos);
}

TEST_F(TAdvClientsTest, AClientThatCannotStartOrEndsAtOnceIsAnErrorWithTheTokenMasked) {
  const std::string repository = MakeRepository();
  AddFolder(repository, "quick", Properties("quick", "1.0"));
  AddClient(repository, "quick", "quick", false);
  AddFolder(repository, "none", Properties("none", "1.0"));
  struct TCase {
    const char* Name;
    std::string Reason;
  };
  std::vector<TCase> cases = {
      {"quick", "EOSError: A call to an OS function failed"},
      {"none", "EOSError: System Error.  Code: 2.\r\n" + platform::SysErrorMessage(2)},
  };
#ifndef _WIN32
  // Windows file names hold no quotes, so the command line cannot carry one in a path; a POSIX
  // folder can have one, and its client is then not found.
  AddFolder(repository, "quote\"d", Properties("quoted", "1.0"));
  AddClient(repository, "quote\"d", "quoted");
  cases.push_back(
      {"quoted", "EOSError: System Error.  Code: 2.\r\n" + platform::SysErrorMessage(2)});
#endif
  TAdvClientManager manager(repository, true);
  // All the packages are valid and listed, including the one without an executable; the failure
  // shows when the client is started, not during the scan.
  ASSERT_EQ(manager.Count(), static_cast<int>(cases.size()));

  for (const TCase& c : cases) {
    TAdvClientInfoRec info;
    manager.GetClientVersion(c.Name, "1.0", info);
    try {
      manager.ExecuteClient(c.Name, "1.0", " --authtoken secret");
      ADD_FAILURE() << c.Name << " started";
    } catch (const EAdvClientManagerError& error) {
      // The message carries the full command line, so the token must be masked here as well as in
      // the log: six asterisks for "secret".
      EXPECT_EQ(error.Message(), "Failed to start client with command: \"" + info.Folder + c.Name +
                                     ".exe\"  --authtoken ******   Exception raised: " + c.Reason);
    }
  }
  EXPECT_EQ(LogText().find("secret"), std::string::npos);
}

TEST_F(TAdvClientsTest, HugeLongAndSpecialFilesAreSkippedOrReadSafely) {
  const std::string repository = MakeRepository();
  AddFolder(repository, "huge", Properties("huge", "1.0"));
  // Grows the file to 104857600 bytes while its valid first lines stay in place, so size is the
  // sole reason for skipping it.
  fs::resize_file(JoinPath(JoinPath(repository, "huge"), "package.properties"), 100u << 20);
  // One line of half a million characters is still within the accepted size, and the fields before
  // it must be read normally.
  AddFolder(repository, "long", Properties("long", "1.0") + "x=" + std::string(500000, 'x'));
#ifndef _WIN32
  fs::create_directories(JoinPath(repository, "fifo"));
  // Nobody writes to it: a scan that opened it for blocking reads would hang here. (Windows
  // has no named pipes in folders.)
  ASSERT_EQ(mkfifo(JoinPath(JoinPath(repository, "fifo"), "package.properties").c_str(), 0600), 0);
#endif

  TAdvClientManager manager(repository, true);

  EXPECT_EQ(manager.VersionsText(), "long: 1.0, ");
  const std::string log = LogText();
  EXPECT_NE(log.find("Skipping directory \"huge\": Invalid data in package.properties: File is "
                     "too large."),
            std::string::npos);
  // The pipe is passed over without a log line, like a folder that has no properties file.
  EXPECT_EQ(log.find("\"fifo\""), std::string::npos);
}

TEST_F(TAdvClientsTest, ThousandsOfFoldersAreAllScanned) {
  const std::string repository = MakeRepository();
  for (int i = 0; i < 3000; ++i) {
    // The codes run from 1000 to 3999, so a scan that lost entries would show in the count, and
    // one that lost the highest would also show in the latest version.
    AddFolder(repository, "c" + std::to_string(i), Properties("tulo", "1." + std::to_string(i)));
  }
  TAdvClientManager manager(repository, true);
  EXPECT_EQ(manager.VersionCount("tulo"), 3000);
  EXPECT_EQ(manager.GetLatestVersion("tulo"), "1.2999");
}

TEST_F(TAdvClientsTest, DescribeNamesTheManagerAndDetailsItsContent) {
  const std::string repository = MakeRepository();
  AddFolder(repository, "a", Properties("tulo", "1.0"));
  TAdvClientManager manager(repository, true);
  std::string text = "unchanged";
  // A mode other than dmName and dmDetails must leave the text as it was.
  TAdvClientManager::Describe(static_cast<TAdvDescribeMode>(2), &manager, text);
  EXPECT_EQ(text, "unchanged");
  TAdvClientManager::Describe(dmName, &manager, text);
  EXPECT_EQ(text, "ClientManager");
  // The text still holds "ClientManager" from the call before, so this also shows that Describe
  // replaces the content rather than appending to it.
  TAdvClientManager::Describe(dmDetails, &manager, text);
  EXPECT_EQ(text, "  Path: " + repository + "\r\n  Count: 1\r\n  Versions: tulo: 1.0, \r\n");
}

}  // namespace
}  // namespace zemlo
