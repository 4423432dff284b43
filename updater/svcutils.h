// Process helpers of the updater: log files opened for appending, command lines run with a time
// limit, and the UTF-16 text files that the Windows Installer writes as its logs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/streams.h"
#include "platform/sysutils.h"

namespace zemlo {

// A file could not be opened for reading. The message is `Cannot open file "<path>". <reason>`.
class EFOpenError : public Exception {
  ZEMLO_CLASS(EFOpenError, Exception)
 public:
  EFOpenError(const std::string& fileName, const std::string& reason);
};

// An existing file is opened for reading and writing (shared with other processes) and positioned
// at its end; a missing one is created empty. Nothing when the file cannot be opened or created
// (missing folder, access denied, not a file); never raises and writes no log record, so callers
// report the failure in their own words.
std::unique_ptr<TFileStream> OpenLogStream(const std::string& fileName);

// Starts the command line (program looked up as platform::TProcess::Start does) in a process group
// of its own, with standard input, output and error on the null device, and waits at most
// `timeLimit` for it to end; returns its exit code. Raises Exception:
// - "Failed to start process: <the OS text for the error>" when it cannot be started;
// - "Waiting for process to finish has timed out." when the limit passes. The process is then
//   neither stopped nor waited for: it runs on, and is reaped in the background when it ends.
std::uint32_t RunProcess(const std::string& commandLine, std::chrono::milliseconds timeLimit);

// Installer logs beyond this size are refused rather than read: their lines would be copied into
// the job log and the reply, and real ones stay far below it.
inline constexpr std::size_t MaxUnicodeTextFileSize = std::size_t{32} << 20;

// The lines of a UTF-16 little-endian text file, converted to the system's 8-bit text (UTF-8 on
// POSIX). A leading byte-order mark is dropped and an odd last byte ignored; a lone surrogate
// becomes U+FFFD. Lines end at CR LF, LF or CR; a line break at the very end starts no further
// line, so an empty file gives no lines. Raises EFOpenError when the file cannot be read, is not
// a regular file or is larger than MaxUnicodeTextFileSize.
std::vector<std::string> LoadUnicodeTextFile(const std::string& fileName);

// The lines of UTF-16 little-endian bytes, converted as LoadUnicodeTextFile converts a file's.
std::vector<std::string> DecodeUnicodeText(std::string_view bytes);

}  // namespace zemlo
