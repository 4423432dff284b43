// Paths, folders and directory listing with Windows wildcard rules.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlo::platform {

// The path delimiter: '\' on Windows, '/' on POSIX. Paths are built through the helpers
// below, never with a literal separator.
#ifdef _WIN32
inline constexpr char PathDelim = '\\';
#else
inline constexpr char PathDelim = '/';
#endif
// The separator of folder lists in variables such as PATH.
#ifdef _WIN32
inline constexpr char PathListSeparator = ';';
#else
inline constexpr char PathListSeparator = ':';
#endif

// True for a character that separates folders in a path: '\' and also '/' on Windows (which
// accepts both), '/' on POSIX.
constexpr bool IsPathDelimiter(char c) noexcept {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}
// True for the ':' that ends a drive letter ("C:name") on Windows; POSIX has no drives.
constexpr bool IsDriveDelimiter([[maybe_unused]] char c) noexcept {
#ifdef _WIN32
  return c == ':';
#else
  return false;
#endif
}

// Attribute bits of a directory entry, as Windows reports them.
enum TFileAttr : std::int32_t {
  faReadOnly = 0x01,
  faHidden = 0x02,
  faSysFile = 0x04,
  faDirectory = 0x10,
  faArchive = 0x20,
  faSymLink = 0x400,
};

std::string IncludeTrailingPathDelimiter(std::string path);
std::string ExcludeTrailingPathDelimiter(std::string path);
// Joins two parts with exactly one delimiter between them; a relative path needs each
// further folder name, so "" + "x" stays "x".
std::string JoinPath(std::string_view folder, std::string_view name);
// Folder part including the trailing delimiter (or a drive's ':'); "" when the path has no folder.
std::string ExtractFilePath(std::string_view path);
std::string ExtractFileName(std::string_view path);
// From the last '.' of the file name on, the dot included; "" when there is none.
std::string ExtractFileExt(std::string_view path);
// The path made absolute against the current folder, with "." and ".." folded away lexically
// (no link resolution); a trailing delimiter stays. "" gives the current folder. On Windows the
// system's own rules apply (GetFullPathName): drive letters, the current folder of another
// drive ("D:x"), UNC paths ("\\server\share\"), '/' read as '\', and trailing blanks and
// dots of a name dropped.
std::string ExpandFileName(std::string_view path);

bool FileExists(const std::string& path);       // an entry that is not a folder
bool DirectoryExists(const std::string& path);  // a folder, or a link to one
// Deletes the file (never a folder); false when it cannot be deleted or does not exist.
// Never raises.
bool RemoveFile(const std::string& path);
// Creates one folder; false when it exists already or cannot be created (its parent is
// missing). Never raises.
bool CreateDir(const std::string& path);
// Creates the folder and any missing parents; true when it exists already, false when it
// cannot be created. Never raises.
bool ForceDirectories(const std::string& path);

// The temporary folder with a trailing delimiter: $TMPDIR when set and not empty, else /tmp on
// POSIX; on Windows GetTempPath's answer (%TMP%, else %TEMP%, else the user's profile folder).
std::string GetTempDir();

// True when name matches a Windows wildcard mask: '*' any run, '?' one character (one UTF-8
// sequence), ASCII letters compared without regard to case. A mask ending in ".*" also matches
// the names its part before ".*" matches, so "*.*" matches every name, with or without a dot.
// Time grows with the product of the lengths at worst, whatever the mask.
bool MatchesMask(std::string_view name, std::string_view mask);

// Identifies a file-system object, so that a folder reached twice (through links) is known:
// device and inode on POSIX, volume serial number and file index on Windows.
struct TFileId {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;

  auto operator<=>(const TFileId&) const = default;
};

// The id of what the path names (links followed); nothing when it does not exist.
std::optional<TFileId> GetFileId(const std::string& path);

struct TDirEntry {
  std::string Name;
  std::int32_t Attr = 0;
  std::uint64_t Size = 0;  // 0 for folders
  std::int32_t Time = 0;   // last write, packed file date-time in local time
  // Of the link's target; of the link itself when it dangles. On Windows only folders carry
  // one (files keep 0): it costs an open per entry, and only folder walks need it.
  TFileId Id;
};

// Entries of the folder whose names match the mask, "." and ".." included when they match,
// in the order the OS lists them. A folder that does not exist or cannot be read gives
// no entries.
// On POSIX, links are reported as what they point to with faSymLink added; a dangling or
// looping link as a file of size 0. Hidden means a name starting with "."; read-only means the
// owner may not write.
// On Windows, every entry carries the attributes, size and time the listing itself gives
// (FindFirstFileEx): a link or junction is a reparse point (faSymLink) with its own size.
// With TListDetail::Kinds only Name and the folder, hidden and archive bits are filled where
// the listing itself tells them, which saves a status call per entry (POSIX; on Windows the
// listing tells everything but the id); links and entries of unknown kind are still looked at in
// full.
enum class TListDetail { Full, Kinds };
std::vector<TDirEntry> ListDirectory(const std::string& folder, std::string_view mask,
                                     TListDetail detail = TListDetail::Full);

}  // namespace zemlo::platform
