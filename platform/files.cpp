// Paths and wildcard masks, the same on every system; what asks the OS lives in
// platform/posix/files.cpp and platform/win32/files.cpp.
#include "platform/files.h"

namespace zemlo::platform {

namespace {

std::size_t FileNameStart(std::string_view path) {
  std::size_t i = path.size();
  while (i > 0 && !IsPathDelimiter(path[i - 1]) && !IsDriveDelimiter(path[i - 1])) --i;
  return i;
}

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Index of the character after the one starting at i; a UTF-8 sequence counts as one.
std::size_t NextCharacter(std::string_view text, std::size_t i) {
  ++i;
  while (i < text.size() && IsUtf8Continuation(text[i])) ++i;
  return i;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Greedy matching that on a mismatch only moves the most recent '*' one character on:
// earlier stars never need to be revisited, so no mask makes it backtrack exponentially.
bool MatchesWildcards(std::string_view name, std::string_view mask) {
  std::size_t n = 0;
  std::size_t m = 0;
  std::size_t maskAfterStar = std::string_view::npos;
  std::size_t nameAtStar = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      maskAfterStar = ++m;
      nameAtStar = n;
    } else if (m < mask.size() && mask[m] == '?') {
      n = NextCharacter(name, n);
      ++m;
    } else if (m < mask.size() && AsciiLower(mask[m]) == AsciiLower(name[n])) {
      ++n;
      ++m;
    } else if (maskAfterStar != std::string_view::npos) {
      nameAtStar = NextCharacter(name, nameAtStar);
      n = nameAtStar;
      m = maskAfterStar;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace

std::string IncludeTrailingPathDelimiter(std::string path) {
  if (path.empty() || !IsPathDelimiter(path.back())) path += PathDelim;
  return path;
}

std::string ExcludeTrailingPathDelimiter(std::string path) {
  if (!path.empty() && IsPathDelimiter(path.back())) path.pop_back();
  return path;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string result = IncludeTrailingPathDelimiter(std::string(folder));
  while (!name.empty() && IsPathDelimiter(name.front())) name.remove_prefix(1);
  result += name;
  return result;
}

std::string ExtractFilePath(std::string_view path) {
  return std::string(path.substr(0, FileNameStart(path)));
}

std::string ExtractFileName(std::string_view path) {
  return std::string(path.substr(FileNameStart(path)));
}

std::string ExtractFileExt(std::string_view path) {
  std::string_view name = path.substr(FileNameStart(path));
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::string folder = ExcludeTrailingPathDelimiter(path);
  if (folder.empty() || DirectoryExists(folder)) return DirectoryExists(path);
  std::string parent = ExcludeTrailingPathDelimiter(ExtractFilePath(folder));
  if (!parent.empty() && !ForceDirectories(parent)) return false;
  // A parallel creator may win the race: its folder is as good as ours.
  return CreateDir(folder) || DirectoryExists(folder);
}

bool MatchesMask(std::string_view name, std::string_view mask) {
  if (MatchesWildcards(name, mask)) return true;
  // Windows lets a final ".*" match nothing at all, dot included.
  return mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
         MatchesWildcards(name, mask.substr(0, mask.size() - 2));
}

}  // namespace zemlo::platform
