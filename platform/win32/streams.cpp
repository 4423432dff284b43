// Win32 implementation of the file stream, on a file handle.
#include <windows.h>

#include <algorithm>

#include "platform/streams.h"
#include "platform/sysutils.h"
#include "platform/win32/text.h"

namespace zemlo::platform {

namespace {

constexpr std::uint16_t kAccessMask = 0x0003;
constexpr std::uint16_t kShareMask = 0x00F0;
constexpr std::uint16_t kCreateMask = 0xFF00;
// ReadFile and WriteFile count in 32 bits: larger transfers go in pieces of this size.
constexpr std::size_t kLargestTransfer = std::size_t{1} << 30;

bool IsCreate(std::uint16_t mode) { return (mode & kCreateMask) == fmCreate; }

DWORD DesiredAccess(std::uint16_t mode) {
  if (IsCreate(mode)) return GENERIC_READ | GENERIC_WRITE;
  switch (mode & kAccessMask) {
    case fmOpenWrite:
      return GENERIC_WRITE;
    case fmOpenReadWrite:
      return GENERIC_READ | GENERIC_WRITE;
    default:
      return GENERIC_READ;
  }
}

// What other opens of the file may do meanwhile; no share mode at all shares nothing, as
// fmShareExclusive.
DWORD ShareMode(std::uint16_t mode) {
  switch (mode & kShareMask) {
    case fmShareDenyWrite:
      return FILE_SHARE_READ;
    case fmShareDenyNone:
      return FILE_SHARE_READ | FILE_SHARE_WRITE;
    default:
      return 0;
  }
}

// SetFilePointerEx's move methods, in the order of TSeekOrigin.
constexpr DWORD kMoveMethods[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};

// The error is taken before the exception is made, which may allocate and so touch it.
[[noreturn]] void RaiseLastError() {
  const DWORD error = GetLastError();
  throw EOSError(static_cast<int>(error));
}

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

DWORD PieceOf(std::size_t remaining) {
  return static_cast<DWORD>(std::min(remaining, kLargestTransfer));
}

}  // namespace

// TFileStream

TFileStream::TFileStream(const std::string& fileName, std::uint16_t mode) : FFileName(fileName) {
  // Without security attributes the handle is not inherited by started processes.
  const HANDLE file =
      CreateFileW(win32::Widen(fileName).c_str(), DesiredAccess(mode), ShareMode(mode), nullptr,
                  IsCreate(mode) ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) RaiseLastError();
  FHandle = reinterpret_cast<std::intptr_t>(file);
}

TFileStream::~TFileStream() { CloseHandle(AsHandle(FHandle)); }

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    DWORD read = 0;
    if (!ReadFile(AsHandle(FHandle), bytes + done, PieceOf(count - done), &read, nullptr) ||
        read == 0) {
      break;
    }
    done += read;
  }
  return done;
}

std::size_t TFileStream::Write(const void* buffer, std::size_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  std::size_t done = 0;
  FLastWriteError = 0;
  while (done < count) {
    DWORD written = 0;
    if (!WriteFile(AsHandle(FHandle), bytes + done, PieceOf(count - done), &written, nullptr)) {
      FLastWriteError = static_cast<int>(GetLastError());
      break;
    }
    if (written == 0) {
      FLastWriteError = ERROR_WRITE_FAULT;
      break;
    }
    done += written;
  }
  // WriteBuffer reports the reason as the last OS error.
  if (FLastWriteError != 0) SetLastError(static_cast<DWORD>(FLastWriteError));
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(AsHandle(FHandle), distance, &position,
                        kMoveMethods[static_cast<int>(origin)])) {
    RaiseLastError();
  }
  return position.QuadPart;
}

std::int64_t TFileStream::Size() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(AsHandle(FHandle), &size)) RaiseLastError();
  return size.QuadPart;
}

}  // namespace zemlo::platform
