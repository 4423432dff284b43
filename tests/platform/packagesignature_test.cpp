// The signature check of Windows Installer packages, on real packages: built by wixl, signed by
// osslsigncode with certificates that openssl makes for this run.
#ifndef _WIN32
#include "platform/packagesignature.h"

#include <fcntl.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "tests/support/temp_folder.h"

namespace zemlo::platform {
namespace {

using test_support::TTempFolder;

// An unreadable file gives "", so log output in a failure message may be empty.
std::string ReadFile(const std::string& path) {
  std::ostringstream content;
  content << std::ifstream(path, std::ios::binary).rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Runs a shell command in `folder`, its output into `log`; true when it succeeded.
bool RunShell(const std::string& folder, const std::string& command, const std::string& log) {
  // The braces make the redirection cover the whole command, even a script of many lines, and the
  // line break before the closing one ends its last line. Folder and log stand in single quotes,
  // so neither path may contain one.
  return std::system(("cd '" + folder + "' && { " + command + "\n} >'" + log + "' 2>&1").c_str()) ==
         0;
}

// The CA material of one run (see the script): a trusted CA with a signer, a signer it does not
// list and a signer without the code-signing usage; a rogue CA of the same name with a signer of
// the same name; and one unsigned package.
const std::string MakeMaterial =
    std::string("'") + PROJECT_SOURCE_DIR "/scripts/make-signing-material.sh' .";

// Builds the number from its highest byte down: bytes 34 12 00 00 give 0x1234. The cast keeps
// bytes from 0x80 up from being extended as negative numbers. The caller must see to it that four
// bytes follow `at`.
std::uint32_t ReadLittle32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A compound file of the given root streams, written by libgsf.
void WriteCompoundFile(const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& streams) {
  GsfOutput* file = gsf_output_stdio_new(path.c_str(), nullptr);
  // In a helper, ASSERT only leaves the helper; the calling test goes on with the failure
  // recorded.
  ASSERT_NE(file, nullptr);
  GsfOutfile* root = gsf_outfile_msole_new(file);
  for (const auto& [name, content] : streams) {
    // FALSE asks for a stream rather than a storage, which would be a folder inside the compound
    // file.
    GsfOutput* stream = gsf_outfile_new_child(root, name.c_str(), FALSE);
    gsf_output_write(stream, content.size(), reinterpret_cast<const guint8*>(content.data()));
    gsf_output_close(stream);
    g_object_unref(stream);
  }
  // Closing the compound file closes the file under it.
  gsf_output_close(GSF_OUTPUT(root));
  // Closing writes the data but does not free the objects; each reference taken above has to be
  // dropped as well.
  g_object_unref(root);
  g_object_unref(file);
}

// Making keys and certificates is slow, so the material is made once for the suite and shared
// through static members, while each test signs packages into a folder of its own. Setup only
// records what went wrong; SetUp then turns missing tools into a skip and a failed script into an
// error for each test.
class PackageSignatureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"openssl", "wixl", "osslsigncode"}) {
      if (FindProgram(tool).empty()) FMissing += std::string(FMissing.empty() ? "" : ", ") + tool;
    }
    // Without the tools no material is made, and FMaterial stays null. The tests are then skipped
    // before they could use it.
    if (!FMissing.empty()) return;
    FMaterial = new TTempFolder("zemlo-signature");
    if (!RunShell(FMaterial->Path(), MakeMaterial, *FMaterial / "material.log")) {
      FSetupError = "the CA material cannot be made: " + ReadFile(*FMaterial / "material.log");
    }
    // "AB:CD:...", as tools print it
    FSignerFingerprint = ReadFile(*FMaterial / "signer.thumbprint");
    // The file ends in a line break, which would otherwise become part of the fingerprint in the
    // comparisons.
    while (!FSignerFingerprint.empty() && FSignerFingerprint.back() == '\n') {
      FSignerFingerprint.pop_back();
    }
  }
  static void TearDownTestSuite() {
    // Removes the shared folder. When tools were missing the pointer is null, and deleting that
    // does nothing.
    delete FMaterial;
    FMaterial = nullptr;
  }
  void SetUp() override {
    if (!FMissing.empty()) GTEST_SKIP() << "needs " << FMissing;
    ASSERT_TRUE(FSetupError.empty()) << FSetupError;
  }

  // Only valid once the material exists: SetUp stops a test before this could dereference null.
  static std::string Material(const std::string& name) { return *FMaterial / name; }
  // The form in which results name a signer: "AB:CD" becomes "ABCD".
  static std::string SignerThumbprint() {
    std::string hex;
    for (const char c : FSignerFingerprint) {
      if (c != ':') hex.push_back(c);
    }
    return hex;
  }
  // The trust of the run: its CA and its signer, written as tools print it, in lower case.
  static TPackageTrust Trust() {
    std::string listed;
    for (const char c : FSignerFingerprint) listed.push_back(static_cast<char>(std::tolower(c)));
    // The blank first entry must neither match a signer nor spoil the list, and the lower-case
    // form with colons must match the plain upper-case thumbprint.
    return {Material("ca.pem"), {" ", listed}};
  }

  // The run's package signed by `signer` (of the run's material, unless a folder is named) into
  // this test's folder, with osslsigncode's further `options`.
  std::string Signed(const std::string& signer, const std::string& folder = {},
                     const std::string& options = {}) {
    // The counter gives each call its own file, since one test signs with the same signer several
    // times.
    const std::string out = FFolder / (signer + std::to_string(++FSigned) + ".msi");
    // The signer's name leads to two files in the folder, <signer>.chain with the certificates and
    // <signer>.key.
    const std::string from = JoinPath(folder.empty() ? FMaterial->Path() : folder, signer);
    // EXPECT and not ASSERT, because ASSERT cannot return from a function that gives back a value.
    // After a failed signing the returned path may not exist.
    EXPECT_TRUE(RunShell(FFolder.Path(),
                         "osslsigncode sign " + options + " -certs '" + from + ".chain' -key '" +
                             from + ".key' -in '" + Material("package.msi") + "' -out '" + out +
                             "'",
                         FFolder / "sign.log"))
        << ReadFile(FFolder / "sign.log");
    return out;
  }

  static TPackageSignature CheckFile(const std::string& path, const TPackageTrust& trust) {
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(descriptor, 0) << path;
    // The check works on an open descriptor, which stays the caller's to close.
    TPackageSignature result = CheckPackageSignature(descriptor, trust);
    close(descriptor);
    return result;
  }

  TTempFolder FFolder{"zemlo-signature-case"};
  int FSigned = 0;

  static inline std::string FMissing;
  static inline std::string FSetupError;
  // A pointer, so that the folder is made only when the tools are there and removed at the end of
  // the suite, not at program exit.
  static inline TTempFolder* FMaterial = nullptr;
  static inline std::string FSignerFingerprint;
};

TEST_F(PackageSignatureTest, TrustsAGoodPackageWithTheDigestOsslsigncodeComputes) {
  const std::string package = Signed("signer");
  const int descriptor = open(package.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  // An offset in the middle of the file shows two things: the check does not rely on starting at
  // the beginning, and it puts the offset back.
  ASSERT_EQ(lseek(descriptor, 123, SEEK_SET), 123);
  const TPackageSignature result = CheckPackageSignature(descriptor, Trust());
  EXPECT_EQ(lseek(descriptor, 0, SEEK_CUR), 123) << "the caller's offset is kept";
  close(descriptor);

  EXPECT_EQ(result.Verdict, TSignatureVerdict::Trusted) << result.Reason << ": " << result.Detail;
  EXPECT_TRUE(result.IsTrusted());
  EXPECT_EQ(result.Reason, "");
  EXPECT_EQ(result.SignerSubject, "O=Zemlo,CN=Zemlo Test Signer");
  EXPECT_EQ(result.SignerThumbprint, SignerThumbprint());
  EXPECT_EQ(result.DigestAlgorithm, "SHA256");

  // A second opinion on the digest: osslsigncode computes it from the same package, so the check
  // is not measured only against itself.
  ASSERT_TRUE(
      RunShell(FFolder.Path(),
               "osslsigncode verify -CAfile '" + Material("ca.pem") + "' -in '" + package + "'",
               FFolder / "verify.log"));
  const std::string verify = ReadFile(FFolder / "verify.log");
  const std::string label = "Calculated DigitalSignature";
  const std::size_t at = verify.find(label);
  ASSERT_NE(at, std::string::npos) << verify;
  // Takes the text after the first colon that follows the label; reading one word from it then
  // drops the blanks around the digest.
  std::istringstream line(verify.substr(verify.find(':', at) + 1));
  std::string calculated;
  line >> calculated;
  EXPECT_EQ(result.Digest, calculated);
}

TEST_F(PackageSignatureTest, RefusesWhatItCannotTrustAndNamesTheSigner) {
  const std::string changed = FFolder / "changed.msi";
  std::string bytes = ReadFile(Signed("signer"));
  // A piece of text known to be in the package. Changing one letter keeps every length and offset,
  // so the file still parses and only the digest differs.
  const std::size_t text = bytes.find("ZemloSignatureTestMaker");
  ASSERT_NE(text, std::string::npos);
  bytes[text] = 'X';
  WriteFile(changed, bytes);

  struct TCase {
    const char* Name;
    std::string Package;
    TPackageTrust Trust;
    TSignatureVerdict Verdict;
    const char* Reason;  // without the signer for the signer cases
    const char* Signer;  // whose subject and thumbprint the result names; none when null
  };
  const TPackageTrust trust = Trust();
  // Each row breaks one condition. The signer without the usage is put on the trusted list, so
  // only the missing usage can refuse it. The rogue signer bears the trusted one's name, so the
  // verdict cannot rest on names. " : " and "" hold no fingerprint at all, so such a list counts
  // as no policy, just like a CA file that is missing or has no certificate in it.
  const TCase cases[] = {
      {"unsigned", Material("package.msi"), trust, TSignatureVerdict::NoSignature, "no signature",
       nullptr},
      {"changed after signing", changed, trust, TSignatureVerdict::PackageChanged,
       "package changed after signing", "signer"},
      {"rogue CA", Signed("rogue"), trust, TSignatureVerdict::SignerNotTrusted,
       "signer not trusted: ", "rogue"},
      {"SHA-1 digest", Signed("signer", {}, "-h sha1"), trust,
       TSignatureVerdict::UnsupportedSignature, "unsupported signature", "signer"},
      {"unlisted signer", Signed("unlisted"), trust, TSignatureVerdict::SignerNotTrusted,
       "signer not trusted: ", "unlisted"},
      {"no code-signing usage",
       Signed("no-usage"),
       {trust.CaFile, {"ignored", ReadFile(Material("no-usage.thumbprint"))}},
       TSignatureVerdict::SignerNotTrusted,
       "signer not trusted: ",
       "no-usage"},
      {"no CA file",
       Signed("signer"),
       {"", trust.TrustedSigners},
       TSignatureVerdict::NoTrustPolicy,
       "no trust policy",
       nullptr},
      {"CA file without certificates",
       Signed("signer"),
       {Material("ca.key"), trust.TrustedSigners},
       TSignatureVerdict::NoTrustPolicy,
       "no trust policy",
       nullptr},
      {"missing CA file",
       Signed("signer"),
       {Material("missing.pem"), trust.TrustedSigners},
       TSignatureVerdict::NoTrustPolicy,
       "no trust policy",
       nullptr},
      {"no trusted signer",
       Signed("signer"),
       {trust.CaFile, {" : ", ""}},
       TSignatureVerdict::NoTrustPolicy,
       "no trust policy",
       nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TPackageSignature result = CheckFile(c.Package, c.Trust);
    EXPECT_EQ(result.Verdict, c.Verdict) << result.Reason << ": " << result.Detail;
    EXPECT_FALSE(result.IsTrusted());
    // Without a signature or without a policy no signer is looked up, and the reason is compared
    // as it stands.
    if (c.Signer == nullptr) {
      EXPECT_EQ(result.Reason, c.Reason);
      continue;
    }
    // openssl prints the expected values from the signer's own certificate: the subject on the
    // first line, the SHA-256 fingerprint without colons on the second. The RFC2253 option gives
    // the order and commas that SignerSubject uses.
    ASSERT_TRUE(RunShell(FMaterial->Path(),
                         std::string("openssl x509 -noout -subject -nameopt RFC2253 -in ") +
                             c.Signer +
                             ".pem | sed 's/^subject=//'; openssl x509 -noout -fingerprint -sha256 "
                             "-in " +
                             c.Signer + ".pem | sed 's/^.*=//; s/://g'",
                         FFolder / "signer.txt"));
    std::istringstream signer(ReadFile(FFolder / "signer.txt"));
    std::string subject;
    std::string thumbprint;
    std::getline(signer, subject);
    std::getline(signer, thumbprint);
    EXPECT_EQ(result.SignerSubject, subject);
    EXPECT_EQ(result.SignerThumbprint, thumbprint);
    // Only this reason goes on with the signer, as in "signer not trusted: <subject>
    // <thumbprint>"; the others must match exactly even though the result names a signer.
    const std::string expected = std::string(c.Reason) == "signer not trusted: "
                                     ? c.Reason + subject + " " + thumbprint
                                     : c.Reason;
    EXPECT_EQ(result.Reason, expected);
  }
}

// Link 0 is the run's trusted CA, links 1 to 99 are CA certificates each issued by the one before,
// and link 100 is the signer. The chain therefore does lead to a trusted root, and its length is
// what is put to the test. The files are called deep.key and deep.chain because Signed looks for a
// signer's files by that pattern.
TEST_F(PackageSignatureTest, RefusesASignerAtTheEndOfAChain100Deep) {
  // One key for every link keeps the run short; the chain is just as long.
  ASSERT_TRUE(
      RunShell(FFolder.Path(),
               "set -e\n"
               "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out link.key\n"
               "cp '" +
                   Material("ca.pem") +
                   "' link0.pem\n"
                   "cp '" +
                   Material("ca.key") +
                   "' link0.key\n"
                   "usage='-addext basicConstraints=critical,CA:TRUE'\n"
                   "for i in $(seq 1 100); do\n"
                   "  [ $i = 100 ] && usage='-addext basicConstraints=critical,CA:FALSE "
                   "-addext extendedKeyUsage=codeSigning'\n"
                   "  openssl req -x509 -key link.key -subj \"/CN=Link $i\" -days 2 "
                   "-CA link$((i - 1)).pem -CAkey link$((i - 1)).key $usage -out link$i.pem\n"
                   "  cp link.key link$i.key\n"
                   "  [ $i = 100 ] || cat link$i.pem >>links.pem\n"
                   "done\n"
                   "cp link.key deep.key\n"
                   "cat link100.pem links.pem >deep.chain\n",
               FFolder / "chain.log"))
      << ReadFile(FFolder / "chain.log");
  const TPackageSignature result = CheckFile(Signed("deep", FFolder.Path()), Trust());
  EXPECT_EQ(result.Verdict, TSignatureVerdict::SignerNotTrusted) << result.Detail;
  // This signer is not on the trusted list either, so the verdict alone would not show why it was
  // refused; the detail proves that the length was the cause.
  EXPECT_EQ(result.Detail, "chain: certificate chain too long");
  EXPECT_EQ(result.SignerSubject, "CN=Link 100");
  EXPECT_EQ(result.Reason, "signer not trusted: CN=Link 100 " + result.SignerThumbprint);
}

TEST_F(PackageSignatureTest, RefusesBadInputWithAClearReason) {
  // The literal is split because a hex escape takes in all hex digits that follow, and the "D"
  // would be one of them.
  const std::string signature =
      "\x05"
      "DigitalSignature";
  const std::string notCompound = FFolder / "text.msi";
  WriteFile(notCompound, "not an installer package\n");
  const std::string empty = FFolder / "empty.msi";
  WriteFile(empty, "");
  const std::string fifo = FFolder / "fifo.msi";
  // Nobody opens the FIFO for writing, so a check that tried to read from it could wait for ever.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string garbage = FFolder / "garbage.msi";
  WriteCompoundFile(garbage, {{"data", "content"}, {signature, std::string(3000, '\x30')}});
  const std::string huge = FFolder / "huge.msi";
  // One byte over the limit: the stream must be refused for its size.
  WriteCompoundFile(huge,
                    {{"data", "content"}, {signature, std::string(MaxSignatureSize + 1, 'x')}});
  const std::string withEx = FFolder / "ex.msi";
  // The signature stream holds bytes that are no signature, yet the expected verdict is
  // "unsupported", not "unreadable": the presence of the Ex stream decides.
  WriteCompoundFile(withEx, {{"data", "content"},
                             {signature, ReadFile(FFolder / "garbage.msi")},
                             {"\x05MsiDigitalSignatureEx", std::string(32, 'x')}});

  // A root entry with a sibling, which the format does not allow.
  const std::string rootSibling = FFolder / "sibling.msi";
  std::string compound = ReadFile(garbage);
  // The header takes 512 bytes and holds at 0x30 the number of the first directory sector. With
  // sectors of 512 bytes, sector n starts at 512 + n * 512, so n = 2 gives 1536. The root is the
  // first entry there.
  const std::size_t rootEntry = 512 + (std::size_t{ReadLittle32(compound, 0x30)} << 9);
  // Byte 0x42 of a directory entry is its type, and 5 means root. This makes sure the offset is
  // right before the entry is changed.
  ASSERT_EQ(compound[rootEntry + 0x42], '\x05');
  // The four bytes at 0x48 are the entry's right sibling, now entry 1. The length is passed
  // because the literal contains zero bytes, at which it would otherwise end.
  compound.replace(rootEntry + 0x48, 4, std::string("\x01\0\0\0", 4));
  WriteFile(rootSibling, compound);

  struct TCase {
    const char* Name;
    std::string Path;
    TSignatureVerdict Verdict;
    const char* Reason;
  };
  const TCase cases[] = {
      {"not a compound file", notCompound, TSignatureVerdict::NotPackage,
       "not a Windows Installer package"},
      {"empty file", empty, TSignatureVerdict::NotPackage, "not a Windows Installer package"},
      {"folder", FFolder.Path(), TSignatureVerdict::NotRegularFile, "not a regular file"},
      {"FIFO", fifo, TSignatureVerdict::NotRegularFile, "not a regular file"},
      {"garbage signature", garbage, TSignatureVerdict::UnreadableSignature,
       "signature unreadable"},
      {"signature over the size limit", huge, TSignatureVerdict::UnreadableSignature,
       "signature unreadable"},
      {"root entry with a sibling", rootSibling, TSignatureVerdict::NotPackage,
       "not a Windows Installer package"},
      {"metadata signature", withEx, TSignatureVerdict::UnsupportedSignature,
       "unsupported signature"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The full trust of the run is passed, so a missing policy cannot be what refuses the file.
    const TPackageSignature result = CheckFile(c.Path, Trust());
    EXPECT_EQ(result.Verdict, c.Verdict) << result.Detail;
    EXPECT_EQ(result.Reason, c.Reason);
    // No signer could be read from any of these files, so the result must not name one.
    EXPECT_EQ(result.SignerThumbprint, "");
  }
}

}  // namespace
}  // namespace zemlo::platform
#endif
