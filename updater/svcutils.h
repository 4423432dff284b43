// Process helpers of the updater: log files opened for appending, command lines run with a time
// limit, the UTF-16 text files that the Windows Installer writes as its logs, and the record of
// the products the service installed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"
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

// A process started to run on its own: its id, and a watch on it opened while the starter still
// held it, so that it can be followed even when it ends at once (none where the system allows
// no watch).
struct TDetachedProcess {
  int Id = 0;
  std::optional<platform::TWatchedProcess> Watch;
};

// Starts the command line as RunProcess does and leaves it running on its own. Raises Exception
// "Failed to start process: <the OS text for the error>".
TDetachedProcess StartDetachedProcess(const std::string& commandLine);

// Receives one line of a text file.
using TUnicodeTextLineHandler = std::function<void(std::string_view line)>;

// An installer log is read this many bytes at a time, however large it is.
inline constexpr std::size_t UnicodeTextPieceSize = std::size_t{64} << 10;
// A longer line of an installer log is handed on in pieces of at most this many bytes, so one
// line without a break cannot take the memory that the whole file would.
inline constexpr std::size_t MaxUnicodeTextLineLength = std::size_t{64} << 10;

// Hands the lines of an installer's log, converted to UTF-8, one by one to `onLine`, reading the
// file in bounded pieces whatever its size. A log that starts with the UTF-16 byte-order mark
// (Windows Installer's), or whose first character has a zero high byte, is UTF-16 little-endian:
// the mark is dropped, an odd last byte ignored, and a lone surrogate becomes U+FFFD. Any other
// log is 8-bit text in the system's ANSI code page (the user's locale's character set on POSIX).
// Lines end at CR LF, LF or CR; a line break at the very end starts no further line, so an empty
// file gives no lines; a line longer than MaxUnicodeTextLineLength comes in pieces. Raises
// EFOpenError when the file cannot be read or is not a regular file (lines handed on before a
// read error stay handed on).
void LoadUnicodeTextFile(const std::string& fileName, const TUnicodeTextLineHandler& onLine);

// The lines of an installer log's bytes, converted as LoadUnicodeTextFile converts a file's,
// with no limit on a line's length.
std::vector<std::string> DecodeUnicodeText(std::string_view bytes);

// Whether two texts are the same but for the letter case of ASCII letters.
bool SameIgnoringCase(std::string_view a, std::string_view b);
// Whether two product codes name the same product: Windows Installer ignores letter case.
inline bool SameProductCode(std::string_view a, std::string_view b) {
  return SameIgnoringCase(a, b);
}

// The products the service installed, which it may therefore remove: a file in its private
// data folder with one product code a line, rewritten whole (a new file put in place) on each
// change, so a crash leaves the old record or the new one. Codes compare by SameProductCode.
class TZInstalledProducts {
 public:
  // A record longer than this is not read: it would hold a million products.
  static constexpr std::size_t MaxFileSize = std::size_t{64} << 20;

  explicit TZInstalledProducts(std::string fileName) : FFileName(std::move(fileName)) {}

  const std::string& FileName() const noexcept { return FFileName; }
  // A missing or unreadable record holds nothing.
  bool Contains(std::string_view productCode) const;
  // Raise Exception ("Cannot record the installed products in <file>: <OS text>") when the
  // record cannot be rewritten; it is then unchanged.
  void Add(const std::string& productCode);
  void Remove(std::string_view productCode);

 private:
  std::vector<std::string> Read() const;
  void Write(const std::vector<std::string>& codes) const;

  std::string FFileName;
};

}  // namespace zemlo
