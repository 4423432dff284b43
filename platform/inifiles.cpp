// The profile-file rules over text, and the settings file built on them. Reading and replacing
// whole files asks the OS: platform/posix/inifiles.cpp and platform/win32/inifiles.cpp.
#include "platform/inifiles.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "platform/files.h"
#include "platform/replacement_files.h"

namespace zemlo::platform {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// Blanks and control characters, which the profile rules trim from names and values.
bool IsBlank(char c) noexcept { return static_cast<unsigned char>(c) <= ' '; }

std::string_view Trim(std::string_view text) noexcept {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char AsciiLower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool IsQuote(char c) noexcept { return c == '"' || c == '\''; }

bool IsQuoted(std::string_view value) noexcept {
  return value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front();
}

bool IsUtf8Continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The value as a read returns it: without enclosing quotes, cut to the buffer of a read.
std::string ReadableValue(std::string_view value) {
  if (IsQuoted(value)) value = value.substr(1, value.size() - 2);
  if (value.size() > IniMaxValueLength) {
    std::size_t cut = IniMaxValueLength;
    while (cut > 0 && IsUtf8Continuation(value[cut])) --cut;
    value = value.substr(0, cut);
  }
  return std::string(value);
}

enum class TLineKind { Other, Section, Key };

// One line of a text, located by offsets so a write can splice the text around it.
struct TIniLine {
  std::size_t Next = 0;  // where the next line starts (after this line's LF)
  TLineKind Kind = TLineKind::Other;
  std::string_view Name;   // trimmed section or key name
  std::string_view Value;  // trimmed raw value of a key (quotes still on), inside the text
};

// Walks the lines of a text. Key lines are only taken apart when asked for, so passing over the
// sections nobody asked about costs one search for the line's end and a look at its start.
class TIniLineReader {
 public:
  explicit TIniLineReader(std::string_view text) : FText(text) {
    if (FText.starts_with(kUtf8ByteOrderMark)) FPosition = kUtf8ByteOrderMark.size();
  }

  bool AtEnd() const noexcept { return FPosition >= FText.size(); }

  // Reads the line at the position and moves past it; with `withKeys` false a key line is
  // reported as Other.
  TIniLine ReadLine(bool withKeys) {
    const std::size_t lineFeed = FText.find('\n', FPosition);
    const std::size_t end = lineFeed == std::string_view::npos ? FText.size() : lineFeed;
    TIniLine line;
    line.Next = lineFeed == std::string_view::npos ? FText.size() : lineFeed + 1;
    const std::string_view content = Trim(FText.substr(FPosition, end - FPosition));
    FPosition = line.Next;
    if (content.empty() || content.front() == ';') return line;
    if (content.front() == '[') {
      const std::size_t close = content.rfind(']');
      if (close != std::string_view::npos) {
        line.Kind = TLineKind::Section;
        line.Name = Trim(content.substr(1, close - 1));
        return line;
      }
    }
    if (!withKeys) return line;
    const std::size_t equals = content.find('=');
    if (equals == std::string_view::npos) return line;
    line.Name = Trim(content.substr(0, equals));
    if (line.Name.empty()) return line;
    line.Kind = TLineKind::Key;
    line.Value = Trim(content.substr(equals + 1));
    return line;
  }

 private:
  std::string_view FText;
  std::size_t FPosition = 0;
};

// Where a section and a key of it stand in a text.
struct TKeyPlace {
  bool SectionFound = false;
  bool HasKeys = false;
  std::size_t SectionEnd = 0;  // where a new key of the section goes
  std::optional<TIniLine> Key;
};

// Finds the first section named `section` and, in it, the first key named `ident` (any key when
// `ident` is empty, which no key is named).
TKeyPlace FindKey(std::string_view text, std::string_view section, std::string_view ident) {
  TKeyPlace place;
  if (section.empty()) return place;
  TIniLineReader reader(text);
  while (!reader.AtEnd()) {
    const TIniLine line = reader.ReadLine(place.SectionFound);
    if (line.Kind == TLineKind::Section) {
      if (place.SectionFound) break;
      if (!SameName(line.Name, section)) continue;
      place.SectionFound = true;
      place.SectionEnd = line.Next;
    } else if (line.Kind == TLineKind::Key) {
      place.HasKeys = true;
      place.SectionEnd = line.Next;
      if (ident.empty()) break;
      if (SameName(line.Name, ident)) {
        place.Key = line;
        break;
      }
    }
  }
  return place;
}

std::string_view LineBreakOf(std::string_view text) noexcept {
  const std::size_t lineFeed = text.find('\n');
  if (lineFeed != std::string_view::npos) {
    return lineFeed > 0 && text[lineFeed - 1] == '\r' ? "\r\n" : "\n";
  }
#ifdef _WIN32
  return "\r\n";
#else
  return "\n";
#endif
}

bool HasLineBreak(std::string_view text) noexcept {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// The value as it must be written to read back unchanged.
std::string WritableValue(std::string_view value) {
  const bool changedByReading =
      !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) || IsQuoted(value));
  if (!changedByReading) return std::string(value);
  std::string quoted = "\"";
  quoted += value;
  quoted += '"';
  return quoted;
}

std::string_view CheckedSection(std::string_view section) {
  section = Trim(section);
  if (section.empty() || HasLineBreak(section)) {
    throw EIniFileException("Invalid section name: \"" + std::string(section) + "\"");
  }
  return section;
}

std::string_view CheckedIdent(std::string_view ident) {
  ident = Trim(ident);
  if (ident.empty() || HasLineBreak(ident) || ident.find('=') != std::string_view::npos ||
      ident.front() == ';' || ident.front() == '[') {
    throw EIniFileException("Invalid key name: \"" + std::string(ident) + "\"");
  }
  return ident;
}

std::string_view CheckedValue(std::string_view value) {
  if (HasLineBreak(value)) throw EIniFileException("A value cannot hold a line break");
  return value;
}

// --- files ---

[[noreturn]] void RaiseWriteError(const std::string& fileName, const std::string& reason) {
  throw EIniFileException("Unable to write to " + fileName + ": " + reason);
}

std::string TemporaryPrefix(const std::string& target) {
  return "." + ExtractFileName(target) + ".";
}

// The process id in the name of one of the temporary files that start with `prefix`; nothing
// for any other name.
std::optional<std::uint64_t> WriterOfTemporary(std::string_view name, std::string_view prefix) {
  constexpr std::string_view suffix = ".tmp";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  name = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view count = name.substr(dot + 1);
  if (count.empty() || count.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t pid = 0;
  const char* end = name.data() + dot;
  const auto [stop, error] = std::from_chars(name.data(), end, pid);
  if (error != std::errc() || stop != end || pid == 0) return std::nullopt;
  return pid;
}

// The text of a settings file for reading: empty when it cannot be read.
std::string ReadableText(const std::string& fileName) {
  std::string text;
  if (!ReadWholeFile(fileName, IniMaxFileSize, text).Ok()) text.clear();
  return text;
}

}  // namespace

std::string TemporaryName(const std::string& target, std::uint64_t processId, unsigned count) {
  return ExtractFilePath(target) + TemporaryPrefix(target) + std::to_string(processId) + "." +
         std::to_string(count) + ".tmp";
}

void RemoveStaleTemporaries(const std::string& target,
                            const std::function<bool(std::uint64_t processId)>& writerIsGone) {
  const std::string folder = ExtractFilePath(target);
  const std::string prefix = TemporaryPrefix(target);
  for (const TDirEntry& entry :
       ListDirectory(folder.empty() ? "." : folder, prefix + "*.tmp", TListDetail::Kinds)) {
    const std::optional<std::uint64_t> writer = WriterOfTemporary(entry.Name, prefix);
    if (writer && writerIsGone(*writer)) RemoveFile(folder + entry.Name);
  }
}

std::string TFileReadResult::Reason() const {
  switch (Status) {
    case TFileReadStatus::Ok:
      return "";
    case TFileReadStatus::Missing:
      return "File not found";
    case TFileReadStatus::NotAFile:
      return "Not a regular file";
    case TFileReadStatus::TooLarge:
      return "File is too large";
    case TFileReadStatus::Unreadable:
      break;
  }
  return SysErrorMessage(OSError);
}

bool TIniText::SectionExists(std::string_view section) const {
  return FindKey(FText, Trim(section), {}).HasKeys;
}

bool TIniText::ValueExists(std::string_view section, std::string_view ident) const {
  ident = Trim(ident);
  return !ident.empty() && FindKey(FText, Trim(section), ident).Key.has_value();
}

std::string TIniText::ReadString(std::string_view section, std::string_view ident,
                                 std::string_view defaultValue) const {
  ident = Trim(ident);
  if (ident.empty()) return std::string(defaultValue);
  const TKeyPlace place = FindKey(FText, Trim(section), ident);
  return place.Key ? ReadableValue(place.Key->Value) : std::string(defaultValue);
}

std::string TIniText::WithValue(std::string_view section, std::string_view ident,
                                std::string_view value) const {
  section = CheckedSection(section);
  ident = CheckedIdent(ident);
  const std::string written = WritableValue(CheckedValue(value));
  const TKeyPlace place = FindKey(FText, section, ident);
  std::string result;
  result.reserve(FText.size() + section.size() + ident.size() + written.size() + 8);
  if (place.Key) {
    // Only the value changes; the key's spelling and spacing stay as they were.
    const std::size_t valueStart = static_cast<std::size_t>(place.Key->Value.data() - FText.data());
    result.append(FText.substr(0, valueStart));
    result.append(written);
    result.append(FText.substr(valueStart + place.Key->Value.size()));
    return result;
  }
  const std::string_view lineBreak = LineBreakOf(FText);
  const std::size_t insertAt = place.SectionFound ? place.SectionEnd : FText.size();
  result.append(FText.substr(0, insertAt));
  if (!result.empty() && result.back() != '\n') result.append(lineBreak);
  if (!place.SectionFound) {
    if (!result.empty()) result.append(lineBreak);
    result.append("[").append(section).append("]").append(lineBreak);
  }
  result.append(ident).append("=").append(written).append(lineBreak);
  result.append(FText.substr(insertAt));
  return result;
}

bool TIniFile::SectionExists(std::string_view section) const {
  const std::string text = ReadableText(FFileName);
  return TIniText(text).SectionExists(section);
}

bool TIniFile::ValueExists(std::string_view section, std::string_view ident) const {
  const std::string text = ReadableText(FFileName);
  return TIniText(text).ValueExists(section, ident);
}

std::string TIniFile::ReadString(std::string_view section, std::string_view ident,
                                 std::string_view defaultValue) const {
  const std::string text = ReadableText(FFileName);
  return TIniText(text).ReadString(section, ident, defaultValue);
}

void TIniFile::WriteString(std::string_view section, std::string_view ident,
                           std::string_view value) {
  const std::string target = ReplacementTarget(FFileName);
  std::string text;
  const TFileReadResult read = ReadWholeFile(target, IniMaxFileSize, text);
  if (!read.Ok() && read.Status != TFileReadStatus::Missing)
    RaiseWriteError(FFileName, read.Reason());
  const std::string updated = TIniText(text).WithValue(section, ident, value);
  const int error = ReplaceWholeFile(target, updated);
  if (error != 0) RaiseWriteError(FFileName, SysErrorMessage(error));
}

}  // namespace zemlo::platform
