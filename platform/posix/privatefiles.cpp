// Private folders, administrator files and package copies on POSIX: ownership and mode bits,
// checked on descriptors opened without following links, so that what is checked is what is
// used.
#include "platform/privatefiles.h"

#include <fcntl.h>
#include <libmsi.h>
#include <linux/magic.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

#include "platform/files.h"

namespace zemlo::platform {
namespace {

// Closes a descriptor when it goes out of scope.
class TDescriptor {
 public:
  // Takes ownership of the descriptor; -1, or any negative value, means there is none, and then
  // nothing is closed.
  explicit TDescriptor(int descriptor = -1) noexcept : FDescriptor(descriptor) {}
  ~TDescriptor() {
    if (FDescriptor >= 0) close(FDescriptor);
  }
  // A copy would close the same number twice, the second time perhaps after another thread had
  // been given it for a different file.
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Get() const noexcept { return FDescriptor; }
  bool Valid() const noexcept { return FDescriptor >= 0; }

 private:
  int FDescriptor;
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The cast matters: tolower is undefined for negative values, which a plain char above 127 can
  // have.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The first folder of a list systemd gives in LOGS_DIRECTORY or STATE_DIRECTORY.
std::string SystemdFolder(const char* variable) {
  const std::string value = GetEnv(variable).value_or("");
  // Without a colon, find gives npos and substr keeps the whole value. "/a:/b" gives "/a/", "/a"
  // gives "/a/", and an unset variable gives an empty string.
  const std::string first = value.substr(0, value.find(':'));
  return first.empty() ? std::string() : IncludeTrailingPathDelimiter(first);
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// Why a folder or file is not one only this account (or root, where `rootToo`) can change;
// empty when it is.
std::string OwnershipFault(const struct stat& status, bool rootToo) {
  // The effective id counts, as it is the one the kernel checks on file access. Only ownership and
  // write bits are judged: mode 0755 passes, 0775 fails on the group bit.
  const uid_t self = geteuid();
  if (status.st_uid != self && !(rootToo && status.st_uid == 0)) {
    return "is owned by user " + std::to_string(status.st_uid);
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "is writable by others";
  return {};
}

// Why an existing folder may not be used; empty when it may.
std::string FolderFault(const std::string& folder) {
  // O_NOFOLLOW covers only the last component of the path; links in the folders above it are still
  // followed.
  const TDescriptor descriptor(
      open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!descriptor.Valid()) {
    struct stat status = {};
    // With O_DIRECTORY a link fails as ENOTDIR, just like a plain file, so lstat is needed to tell
    // the two apart.
    if (lstat(folder.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) return "is a link";
    if (errno == ENOTDIR) return "is not a folder";
    return "cannot be opened: " + SysErrorMessage(errno);
  }
  struct stat status = {};
  if (fstat(descriptor.Get(), &status) != 0) return "cannot be read: " + SysErrorMessage(errno);
  // Root's folders are refused here for other accounts, since such an account could not count on
  // writing in them.
  return OwnershipFault(status, false);
}

std::string FreshPrivateFolder(std::string_view prefix) {
  // The prefix is appended directly, so GetTempDir has to end with a delimiter. mkdtemp replaces
  // the six X in place and creates the folder with mode 0700, which is why the string must be
  // writable.
  std::string pattern = GetTempDir() + std::string(prefix) + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw EPrivateFileError("Cannot create a private folder " + Quoted(pattern) + ": " +
                            SysErrorMessage(errno));
  }
  return IncludeTrailingPathDelimiter(pattern);
}

// Being noreturn, it lets the checks that call it run on without a return. `missing` travels in
// the exception, so that LoadTrustPolicy can tell an absent file from a refused one.
[[noreturn]] void RefuseFile(const std::string& path, const std::string& fault,
                             bool missing = false) {
  throw EAdministratorFileError(Quoted(path) + " " + fault, missing);
}

std::string ReadAll(int descriptor, std::size_t size) {
  std::string content(size, '\0');
  std::size_t done = 0;
  // read may return fewer bytes than asked, so it is repeated until `size` is reached. A file that
  // shrank in the meantime ends the loop early, and the resize below cuts off the unread zeros.
  while (done < size) {
    const ssize_t got = read(descriptor, content.data() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  content.resize(done);
  return content;
}

// Whether the file lies on a file system served over the network.
bool OnNetworkFileSystem(int descriptor) {
  struct statfs system = {};
  if (fstatfs(descriptor, &system) != 0) return false;
  constexpr long Cifs = 0xFF534D42, Smb2 = 0xFE534D42, Ceph = 0x00C36400, Afs = 0x5346414F;
  const long type = static_cast<long>(system.f_type);
  return type == NFS_SUPER_MAGIC || type == SMB_SUPER_MAGIC || type == Cifs || type == Smb2 ||
         type == Ceph || type == Afs || type == CODA_SUPER_MAGIC;
}

// Copies `size` bytes, in the kernel where it can.
bool CopyContent(int from, int to, std::uint64_t size) {
  std::uint64_t left = size;
  while (left > 0) {
    // A null offset makes sendfile use and advance the position of `from`, so each round goes on
    // where the last one stopped. One round asks for at most 1 GiB: 2.5 GiB takes at least three.
    const ssize_t sent = sendfile(to, from, nullptr, std::min<std::uint64_t>(left, 1 << 30));
    if (sent < 0 && errno == EINTR) continue;
    // Zero means the source ended before `size` bytes, which counts as a failure: a shortened copy
    // is not accepted.
    if (sent <= 0) return false;
    left -= static_cast<std::uint64_t>(sent);
  }
  return true;
}

template <typename T>
struct TGFreer {
  // unique_ptr does not call its deleter for null, so a failed libmsi call can be held in a
  // TGObject without a check.
  void operator()(T* object) const noexcept { g_object_unref(object); }
};
template <typename T>
using TGObject = std::unique_ptr<T, TGFreer<T>>;

}  // namespace

bool IsSystemAccount() { return geteuid() == 0; }

// The folder from systemd wins, even for root. Otherwise root with vendor "Foo" gets
// "/var/log/foo/", and other accounts get an empty string. Nothing is created here.
std::string SystemServiceLogsDir(std::string_view vendor, std::string_view) {
  const std::string systemd = SystemdFolder("LOGS_DIRECTORY");
  if (!systemd.empty()) return systemd;
  return IsSystemAccount() ? "/var/log/" + Lower(vendor) + "/" : std::string();
}

std::string ServiceStateDir(std::string_view vendor, std::string_view service) {
  const std::string systemd = SystemdFolder("STATE_DIRECTORY");
  if (!systemd.empty()) return systemd;
  if (IsSystemAccount()) return "/var/lib/" + Lower(vendor) + "/" + Lower(service) + "/";
  // The user id keeps accounts apart in the shared temporary folder: "Foo", "Bar" and id 1000 give
  // "foo-bar-1000/" below it.
  return GetTempDir() + Lower(vendor) + "-" + Lower(service) + "-" + std::to_string(geteuid()) +
         "/";
}

TPrivateFolder MakePrivateFolder(const std::string& folder, std::string_view freshPrefix) {
  // The trailing delimiter has to go: with it the kernel would follow a link in spite of
  // O_NOFOLLOW in FolderFault, and ExtractFilePath would return the folder itself instead of its
  // parent.
  const std::string path = ExcludeTrailingPathDelimiter(folder);
  const std::string parent = ExtractFilePath(path);
  if (!parent.empty() && !DirectoryExists(parent)) ForceDirectories(parent);
  // EEXIST is no error: whatever already has the name is judged by FolderFault next, as is a
  // folder just created.
  if (mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
    throw EPrivateFileError("Cannot create folder " + Quoted(path) + ": " + SysErrorMessage(errno));
  }
  const std::string fault = FolderFault(path);
  if (fault.empty()) return {IncludeTrailingPathDelimiter(path), {}};
  // An unsuitable folder is left untouched and a fresh one is used instead. The second field tells
  // the caller why; it is empty when the requested folder was taken.
  return {FreshPrivateFolder(freshPrefix), Quoted(path) + " " + fault};
}

std::string ReadAdministratorFile(const std::string& path, std::size_t maxSize) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular file check then refuses.
  const TDescriptor descriptor(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!descriptor.Valid()) {
    // Only ENOENT sets the missing flag. A dangling link gives ELOOP because of O_NOFOLLOW, so it
    // is refused rather than taken for an absent file.
    if (errno == ENOENT) RefuseFile(path, "does not exist", true);
    if (errno == ELOOP) RefuseFile(path, "is a link");
    RefuseFile(path, "cannot be opened: " + SysErrorMessage(errno));
  }
  struct stat status = {};
  if (fstat(descriptor.Get(), &status) != 0) RefuseFile(path, SysErrorMessage(errno));
  if (!S_ISREG(status.st_mode)) RefuseFile(path, "is not a regular file");
  if (const std::string fault = OwnershipFault(status, true); !fault.empty()) {
    RefuseFile(path, fault);
  }
  // Whoever can write in the folder can replace the file by renaming another over it, so the
  // folder must pass the same test. Expanding first gives a bare file name a folder to check.
  const std::string folder = ExtractFilePath(ExpandFileName(path));
  struct stat folderStatus = {};
  if (stat(folder.c_str(), &folderStatus) != 0) RefuseFile(folder, SysErrorMessage(errno));
  if (const std::string fault = OwnershipFault(folderStatus, true); !fault.empty()) {
    RefuseFile(folder, "(the folder of " + Quoted(path) + ") " + fault);
  }
  // A file of exactly `maxSize` bytes is still accepted. The test comes before ReadAll, which
  // allocates the full size at once.
  if (static_cast<std::uint64_t>(status.st_size) > maxSize) {
    RefuseFile(path, "is larger than " + std::to_string(maxSize) + " bytes");
  }
  return ReadAll(descriptor.Get(), static_cast<std::size_t>(status.st_size));
}

TTrustPolicy LoadTrustPolicy(const std::string& policyFile) {
  std::string text;
  try {
    text = ReadAdministratorFile(policyFile, MaxPolicySize);
  } catch (const EAdministratorFileError& error) {
    // No policy file means an empty policy, with Source still naming where it was looked for.
    // Every other refusal becomes an EPolicyError, so an unusable file does not pass for an absent
    // one.
    if (error.Missing()) return {{}, {}, policyFile};
    throw EPolicyError(error.Message());
  }
  TTrustPolicy policy;
  try {
    policy = ParseTrustPolicy(text);
  } catch (const EPolicyError& error) {
    throw EPolicyError(Quoted(policyFile) + ": " + error.Message());
  }
  // Set after parsing, because the assignment above replaces the whole policy.
  policy.Source = policyFile;
  // A reference, so that the path made absolute below is stored in the returned policy.
  std::string& caFile = policy.Trust.CaFile;
  if (!caFile.empty()) {
    // A relative CA file lies beside the policy.
    if (caFile.front() != '/') caFile = ExtractFilePath(ExpandFileName(policyFile)) + caFile;
    try {
      // Called for its checks alone; the content is dropped. Unlike the policy itself, a CA file
      // that is named but missing is an error.
      ReadAdministratorFile(caFile, MaxPolicySize);
    } catch (const EAdministratorFileError& error) {
      throw EPolicyError("the CA file " + error.Message());
    }
  }
  return policy;
}

struct TPackageCopy::TState {
  std::string Path;
  std::uint64_t Size = 0;
  int Copy = -1;
  bool Kept = false;

  // This also cleans up when the TPackageCopy constructor throws: FState is complete by then and
  // is destroyed, though ~TPackageCopy does not run.
  ~TState() {
    if (Copy >= 0) close(Copy);
    if (!Path.empty() && !Kept) unlink(Path.c_str());
  }
};

TPackageCopy::TPackageCopy(const std::string& source, const std::string& privateFolder)
    : FState(std::make_unique<TState>()) {
  // Non-blocking, so that a FIFO does not wait for a writer.
  const TDescriptor from(open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!from.Valid()) throw EPackageRefused("cannot read the package: " + SysErrorMessage(errno));
  struct stat status = {};
  if (fstat(from.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw EPackageRefused("not a regular file");
  }
  if (OnNetworkFileSystem(from.Get())) throw EPackageRefused("network path");
  // The size is taken once and bounds the copy, so bytes appended to the source later are not
  // copied.
  FState->Size = static_cast<std::uint64_t>(status.st_size);
  if (FState->Size > MaxPackageSize) throw EPackageRefused("package too large");

  std::string pattern = IncludeTrailingPathDelimiter(privateFolder) + "package-XXXXXX.msi";
  // The 4 is the length of ".msi", which mkostemps must skip to find the X characters. The new
  // file is opened for reading and writing with mode 0600.
  FState->Copy = mkostemps(pattern.data(), 4, O_CLOEXEC);
  if (FState->Copy < 0) {
    throw EPrivateFileError("Cannot create a copy of the package in " + Quoted(privateFolder) +
                            ": " + SysErrorMessage(errno));
  }
  // Set only once the file exists, so that after a failed creation the destructor has nothing to
  // unlink.
  FState->Path = pattern;
  if (!CopyContent(from.Get(), FState->Copy, FState->Size)) {
    throw EPrivateFileError("Cannot copy the package to " + Quoted(FState->Path) + ": " +
                            SysErrorMessage(errno));
  }
  // Read-only from here on: what was checked is what the installer reads.
  fchmod(FState->Copy, S_IRUSR);
}

TPackageCopy::~TPackageCopy() = default;

const std::string& TPackageCopy::Path() const noexcept { return FState->Path; }

std::uint64_t TPackageCopy::Size() const noexcept { return FState->Size; }

TPackageSignature TPackageCopy::CheckSignature(const TPackageTrust& trust) const noexcept {
  // Works on the descriptor held since the copy was made, so the file checked is that copy even if
  // its name were to point elsewhere.
  return CheckPackageSignature(FState->Copy, trust);
}

std::string TPackageCopy::ProductCode() const {
  const std::vector<std::string> codes =
      ColumnValues("SELECT `Value` FROM `Property` WHERE `Property` = 'ProductCode'");
  // ColumnValues reports no errors, so a package that cannot be opened as a database is refused
  // here with the same words as one without the property.
  if (codes.empty() || codes.front().empty()) throw EPackageRefused("no product code");
  return codes.front();
}

std::vector<std::string> TPackageCopy::ColumnValues(const std::string& queryText) const {
  GError* error = nullptr;
  const TGObject<LibmsiDatabase> database(
      libmsi_database_new(FState->Path.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error));
  // Declared after the database and so released before it. A database that failed to open skips
  // the query and leaves the first error in place.
  const TGObject<LibmsiQuery> query(
      database ? libmsi_query_new(database.get(), queryText.c_str(), &error) : nullptr);
  std::vector<std::string> values;
  if (query && libmsi_query_execute(query.get(), nullptr, &error)) {
    for (;;) {
      const TGObject<LibmsiRecord> record(libmsi_query_fetch(query.get(), &error));
      // A null record means either the end of the rows or an error; both end the loop, and the
      // values read so far are returned.
      if (!record) break;
      // Record fields count from 1. The string belongs to the caller, hence the g_free after it is
      // copied; a null one becomes an empty value, so each row still yields one entry.
      gchar* value = libmsi_record_get_string(record.get(), 1);
      values.emplace_back(value != nullptr ? value : "");
      g_free(value);
    }
    libmsi_query_close(query.get(), nullptr);
  }
  if (error != nullptr) g_error_free(error);
  return values;
}

// Only the unlink is called off; the descriptor is still closed with the object, and the file is
// then left to others to remove.
void TPackageCopy::Keep() noexcept { FState->Kept = true; }

}  // namespace zemlo::platform
