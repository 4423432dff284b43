// POSIX whole-file reading and replacement, on descriptors.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/files.h"
#include "platform/inifiles.h"
#include "platform/replacement_files.h"

namespace zemlo::platform {
namespace {

class TDescriptor {
 public:
  explicit TDescriptor(int fd) noexcept : FFd(fd) {}
  ~TDescriptor() {
    if (FFd >= 0) ::close(FFd);
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;

  int Get() const noexcept { return FFd; }
  // Closes now, so a failure to close (a lost write on some file systems) can be seen.
  int Close() noexcept {
    const int result = ::close(FFd);
    FFd = -1;
    return result;
  }

 private:
  int FFd;
};

// kill(pid, 0) fails with ESRCH only when no process has that id.
bool WriterIsGone(std::uint64_t processId) {
  return ::kill(static_cast<pid_t>(processId), 0) != 0 && errno == ESRCH;
}

// Opens a new, unused temporary file beside `target`, readable as a new file would be.
std::pair<std::string, int> CreateTemporaryBeside(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  const auto processId = static_cast<std::uint64_t>(::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = TemporaryName(target, processId, counter++);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return {std::move(name), fd};
    if (errno != EEXIST) return {std::string(), -1};
  }
  errno = EEXIST;
  return {std::string(), -1};
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Makes a rename in `folder` itself survive a crash.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// One read, repeated after an interruption.
ssize_t ReadSome(int fd, char* buffer, std::size_t size) {
  ssize_t count;
  do {
    count = ::read(fd, buffer, size);
  } while (count < 0 && errno == EINTR);
  return count;
}

TFileReadResult NotAFile() { return {TFileReadStatus::NotAFile, 0}; }

}  // namespace

std::string ReplacementTarget(const std::string& fileName) {
  struct stat info;
  if (::lstat(fileName.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return fileName;
  std::unique_ptr<char, decltype(&std::free)> target(::realpath(fileName.c_str(), nullptr),
                                                     &std::free);
  return target ? std::string(target.get()) : fileName;
}

int ReplaceWholeFile(const std::string& target, std::string_view text) {
  RemoveStaleTemporaries(target, WriterIsGone);
  auto [temporary, fd] = CreateTemporaryBeside(target);
  if (fd < 0) return errno;
  TDescriptor file(fd);
  struct stat existing;
  if (::stat(target.c_str(), &existing) == 0) ::fchmod(fd, existing.st_mode & 07777);
  int error = 0;
  if (!WriteAll(fd, text) || ::fsync(fd) != 0) error = errno;
  if (file.Close() != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }
  SyncFolder(ExtractFilePath(target));
  return 0;
}

TFileReadResult ReadWholeFile(const std::string& path, std::size_t maxSize, std::string& text) {
  text.clear();
  // Non-blocking, so a FIFO in the file's place is refused instead of waited on.
  TDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.Get() < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return {TFileReadStatus::Missing, error};
    return {TFileReadStatus::Unreadable, error};
  }
  // A small file comes whole with the first read: a read from a regular file stops short only at
  // its end. Scans of many small files then cost one open and one read per file.
  char head[16384];
  const ssize_t headSize = ReadSome(file.Get(), head, sizeof head);
  if (headSize < 0) {
    const int error = errno;
    if (error == EISDIR || error == EAGAIN || error == EWOULDBLOCK) return NotAFile();
    return {TFileReadStatus::Unreadable, error};
  }
  const auto headLength = static_cast<std::size_t>(headSize);
  if (headLength > 0 && headLength < sizeof head) {
    if (headLength > maxSize) return {TFileReadStatus::TooLarge, 0};
    text.assign(head, headLength);
    return {};
  }
  // Empty, or more to come: only now is it worth asking what the file is and how large.
  struct stat info;
  if (::fstat(file.Get(), &info) != 0) return {TFileReadStatus::Unreadable, errno};
  if (!S_ISREG(info.st_mode)) return NotAFile();
  if (static_cast<std::uintmax_t>(info.st_size) > maxSize) return {TFileReadStatus::TooLarge, 0};
  // The size the file had when opened; a file growing meanwhile is read up to it.
  text.resize(std::max(static_cast<std::size_t>(info.st_size), headLength));
  std::copy(head, head + headLength, text.data());
  std::size_t filled = headLength;
  while (filled < text.size()) {
    const ssize_t count = ReadSome(file.Get(), text.data() + filled, text.size() - filled);
    if (count < 0) {
      const int error = errno;
      text.clear();
      return {TFileReadStatus::Unreadable, error};
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  text.resize(filled);
  return {};
}

TFileReadResult ReadFileInPieces(const std::string& path, std::size_t pieceSize,
                                 const std::function<void(std::string_view piece)>& onPiece) {
  TDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.Get() < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return {TFileReadStatus::Missing, error};
    return {TFileReadStatus::Unreadable, error};
  }
  struct stat info;
  if (::fstat(file.Get(), &info) != 0) return {TFileReadStatus::Unreadable, errno};
  if (!S_ISREG(info.st_mode)) return NotAFile();
  std::string piece(std::max<std::size_t>(pieceSize, 1), '\0');
  for (;;) {
    const ssize_t count = ReadSome(file.Get(), piece.data(), piece.size());
    if (count < 0) return {TFileReadStatus::Unreadable, errno};
    if (count == 0) return {};
    onPiece(std::string_view(piece.data(), static_cast<std::size_t>(count)));
  }
}

}  // namespace zemlo::platform
