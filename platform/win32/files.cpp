// Win32 implementation of what files.h asks of the OS: folders, listings, file ids. Every call
// is the wide (UTF-16) one, so any name the file system holds can be reached.
#include <windows.h>

#include <memory>

#include "platform/files.h"
#include "platform/win32/filetime.h"
#include "platform/win32/growing_buffer.h"
#include "platform/win32/owned_handle.h"
#include "platform/win32/text.h"

namespace zemlo::platform {

namespace {

using win32::GrowingBuffer;
using win32::Narrow;
using win32::Widen;

DWORD AttributesOf(const std::string& path) { return GetFileAttributesW(Widen(path).c_str()); }

bool IsFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string CurrentFolder() {
  return Narrow(GrowingBuffer(
      [](DWORD size, wchar_t* buffer) { return GetCurrentDirectoryW(size, buffer); }));
}

struct TFindCloser {
  void operator()(HANDLE search) const noexcept { FindClose(search); }
};
using TFindHandle = std::unique_ptr<void, TFindCloser>;

TDirEntry EntryFromFindData(std::string name, const WIN32_FIND_DATAW& found) {
  TDirEntry entry;
  entry.Name = std::move(name);
  // The faXXX bits are Windows' own attribute bits.
  entry.Attr = static_cast<std::int32_t>(found.dwFileAttributes);
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    entry.Size = static_cast<std::uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
  }
  entry.Time = PackFileDate(win32::LocalTimeFromFileTime(found.ftLastWriteTime));
  return entry;
}

}  // namespace

std::string ExpandFileName(std::string_view path) {
  if (path.empty()) return CurrentFolder();
  const std::wstring wide = Widen(path);
  return Narrow(GrowingBuffer([&wide](DWORD size, wchar_t* buffer) {
    return GetFullPathNameW(wide.c_str(), size, buffer, nullptr);
  }));
}

bool FileExists(const std::string& path) {
  const DWORD attributes = AttributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !IsFolder(attributes);
}

bool DirectoryExists(const std::string& path) { return IsFolder(AttributesOf(path)); }

bool RemoveFile(const std::string& path) { return DeleteFileW(Widen(path).c_str()) != 0; }

bool CreateDir(const std::string& path) {
  return CreateDirectoryW(Widen(path).c_str(), nullptr) != 0;
}

std::string GetTempDir() {
  return IncludeTrailingPathDelimiter(Narrow(
      GrowingBuffer([](DWORD size, wchar_t* buffer) { return GetTempPathW(size, buffer); })));
}

std::optional<TFileId> GetFileId(const std::string& path) {
  // Backup semantics let a folder be opened; reading the ids needs no more than the attributes.
  const win32::TOwnedHandle file(CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                             nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file || !GetFileInformationByHandle(file.Get(), &info)) return std::nullopt;
  return TFileId{info.dwVolumeSerialNumber,
                 static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

std::vector<TDirEntry> ListDirectory(const std::string& folder, std::string_view mask,
                                     TListDetail detail) {
  std::vector<TDirEntry> entries;
  const std::string searched = folder.empty() ? "." : folder;
  // Every name is listed and the mask applied here, so the wildcard rules are the same on every
  // system (Windows' own matching also matches the short 8.3 names).
  WIN32_FIND_DATAW found;
  const HANDLE first =
      FindFirstFileExW(Widen(JoinPath(searched, "*")).c_str(), FindExInfoBasic, &found,
                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (first == INVALID_HANDLE_VALUE) return entries;
  const TFindHandle search(first);
  do {
    std::string name = Narrow(found.cFileName);
    if (!MatchesMask(name, mask)) continue;
    TDirEntry entry = EntryFromFindData(std::move(name), found);
    if (detail == TListDetail::Full && IsFolder(found.dwFileAttributes)) {
      entry.Id = GetFileId(JoinPath(searched, entry.Name)).value_or(TFileId{});
    }
    entries.push_back(std::move(entry));
  } while (FindNextFileW(search.get(), &found));
  return entries;
}

}  // namespace zemlo::platform
