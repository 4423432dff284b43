// Private folders, administrator files, the trust policy and package copies on POSIX, on real
// files, links, FIFOs and a real package.
#ifndef _WIN32
#include "platform/privatefiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_folder.h"

namespace zemlo::platform {
namespace {

namespace fs = std::filesystem;
using test_support::TTempFolder;
using testing::HasSubstr;
using testing::StartsWith;

// A path that cannot be opened gives an empty string, not an error, so a comparison with real
// content fails instead.
std::string ReadFile(const std::string& path) {
  std::ostringstream content;
  content << std::ifstream(path, std::ios::binary).rdbuf();
  return content.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes it, so
// the next line of a test already sees the content. An existing file is truncated first.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// lstat reports a link itself and not its target. The mask drops the file type and keeps the
// set-id and sticky bits, so a match with 0700 also shows that none of those is set.
mode_t Mode(const std::string& path) {
  struct stat status = {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// 32 hex pairs, the 64 digits of a SHA-256 digest, in the form with colons.
constexpr const char* Thumbprint =
    "65:85:EA:4A:83:CF:5E:A7:D7:17:D7:B3:7D:23:50:1D:C5:75:D0:85:D5:81:58:55:18:EB:FA:8A:3C:70:0C:"
    "F0";

TEST(TrustPolicyTextTest, ReadsTheSettingsAndRefusesAnythingElseNamingTheLine) {
  // One text holds what the parser must tolerate: both comment marks, a CRLF, a blank line, spaces
  // around and inside the brackets, names in any case and a last line without a line break.
  // Publishers are separated by a comma, product codes by a semicolon.
  const TTrustPolicy policy = ParseTrustPolicy(
      "; comment\r\n# another\n\n [ updater ] \ncafile = /etc/zemlo/ca.pem\n"
      "TRUSTEDPUBLISHERS=" +
      std::string(Thumbprint) + ", " + std::string(64, 'a') +
      "\nRemovableProducts={5A1E0C2B-7F3D-4E21-9B8A-6C4D2E1F0A93};{00000000-1111-2222-3333-"
      "444444444444}");
  EXPECT_EQ(policy.Trust.CaFile, "/etc/zemlo/ca.pem");
  // Signers stay as they were written: the colons are kept in the first and the space after the
  // comma is dropped from the second.
  EXPECT_EQ(policy.Trust.TrustedSigners,
            (std::vector<std::string>{Thumbprint, std::string(64, 'a')}));
  EXPECT_EQ(policy.RemovableProducts.size(), 2U);
  EXPECT_TRUE(ParseTrustPolicy("").Trust.TrustedSigners.empty());

  const struct {
    std::string Text;
    std::string Message;
  } bad[] = {
      {"CaFile=/x", "policy line 1: a setting outside the [Updater] section"},
      {"[Updater]\nCaFile", "policy line 2: not a setting: CaFile"},
      {"[Other]", "policy line 1: unknown section [Other]"},
      {"[Updater]\nCaFil=/x", "policy line 2: unknown setting CaFil"},
      {"[Updater]\nCaFile=/a\nCaFile=/b", "policy line 3: \"CaFile\" given twice"},
      {"[Updater]\nTrustedPublishers=ABCD", "policy line 2: not a SHA-256 thumbprint: ABCD"},
      {"[Updater]\nTrustedPublishers=" + std::string(64, 'g'),
       "policy line 2: not a SHA-256 thumbprint: " + std::string(64, 'g')},
      {"[Updater]\nRemovableProducts={1234-ABCD}",
       "policy line 2: not a product code: {1234-ABCD}"},
      {"[Updater]\n\x01\x7f=", "policy line 2: unknown setting ??"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.Text);
    try {
      ParseTrustPolicy(c.Text);
      // ADD_FAILURE records the failure without throwing, so the loop still runs the remaining
      // rows.
      ADD_FAILURE() << "accepted";
    } catch (const EPolicyError& error) {
      EXPECT_EQ(error.Message(), c.Message);
    }
  }
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own FFolder.
class PrivateFilesTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return FFolder / name; }
  // A folder or file handed to another user, as only root can.
  static bool CanChangeOwners() { return geteuid() == 0; }

  TTempFolder FFolder{"zemlo-private"};
};

TEST_F(PrivateFilesTest, AFolderIsUsedOnlyWhenNoOneElseCanChangeIt) {
  // Missing: created, owner only, with its parents.
  const TPrivateFolder made = MakePrivateFolder(Path("a/b/logs"), "zemlo-fresh");
  // The answer ends in a slash even though the request did not, and an empty Refusal means that
  // the requested folder itself is in use.
  EXPECT_EQ(made.Path, Path("a/b/logs") + "/");
  EXPECT_EQ(made.Refusal, "");
  EXPECT_EQ(Mode(Path("a/b/logs")), 0700U);
  // Existing and only the owner's to write: used as it is.
  fs::create_directory(Path("own"));
  // This makes the mode 0741: others may list or pass through, and only a write bit for them would
  // count against the folder.
  fs::permissions(Path("own"),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
  // The slash already at the end of the request is not doubled.
  EXPECT_EQ(MakePrivateFolder(Path("own") + "/", "zemlo-fresh").Path, Path("own") + "/");

  fs::create_directory(Path("loose"));
  // The mode is set after creation because the umask would have cleared write bits from it.
  fs::permissions(Path("loose"), fs::perms::all);
  // The link leads to the folder accepted above, so the refusal can only come from its being a
  // link.
  fs::create_directory_symlink(Path("own"), Path("link"));
  WriteFile(Path("file"), "x");
  struct TCase {
    std::string Folder, Fault;
  };
  std::vector<TCase> cases = {{Path("loose"), "is writable by others"},
                              {Path("link"), "is a link"},
                              {Path("file"), "is not a folder"}};
  // Without root this case is left out and the others still run.
  if (CanChangeOwners()) {
    fs::create_directory(Path("foreign"));
    ASSERT_EQ(chown(Path("foreign").c_str(), 65534, 65534), 0);
    cases.push_back({Path("foreign"), "is owned by user 65534"});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Folder);
    const TPrivateFolder fresh = MakePrivateFolder(c.Folder, "zemlo-fresh");
    // The refusal names the requested folder while Path already leads to the substitute, so a
    // caller gets a usable folder and the reason together.
    EXPECT_EQ(fresh.Refusal, "\"" + c.Folder + "\" " + c.Fault);
    EXPECT_THAT(fresh.Path, StartsWith(GetTempDir() + "zemlo-fresh-"));
    // With the trailing slash lstat would follow a link; without it the entry itself is examined.
    EXPECT_EQ(Mode(ExcludeTrailingPathDelimiter(fresh.Path)), 0700U);
    // The substitute lies directly in the temporary directory and not in FFolder, so the test
    // removes it here.
    fs::remove_all(fresh.Path);
  }
  // A folder that cannot be made at all is an error.
  EXPECT_THROW(MakePrivateFolder(Path("file/logs"), "zemlo-fresh"), EPrivateFileError);
}

TEST_F(PrivateFilesTest, AnAdministratorFileIsReadOnlyWhenOnlyAdministratorsCanChangeIt) {
  // The mode comes from the umask, which has to clear the write bits of group and others: with
  // group write set the read is refused, as group.ini shows.
  WriteFile(Path("good.ini"), "content");
  EXPECT_EQ(ReadAdministratorFile(Path("good.ini"), 100), "content");

  WriteFile(Path("group.ini"), "x");
  fs::permissions(Path("group.ini"), fs::perms::group_write, fs::perm_options::add);
  // One byte more than the limit of 100 passed to the reader.
  WriteFile(Path("large.ini"), std::string(101, 'x'));
  fs::create_symlink(Path("good.ini"), Path("link.ini"));
  // A plain open of a FIFO for reading blocks until a writer comes, so a reader that did not guard
  // against it would hang here.
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  fs::create_directory(Path("open"));
  // The file itself is acceptable. Its folder is what fails, since whoever can write there can
  // replace the file.
  WriteFile(Path("open/in-open.ini"), "x");
  fs::permissions(Path("open"), fs::perms::others_write, fs::perm_options::add);
  struct TCase {
    std::string File, Message;
  };
  std::vector<TCase> cases = {
      {Path("group.ini"), "\"" + Path("group.ini") + "\" is writable by others"},
      {Path("large.ini"), "\"" + Path("large.ini") + "\" is larger than 100 bytes"},
      {Path("link.ini"), "\"" + Path("link.ini") + "\" is a link"},
      {Path("fifo"), "\"" + Path("fifo") + "\" is not a regular file"},
      {Path("open/in-open.ini"), "\"" + Path("open") + "/\" (the folder of \"" +
                                     Path("open/in-open.ini") + "\") is writable by others"},
  };
  if (CanChangeOwners()) {
    WriteFile(Path("foreign.ini"), "x");
    ASSERT_EQ(chown(Path("foreign.ini").c_str(), 65534, 65534), 0);
    cases.push_back(
        {Path("foreign.ini"), "\"" + Path("foreign.ini") + "\" is owned by user 65534"});
  }
  for (const TCase& c : cases) {
    try {
      ReadAdministratorFile(c.File, 100);
      ADD_FAILURE() << c.File << " read";
    } catch (const EAdministratorFileError& error) {
      EXPECT_EQ(error.Message(), c.Message);
      // A file that exists but is refused must not look absent, because LoadTrustPolicy answers a
      // missing policy with an empty one.
      EXPECT_FALSE(error.Missing());
    }
  }
  try {
    ReadAdministratorFile(Path("missing.ini"), 100);
    ADD_FAILURE() << "a missing file read";
  } catch (const EAdministratorFileError& error) {
    EXPECT_TRUE(error.Missing());
  }
}

TEST_F(PrivateFilesTest, ThePolicyFileAndItsCaFileMustBothBeAdministrators) {
  // No policy at all trusts nothing.
  const TTrustPolicy none = LoadTrustPolicy(Path("missing.ini"));
  EXPECT_TRUE(none.Trust.TrustedSigners.empty());
  // Source names the requested file even when there was none to read.
  EXPECT_EQ(none.Source, Path("missing.ini"));

  // A bare header line is enough here: loading the policy does not parse the certificate.
  WriteFile(Path("ca.pem"), "-----BEGIN CERTIFICATE-----\n");
  WriteFile(Path("updater.ini"),
            std::string("[Updater]\nCaFile=ca.pem\nTrustedPublishers=") + Thumbprint + "\n");
  const TTrustPolicy policy = LoadTrustPolicy(Path("updater.ini"));
  EXPECT_EQ(policy.Trust.CaFile, Path("ca.pem"));  // beside the policy
  EXPECT_EQ(policy.Source, Path("updater.ini"));

  // The policy file is the one that loaded a moment ago, so the mode of the CA file alone causes
  // the error.
  fs::permissions(Path("ca.pem"), fs::perms::others_write, fs::perm_options::add);
  EXPECT_THROW(LoadTrustPolicy(Path("updater.ini")), EPolicyError);
  // 10485760 semicolons form one long comment line, valid as text, so only the size can be
  // refused.
  WriteFile(Path("huge.ini"), std::string(10 << 20, ';'));
  try {
    LoadTrustPolicy(Path("huge.ini"));
    ADD_FAILURE() << "a 10 MB policy loaded";
  } catch (const EPolicyError& error) {
    EXPECT_EQ(error.Message(), "\"" + Path("huge.ini") + "\" is larger than 65536 bytes");
  }
  WriteFile(Path("bad.ini"), "[Updater]\nTrustedPublishers=nope\n");
  try {
    LoadTrustPolicy(Path("bad.ini"));
    ADD_FAILURE() << "a bad policy loaded";
  } catch (const EPolicyError& error) {
    // The parser knows only the line number; the loader puts the quoted file name in front of its
    // message.
    EXPECT_EQ(error.Message(),
              "\"" + Path("bad.ini") + "\": policy line 2: not a SHA-256 thumbprint: nope");
  }
}

TEST_F(PrivateFilesTest, APackageCopyIsTheSourcesBytesInThePrivateFolderUntilItEnds) {
  // The path ends in a slash, so the StartsWith check below proves that the copy lies inside this
  // folder.
  const std::string folder = MakePrivateFolder(Path("packages"), "zemlo-fresh").Path;
  const std::string content(3 << 20, 'p');
  WriteFile(Path("a.msi"), content);
  std::string copyPath;
  {
    // The block limits the life of the copy, whose end must remove the file; copyPath outlives it
    // for that check.
    const TPackageCopy copy(Path("a.msi"), folder);
    copyPath = copy.Path();
    EXPECT_THAT(copyPath, StartsWith(folder));
    EXPECT_EQ(copy.Size(), content.size());
    // Changing the source changes nothing in the copy.
    WriteFile(Path("a.msi"), "changed");
    EXPECT_EQ(ReadFile(copyPath), content);
    EXPECT_EQ(Mode(copyPath), 0400U);
    try {
      copy.ProductCode();
      ADD_FAILURE() << "a product code in a file that is no database";
    } catch (const EPackageRefused& error) {
      EXPECT_EQ(error.Message(), "no product code");
    }
  }
  EXPECT_FALSE(fs::exists(copyPath));

  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  // 4 GiB without the disk space: a sparse file.
  std::filesystem::resize_file((WriteFile(Path("huge.msi"), ""), Path("huge.msi")),
                               std::uintmax_t{4} << 30);
  // The huge file is 4294967296 bytes long, one more than 32 bits can hold. The device row would
  // never reach an end if it were read.
  const struct {
    std::string Source, Reason;
  } refused[] = {
      {Path("huge.msi"), "package too large"},
      {Path("fifo"), "not a regular file"},  // without waiting for a writer
      {FFolder.Path(), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {Path("missing.msi"), "cannot read the package: No such file or directory"},
  };
  for (const auto& c : refused) {
    try {
      TPackageCopy copy(c.Source, folder);
      ADD_FAILURE() << c.Source << " copied";
    } catch (const EPackageRefused& error) {
      EXPECT_EQ(error.Message(), c.Reason) << c.Source;
    }
  }
  // The destructor does not run for an object whose constructor threw, so each refusal has to
  // clean up before it leaves the constructor.
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(PrivateFilesTest, ThePackagesProductCodeIsReadFromItsDatabase) {
  // Single quotes keep the shell from interpreting the braces of the product code or splitting a
  // path at a space.
  const std::string command = std::string("'") + PROJECT_SOURCE_DIR +
                              "/scripts/make-signing-material.sh' '" + Path("material") +
                              "' '{0A0B0C0D-1111-2222-3333-444455556666}' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no signing material (openssl, wixl)";
  const std::string folder = MakePrivateFolder(Path("packages"), "zemlo-fresh").Path;
  const TPackageCopy copy(Path("material/signed.msi"), folder);
  EXPECT_EQ(copy.ProductCode(), "{0A0B0C0D-1111-2222-3333-444455556666}");
  // The script leaves this policy beside the package, and its signers and CA file are what the
  // signature is checked against.
  const TTrustPolicy policy = LoadTrustPolicy(Path("material/updater.ini"));
  EXPECT_TRUE(copy.CheckSignature(policy.Trust).IsTrusted());
}

}  // namespace
}  // namespace zemlo::platform
#endif
