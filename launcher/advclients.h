// The client repository: the installed versions of the client programs, each in a sub-folder of
// the repository folder described by its "package.properties", and the start of one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/advdescriptors.h"
#include "foundation/adverrors.h"
#include "platform/object.h"
#include "platform/variant.h"

namespace zemlo {

// One installed client version.
struct TAdvClientInfoRec {
  std::string Name;         // client name (key name), trimmed
  std::string Version;      // version text (key version), trimmed
  std::string Description;  // key description, trimmed
  std::string ProductId;    // key code, trimmed
  std::string Folder;       // the version's folder, with its trailing delimiter
  std::int64_t VersionCode = 0;
  std::string Key;  // "<Name>-<Version>": the identity a version is started by
  std::int32_t Status = 0;
  TVariant Extra;
};

class EAdvClientManagerError : public ELoggedError {
  ZEMLO_LOGGED_ERROR(EAdvClientManagerError, ELoggedError)
};

// The number a version text is ranked by: the trimmed text split at every ".", each part a
// decimal integer (optional leading blanks and sign), part k of n weighted 1000^(n-1-k), summed
// exactly. 0 when a part is empty or not a 32-bit number, or when the sum does not fit in 64
// bits (such a version would otherwise wrap round and rank anywhere).
// So "1.2.3" gives 1002003, "2.0" 2000, "1.1000" 2000 as well, "1.x" 0.
std::int64_t VersionCodeOf(std::string_view version);

// A string list's name=value reading of `text`: lines end at CR LF, LF or CR; a line's name is
// its text before the first "=" (untrimmed), its value the rest. For each of `names`, the value
// of the first line whose name equals it without regard to case goes to the same index of
// `values`; names no line has leave their value alone. Lines without "=" are skipped.
void ReadNameValues(std::string_view text, std::span<const std::string_view> names,
                    std::span<std::string_view> values);

// The largest "package.properties" read; a larger one is taken as invalid, so a stray huge file
// in the repository costs neither the memory nor the time of reading it.
inline constexpr std::size_t MaxPackagePropertiesSize = std::size_t{1} << 20;

// The fields a "package.properties" text gives (name, version, description, code), trimmed of
// blanks and control characters, and the version code; the other fields stay empty.
TAdvClientInfoRec ReadPackageProperties(std::string_view text);

// The argument string of a client with the argument after every "--authtoken" argument (in any
// case), and the text after the "=" of every "--authtoken=TOKEN" argument, replaced by as many
// asterisks as it has characters, so a log never shows the token.
// Arguments are found by the Windows command-line rules, so a quoted token is masked whole,
// quotes included, and "--authtoken" inside another quoted argument is left alone. Only the
// arguments are taken apart: a program path whose quotes are unbalanced cannot hide a token.
std::string MaskAuthToken(std::string_view arguments);

class TAdvClientManager : public TPersistent {
  ZEMLO_CLASS(TAdvClientManager, TPersistent)
 public:
  // `path` is the repository folder, with its trailing delimiter. Scans it at once when
  // `autoRefresh` is set; the list starts empty otherwise.
  TAdvClientManager(std::string path, bool autoRefresh);
  ~TAdvClientManager() override;

  const std::string& Path() const noexcept { return FRepository; }

  virtual int Count() const;
  // A copy of entry `index` (0 ... Count()-1); raises Exception "List index out of bounds
  // (<index>)" for any other index.
  virtual void GetClient(int index, TAdvClientInfoRec& info) const;
  // The first entry whose Key is `key`; raises EAdvClientManagerError when there is none.
  virtual void GetClientByKey(const std::string& key, TAdvClientInfoRec& info) const;
  // "None" for an empty list, else "<name>: <version>, <version>, <name>: <version>, " with the
  // name written again wherever it changes from the entry before.
  virtual std::string VersionsText() const;
  virtual int VersionCount(const std::string& name) const;
  // The n-th entry (from 0, in scan order) named `name`; `info` is left alone when there is
  // none.
  virtual void GetVersion(const std::string& name, int n, TAdvClientInfoRec& info) const;
  virtual void GetClientVersion(const std::string& name, const std::string& version,
                                TAdvClientInfoRec& info) const;
  // Rebuilds the list from the repository folder, logging what it finds and skips. A folder that
  // is missing or cannot be read gives an empty list; a bad "package.properties" skips its
  // folder.
  virtual void Refresh();
  // Starts "<Folder><name>.exe" (quoted) with `arguments` after a blank and checks that it
  // survives StartProcessCheckTime. Raises EAdvClientManagerError when the version is not known,
  // or when the process cannot be started or ends within that time.
  virtual void ExecuteClient(const std::string& name, const std::string& version,
                             const std::string& arguments);
  virtual bool ClientExist(const std::string& name) const;
  virtual bool VersionExist(const std::string& name, const std::string& version) const;
  // The version of the entry named `name` with the highest version code (the later one on a
  // tie); raises EAdvClientManagerError when no entry has the name or no code is above 0.
  virtual std::string GetLatestVersion(const std::string& name) const;

  // The descriptor callback of the class: "ClientManager" in name mode; in details mode
  // "  Path: <path>", "  Count: <count>" and "  Versions: <versions>", each ending in CR LF.
  static void Describe(TAdvDescribeMode mode, const TObject* manager, std::string& text);

 private:
  // Fills `info` from the version folder `name` and tells whether it holds a valid
  // "package.properties" (the reason is logged when not). `text` is a buffer to read into.
  bool ReadVersionFolder(const std::string& name, std::string& text, TAdvClientInfoRec& info);

  std::string FRepository;
  std::vector<TAdvClientInfoRec> FClients;
};

}  // namespace zemlo
