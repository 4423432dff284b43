// Byte streams: an unbuffered file stream on the OS file API and an in-memory string stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/object.h"

namespace zemlo::platform {

// Where Seek counts from.
enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
  ZEMLO_CLASS(TStream, TObject)
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads up to `count` bytes at the position into `buffer` and moves past them; returns how
  // many were read (fewer at the end, 0 when the stream cannot be read).
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Writes `count` bytes at the position and moves past them; returns how many were written.
  // A refused write (disk full, file size limit) is not raised here: callers that must know
  // compare the result or use WriteBuffer.
  virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
  // Moves the position and returns the new one. Raises EOSError when the OS refuses.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  // Size in bytes. Raises EOSError when the OS refuses.
  virtual std::int64_t Size() = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  // Writes the whole text or raises EOSError (with the OS's error when it gave one).
  void WriteBuffer(std::string_view bytes);
};

// Open modes of TFileStream: one access mode, optionally combined with one share mode.
// Share modes are a Windows notion: POSIX has none, so there they are accepted and ignored
// (other processes can always open the file). On Windows they say what other opens of the file
// may do while the stream holds it: fmShareExclusive (and no share mode at all) nothing,
// fmShareDenyWrite read, fmShareDenyNone read and write.
enum TFileMode : std::uint16_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyNone = 0x0040,
  // Creates the file, or empties an existing one, for reading and writing.
  fmCreate = 0xFF00,
};

// A file on the OS file API, without a buffer of its own: every Write is handed to the OS
// (one write call, repeated only after an interruption or a partial write) before it returns,
// so a process killed right after a Write loses nothing of it. The descriptor (a handle on
// Windows) is closed with the stream and is not inherited by started processes.
//
// On POSIX, fmOpenWrite opens for reading as well: a log file reopened for appending can then
// still be read back (a Windows write-only handle cannot, but Windows readers may open the
// shared file a second time). Errors are errno values on POSIX, GetLastError codes on Windows.
class TFileStream : public TStream {
  ZEMLO_CLASS(TFileStream, TStream)
 public:
  // Opens `fileName` in `mode` (TFileMode bits) at position 0. Raises EOSError when the file
  // cannot be opened or created.
  TFileStream(const std::string& fileName, std::uint16_t mode);
  ~TFileStream() override;

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;

  // The name the file was opened with, unchanged.
  const std::string& FileName() const noexcept { return FFileName; }
  // The OS's error of the last refused Write, 0 after a complete one.
  int LastWriteError() const noexcept { return FLastWriteError; }

 private:
#ifdef _WIN32
  using TOSHandle = std::intptr_t;  // a HANDLE; -1 is INVALID_HANDLE_VALUE
#else
  using TOSHandle = int;  // a descriptor
#endif

  std::string FFileName;
  TOSHandle FHandle = -1;
  int FLastWriteError = 0;
};

// Bytes held in a string. Writing at the position overwrites and extends the content.
class TStringStream : public TStream {
  ZEMLO_CLASS(TStringStream, TStream)
 public:
  explicit TStringStream(std::string content = {}) : FData(std::move(content)) {}

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  // Positions beyond the end are clamped to the size; before the start to 0.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }

  const std::string& DataString() const noexcept { return FData; }
  // Replaces the whole content; the position moves to the new end, so later writes append.
  void SetDataString(std::string content);

 private:
  std::string FData;
  std::size_t FPosition = 0;
};

}  // namespace zemlo::platform

namespace zemlo {
using platform::TFileStream;
using platform::TSeekOrigin;
using platform::TStream;
using platform::TStringStream;
}  // namespace zemlo
