#include "platform/streams.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/sysutils.h"

namespace zemlo::platform {

namespace {

constexpr std::uint16_t kAccessMask = 0x0003;
constexpr std::uint16_t kCreateMask = 0xFF00;

int OpenFlags(std::uint16_t mode) {
  if ((mode & kCreateMask) == fmCreate) return O_RDWR | O_CREAT | O_TRUNC;
  // Write-only becomes read-write: see TFileStream in the header.
  return (mode & kAccessMask) == fmOpenRead ? O_RDONLY : O_RDWR;
}

int Whence(TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning:
      return SEEK_SET;
    case TSeekOrigin::soCurrent:
      return SEEK_CUR;
    case TSeekOrigin::soEnd:
      return SEEK_END;
  }
  return SEEK_SET;
}

}  // namespace

// TStream

void TStream::WriteBuffer(std::string_view bytes) {
  errno = 0;
  if (Write(bytes.data(), bytes.size()) != bytes.size()) throw EOSError(errno);
}

// TFileStream

TFileStream::TFileStream(const std::string& fileName, std::uint16_t mode) : FFileName(fileName) {
  do {
    FHandle = ::open(fileName.c_str(), OpenFlags(mode) | O_CLOEXEC, 0666);
  } while (FHandle < 0 && errno == EINTR);
  if (FHandle < 0) throw EOSError(errno);
}

TFileStream::~TFileStream() { ::close(FHandle); }

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(FHandle, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return done;
}

std::size_t TFileStream::Write(const void* buffer, std::size_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  std::size_t done = 0;
  FLastWriteError = 0;
  while (done < count) {
    const ssize_t n = ::write(FHandle, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      FLastWriteError = n == 0 ? EIO : errno;
      break;
    }
  }
  if (FLastWriteError != 0) errno = FLastWriteError;
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const off_t position = ::lseek(FHandle, static_cast<off_t>(offset), Whence(origin));
  if (position < 0) throw EOSError(errno);
  return position;
}

std::int64_t TFileStream::Size() {
  struct stat status {};
  if (::fstat(FHandle, &status) != 0) throw EOSError(errno);
  return status.st_size;
}

// TStringStream

std::size_t TStringStream::Read(void* buffer, std::size_t count) {
  const std::size_t available = FPosition < FData.size() ? FData.size() - FPosition : 0;
  const std::size_t n = std::min(count, available);
  if (n > 0) std::memcpy(buffer, FData.data() + FPosition, n);
  FPosition += n;
  return n;
}

std::size_t TStringStream::Write(const void* buffer, std::size_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  if (FPosition == FData.size()) {
    FData.append(bytes, count);
  } else {
    const std::size_t overlap = std::min(count, FData.size() - FPosition);
    FData.replace(FPosition, overlap, bytes, count);
  }
  FPosition += count;
  return count;
}

std::int64_t TStringStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = static_cast<std::int64_t>(FPosition);
  if (origin == TSeekOrigin::soEnd) base = Size();
  FPosition = static_cast<std::size_t>(std::clamp<std::int64_t>(base + offset, 0, Size()));
  return static_cast<std::int64_t>(FPosition);
}

void TStringStream::SetDataString(std::string content) {
  FData = std::move(content);
  FPosition = FData.size();
}

}  // namespace zemlo::platform
