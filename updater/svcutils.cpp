#include "updater/svcutils.h"

#include <optional>
#include <string_view>

#include "platform/files.h"
#include "platform/inifiles.h"
#include "platform/process.h"

namespace zemlo {

namespace {

constexpr char32_t ByteOrderMark = 0xFEFF;
constexpr char32_t ReplacementCharacter = 0xFFFD;

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool IsSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The UTF-16 little-endian code units of a byte text; an odd last byte is no unit.
class TUtf16LeUnits {
 public:
  explicit TUtf16LeUnits(std::string_view bytes) : FBytes(bytes) {}

  std::size_t Count() const { return FBytes.size() / 2; }
  char32_t operator[](std::size_t index) const {
    return static_cast<unsigned char>(FBytes[2 * index]) |
           static_cast<char32_t>(static_cast<unsigned char>(FBytes[2 * index + 1])) << 8;
  }

 private:
  std::string_view FBytes;
};

void AppendUtf8(std::string& text, char32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | code >> 6);
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | code >> 12);
    text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | code >> 18);
    text += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The 8-bit text of UTF-16 little-endian bytes without their byte-order mark. A surrogate that
// is not half of a pair has no character: it becomes U+FFFD, as Windows converts it.
std::string Utf16LeToUtf8(std::string_view bytes) {
  const TUtf16LeUnits units(bytes);
  std::string text;
  text.reserve(units.Count());
  std::size_t i = units.Count() > 0 && units[0] == ByteOrderMark ? 1 : 0;
  for (; i < units.Count(); ++i) {
    char32_t code = units[i];
    if (IsHighSurrogate(code) && i + 1 < units.Count() && IsLowSurrogate(units[i + 1])) {
      code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (IsSurrogate(code)) {
      code = ReplacementCharacter;
    }
    AppendUtf8(text, code);
  }
  return text;
}

// Lines broken at CR LF, LF or CR, as a string list takes its text.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    const bool crLf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    start = end + (crLf ? 2 : 1);
  }
  return lines;
}

platform::TProcess StartProcessOrRaise(const std::string& commandLine) {
  try {
    // A group of its own: a Ctrl+C at the service's terminal must not cut an installer off.
    return platform::TProcess::Start(commandLine, platform::TProcessGroup::Own);
  } catch (const EOSError& error) {
    throw Exception("Failed to start process: " + platform::SysErrorMessage(error.ErrorCode()));
  }
}

}  // namespace

EFOpenError::EFOpenError(const std::string& fileName, const std::string& reason)
    : Exception("Cannot open file \"" + fileName + "\". " + reason) {}

std::unique_ptr<TFileStream> OpenLogStream(const std::string& fileName) {
  try {
    if (!platform::FileExists(fileName)) {
      return std::make_unique<TFileStream>(fileName,
                                           platform::fmCreate | platform::fmShareExclusive);
    }
    auto stream = std::make_unique<TFileStream>(
        fileName, platform::fmOpenReadWrite | platform::fmShareDenyNone);
    stream->Seek(0, TSeekOrigin::soEnd);
    return stream;
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::uint32_t RunProcess(const std::string& commandLine, std::chrono::milliseconds timeLimit) {
  platform::TProcess process = StartProcessOrRaise(commandLine);
  const std::optional<int> exitCode = process.WaitFor(timeLimit);
  if (!exitCode) {
    // An installer cut off in the middle could leave the machine half changed: it runs on.
    process.Detach();
    throw Exception("Waiting for process to finish has timed out.");
  }
  return static_cast<std::uint32_t>(*exitCode);
}

std::vector<std::string> LoadUnicodeTextFile(const std::string& fileName) {
  std::string bytes;
  const platform::TFileReadResult read =
      platform::ReadWholeFile(fileName, MaxUnicodeTextFileSize, bytes);
  if (!read.Ok()) throw EFOpenError(fileName, read.Reason());
  return DecodeUnicodeText(bytes);
}

std::vector<std::string> DecodeUnicodeText(std::string_view bytes) {
  return SplitLines(Utf16LeToUtf8(bytes));
}

}  // namespace zemlo
