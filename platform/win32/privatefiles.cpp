// Win32 side of privatefiles.h: the service's folders under ProgramData and the system's
// temporary folder, private folders with a protected DACL, the machine's trust policy from the
// policy key, and package copies held open so that no one else can change them.
#include "platform/privatefiles.h"

#include <windows.h>
//
#include <bcrypt.h>
#include <knownfolders.h>
#include <msi.h>
#include <msiquery.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/files.h"
#include "platform/win32/access.h"
#include "platform/win32/growing_buffer.h"
#include "platform/win32/owned_handle.h"
#include "platform/win32/packagetrust.h"
#include "platform/win32/text.h"

namespace zemlo::platform {
namespace {

using win32::Narrow;
using win32::TOwnedHandle;
using win32::TTrustedAccounts;
using win32::Widen;

constexpr wchar_t PolicyKey[] = L"SOFTWARE\\Policies\\Zemlo\\Updater";
constexpr const char* PolicyKeyName = "HKLM\\SOFTWARE\\Policies\\Zemlo\\Updater";
constexpr std::size_t CopyBufferSize = std::size_t{1} << 20;
// Random names collide only when someone plants them; this many tries outlasts chance.
constexpr int NameAttempts = 100;

std::string ErrorText(DWORD error) { return SysErrorMessage(static_cast<int>(error)); }

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// Letters and digits that no one can guess ahead, for names made in shared folders.
std::string RandomName(std::size_t length) {
  constexpr std::string_view Letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<UCHAR> bytes(length);
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(length),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    throw EPrivateFileError("the system gives no random numbers");
  }
  std::string name;
  for (const UCHAR byte : bytes) name += Letters[byte % Letters.size()];
  return name;
}

using TGetTempPath2W = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W, where the system has it (Windows 11 and updated Windows 10): for SYSTEM it
// answers SYSTEM's own folder instead of the C:\Windows\Temp that every account can write in.
TGetTempPath2W TempPath2Call() {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const FARPROC entry = kernel != nullptr ? GetProcAddress(kernel, "GetTempPath2W") : nullptr;
  // Through a function type without parameters, which GCC lets any function pointer become.
  return reinterpret_cast<TGetTempPath2W>(reinterpret_cast<void (*)()>(entry));
}

std::string TempFolderOf(TGetTempPath2W call) {
  return IncludeTrailingPathDelimiter(Narrow(
      win32::GrowingBuffer([call](DWORD size, wchar_t* buffer) { return call(size, buffer); })));
}

// The system's temporary folder for this account: SYSTEM's private one where there is one.
std::string SystemTempFolder() {
  const TGetTempPath2W call = TempPath2Call();
  return call != nullptr ? TempFolderOf(call) : GetTempDir();
}

std::string ProgramDataFolder() {
  wchar_t* known = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &known);
  std::string folder = SUCCEEDED(result) && known != nullptr ? Narrow(known) : std::string();
  CoTaskMemFree(known);
  // A service started before the shell's folders are set up still has the environment's.
  if (folder.empty()) folder = GetEnv("ProgramData").value_or("");
  if (folder.empty()) throw EPrivateFileError("the system names no ProgramData folder");
  return folder;
}

std::string ServiceFolder(std::string_view vendor, std::string_view service) {
  return IncludeTrailingPathDelimiter(JoinPath(JoinPath(ProgramDataFolder(), vendor), service));
}

// Creates `folder` with the private DACL; the system's error, or ERROR_SUCCESS.
DWORD CreatePrivateFolder(const std::string& folder) {
  const win32::TLocalMemory descriptor = win32::PrivateSecurityDescriptor();
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor.get(), FALSE};
  return CreateDirectoryW(Widen(folder).c_str(), &attributes) ? ERROR_SUCCESS : GetLastError();
}

// A new private folder "<prefix>-XXXXXX" in the system's temporary folder.
std::string FreshPrivateFolder(std::string_view prefix) {
  const std::string base = SystemTempFolder();
  DWORD error = ERROR_ALREADY_EXISTS;
  for (int attempt = 0; attempt < NameAttempts && error == ERROR_ALREADY_EXISTS; ++attempt) {
    const std::string folder = base + std::string(prefix) + "-" + RandomName(6);
    error = CreatePrivateFolder(folder);
    if (error == ERROR_SUCCESS) return IncludeTrailingPathDelimiter(folder);
  }
  throw EPrivateFileError("no private folder can be made in " + Quoted(base) + ": " +
                          ErrorText(error));
}

// Opens the entry itself, not what a link or junction leads to, folders included.
TOwnedHandle OpenEntry(const std::string& path, DWORD access, DWORD share) {
  return TOwnedHandle(CreateFileW(Widen(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
}

// Why the entry open as `handle` is not a folder (or, `folder` false, a regular file), or is a
// link; empty when it is what is wanted.
std::string KindFault(HANDLE handle, bool folder, BY_HANDLE_FILE_INFORMATION& information) {
  if (!GetFileInformationByHandle(handle, &information)) {
    return "cannot be read: " + ErrorText(GetLastError());
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "is a link";
  const bool isFolder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folder && !isFolder) return "is not a folder";
  if (!folder && (isFolder || GetFileType(handle) != FILE_TYPE_DISK)) {
    return "is not a regular file";
  }
  return {};
}

// Why the existing `folder` is not used; empty when it is.
std::string FolderFault(const std::string& folder) {
  const TOwnedHandle handle = OpenEntry(folder, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (!handle) return "cannot be opened: " + ErrorText(GetLastError());
  BY_HANDLE_FILE_INFORMATION information;
  std::string fault = KindFault(handle.Get(), true, information);
  return fault.empty() ? win32::ChangeableByOthers(handle.Get(), TTrustedAccounts::System) : fault;
}

// Creates the missing `folder`, its parents as any folder; the system's error, or ERROR_SUCCESS.
DWORD CreateMissingFolder(const std::string& folder) {
  // A parent that cannot be made shows as the folder's own error (path not found, access denied).
  const std::string parent = ExcludeTrailingPathDelimiter(ExtractFilePath(folder));
  if (!parent.empty()) ForceDirectories(parent);
  return CreatePrivateFolder(folder);
}

// The `size` bytes of the file, which its handle keeps from changing.
std::string ReadWhole(HANDLE file, std::size_t size, const std::string& path) {
  std::string content(size, '\0');
  std::size_t filled = 0;
  while (filled < size) {
    DWORD read = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - filled, CopyBufferSize));
    if (!ReadFile(file, content.data() + filled, chunk, &read, nullptr)) {
      throw EAdministratorFileError(Quoted(path) + " cannot be read: " + ErrorText(GetLastError()),
                                    false);
    }
    if (read == 0) break;
    filled += read;
  }
  content.resize(filled);
  return content;
}

// The entries of the policy value `name`, as UTF-8 joined by blanks for the policy's text;
// nothing when the value is missing.
std::optional<std::string> PolicyValue(HKEY key, const wchar_t* name) {
  const std::string valueName = std::string(PolicyKeyName) + "\\" + Narrow(name);
  std::wstring data;
  for (;;) {
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status = RegGetValueW(key, nullptr, name, RRF_RT_ANY, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS) {
      throw EPolicyError(valueName + " cannot be read: " + ErrorText(status));
    }
    if (type != REG_MULTI_SZ) throw EPolicyError(valueName + " is not a REG_MULTI_SZ value");
    if (size > MaxPolicySize) {
      throw EPolicyError(valueName + " is larger than " + std::to_string(MaxPolicySize) + " bytes");
    }
    data.assign(size / sizeof(wchar_t) + 2, L'\0');
    size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    status = RegGetValueW(key, nullptr, name, RRF_RT_REG_MULTI_SZ, &type, data.data(), &size);
    // Rewritten between the two reads: read again.
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) {
      throw EPolicyError(valueName + " cannot be read: " + ErrorText(status));
    }
    data.resize(size / sizeof(wchar_t));
    break;
  }
  std::string entries;
  for (std::size_t start = 0; start < data.size();) {
    const std::size_t end = std::min(data.find(L'\0', start), data.size());
    const std::wstring_view entry(data.data() + start, end - start);
    // An entry would otherwise end the policy's line and start a setting of its own.
    if (entry.find_first_of(L"\r\n") != std::wstring_view::npos) {
      throw EPolicyError(valueName + ": an entry holds a line break");
    }
    if (!entry.empty()) entries += (entries.empty() ? "" : " ") + Narrow(entry);
    start = end + 1;
  }
  return entries;
}

// The policy that value `name` of the key sets, read by the same rules as a policy file's line.
TTrustPolicy ParsedPolicyValue(HKEY key, const wchar_t* name) {
  const std::optional<std::string> entries = PolicyValue(key, name);
  if (!entries) return {};
  try {
    return ParseTrustPolicy("[Updater]\n" + Narrow(name) + "=" + *entries + "\n");
  } catch (const EPolicyError& error) {
    // The parser names a line of the text made here; the value's name tells the administrator
    // more.
    const std::string& message = error.Message();
    const std::size_t why = message.find(": ");
    throw EPolicyError(std::string(PolicyKeyName) + "\\" + Narrow(name) + ": " +
                       (why == std::string::npos ? message : message.substr(why + 2)));
  }
}

struct TKeyCloser {
  void operator()(HKEY key) const noexcept { RegCloseKey(key); }
};

// "\\server\share\..." and "\\?\UNC\server\share\...", with either delimiter; the device forms
// "\\?\C:\..." and "\\.\..." name local objects.
bool IsUncPath(std::string_view path) {
  if (path.size() < 2 || !IsPathDelimiter(path[0]) || !IsPathDelimiter(path[1])) return false;
  if (path.size() < 4 || (path[2] != '?' && path[2] != '.') || !IsPathDelimiter(path[3])) {
    return true;
  }
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  return path.size() >= 8 && upper(path[4]) == 'U' && upper(path[5]) == 'N' &&
         upper(path[6]) == 'C' && IsPathDelimiter(path[7]);
}

bool IsOnRemoteDrive(const std::wstring& path) {
  std::wstring volume(path.size() + 2, L'\0');
  if (!GetVolumePathNameW(path.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
    return false;
  }
  return GetDriveTypeW(volume.c_str()) == DRIVE_REMOTE;
}

// Where the open file really is: a link on a local drive may lead to a share.
bool IsRemoteFile(HANDLE file) {
  const std::wstring final = win32::GrowingBuffer([file](DWORD size, wchar_t* buffer) {
    return GetFinalPathNameByHandleW(file, buffer, size, VOLUME_NAME_DOS);
  });
  return IsUncPath(Narrow(final));
}

[[noreturn]] void RefuseUnreadable(DWORD error) {
  throw EPackageRefused("cannot read the package: " + ErrorText(error));
}

// The package, open for reading with reading shared only, so that no one writes it while it is
// copied.
TOwnedHandle OpenSource(const std::string& source) {
  const std::string path = ExpandFileName(source);
  const std::wstring wide = Widen(path);
  if (IsUncPath(path) || IsOnRemoteDrive(wide)) throw EPackageRefused("network path");
  TOwnedHandle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    // A folder cannot be opened as a file at all.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      throw EPackageRefused("not a regular file");
    }
    RefuseUnreadable(error);
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileType(file.Get()) != FILE_TYPE_DISK ||
      ((GetFileInformationByHandle(file.Get(), &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0))) {
    throw EPackageRefused("not a regular file");
  }
  if (IsRemoteFile(file.Get())) throw EPackageRefused("network path");
  return file;
}

void WriteAll(HANDLE file, const char* bytes, DWORD size, const std::string& path) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(file, bytes, size, &written, nullptr) || written == 0) {
      throw EPrivateFileError("the copy " + Quoted(path) +
                              " cannot be written: " + ErrorText(GetLastError()));
    }
    bytes += written;
    size -= written;
  }
}

struct TMsiHandle {
  MSIHANDLE Handle = 0;
  TMsiHandle() = default;
  TMsiHandle(const TMsiHandle&) = delete;
  TMsiHandle& operator=(const TMsiHandle&) = delete;
  ~TMsiHandle() {
    if (Handle != 0) MsiCloseHandle(Handle);
  }
};

std::string RecordText(MSIHANDLE record, UINT field) {
  std::wstring text(64, L'\0');
  DWORD length = static_cast<DWORD>(text.size());
  UINT status = MsiRecordGetStringW(record, field, text.data(), &length);
  if (status == ERROR_MORE_DATA) {
    text.assign(length + 1, L'\0');
    length = static_cast<DWORD>(text.size());
    status = MsiRecordGetStringW(record, field, text.data(), &length);
  }
  if (status != ERROR_SUCCESS) return {};
  text.resize(length);
  return Narrow(text);
}

}  // namespace

bool IsSystemAccount() { return win32::RunsAsLocalSystem(); }

std::string SystemServiceLogsDir(std::string_view vendor, std::string_view service) {
  if (!IsSystemAccount()) return {};
  const TGetTempPath2W call = TempPath2Call();
  if (call != nullptr) return TempFolderOf(call) + "logs\\";
  return ServiceFolder(vendor, service) + "logs\\";
}

std::string ServiceStateDir(std::string_view vendor, std::string_view service) {
  return ServiceFolder(vendor, service);
}

TPrivateFolder MakePrivateFolder(const std::string& folder, std::string_view freshPrefix) {
  const std::string path = ExcludeTrailingPathDelimiter(folder);
  if (GetFileAttributesW(Widen(path).c_str()) == INVALID_FILE_ATTRIBUTES &&
      IsMissing(GetLastError())) {
    const DWORD error = CreateMissingFolder(path);
    if (error == ERROR_SUCCESS) return {IncludeTrailingPathDelimiter(path), {}};
    // One made meanwhile by someone else is judged as any existing one.
    if (error != ERROR_ALREADY_EXISTS) {
      throw EPrivateFileError("the folder " + Quoted(path) +
                              " cannot be created: " + ErrorText(error));
    }
  }
  const std::string fault = FolderFault(path);
  if (fault.empty()) return {IncludeTrailingPathDelimiter(path), {}};
  return {FreshPrivateFolder(freshPrefix), Quoted(path) + " " + fault};
}

std::string ReadAdministratorFile(const std::string& path, std::size_t maxSize) {
  // Read through the handle that was checked; no one may write it meanwhile.
  const TOwnedHandle file = OpenEntry(path, GENERIC_READ | READ_CONTROL, FILE_SHARE_READ);
  if (!file) {
    const DWORD error = GetLastError();
    throw EAdministratorFileError(Quoted(path) + " cannot be opened: " + ErrorText(error),
                                  IsMissing(error));
  }
  BY_HANDLE_FILE_INFORMATION information = {};
  std::string fault = KindFault(file.Get(), false, information);
  const std::uint64_t size =
      static_cast<std::uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
  if (fault.empty() && size > maxSize) {
    fault = "is larger than " + std::to_string(maxSize) + " bytes";
  }
  if (fault.empty()) {
    fault = win32::ChangeableByOthers(file.Get(), TTrustedAccounts::SystemAndInstaller);
  }
  if (!fault.empty()) throw EAdministratorFileError(Quoted(path) + " " + fault, false);
  return ReadWhole(file.Get(), static_cast<std::size_t>(size), path);
}

TTrustPolicy LoadTrustPolicy(const std::string& /*policyFile*/) {
  TTrustPolicy policy;
  policy.Source = PolicyKeyName;
  HKEY opened = nullptr;
  // The 64-bit view, which is where Group Policy writes, whatever this program's bitness.
  const LSTATUS status =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, PolicyKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &opened);
  if (status == ERROR_FILE_NOT_FOUND) return policy;
  if (status != ERROR_SUCCESS) {
    throw EPolicyError(policy.Source + " cannot be read: " + ErrorText(status));
  }
  const std::unique_ptr<std::remove_pointer_t<HKEY>, TKeyCloser> key(opened);
  policy.Trust.TrustedSigners =
      ParsedPolicyValue(key.get(), L"TrustedPublishers").Trust.TrustedSigners;
  policy.RemovableProducts = ParsedPolicyValue(key.get(), L"RemovableProducts").RemovableProducts;
  return policy;
}

struct TPackageCopy::TState {
  std::string Path;
  std::wstring WidePath;
  TOwnedHandle File;
  std::uint64_t Size = 0;
  bool Kept = false;

  TState() = default;
  TState(const TState&) = delete;
  TState& operator=(const TState&) = delete;
  // Also what a constructor that failed half-way leaves behind.
  ~TState() {
    if (WidePath.empty()) return;
    File.Close();
    if (Kept) return;
    // The installer may still hold it: then it goes when the machine starts again.
    if (!DeleteFileW(WidePath.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
      MoveFileExW(WidePath.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
  }

  // A new file of a random name in `folder`, open for writing with reading shared only.
  void Create(const std::string& folder) {
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < NameAttempts && error == ERROR_FILE_EXISTS; ++attempt) {
      const std::string path = JoinPath(folder, "package-" + RandomName(12) + ".msi");
      const std::wstring wide = Widen(path);
      File.Reset(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (File) {
        Path = path;
        WidePath = wide;
        return;
      }
      error = GetLastError();
    }
    throw EPrivateFileError("no copy of the package can be made in " + Quoted(folder) + ": " +
                            ErrorText(error));
  }

  void CopyFrom(HANDLE source) {
    std::vector<char> buffer(CopyBufferSize);
    for (;;) {
      DWORD read = 0;
      if (!ReadFile(source, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
        RefuseUnreadable(GetLastError());
      }
      if (read == 0) return;
      Size += read;
      if (Size > MaxPackageSize) throw EPackageRefused("package too large");
      WriteAll(File.Get(), buffer.data(), read, Path);
    }
  }

  // The installer opens a package for reading with reading shared only, which fails while any
  // handle may write it (measured: MsiOpenDatabase answers ERROR_INSTALL_PACKAGE_INVALID), so
  // from now on the copy is held by a handle that only reads. A second reader that tolerates the
  // writer bridges the swap, so that at no moment can the copy be deleted or renamed; a writer
  // that slipped in meanwhile could only be SYSTEM, an administrator or this account (the folder
  // is private), and the signature is checked on the file as it is held.
  void HoldForReading() {
    const TOwnedHandle bridge(CreateFileW(WidePath.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
    if (!bridge) {
      throw EPrivateFileError("the copy " + Quoted(Path) +
                              " cannot be reopened: " + ErrorText(GetLastError()));
    }
    File.Close();
    File.Reset(CreateFileW(WidePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           0, nullptr));
    if (!File) {
      throw EPrivateFileError("the copy " + Quoted(Path) +
                              " cannot be held: " + ErrorText(GetLastError()));
    }
  }
};

TPackageCopy::TPackageCopy(const std::string& source, const std::string& privateFolder)
    : FState(std::make_unique<TState>()) {
  const TOwnedHandle input = OpenSource(source);
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(input.Get(), &size)) RefuseUnreadable(GetLastError());
  if (static_cast<std::uint64_t>(size.QuadPart) > MaxPackageSize) {
    throw EPackageRefused("package too large");
  }
  FState->Create(privateFolder);
  FState->CopyFrom(input.Get());
  FState->HoldForReading();
}

TPackageCopy::~TPackageCopy() = default;

const std::string& TPackageCopy::Path() const noexcept { return FState->Path; }

std::uint64_t TPackageCopy::Size() const noexcept { return FState->Size; }

TPackageSignature TPackageCopy::CheckSignature(const TPackageTrust& trust) const noexcept {
  return win32::CheckPackageTrust(FState->File.Get(), FState->WidePath, trust);
}

std::string TPackageCopy::ProductCode() const {
  const std::vector<std::string> codes =
      ColumnValues("SELECT `Value` FROM `Property` WHERE `Property`='ProductCode'");
  if (codes.empty() || codes.front().empty()) throw EPackageRefused("no product code");
  return codes.front();
}

std::vector<std::string> TPackageCopy::ColumnValues(const std::string& query) const {
  TMsiHandle database;
  TMsiHandle view;
  std::vector<std::string> values;
  if (MsiOpenDatabaseW(FState->WidePath.c_str(), MSIDBOPEN_READONLY, &database.Handle) !=
          ERROR_SUCCESS ||
      MsiDatabaseOpenViewW(database.Handle, Widen(query).c_str(), &view.Handle) != ERROR_SUCCESS ||
      MsiViewExecute(view.Handle, 0) != ERROR_SUCCESS) {
    return values;
  }
  for (;;) {
    TMsiHandle record;
    if (MsiViewFetch(view.Handle, &record.Handle) != ERROR_SUCCESS) break;
    values.push_back(RecordText(record.Handle, 1));
  }
  return values;
}

void TPackageCopy::Keep() noexcept { FState->Kept = true; }

}  // namespace zemlo::platform
