// Small shared operations: handler identity, the user's and the system's folders,
// folder sizes, starting a process with a survival check, and a sortable file list.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/object.h"

namespace zemlo {

// A bound method reference: the code part identifies class and method, the data part the
// object. Both parts are plain addresses so a reference can travel in integer parameters.
struct TMethod {
  void* Code = nullptr;
  void* Data = nullptr;

  bool IsEmpty() const noexcept { return Code == nullptr; }
};

// True when both the code and the object parts are equal.
bool SameHandler(const TMethod& a, const TMethod& b) noexcept;

// USERPROFILE; on POSIX, where a session has none, HOME when USERPROFILE is missing or empty.
// Raises ELoggedError (sender "AdvUtils") when neither gives a folder.
std::string GetHomeDir();
// APPDATA. Raises ELoggedError (sender "AdvUtils") when it is missing or empty.
std::string GetAppDataDir();
// The system's temporary folder, with its trailing delimiter.
std::string GetTempDir();
// The developer's source-tree folder when it exists with its "bin" and "lib" sub-folders,
// else "".
std::string GetSourceTreeDir();
// The installation folder of the development environment; "" where there is none (always
// on POSIX, which has no registry).
std::string GetDevToolRootDir();

// Total size in bytes of the entries matching `mask` in `folder`; with `recursive`,
// sub-folders that match the mask and do not start with "." are added too (a folder reached
// again through a link only once). 0 for a folder that does not exist or cannot be read.
std::int64_t GetFolderSize(const std::string& folder, bool recursive, const std::string& mask);

// How long a started process must survive for StartProcess to succeed.
inline constexpr std::chrono::milliseconds StartProcessCheckTime{500};

// Starts the command line and checks that the process is still running after
// StartProcessCheckTime. Raises EOSError with the creation error, or with the exit code of
// a process that ended within that time (0 included). Keeps no handle of the process.
void StartProcess(const std::string& commandLine);

// Text from outside (a request, a package path, an installer's log) made safe to log: control
// characters are written visibly ("\r", "\n", "\t" and "\xHH" for the others, DEL included), so
// such text can neither start a line of its own in a log nor carry terminal escapes into it.
std::string EscapeControlCharacters(std::string_view text);

struct TAdvFileListElement {
  std::int32_t Time = 0;  // packed file date-time: larger is newer
  std::int32_t Size = 0;  // low 32 bits of the size
  std::int32_t Attr = 0;  // attribute bits (directory = 16)
  std::string Name;       // without folder
  std::string Path;       // folder, with its trailing delimiter
};

// Directory entries in the order they were added; sortable by name, time or extension.
class TAdvFileList : public TObject {
  ZEMLO_CLASS(TAdvFileList, TObject)
 public:
  enum TSortOrder : int { soName = 0, soTime = 1, soExtension = 2 };

  TAdvFileList() = default;
  TAdvFileList(const std::string& folder, bool recursive, const std::string& mask);

  // Clears, then adds the matching entries of `folder` ("." and ".." too when they match);
  // with `recursive`, each sub-folder not starting with "." is scanned right after its own
  // element, except a folder already scanned (reached again through a link).
  void Scan(const std::string& folder, const std::string& mask, bool recursive);
  void Clear() noexcept { FItems.clear(); }
  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  // A copy of element `index` (0 ... Count()-1); raises Exception "List index out of bounds
  // (index)" for any other index.
  void GetItem(int index, TAdvFileListElement& element) const;
  // Order 0: by name; 1: by time, newest first; 2: by extension. Names and extensions are
  // compared by the user's locale, case-sensitive. Any other order changes nothing.
  void Sort(int order);

 private:
  std::vector<TAdvFileListElement> FItems;
};

}  // namespace zemlo
