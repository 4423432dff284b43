// POSIX implementation of what files.h asks of the OS: folders, listings, file ids.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/sysutils.h"

namespace zemlo::platform {

namespace {

std::string CurrentFolder() {
  std::error_code error;
  std::string folder = std::filesystem::current_path(error).string();
  return error ? std::string(1, PathDelim) : folder;
}

// Folds "." and ".." out of an absolute path, keeping a trailing delimiter.
std::string NormalizeAbsolute(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(PathDelim, start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string result;
  for (std::string_view part : parts) {
    result += PathDelim;
    result += part;
  }
  if (result.empty() || IsPathDelimiter(path.back())) result += PathDelim;
  return result;
}

struct TDirCloser {
  void operator()(DIR* dir) const noexcept { closedir(dir); }
};

bool IsHiddenName(const std::string& name) {
  return name.size() > 1 && name[0] == '.' && name != "..";
}

TDirEntry EntryFromStat(std::string name, const struct stat& info) {
  TDirEntry entry;
  if (S_ISDIR(info.st_mode)) {
    entry.Attr |= faDirectory;
  } else {
    entry.Size = static_cast<std::uint64_t>(info.st_size);
    if (S_ISREG(info.st_mode)) entry.Attr |= faArchive;
  }
  if ((info.st_mode & S_IWUSR) == 0) entry.Attr |= faReadOnly;
  if (IsHiddenName(name)) entry.Attr |= faHidden;
  entry.Time = PackFileDate(
      LocalTimeFromUnix(info.st_mtim.tv_sec, static_cast<std::int32_t>(info.st_mtim.tv_nsec)));
  entry.Id = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  entry.Name = std::move(name);
  return entry;
}

// Describes the entry `name` of an open folder; nothing when it vanished since it was read.
std::optional<TDirEntry> DescribeEntry(int folderFd, std::string name) {
  struct stat linkInfo;
  if (fstatat(folderFd, name.c_str(), &linkInfo, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (!S_ISLNK(linkInfo.st_mode)) return EntryFromStat(std::move(name), linkInfo);

  struct stat targetInfo;
  if (fstatat(folderFd, name.c_str(), &targetInfo, 0) == 0) {
    TDirEntry entry = EntryFromStat(std::move(name), targetInfo);
    entry.Attr |= faSymLink;
    return entry;
  }
  // Dangling or looping: the link itself, shown as an empty file.
  TDirEntry entry = EntryFromStat(std::move(name), linkInfo);
  entry.Size = 0;
  entry.Attr |= faSymLink | faArchive;
  return entry;
}

// An entry known from the folder listing alone: name, folder or not, hidden or not.
TDirEntry KindOnlyEntry(std::string name, bool isFolder) {
  TDirEntry entry;
  // Only regular files carry the archive bit in a full listing; a device or FIFO passes as one
  // here, which the callers that ask for kinds only (they look for folders) never mind.
  entry.Attr = isFolder ? faDirectory : faArchive;
  if (IsHiddenName(name)) entry.Attr |= faHidden;
  entry.Name = std::move(name);
  return entry;
}

}  // namespace

std::string ExpandFileName(std::string_view path) {
  if (!path.empty() && IsPathDelimiter(path.front())) return NormalizeAbsolute(path);
  std::string absolute = IncludeTrailingPathDelimiter(CurrentFolder());
  absolute += path;
  return NormalizeAbsolute(path.empty() ? ExcludeTrailingPathDelimiter(absolute) : absolute);
}

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool CreateDir(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

std::string GetTempDir() {
  std::optional<std::string> folder = GetEnv("TMPDIR");
  return IncludeTrailingPathDelimiter(folder && !folder->empty() ? *folder : "/tmp");
}

std::optional<TFileId> GetFileId(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return TFileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::vector<TDirEntry> ListDirectory(const std::string& folder, std::string_view mask,
                                     TListDetail detail) {
  std::vector<TDirEntry> entries;
  std::unique_ptr<DIR, TDirCloser> dir(opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) return entries;
  while (const dirent* item = readdir(dir.get())) {
    if (!MatchesMask(item->d_name, mask)) continue;
    if (detail == TListDetail::Kinds && item->d_type != DT_LNK && item->d_type != DT_UNKNOWN) {
      entries.push_back(KindOnlyEntry(item->d_name, item->d_type == DT_DIR));
    } else if (auto entry = DescribeEntry(dirfd(dir.get()), item->d_name)) {
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

}  // namespace zemlo::platform
