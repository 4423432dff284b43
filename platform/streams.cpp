// Stream parts that need no OS: the raising write and the in-memory stream. The file stream
// lives in platform/posix/streams.cpp and platform/win32/streams.cpp.
#include "platform/streams.h"

#include <algorithm>
#include <cstring>

#include "platform/sysutils.h"

namespace zemlo::platform {

// TStream

void TStream::WriteBuffer(std::string_view bytes) {
  if (Write(bytes.data(), bytes.size()) == bytes.size()) return;
  // A file stream's refused write leaves the OS's reason as the last OS error; it is taken
  // before the exception is made, which may allocate.
  const int error = GetLastOSError();
  throw EOSError(error);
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
