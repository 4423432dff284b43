#include "foundation/advutils.h"

#include <algorithm>
#include <functional>
#include <set>

#include "foundation/adverrors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sysutils.h"

namespace zemlo {

namespace {

// The developer's source tree, in the same place on every developer machine.
#ifdef _WIN32
constexpr const char* SourceTreeDir = "d:\\zemloapi\\";
#else
constexpr const char* SourceTreeDir = "/opt/zemloapi/";
#endif

// Every error this unit raises itself goes through here.
[[noreturn]] void RaiseUtilsError(const std::string& message) {
  throw ELoggedError("AdvUtils", message);
}

// A variable that is set to something; an empty one counts as missing.
std::optional<std::string> NonEmptyEnv(const std::string& name) {
  std::optional<std::string> value = platform::GetEnv(name);
  if (value && value->empty()) value.reset();
  return value;
}

std::string GetRequiredEnv(const std::string& name, const std::string& messageWhenMissing) {
  std::optional<std::string> value = NonEmptyEnv(name);
  if (!value) RaiseUtilsError(messageWhenMissing);
  return *value;
}

using TEntryVisitor =
    std::function<void(const std::string& folder, const platform::TDirEntry& entry)>;

// Visits the entries of `folder` (ending with its delimiter) matching `mask` in the order the
// platform lists them, each sub-folder's entries right after the sub-folder's own. A folder
// whose id was entered before is not entered again, so links that loop cannot recurse forever.
void WalkFolder(const std::string& folder, const std::string& mask, bool recursive,
                std::set<platform::TFileId>& entered, const TEntryVisitor& visit) {
  for (const platform::TDirEntry& entry : platform::ListDirectory(folder, mask)) {
    visit(folder, entry);
    bool enter = recursive && (entry.Attr & platform::faDirectory) != 0 &&
                 entry.Name.front() != '.' && entered.insert(entry.Id).second;
    if (enter) {
      WalkFolder(platform::JoinPath(folder, entry.Name) + platform::PathDelim, mask, recursive,
                 entered, visit);
    }
  }
}

void Walk(const std::string& folder, const std::string& mask, bool recursive,
          const TEntryVisitor& visit) {
  std::string start =
      platform::IncludeTrailingPathDelimiter(platform::ExcludeTrailingPathDelimiter(folder));
  std::set<platform::TFileId> entered;
  if (auto id = platform::GetFileId(start)) entered.insert(*id);
  WalkFolder(start, mask, recursive, entered, visit);
}

std::string ExtensionOf(const TAdvFileListElement& element) {
  return platform::ExtractFileExt(element.Name);
}

}  // namespace

bool SameHandler(const TMethod& a, const TMethod& b) noexcept {
  return a.Code == b.Code && a.Data == b.Data;
}

std::string GetHomeDir() {
#ifndef _WIN32
  // A POSIX session sets no USERPROFILE (a program started from the desktop or a terminal has
  // only what the login gave it): the user's profile folder there is HOME. A USERPROFILE that
  // is set still wins, so a user or a test can point the launcher elsewhere.
  if (!NonEmptyEnv("USERPROFILE")) {
    if (std::optional<std::string> home = NonEmptyEnv("HOME")) return *home;
  }
#endif
  return GetRequiredEnv(
      "USERPROFILE",
      "Unable to get user's home directory, no environment variable: 'USERPROFILE' defined.");
}

std::string GetAppDataDir() {
  return GetRequiredEnv("APPDATA",
                        "Unable to get user's application data directory, no environment "
                        "variable: 'APPDATA' defined.");
}

std::string GetTempDir() { return platform::GetTempDir(); }

std::string GetSourceTreeDir() {
  const std::string folder = SourceTreeDir;
  bool complete = platform::DirectoryExists(folder) &&
                  platform::DirectoryExists(platform::JoinPath(folder, "bin")) &&
                  platform::DirectoryExists(platform::JoinPath(folder, "lib"));
  return complete ? folder : std::string();
}

// The development environment is found through the Windows registry; other platforms have
// none.
std::string GetDevToolRootDir() { return {}; }

std::int64_t GetFolderSize(const std::string& folder, bool recursive, const std::string& mask) {
  std::uint64_t total = 0;
  Walk(folder, mask, recursive,
       [&total](const std::string&, const platform::TDirEntry& entry) { total += entry.Size; });
  return static_cast<std::int64_t>(total);
}

void StartProcess(const std::string& commandLine) {
  platform::TProcess process = platform::TProcess::Start(commandLine);
  if (std::optional<int> exitCode = process.WaitFor(StartProcessCheckTime)) {
    throw EOSError(*exitCode);
  }
  process.Detach();
}

std::string EscapeControlCharacters(std::string_view text) {
  if (!platform::HasControlCharacter(text)) return std::string(text);
  static constexpr char HexDigits[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size() + 16);
  for (const char c : text) {
    if (!platform::IsControlCharacter(c)) {
      escaped += c;
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\t') {
      escaped += "\\t";
    } else {
      const auto byte = static_cast<unsigned char>(c);
      escaped += "\\x";
      escaped += HexDigits[byte >> 4];
      escaped += HexDigits[byte & 0x0F];
    }
  }
  return escaped;
}

TAdvFileList::TAdvFileList(const std::string& folder, bool recursive, const std::string& mask) {
  Scan(folder, mask, recursive);
}

void TAdvFileList::Scan(const std::string& folder, const std::string& mask, bool recursive) {
  Clear();
  Walk(folder, mask, recursive, [this](const std::string& path, const platform::TDirEntry& entry) {
    FItems.push_back({entry.Time, static_cast<std::int32_t>(static_cast<std::uint32_t>(entry.Size)),
                      entry.Attr, entry.Name, path});
  });
}

void TAdvFileList::GetItem(int index, TAdvFileListElement& element) const {
  if (index < 0 || index >= Count()) {
    throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  }
  element = FItems[static_cast<std::size_t>(index)];
}

void TAdvFileList::Sort(int order) {
  auto byName = [](const TAdvFileListElement& a, const TAdvFileListElement& b) {
    return platform::AnsiCompareStr(a.Name, b.Name) < 0;
  };
  auto newestFirst = [](const TAdvFileListElement& a, const TAdvFileListElement& b) {
    return a.Time > b.Time;
  };
  auto byExtension = [](const TAdvFileListElement& a, const TAdvFileListElement& b) {
    return platform::AnsiCompareStr(ExtensionOf(a), ExtensionOf(b)) < 0;
  };
  switch (order) {
    case soName:
      std::sort(FItems.begin(), FItems.end(), byName);
      break;
    case soTime:
      std::sort(FItems.begin(), FItems.end(), newestFirst);
      break;
    case soExtension:
      std::sort(FItems.begin(), FItems.end(), byExtension);
      break;
    default:
      break;
  }
}

}  // namespace zemlo
