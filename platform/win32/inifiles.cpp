// Win32 whole-file reading and replacement, on file handles.
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/files.h"
#include "platform/inifiles.h"
#include "platform/replacement_files.h"
#include "platform/win32/growing_buffer.h"
#include "platform/win32/owned_handle.h"
#include "platform/win32/text.h"

namespace zemlo::platform {
namespace {

using win32::TOwnedHandle;
using win32::Widen;

// ReadFile and WriteFile count in 32 bits: larger transfers go in pieces of this size.
constexpr std::size_t kLargestTransfer = std::size_t{1} << 30;

DWORD PieceOf(std::size_t remaining) {
  return static_cast<DWORD>(std::min(remaining, kLargestTransfer));
}

TFileReadResult NotAFile() { return {TFileReadStatus::NotAFile, 0}; }

// Opens a regular file for reading. Writers, and a replacement renaming a new file over it,
// may go on meanwhile: the reader keeps the file it opened.
TFileReadResult OpenForReading(const std::string& path, TOwnedHandle& file) {
  file.Reset(CreateFileW(Widen(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return {TFileReadStatus::Missing, static_cast<int>(error)};
    }
    // A folder cannot be opened as a file: Windows only says that access is denied.
    if (DirectoryExists(path)) return NotAFile();
    return {TFileReadStatus::Unreadable, static_cast<int>(error)};
  }
  // A device ("NUL", "CON") or a pipe opens like a file.
  if (GetFileType(file.Get()) != FILE_TYPE_DISK) return NotAFile();
  return {};
}

// Reads up to `size` bytes; false with the OS's error when a read fails. Fewer bytes arrive
// only at the end of the file.
bool ReadUpTo(HANDLE file, char* buffer, std::size_t size, std::size_t& done) {
  done = 0;
  while (done < size) {
    DWORD read = 0;
    if (!ReadFile(file, buffer + done, PieceOf(size - done), &read, nullptr)) return false;
    if (read == 0) break;
    done += read;
  }
  return true;
}

TFileReadResult LastErrorAsUnreadable() {
  return {TFileReadStatus::Unreadable, static_cast<int>(GetLastError())};
}

// OpenProcess fails with ERROR_INVALID_PARAMETER only when no process has that id; a process
// that has ended but whose handle someone still holds is gone as well.
bool WriterIsGone(std::uint64_t processId) {
  const TOwnedHandle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId)));
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
  DWORD exitCode = 0;
  return GetExitCodeProcess(process.Get(), &exitCode) && exitCode != STILL_ACTIVE;
}

// The attributes a replacement takes over from the file it replaces (a hidden settings file
// stays hidden); read-only is not among them, since Windows refuses to replace such a file.
DWORD InheritedAttributes(const std::string& target) {
  constexpr DWORD kInherited =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD existing = GetFileAttributesW(Widen(target).c_str());
  const DWORD inherited = existing == INVALID_FILE_ATTRIBUTES ? 0 : existing & kInherited;
  return inherited == 0 ? FILE_ATTRIBUTE_NORMAL : inherited;
}

// Opens a new, unused temporary file beside `target`; shared with nobody, so no reader can
// see it half written.
TOwnedHandle CreateTemporaryBeside(const std::string& target, std::string& name) {
  static std::atomic<unsigned> counter{0};
  const DWORD attributes = InheritedAttributes(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = TemporaryName(target, GetCurrentProcessId(), counter++);
    TOwnedHandle file(CreateFileW(Widen(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  attributes, nullptr));
    if (file || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return TOwnedHandle();
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), PieceOf(bytes.size()), &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

// A final path of the API ("\\?\C:\x", "\\?\UNC\server\share\x") in the usual spelling.
std::wstring WithoutLongPathPrefix(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\" + path.substr(7);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

}  // namespace

std::string ReplacementTarget(const std::string& fileName) {
  const DWORD attributes = GetFileAttributesW(Widen(fileName).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return fileName;
  }
  // Opening follows the link; the handle then knows the target's path.
  const TOwnedHandle file(CreateFileW(Widen(fileName).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return fileName;
  std::wstring target = win32::GrowingBuffer([&file](DWORD size, wchar_t* buffer) {
    return GetFinalPathNameByHandleW(file.Get(), buffer, size,
                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
  return target.empty() ? fileName : win32::Narrow(WithoutLongPathPrefix(std::move(target)));
}

int ReplaceWholeFile(const std::string& target, std::string_view text) {
  RemoveStaleTemporaries(target, WriterIsGone);
  std::string temporary;
  TOwnedHandle file = CreateTemporaryBeside(target, temporary);
  if (!file) return static_cast<int>(GetLastError());
  DWORD error = 0;
  if (!WriteAll(file.Get(), text) || !FlushFileBuffers(file.Get())) error = GetLastError();
  if (!file.Close() && error == 0) error = GetLastError();
  // Write-through: the rename is on the disk when the call returns, as the text already is.
  if (error == 0 && !MoveFileExW(Widen(temporary).c_str(), Widen(target).c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
  }
  if (error != 0) DeleteFileW(Widen(temporary).c_str());
  return static_cast<int>(error);
}

TFileReadResult ReadWholeFile(const std::string& path, std::size_t maxSize, std::string& text) {
  text.clear();
  TOwnedHandle file;
  if (const TFileReadResult opened = OpenForReading(path, file); !opened.Ok()) return opened;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Get(), &size)) return LastErrorAsUnreadable();
  if (static_cast<std::uint64_t>(size.QuadPart) > maxSize) return {TFileReadStatus::TooLarge, 0};
  // The size the file had when opened; a file growing meanwhile is read up to it.
  text.resize(static_cast<std::size_t>(size.QuadPart));
  std::size_t filled = 0;
  if (!ReadUpTo(file.Get(), text.data(), text.size(), filled)) {
    const TFileReadResult failed = LastErrorAsUnreadable();
    text.clear();
    return failed;
  }
  text.resize(filled);
  return {};
}

TFileReadResult ReadFileInPieces(const std::string& path, std::size_t pieceSize,
                                 const std::function<void(std::string_view piece)>& onPiece) {
  TOwnedHandle file;
  if (const TFileReadResult opened = OpenForReading(path, file); !opened.Ok()) return opened;
  std::string piece(std::max<std::size_t>(pieceSize, 1), '\0');
  for (;;) {
    std::size_t count = 0;
    if (!ReadUpTo(file.Get(), piece.data(), piece.size(), count)) return LastErrorAsUnreadable();
    if (count == 0) return {};
    onPiece(std::string_view(piece.data(), count));
  }
}

}  // namespace zemlo::platform
