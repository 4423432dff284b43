// POSIX implementation of the file stream, on a descriptor.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/streams.h"
#include "platform/sysutils.h"

namespace zemlo::platform {

namespace {

constexpr std::uint16_t kAccessMask = 0x0003;
constexpr std::uint16_t kCreateMask = 0xFF00;

int OpenFlags(std::uint16_t mode) {
  // Creation is tested first because it fixes the access by itself: the file is opened for reading
  // and writing, made when missing and emptied when present.
  if ((mode & kCreateMask) == fmCreate) return O_RDWR | O_CREAT | O_TRUNC;
  // Write-only becomes read-write: see TFileStream in the header.
  return (mode & kAccessMask) == fmOpenRead ? O_RDONLY : O_RDWR;
}

// lseek's origins, in the order of TSeekOrigin.
constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};

}  // namespace

// TFileStream

TFileStream::TFileStream(const std::string& fileName, std::uint16_t mode) : FFileName(fileName) {
  do {
    // A signal can interrupt open, so EINTR tries again. O_CLOEXEC keeps the descriptor out of
    // programs this process executes, and the umask narrows 0666.
    FHandle = ::open(fileName.c_str(), OpenFlags(mode) | O_CLOEXEC, 0666);
  } while (FHandle < 0 && errno == EINTR);
  if (FHandle < 0) throw EOSError(errno);
}

TFileStream::~TFileStream() { ::close(FHandle); }

// Joins partial reads until `count` bytes are in. With 60 bytes left and 100 asked for, the first
// read gives 60, the next 0, and 60 is returned. An error also ends the loop without raising, and
// the bytes already read still count.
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
      // A return of 0 sets no errno, so EIO stands in and a short count always comes with an error
      // code.
      FLastWriteError = n == 0 ? EIO : errno;
      break;
    }
  }
  if (FLastWriteError != 0) errno = FLastWriteError;
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const off_t position =
      ::lseek(FHandle, static_cast<off_t>(offset), kWhence[static_cast<int>(origin)]);
  if (position < 0) throw EOSError(errno);
  return position;
}

// Asks the descriptor rather than seeking to the end, so the current position stays put.
std::int64_t TFileStream::Size() {
  struct stat status {};
  if (::fstat(FHandle, &status) != 0) throw EOSError(errno);
  return status.st_size;
}

}  // namespace zemlo::platform
