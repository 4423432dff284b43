// The Windows side of private files, on real folders, registry keys and packages: built by wixl
// and signed by osslsigncode with certificates that openssl made for this build folder
// (make_signing_material.sh). The cases that add a root certificate or write the machine's
// policy key run under wine only, whose prefix belongs to the test run; on a real machine they
// would change the machine.
#ifdef _WIN32
#include <windows.h>
//
#include <sddl.h>
#include <wincrypt.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/privatefiles.h"
#include "platform/sysutils.h"
#include "tests/support/temp_folder.h"

namespace zemlo::platform {
namespace {

using test_support::FsPath;
using test_support::TTempFolder;

// The form in which a policy reports its Source and in which error messages begin; PolicyKey is
// the same key relative to HKEY_LOCAL_MACHINE, as the registry calls take it.
constexpr const char* PolicyKeyName = "HKLM\\SOFTWARE\\Policies\\Zemlo\\Updater";
constexpr wchar_t PolicyKey[] = L"SOFTWARE\\Policies\\Zemlo\\Updater";
// The parent of the policy key. Cleanup deletes from here, so that the level created on the way to
// PolicyKey goes too.
constexpr wchar_t PolicyVendorKey[] = L"SOFTWARE\\Policies\\Zemlo";
// Must equal the code built into package.msi, which signer.msi shares.
constexpr const char* ProductCodeOfPackage = "{3F6C2A51-8E0B-4D47-9C1E-5A7B9D2E4F60}";

// Serves registry text such as thumbprints and product codes as well as paths.
std::wstring Wide(const std::string& text) { return FsPath(text).wstring(); }

// Reads in binary mode, so CRLF pairs and DER bytes arrive unchanged. A file that cannot be opened
// gives an empty string.
std::string ReadText(const std::string& path) {
  std::ostringstream content;
  content << std::ifstream(FsPath(path), std::ios::binary).rdbuf();
  return content.str();
}

void WriteText(const std::string& path, const std::string& content) {
  std::ofstream(FsPath(path), std::ios::binary) << content;
}

// A text shorter than the start compares as unequal and does not throw: "ab" does not start with
// "abc". An empty start matches everything.
bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// wine's own entry that turns a path of the Linux host into one of its drives; absent on a real
// machine.
using TDosFileName = wchar_t*(CDECL*)(const char*);
TDosFileName WineDosFileName() {
  // GetProcAddress gives null where kernel32 has no such export, and both casts below keep it
  // null, which is what callers test for.
  const FARPROC entry = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name");
  return reinterpret_cast<TDosFileName>(reinterpret_cast<void (*)()>(entry));
}

// The build folder's material as a path of this system; empty when it cannot be reached here.
std::string MaterialFolder() {
  // Each early return gives an empty string, which SetUpTestSuite turns into a skip and not a
  // failure.
  const TDosFileName dosFileName = WineDosFileName();
  if (dosFileName == nullptr) return {};
  wchar_t* path = dosFileName(SIGNING_MATERIAL);
  if (path == nullptr) return {};
  // The text is copied into a string before the buffer goes back to the process heap it was
  // allocated from.
  const std::string folder = test_support::Utf8Path(std::filesystem::path(path));
  HeapFree(GetProcessHeap(), 0, path);
  return folder;
}

// The uppercase hex of a thumbprint that openssl printed as "AB:CD:...".
std::string HexOf(const std::string& printed) {
  // Keeps hex digits only, which drops the colons and the final line break: "ab:cd" becomes
  // "ABCD".
  std::string hex;
  for (const char c : printed) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::toupper(c));
  }
  return hex;
}

// The presence of wine's own export is the test, so no version or environment variable is
// consulted.
bool RunsUnderWine() { return WineDosFileName() != nullptr; }

// A thumbprint as openssl prints it, without its line break.
std::string Printed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

class PrivateFilesWinTest : public testing::Test {
 protected:
  TTempFolder FFolder{"zemlo-private-files"};
};

// Copies of the build folder's packages, checked against its certificates.
class PackageCopyWinTest : public PrivateFilesWinTest {
 protected:
  // Runs once before the first test of the suite and reports through the static strings, which
  // SetUp reads before each test. The CA is added only when the material is complete.
  static void SetUpTestSuite() {
    FMaterial = MaterialFolder();
    if (FMaterial.empty()) {
      FSkip = "runs under wine, which reaches the material made on the Linux host";
    } else if (FileExists(Material("missing"))) {
      // The marker file's text says what was lacking when the material was made, and it becomes
      // part of the skip message.
      FSkip = "needs " + ReadText(Material("missing"));
    } else {
      TrustTheTestCa();
    }
  }

  // A skip or a fatal failure in SetUp keeps the test body from running. Missing material skips
  // the tests, while a CA that could not be added fails them.
  void SetUp() override {
    if (!FSkip.empty()) GTEST_SKIP() << FSkip;
    ASSERT_TRUE(FSetupError.empty()) << FSetupError;
  }

  // The build folder's CA into the machine's Root store of the prefix. Removing it through the
  // API does not work under wine, and the CA is the build folder's own, so it stays.
  static void TrustTheTestCa() {
    const std::string der = ReadText(Material("ca.der"));
    // The machine's store is opened and not the user's, since the trusted case needs a chain that
    // ends at a machine root.
    const HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    // The null check comes first, so a store that failed to open is not passed on. Replacing an
    // existing entry lets later runs in the same prefix succeed, although the CA is still there
    // from an earlier one.
    if (store == nullptr ||
        !CertAddEncodedCertificateToStore(
            store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
            static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
      // The system error is read before CertCloseStore can overwrite it.
      FSetupError =
          "the test CA cannot be added to the Root store: " + SysErrorMessage(GetLastOSError());
    }
    if (store != nullptr) CertCloseStore(store, 0);
  }

  static std::string Material(const std::string& name) { return JoinPath(FMaterial, name); }
  // Uppercase digits without colons, the form in which a signature reports its SignerThumbprint.
  static std::string Thumbprint(const std::string& signer) {
    return HexOf(ReadText(Material(signer + ".thumbprint")));
  }
  // Lists `signer` as tools print its thumbprint: colons, here in lower case.
  static TPackageTrust Listing(const std::string& signer) {
    // A file with "AB:CD" is listed here as "ab:cd", while the signature reports "ABCD", so a
    // match has to ignore both case and colons.
    std::string listed = Printed(ReadText(Material(signer + ".thumbprint")));
    for (char& c : listed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return {{}, {listed}};
  }

  // The first call in a test creates the folder and later calls find it private and use it again.
  std::string PrivateFolder() {
    return MakePrivateFolder(FFolder / "private", "zemlo-copy-test").Path;
  }

  // Static because SetUpTestSuite runs without a fixture object; the values are shared by all
  // tests of the suite.
  static inline std::string FMaterial;
  static inline std::string FSkip;
  static inline std::string FSetupError;
};

TEST_F(PackageCopyWinTest, TrustsAPackageOfAListedSignerWhoseChainReachesAMachineRoot) {
  const TPackageCopy copy(Material("signer.msi"), PrivateFolder());
  // The copy is checked and not the source, so the verdict applies to the bytes that can no longer
  // change.
  const TPackageSignature signature = copy.CheckSignature(Listing("signer"));
  EXPECT_EQ(signature.Verdict, TSignatureVerdict::Trusted)
      << signature.Reason << " / " << signature.Detail;
  EXPECT_EQ(signature.Reason, "");
  EXPECT_EQ(signature.SignerSubject, "O=Zemlo,CN=Zemlo Test Signer");
  EXPECT_EQ(signature.SignerThumbprint, Thumbprint("signer"));
  EXPECT_EQ(signature.DigestAlgorithm, "SHA256");
  // 64 hex digits are the 32 bytes of a SHA-256 digest.
  EXPECT_EQ(signature.Digest.size(), 64U);
}

TEST_F(PackageCopyWinTest, RefusesEachUntrustedPackageWithItsReason) {
  struct TCase {
    const char* Package;
    TPackageTrust Trust;
    TSignatureVerdict Verdict;
    std::string Reason;
    // Compared as a part of the text. An empty string is found in any detail, so that row leaves
    // the detail open.
    const char* Detail;  // what it holds
  };
  // Starts with a space because the expected reason is built as "signer not trusted:" followed
  // directly by this text.
  const std::string unlistedSigner = " O=Zemlo,CN=Unlisted Signer " + Thumbprint("unlisted");
  // Each signer is listed except where the row is about the list itself, so that a single check
  // decides. A list holding only a space and a colon has no digits in it and counts as no policy
  // at all.
  const TCase cases[] = {
      {"package.msi", Listing("signer"), TSignatureVerdict::NoSignature, "no signature",
       "WinVerifyTrust"},
      {"signer.msi", {}, TSignatureVerdict::NoTrustPolicy, "no trust policy", "no trusted signer"},
      {"signer.msi", {{}, {" ", ":"}}, TSignatureVerdict::NoTrustPolicy, "no trust policy", ""},
      {"unlisted.msi", Listing("signer"), TSignatureVerdict::SignerNotTrusted,
       "signer not trusted:" + unlistedSigner, "not in the trusted set"},
      // Listed, so only the chain can refuse them: their CA is in no store.
      {"rogue.msi", Listing("rogue"), TSignatureVerdict::SignerNotTrusted,
       "signer not trusted: O=Zemlo,CN=Zemlo Test Signer " + Thumbprint("rogue"), "partial chain"},
      {"rogue-chain.msi", Listing("rogue"), TSignatureVerdict::SignerNotTrusted,
       "signer not trusted: O=Zemlo,CN=Zemlo Test Signer " + Thumbprint("rogue"), "untrusted root"},
      {"server-only.msi", Listing("server-only"), TSignatureVerdict::SignerNotTrusted,
       "signer not trusted: O=Zemlo,CN=Server Only " + Thumbprint("server-only"), "code signing"},
      {"sha1.msi", Listing("signer"), TSignatureVerdict::UnsupportedSignature,
       "unsupported signature", "SHA1"},
  };
  for (const TCase& c : cases) {
    // The parentheses build a std::string first; without them the expression would add two
    // character pointers, which does not compile.
    SCOPED_TRACE(c.Package + (" " + c.Reason));
    const TPackageCopy copy(Material(c.Package), PrivateFolder());
    const TPackageSignature signature = copy.CheckSignature(c.Trust);
    EXPECT_EQ(signature.Verdict, c.Verdict) << signature.Reason << " / " << signature.Detail;
    EXPECT_EQ(signature.Reason, c.Reason);
    EXPECT_NE(signature.Detail.find(c.Detail), std::string::npos) << signature.Detail;
    // A refused package gives no digest even when it carries a signature, as unlisted.msi and
    // sha1.msi do.
    EXPECT_EQ(signature.Digest, "");
  }
}

TEST_F(PackageCopyWinTest, RefusesSourcesThatAreNotLocalFiles) {
  // The rows cover a folder, a device, and a share written with backslashes, with forward slashes
  // and in the long UNC form. The last reason is only a start, since the system's own error text
  // follows it.
  const struct {
    std::string Source;
    std::string Reason;  // its start
  } cases[] = {
      {FMaterial, "not a regular file"},
      {"NUL", "not a regular file"},
      {"\\\\server\\share\\package.msi", "network path"},
      {"//server/share/package.msi", "network path"},
      {"\\\\?\\UNC\\server\\share\\package.msi", "network path"},
      {FFolder / "missing.msi", "cannot read the package: "},
  };
  // One folder serves all rows, so the listing after the loop would show a leftover from any of
  // them.
  const std::string folder = PrivateFolder();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Source);
    try {
      TPackageCopy copy(c.Source, folder);
      ADD_FAILURE() << "taken";
    } catch (const EPackageRefused& refused) {
      EXPECT_TRUE(StartsWith(refused.Message(), c.Reason)) << refused.Message();
    }
  }
  // No copy is left behind by a refusal.
  EXPECT_TRUE(ListDirectory(folder, "*.msi").empty());
}

TEST_F(PackageCopyWinTest, TheCopyCannotBeChangedWhileItLivesAndIsGoneAfterwards) {
  const std::string source = FFolder / "source.msi";
  // The test works on its own source file because it overwrites it below, and the build folder's
  // material has to stay intact for other tests.
  WriteText(source, ReadText(Material("signer.msi")));
  std::string path;
  {
    const TPackageCopy copy(source, PrivateFolder());
    path = copy.Path();
    EXPECT_EQ(ExtractFileExt(path), ".msi");
    // The sizes are compared while the source still holds the package; after the overwrite only
    // the material can serve as reference.
    EXPECT_EQ(copy.Size(), ReadText(source).size());
    EXPECT_EQ(ReadText(path), ReadText(source));
    // The source is the caller's to change now, and the copy stays as it was.
    WriteText(source, "changed");
    EXPECT_EQ(ReadText(path), ReadText(Material("signer.msi")));
    // Writing and deleting are tried separately, because a handle can share one and deny the
    // other.
    const DWORD accesses[] = {GENERIC_WRITE, DELETE};
    for (const DWORD access : accesses) {
      SCOPED_TRACE(access);
      // This open shares everything, so the violation can only come from a handle that is already
      // open on the copy and does not share the requested access.
      const HANDLE writer = CreateFileW(Wide(path).c_str(), access,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
      EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
      // Closing comes last because it could change the error code checked above.
      if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    }
    // Deleting by name needs the same DELETE access and fails for the same reason.
    EXPECT_FALSE(RemoveFile(path));
  }
  EXPECT_FALSE(FileExists(path));
}

TEST_F(PackageCopyWinTest, ProductCodeIsWhatThePackageHolds) {
  const std::string folder = PrivateFolder();
  // The temporary copy lives until the end of the statement, long enough for its product code to
  // be read, and is gone before the next one is made.
  EXPECT_EQ(TPackageCopy(Material("package.msi"), folder).ProductCode(), ProductCodeOfPackage);
  // Signing adds a stream and leaves the tables alone.
  EXPECT_EQ(TPackageCopy(Material("signer.msi"), folder).ProductCode(), ProductCodeOfPackage);
  WriteText(FFolder / "notes.txt", "not a package");
  // Copying succeeds for any regular file; whether it is a package shows only when the product
  // code is read.
  const TPackageCopy notPackage(FFolder / "notes.txt", folder);
  try {
    notPackage.ProductCode();
    ADD_FAILURE() << "a product code in a text file";
  } catch (const EPackageRefused& refused) {
    EXPECT_EQ(refused.Message(), "no product code");
  }
}

// The policy key of the prefix, removed with what the test wrote.
class TPolicyKey {
 public:
  // Creates nothing, so the first load in the test still meets a machine without the key.
  TPolicyKey() = default;
  // A copy would delete the key when it ended, while the original was still in use.
  TPolicyKey(const TPolicyKey&) = delete;
  TPolicyKey& operator=(const TPolicyKey&) = delete;
  // Deletes the vendor key with everything below it, whoever wrote it. An object may therefore be
  // made only after Exists() has answered false. Deleting a key that was never created does no
  // harm.
  ~TPolicyKey() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, PolicyVendorKey); }

  static bool Exists() {
    HKEY key = nullptr;
    const LSTATUS status =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, PolicyVendorKey, 0, KEY_READ | KEY_WOW64_64KEY, &key);
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    // Only a definite "not found" counts as absent. Any other error, such as denied access, counts
    // as existing, so the test skips and the key is left alone.
    return status != ERROR_FILE_NOT_FOUND;
  }

  // Writes the value as REG_MULTI_SZ, or as `type` with the entries' bytes.
  static void Set(const wchar_t* name, const std::vector<std::wstring>& entries,
                  DWORD type = REG_MULTI_SZ) {
    // Each entry ends in a null and one more null ends the list: {"A", "B"} becomes A, null, B,
    // null, null, which is 5 characters or 10 bytes.
    std::wstring data;
    for (const std::wstring& entry : entries) data += entry + L'\0';
    data += L'\0';
    HKEY key = nullptr;
    // A fatal assertion returns from Set only, so the calling test goes on after it.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, PolicyKey, 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminating nulls.
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size() * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  static void Remove(const wchar_t* name) {
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, PolicyKey, name);
  }
};

// One test for every case, since they share the machine's one key.
TEST_F(PrivateFilesWinTest, LoadTrustPolicyReadsThePolicyKey) {
  // Both skips must come before the key object below, whose destructor would otherwise delete a
  // policy that the test did not write.
  if (!RunsUnderWine()) GTEST_SKIP() << "writes the machine's policy key: only in a wine prefix";
  if (TPolicyKey::Exists()) GTEST_SKIP() << "the prefix has a Zemlo policy of its own";
  const TPolicyKey key;
  const std::string thumbprint(64, 'A');
  // 32 pairs in lower case with colons; the other thumbprint is 64 bare digits, so both spellings
  // go through the registry.
  const std::wstring printed =
      L"0f:1e:2d:3c:4b:5a:69:78:87:96:a5:b4:c3:d2:e1:f0:0f:1e:2d:3c:4b:5a:69:78:87:96:a5:b4:c3:d2:"
      L"e1:f0";

  // The file name is given but Source is the registry key: here the policy does not come from the
  // file. A missing key gives an empty policy and no error.
  TTrustPolicy policy = LoadTrustPolicy("C:\\nowhere.ini");
  EXPECT_EQ(policy.Source, PolicyKeyName);
  EXPECT_TRUE(policy.Trust.TrustedSigners.empty());
  EXPECT_TRUE(policy.RemovableProducts.empty());

  // The empty entry puts two nulls in a row in the middle of the data. A reader that took them for
  // the end of the list would lose the second thumbprint.
  TPolicyKey::Set(L"TrustedPublishers", {printed, L"", Wide(thumbprint)});
  TPolicyKey::Set(L"RemovableProducts", {Wide(ProductCodeOfPackage)});
  policy = LoadTrustPolicy({});
  EXPECT_EQ(policy.Source, PolicyKeyName);
  // As with the policy file, entries are kept as written, with their case and colons.
  EXPECT_EQ(policy.Trust.TrustedSigners,
            (std::vector<std::string>{test_support::Utf8Path(printed), thumbprint}));
  EXPECT_EQ(policy.Trust.CaFile, "");
  EXPECT_EQ(policy.RemovableProducts, std::vector<std::string>{ProductCodeOfPackage});

  // The first row is a valid thumbprint under the wrong registry type. In the line break row a
  // CaFile setting follows a valid thumbprint, and the whole entry is refused.
  const struct {
    const wchar_t* Name;
    std::vector<std::wstring> Entries;
    DWORD Type;
    const char* Fault;
  } refused[] = {
      {L"TrustedPublishers", {Wide(thumbprint)}, REG_SZ, "TrustedPublishers is not a REG_MULTI_SZ"},
      {L"TrustedPublishers",
       {L"0123abcd"},
       REG_MULTI_SZ,
       "TrustedPublishers: not a SHA-256 thumbprint: 0123abcd"},
      {L"TrustedPublishers",
       {Wide(thumbprint) + L"\nCaFile=C:\\ca.pem"},
       REG_MULTI_SZ,
       "line break"},
      {L"RemovableProducts",
       {L"{not-a-product}"},
       REG_MULTI_SZ,
       "RemovableProducts: not a product code: {not-a-product}"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Fault);
    // Overwrites the good value written above or adds a new one, and Remove takes it away after
    // the row. Only one bad value exists at a time, so the message must be about this row.
    TPolicyKey::Set(c.Name, c.Entries, c.Type);
    try {
      LoadTrustPolicy({});
      ADD_FAILURE() << "taken";
    } catch (const EPolicyError& error) {
      EXPECT_NE(error.Message().find(c.Fault), std::string::npos) << error.Message();
      // The message starts with the key, so an administrator learns where the bad value stands.
      EXPECT_TRUE(StartsWith(error.Message(), PolicyKeyName)) << error.Message();
    }
    TPolicyKey::Remove(c.Name);
  }
}

TEST_F(PrivateFilesWinTest, MakePrivateFolderCreatesAMissingFolderAndKeepsAPrivateOne) {
  // Three levels are missing here, and all of them have to be created.
  const std::string folder = FFolder / "state\\Zemlo\\Updater";
  const TPrivateFolder made = MakePrivateFolder(folder, "zemlo-fresh-test");
  EXPECT_EQ(made.Path, folder + "\\");
  EXPECT_EQ(made.Refusal, "");
  EXPECT_TRUE(DirectoryExists(folder));
  // Made private, it is taken as it is the next time.
  const TPrivateFolder again = MakePrivateFolder(folder + "\\", "zemlo-fresh-test");
  EXPECT_EQ(again.Path, folder + "\\");
  EXPECT_EQ(again.Refusal, "");
}

// A junction made as Windows makes one; false where the file system cannot hold one.
bool MakeJunction(const std::string& link, const std::string& target) {
  // A junction is an existing empty directory that is given reparse data, so the directory comes
  // first.
  if (!CreateDir(link)) return false;
  // Backup semantics are needed to open a directory at all, and the reparse flag opens the entry
  // itself instead of following it. Share mode 0 keeps others out until the handle is closed.
  const HANDLE handle =
      CreateFileW(Wide(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // The mount-point reparse data: tag, length, then the substitute and print names.
  const std::wstring substitute = L"\\??\\" + Wide(target);
  const std::wstring print = Wide(target);
  const auto bytesOf = [](const std::wstring& text) { return static_cast<WORD>(text.size() * 2); };
  // 16 bytes of header and name fields, both names, and 4 bytes for their two terminators. For the
  // target C:\t the names take 16 and 8 bytes, which makes 44 in all.
  std::vector<BYTE> data(16 + bytesOf(substitute) + bytesOf(print) + 4);
  const auto put = [&data](std::size_t at, const void* value, std::size_t size) {
    std::memcpy(data.data() + at, value, size);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  // The data length leaves out the first 8 bytes: 36 of the 44 in that example. Next come the
  // reserved word and the substitute name's offset 0 and length 16, then the print name's offset
  // 18, past the first terminator, and its length 8.
  const WORD words[] = {static_cast<WORD>(data.size() - 8),
                        0,
                        0,
                        bytesOf(substitute),
                        static_cast<WORD>(bytesOf(substitute) + 2),
                        bytesOf(print)};
  put(0, &tag, sizeof tag);
  put(4, words, sizeof words);
  // Names start at byte 16, and the 2 extra bytes copy the terminator. In the example the print
  // name goes to byte 34 and ends with its terminator at 44, exactly the buffer's size.
  put(16, substitute.c_str(), bytesOf(substitute) + 2u);
  put(18 + bytesOf(substitute), print.c_str(), bytesOf(print) + 2u);
  DWORD returned = 0;
  const bool made =
      DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                      nullptr, 0, &returned, nullptr);
  // The handle is closed before the caller uses the junction, since it shares no access while it
  // is open.
  CloseHandle(handle);
  return made;
}

TEST_F(PrivateFilesWinTest, MakePrivateFolderAnswersAFreshFolderInsteadOfAnUnfitOne) {
  const std::string file = FFolder / "a-file";
  WriteText(file, "not a folder");
  const std::string everyones = FFolder / "everyones";
  // Everyone may change it. Under wine the rights set become the folder's mode bits, which it
  // reads back as rights (rights given at creation are not kept).
  ASSERT_TRUE(CreateDir(everyones));
  // The conversion allocates the descriptor, and it is freed before the result is asserted,
  // because a failing assertion would leave the test at once.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // A protected access list that inherits nothing from the parent and holds one entry: full access
  // for Everyone, passed on to files and folders below.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  const bool set = SetFileSecurityW(Wide(everyones).c_str(), DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  ASSERT_TRUE(set);
  const struct {
    std::string Folder;
    std::string Refusal;
  } cases[] = {
      {file, "\"" + file + "\" is not a folder"},
      {everyones, "\"" + everyones + "\" can be changed by "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Folder);
    const TPrivateFolder answer = MakePrivateFolder(c.Folder, "zemlo-fresh-test");
    EXPECT_TRUE(StartsWith(answer.Refusal, c.Refusal)) << answer.Refusal;
    EXPECT_TRUE(StartsWith(answer.Path, GetTempDir() + "zemlo-fresh-test-")) << answer.Path;
    // The prefix, a dash, six characters and a backslash, 24 in all after the temporary directory.
    EXPECT_EQ(answer.Path.size(), GetTempDir().size() + std::strlen("zemlo-fresh-test-XXXXXX\\"));
    EXPECT_TRUE(DirectoryExists(answer.Path));
    // A fresh folder is private in its turn.
    EXPECT_EQ(MakePrivateFolder(answer.Path, "zemlo-fresh-test").Refusal, "");
    // RemoveDirectoryW deletes only an empty folder, which the fresh one still is.
    RemoveDirectoryW(Wide(answer.Path).c_str());
  }
  // The file standing where the folder was wanted must be left as it was.
  EXPECT_EQ(ReadText(file), "not a folder");
}

TEST_F(PrivateFilesWinTest, MakePrivateFolderDoesNotFollowAJunction) {
  const std::string junction = FFolder / "junction";
  // The target is never created: setting the reparse data does not need it, and the refusal must
  // not depend on where the link leads.
  if (!MakeJunction(junction, FFolder / "target")) {
    GTEST_SKIP() << "this file system makes no junction (wine 8 answers ERROR_NOT_SUPPORTED)";
  }
  const TPrivateFolder answer = MakePrivateFolder(junction, "zemlo-fresh-test");
  EXPECT_EQ(answer.Refusal, "\"" + junction + "\" is a link");
  EXPECT_TRUE(StartsWith(answer.Path, GetTempDir() + "zemlo-fresh-test-")) << answer.Path;
  RemoveDirectoryW(Wide(answer.Path).c_str());
}

TEST_F(PrivateFilesWinTest, ReadAdministratorFileReadsOnlyARegularFileWithinItsSize) {
  const std::string file = FFolder / "policy.ini";
  WriteText(file, "[Updater]\r\n");
  // Nine characters and the CRLF make 11 bytes, so a file of exactly the limit is still read.
  EXPECT_EQ(ReadAdministratorFile(file, 11), "[Updater]\r\n");
  // A missing parent folder counts as a missing file too. The folder row exists but is no regular
  // file, so its Missing flag is false.
  const struct {
    std::string Path;
    bool Missing;
    const char* Fault;
  } cases[] = {
      {FFolder / "missing.ini", true, "cannot be opened"},
      {FFolder / "missing\\policy.ini", true, "cannot be opened"},
      {FFolder.Path(), false, "is not a regular file"},
      {file + ".big", false, "is larger than 11 bytes"},
  };
  // The extra semicolon makes 12 bytes, one over the limit.
  WriteText(file + ".big", "[Updater]\r\n;");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    try {
      ReadAdministratorFile(c.Path, 11);
      ADD_FAILURE() << "read";
    } catch (const EAdministratorFileError& error) {
      EXPECT_EQ(error.Missing(), c.Missing);
      EXPECT_TRUE(StartsWith(error.Message(), "\"" + c.Path + "\" " + c.Fault)) << error.Message();
    }
  }
}

TEST_F(PrivateFilesWinTest, ServiceFoldersAreUnderProgramData) {
  const std::optional<std::string> programData = GetEnv("ProgramData");
  ASSERT_TRUE(programData.has_value());
  // The expected path is built from the environment variable, so it holds wherever ProgramData
  // lies, with or without a trailing separator.
  EXPECT_EQ(ServiceStateDir("Zemlo", "Updater"),
            IncludeTrailingPathDelimiter(*programData) + "Zemlo\\Updater\\");
  // The tests do not run as LocalSystem, whose logs folder the system gives.
  EXPECT_FALSE(IsSystemAccount());
  // For any account other than LocalSystem the answer is an empty string, not an error.
  EXPECT_EQ(SystemServiceLogsDir("Zemlo", "Updater"), "");
}

}  // namespace
}  // namespace zemlo::platform
#endif
