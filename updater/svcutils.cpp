#include "updater/svcutils.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/codepage.h"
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

std::size_t Utf8Length(char32_t code) {
  return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

// Turns UTF-16 little-endian bytes, fed in pieces cut anywhere, into 8-bit lines. Lines end at
// CR LF, LF or CR (a line break at the very end starts no further line); a line longer than the
// limit is handed on in pieces of at most that many bytes, never inside a character. A byte
// order mark at the very start is dropped, a surrogate that is not half of a pair becomes U+FFFD,
// as Windows converts it, and an odd last byte is ignored.
class TUnicodeTextDecoder {
 public:
  TUnicodeTextDecoder(const TUnicodeTextLineHandler& onLine, std::size_t maxLineLength)
      : FOnLine(onLine), FMaxLineLength(maxLineLength) {}

  void Feed(std::string_view bytes) {
    for (const char byte : bytes) {
      if (!FLowByte) {
        FLowByte = static_cast<unsigned char>(byte);
        continue;
      }
      const char32_t unit = *FLowByte | static_cast<char32_t>(static_cast<unsigned char>(byte))
                                            << 8;
      FLowByte.reset();
      TakeUnit(unit);
    }
  }

  void Finish() {
    if (FHighSurrogate != 0) TakeCharacter(ReplacementCharacter);
    if (!FLine.empty()) FOnLine(FLine);
  }

 private:
  void TakeUnit(char32_t unit) {
    const bool first = FFirstUnit;
    FFirstUnit = false;
    if (FHighSurrogate != 0) {
      const char32_t high = std::exchange(FHighSurrogate, 0);
      if (IsLowSurrogate(unit)) {
        TakeCharacter(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
        return;
      }
      TakeCharacter(ReplacementCharacter);
    }
    if (IsHighSurrogate(unit)) {
      FHighSurrogate = unit;
    } else if (IsSurrogate(unit)) {
      TakeCharacter(ReplacementCharacter);
    } else if (!(first && unit == ByteOrderMark)) {
      TakeCharacter(unit);
    }
  }

  void TakeCharacter(char32_t code) {
    const bool afterCR = std::exchange(FAfterCR, code == '\r');
    if (code == '\r' || (code == '\n' && !afterCR)) {
      EndLine();
    } else if (code != '\n') {
      if (FLine.size() + Utf8Length(code) > FMaxLineLength) EndLine();
      AppendUtf8(FLine, code);
    }
  }

  void EndLine() {
    FOnLine(FLine);
    FLine.clear();
  }

  const TUnicodeTextLineHandler& FOnLine;
  const std::size_t FMaxLineLength;
  std::string FLine;
  std::optional<unsigned char> FLowByte;
  char32_t FHighSurrogate = 0;
  bool FFirstUnit = true;
  bool FAfterCR = false;
};

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Hands UTF-8 text on in pieces of at most `maxLength` bytes, never cut inside a character.
void HandOnInPieces(std::string_view text, std::size_t maxLength,
                    const TUnicodeTextLineHandler& onLine) {
  while (text.size() > maxLength) {
    std::size_t cut = maxLength;
    while (cut > 0 && IsUtf8Continuation(text[cut])) --cut;
    onLine(text.substr(0, cut));
    text.remove_prefix(cut);
  }
  onLine(text);
}

// Splits 8-bit text, fed in pieces cut anywhere, into lines as TUnicodeTextDecoder does, and
// converts each line from the system's 8-bit text. CR and LF are the same bytes in every ANSI
// code page, and no other character contains them, so lines can be found before converting. A
// line is converted in pieces of at most the limit, so a character of a multi-byte code page
// cut at such a border becomes U+FFFD on both sides.
class TAnsiTextDecoder {
 public:
  TAnsiTextDecoder(const TUnicodeTextLineHandler& onLine, std::size_t maxLineLength)
      : FOnLine(onLine), FMaxLineLength(maxLineLength) {}

  void Feed(std::string_view bytes) {
    for (const char byte : bytes) {
      const bool afterCR = std::exchange(FAfterCR, byte == '\r');
      if (byte == '\r' || (byte == '\n' && !afterCR)) {
        HandOn();
      } else if (byte != '\n') {
        if (FLine.size() == FMaxLineLength) HandOn();
        FLine += byte;
      }
    }
  }

  void Finish() {
    if (!FLine.empty()) HandOn();
  }

 private:
  void HandOn() {
    HandOnInPieces(platform::AnsiToUtf8(FLine), FMaxLineLength, FOnLine);
    FLine.clear();
  }

  const TUnicodeTextLineHandler& FOnLine;
  const std::size_t FMaxLineLength;
  std::string FLine;
  bool FAfterCR = false;
};

// Windows Installer writes its log as UTF-16 with a byte-order mark; other installers (wine's
// msiexec among them) write 8-bit text. The first two bytes tell which: the mark, or a first
// character whose high byte is zero (UTF-16 without the mark; 8-bit text never has a NUL
// there), mean UTF-16, anything else 8-bit text.
class TInstallerLogDecoder {
 public:
  TInstallerLogDecoder(const TUnicodeTextLineHandler& onLine, std::size_t maxLineLength)
      : FUnicode(onLine, maxLineLength), FAnsi(onLine, maxLineLength) {}

  void Feed(std::string_view bytes) {
    if (!FIsUnicode) {
      const std::size_t take = std::min(bytes.size(), 2 - FStart.size());
      FStart.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (FStart.size() < 2) return;
      Decide();
    }
    FeedDecided(bytes);
  }

  void Finish() {
    if (!FIsUnicode) Decide();
    if (*FIsUnicode) {
      FUnicode.Finish();
    } else {
      FAnsi.Finish();
    }
  }

 private:
  void Decide() {
    const auto byte = [this](std::size_t i) { return static_cast<unsigned char>(FStart[i]); };
    FIsUnicode = FStart.size() == 2 &&
                 ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) != 0 && byte(1) == 0));
    FeedDecided(FStart);
  }

  void FeedDecided(std::string_view bytes) {
    if (*FIsUnicode) {
      FUnicode.Feed(bytes);
    } else {
      FAnsi.Feed(bytes);
    }
  }

  TUnicodeTextDecoder FUnicode;
  TAnsiTextDecoder FAnsi;
  std::string FStart;  // the first two bytes, until they are known
  std::optional<bool> FIsUnicode;
};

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

TDetachedProcess StartDetachedProcess(const std::string& commandLine) {
  platform::TProcess process = StartProcessOrRaise(commandLine);
  TDetachedProcess started{process.Id(), platform::TWatchedProcess::Open(process.Id())};
  process.Detach();
  return started;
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

void LoadUnicodeTextFile(const std::string& fileName, const TUnicodeTextLineHandler& onLine) {
  TInstallerLogDecoder decoder(onLine, MaxUnicodeTextLineLength);
  const platform::TFileReadResult read = platform::ReadFileInPieces(
      fileName, UnicodeTextPieceSize, [&decoder](std::string_view piece) { decoder.Feed(piece); });
  if (!read.Ok()) throw EFOpenError(fileName, read.Reason());
  decoder.Finish();
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

std::vector<std::string> TZInstalledProducts::Read() const {
  std::string text;
  platform::ReadWholeFile(FFileName, MaxFileSize, text);
  std::vector<std::string> codes;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end > start) codes.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return codes;
}

void TZInstalledProducts::Write(const std::vector<std::string>& codes) const {
  std::string text;
  for (const std::string& code : codes) text += code + "\n";
  if (const int error = platform::ReplaceWholeFile(FFileName, text); error != 0) {
    throw Exception("Cannot record the installed products in " + FFileName + ": " +
                    platform::SysErrorMessage(error));
  }
}

bool TZInstalledProducts::Contains(std::string_view productCode) const {
  const std::vector<std::string> codes = Read();
  return std::any_of(codes.begin(), codes.end(),
                     [&](const std::string& code) { return SameProductCode(code, productCode); });
}

void TZInstalledProducts::Add(const std::string& productCode) {
  std::vector<std::string> codes = Read();
  for (const std::string& code : codes) {
    if (SameProductCode(code, productCode)) return;
  }
  codes.push_back(productCode);
  Write(codes);
}

void TZInstalledProducts::Remove(std::string_view productCode) {
  std::vector<std::string> codes = Read();
  const auto removed = std::remove_if(codes.begin(), codes.end(), [&](const std::string& code) {
    return SameProductCode(code, productCode);
  });
  if (removed == codes.end()) return;
  codes.erase(removed, codes.end());
  Write(codes);
}

std::vector<std::string> DecodeUnicodeText(std::string_view bytes) {
  std::vector<std::string> lines;
  const TUnicodeTextLineHandler collect = [&lines](std::string_view line) {
    lines.emplace_back(line);
  };
  TInstallerLogDecoder decoder(collect, std::string::npos);
  decoder.Feed(bytes);
  decoder.Finish();
  return lines;
}

}  // namespace zemlo
