/*
 * Keeps a list of the client versions found in the subfolders of one repository folder and starts
 * them on request. Refresh empties the list, reads the properties file of each visible subfolder
 * and adds an entry when its fields are complete; the lookups then answer from that list alone, so
 * they show the state of the last refresh. Version texts become 64-bit codes, which pick the
 * latest version and in which 0 marks an unusable text. Starting a client looks it up by its
 * "name-version" key and builds two command lines, one to run and one with the token masked for
 * the log and the error text.
 */
#include "launcher/advclients.h"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/advlogger.h"
#include "foundation/advutils.h"
#include "foundation/urformat.h"
#include "platform/files.h"
#include "platform/inifiles.h"
#include "platform/sysutils.h"

namespace zemlo {
namespace {

constexpr std::string_view kPropertiesFileName = "package.properties";
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kAuthTokenOption = "--authtoken";
// What every entry a scan makes carries in Status.
constexpr std::int32_t kScannedStatus = 3;

// The cast matters where char is signed: bytes from 0x80 up, which make up non-ASCII UTF-8
// characters, would compare as negative and be trimmed away.
bool IsBlankOrControl(char c) noexcept { return static_cast<unsigned char>(c) <= ' '; }

std::string_view Trim(std::string_view text) noexcept {
  while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  return text;
}

// Folds A to Z only, whatever the locale, so bytes of non-ASCII characters must match exactly.
char AsciiLower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameText(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// One part of a version text as a decimal 32-bit integer: leading blanks, an optional sign,
// then digits to the end. Nothing when the part is not such a number.
std::optional<std::int32_t> VersionPart(std::string_view part) {
  while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
  const bool negative = !part.empty() && part.front() == '-';
  if (!part.empty() && (part.front() == '-' || part.front() == '+')) part.remove_prefix(1);
  // Refuses an empty part as well as a lone sign, so "1..2" and "1." are not versions.
  if (part.empty()) return std::nullopt;
  // The digits are gathered as a magnitude, and the negative range reaches one further: 2147483648
  // is accepted only after a minus sign.
  const std::int64_t limit = negative ? std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1
                                      : std::numeric_limits<std::int32_t>::max();
  std::int64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Testing after each digit keeps the value far below the 64-bit limit however many digits
    // follow.
    if (value > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

// Rounding down and up of value / divisor for a positive divisor.
std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
  // C++ division truncates toward zero, so negative values need the adjustment: -1 over 1000 gives
  // -(1000 / 1000) = -1, and -1000 gives -(1999 / 1000) = -1.
  return value >= 0 ? value / divisor : -((divisor - 1 - value) / divisor);
}
std::int64_t CeilDiv(std::int64_t value, std::int64_t divisor) {
  // Rounding up is rounding the negated value down and negating again: 1 over 1000 gives -(-1) =
  // 1.
  return -FloorDiv(-value, divisor);
}

// code * 1000 + part, or nothing when the exact value does not fit in 64 bits. A code that does
// not fit never fits again: every later part multiplies it by 1000 before its own small value.
std::optional<std::int64_t> AppendVersionPart(std::int64_t code, std::int32_t part) {
  using TLimits = std::numeric_limits<std::int64_t>;
  // code * 1000 + part <= max  <=>  code <= floor((max - part) / 1000), and likewise for min.
  // Each limit is split into its thousands and its remainder, so no bound overflows.
  const std::int64_t highest = TLimits::max() / 1000 + FloorDiv(TLimits::max() % 1000 - part, 1000);
  // The maximum ends in 807, so part 807 allows codes up to 9223372036854775 and part 808 only up
  // to 9223372036854774. The lower bound mirrors this for the minimum, which ends in 808.
  const std::int64_t lowest = TLimits::min() / 1000 + CeilDiv(TLimits::min() % 1000 - part, 1000);
  if (code < lowest || code > highest) return std::nullopt;
  // The product alone may pass a limit that the part brings it back within; unsigned arithmetic
  // wraps there and still ends on the exact value.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(code) * 1000 +
                                   static_cast<std::uint64_t>(std::int64_t{part}));
}

// The Windows command-line rules of the platform layer, with where each argument stands.
struct TArgumentSpan {
  // Offsets into the line as written, quotes and backslashes included, with End one past the last
  // character. Text can therefore be shorter than the span.
  std::size_t Start = 0;
  std::size_t End = 0;
  std::string Text;  // the argument as the started program receives it
};

bool IsArgumentBlank(char c) noexcept { return c == ' ' || c == '\t'; }

// The start must not stand on a blank: outside quotes a blank ends the argument at once, and the
// empty span would give the caller no progress.
TArgumentSpan ReadArgumentSpan(std::string_view line, std::size_t start) {
  TArgumentSpan span;
  span.Start = start;
  bool quoted = false;
  std::size_t i = start;
  while (i < line.size()) {
    std::size_t backslashes = 0;
    for (; i < line.size() && line[i] == '\\'; ++i) ++backslashes;
    if (i < line.size() && line[i] == '"') {
      // Backslashes are special only in front of a quote, where each pair yields one. An odd one
      // left over makes the quote literal: three backslashes and a quote become one backslash and
      // a quote.
      span.Text.append(backslashes / 2, '\\');
      if (backslashes % 2 == 1) {
        span.Text += '"';
        ++i;
      } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        // A doubled quote inside a quoted stretch yields one quote and leaves the stretch open.
        span.Text += '"';
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
      continue;
    }
    // Backslashes with no quote after them stand for themselves; they are added before the end
    // test so that a run closing the argument is kept.
    span.Text.append(backslashes, '\\');
    // Blanks end the argument only outside quotes, so an unclosed quote takes in the rest of the
    // line.
    if (i == line.size() || (!quoted && IsArgumentBlank(line[i]))) break;
    span.Text += line[i++];
  }
  span.End = i;
  return span;
}

// "--authtoken=TOKEN" in any case: the token shares its option's argument.
bool HasTokenAfterEquals(std::string_view argument) noexcept {
  // The strict size test comes first because it makes the index valid. The token itself may be
  // empty.
  return argument.size() > kAuthTokenOption.size() && argument[kAuthTokenOption.size()] == '=' &&
         SameText(argument.substr(0, kAuthTokenOption.size()), kAuthTokenOption);
}

}  // namespace

// Each part is appended as code * 1000 + part, so "1.2.3" goes 1, 1002, 1002003. The number of
// parts counts too: "1.2" gives 1002 and "1.2.0" gives 1002000. One bad part or an overflow makes
// the whole result 0.
std::int64_t VersionCodeOf(std::string_view version) {
  version = Trim(version);
  std::int64_t code = 0;
  for (;;) {
    const std::size_t dot = version.find('.');
    // Without a dot the count is npos, and substr then takes all that is left as the last part.
    const std::optional<std::int32_t> part = VersionPart(version.substr(0, dot));
    if (!part) return 0;
    const std::optional<std::int64_t> next = AppendVersionPart(code, *part);
    if (!next) return 0;
    code = *next;
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return code;
}

// The values are views into the text, which must outlive them. The first line with a name wins,
// ignoring ASCII case but not blanks around the name, and the value of a name that is not found
// stays as the caller set it.
void ReadNameValues(std::string_view text, std::span<const std::string_view> names,
                    std::span<std::string_view> values) {
  const std::size_t wanted = std::min(names.size(), values.size());
  std::vector<bool> found(wanted, false);
  std::size_t missing = wanted;
  std::size_t position = 0;
  while (position < text.size() && missing > 0) {
    const std::size_t lineEnd = std::min(text.find_first_of("\r\n", position), text.size());
    const std::string_view line = text.substr(position, lineEnd - position);
    position = lineEnd + 1;
    if (lineEnd + 1 < text.size() && text[lineEnd] == '\r' && text[lineEnd + 1] == '\n') {
      ++position;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, equals);
    // The loop goes on after a match, so a name listed twice gets the same line's value in both
    // places.
    for (std::size_t k = 0; k < wanted; ++k) {
      if (found[k] || !SameText(name, names[k])) continue;
      // Only the first "=" splits the line; later ones belong to the value.
      values[k] = line.substr(equals + 1);
      found[k] = true;
      --missing;
    }
  }
}

TAdvClientInfoRec ReadPackageProperties(std::string_view text) {
  // A byte order mark left in place would become part of the first line's name, and that name
  // would match no key.
  if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
  static constexpr std::array<std::string_view, 4> kKeys = {"name", "version", "description",
                                                            "code"};
  // The views start empty, so a missing key ends as an empty field, which ReadVersionFolder
  // refuses. Their order follows the keys.
  std::array<std::string_view, 4> values;
  ReadNameValues(text, kKeys, values);
  TAdvClientInfoRec info;
  info.Name = Trim(values[0]);
  info.Version = Trim(values[1]);
  info.Description = Trim(values[2]);
  info.ProductId = Trim(values[3]);
  info.VersionCode = VersionCodeOf(info.Version);
  return info;
}

// Walks the arguments as the started program would split them and overwrites only the token's
// characters: "--authtoken abc -x" becomes "--authtoken *** -x". A token in quotes loses its
// quotes to the mask as well.
std::string MaskAuthToken(std::string_view arguments) {
  std::string masked(arguments);
  bool maskNext = false;
  std::size_t i = 0;
  for (;;) {
    while (i < arguments.size() && IsArgumentBlank(arguments[i])) ++i;
    if (i == arguments.size()) break;
    const TArgumentSpan argument = ReadArgumentSpan(arguments, i);
    // Starting at the end makes the replacement empty for an argument that holds no token.
    std::size_t tokenStart = argument.End;
    if (maskNext) {
      tokenStart = argument.Start;
    } else if (HasTokenAfterEquals(argument.Text)) {
      // The option's name holds no "=", so the first one in the written text ends it.
      tokenStart = arguments.find('=', argument.Start) + 1;
    }
    // Replacing with the same number of characters keeps offsets into the arguments valid in the
    // masked copy.
    masked.replace(tokenStart, argument.End - tokenStart, argument.End - tokenStart, '*');
    // Clients read option names without regard to case, so every spelling hides a token.
    maskNext = SameText(argument.Text, kAuthTokenOption);
    // The argument began on a non-blank character, so its end lies further on and the loop
    // finishes.
    i = argument.End;
  }
  return masked;
}

TAdvClientManager::TAdvClientManager(std::string path, bool autoRefresh)
    : FRepository(std::move(path)) {
  // Without the automatic refresh the list stays empty until Refresh is called.
  if (autoRefresh) Refresh();
}

TAdvClientManager::~TAdvClientManager() = default;

int TAdvClientManager::Count() const { return static_cast<int>(FClients.size()); }

void TAdvClientManager::GetClient(int index, TAdvClientInfoRec& info) const {
  // The negative case must be refused before the cast below, which would turn it into a huge
  // index.
  if (index < 0 || index >= Count()) {
    throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  }
  info = FClients[static_cast<std::size_t>(index)];
}

// The key is compared with regard to case, and the first match wins if two folders hold the same
// name and version. The record is written only on a match.
void TAdvClientManager::GetClientByKey(const std::string& key, TAdvClientInfoRec& info) const {
  for (const TAdvClientInfoRec& client : FClients) {
    if (client.Key == key) {
      info = client;
      return;
    }
  }
  throw EAdvClientManagerError::CreateFmt(
      this, "ClientManager: No client with code \"%s\" is available.", {key});
}

// A name is written when it differs from the one before, so versions share a heading only when
// they are neighbours: "Foo: 1.0, 1.1, Bar: 2.0, ". The last separator stays.
std::string TAdvClientManager::VersionsText() const {
  if (FClients.empty()) return "None";
  std::string text;
  const std::string* previousName = nullptr;
  for (const TAdvClientInfoRec& client : FClients) {
    if (previousName == nullptr || *previousName != client.Name) {
      text.append(client.Name).append(": ");
    }
    text.append(client.Version).append(", ");
    previousName = &client.Name;
  }
  return text;
}

int TAdvClientManager::VersionCount(const std::string& name) const {
  int count = 0;
  for (const TAdvClientInfoRec& client : FClients) count += client.Name == name ? 1 : 0;
  return count;
}

// Counts from 0 among the entries of this name in list order, so valid numbers end at VersionCount
// - 1. Any other number leaves the record untouched without an exception, unlike GetClient.
void TAdvClientManager::GetVersion(const std::string& name, int n, TAdvClientInfoRec& info) const {
  for (const TAdvClientInfoRec& client : FClients) {
    if (client.Name != name) continue;
    if (n-- == 0) {
      info = client;
      return;
    }
  }
}

void TAdvClientManager::GetClientVersion(const std::string& name, const std::string& version,
                                         TAdvClientInfoRec& info) const {
  // The key must be joined exactly as ReadVersionFolder joins it.
  GetClientByKey(name + "-" + version, info);
}

void TAdvClientManager::Refresh() {
  Logger->Debug(this, "Refreshing Repository at path: %s", {FRepository});
  // Clearing first means nothing of the previous scan remains, even when the folder has no
  // entries.
  FClients.clear();
  const std::vector<platform::TDirEntry> entries = platform::ListDirectory(
      FRepository.empty() ? "." : FRepository, "*.*", platform::TListDetail::Kinds);
  if (entries.empty()) return;
  std::string text;  // one buffer for every folder's file
  for (const platform::TDirEntry& entry : entries) {
    // A plain file holds no "package.properties", so it is passed over without a look.
    const bool hidden = (entry.Attr & (platform::faHidden | platform::faSysFile)) != 0;
    if (hidden || (entry.Attr & platform::faDirectory) == 0) continue;
    TAdvClientInfoRec info;
    // Entries keep the order of the directory listing, which also fixes the indexes GetClient
    // takes.
    if (ReadVersionFolder(entry.Name, text, info)) FClients.push_back(std::move(info));
  }
  Logger->Info(this, "Found %d local client(s) at path \"%s\": %s",
               {Count(), FRepository, VersionsText()});
}

// Returns true only for a complete entry. On false the record may be partly filled, so the caller
// must drop it; the text is just a reusable buffer.
bool TAdvClientManager::ReadVersionFolder(const std::string& name, std::string& text,
                                          TAdvClientInfoRec& info) {
  const std::string folder =
      platform::IncludeTrailingPathDelimiter(platform::JoinPath(FRepository, name));
  const platform::TFileReadResult read = platform::ReadWholeFile(
      folder + std::string(kPropertiesFileName), MaxPackagePropertiesSize, text);
  // A folder without the file is not a client folder and is passed over without a log line; other
  // failures are logged below.
  if (read.Status == platform::TFileReadStatus::Missing ||
      read.Status == platform::TFileReadStatus::NotAFile) {
    return false;
  }
  const char* failure = nullptr;
  // Declared out here because the failure pointer may refer to its characters until the message is
  // logged.
  std::string readFailure;
  if (read.Ok()) {
    info = ReadPackageProperties(text);
    if (info.Name.empty()) {
      failure = "Name is not set";
    } else if (info.Version.empty()) {
      failure = "Version is not set";
    } else if (info.Description.empty()) {
      failure = "Description is not set";
    } else if (info.VersionCode == 0) {
      // VersionCodeOf gives 0 for a text it cannot read, but also for "0.0", so that version is
      // refused too.
      failure = "Invalid version";
    } else if (info.ProductId.empty()) {
      failure = "ProductId is not set";
    }
  } else {
    readFailure = read.Reason();
    failure = readFailure.c_str();
  }
  if (failure != nullptr) {
    Logger->Debug(this, "Skipping directory \"%s\": Invalid data in package.properties: %s.",
                  {name, failure});
    return false;
  }
  // The folder keeps its trailing delimiter, which ExecuteClient relies on when it appends the
  // program's name directly.
  info.Folder = folder;
  info.Key = info.Name + "-" + info.Version;
  info.Status = kScannedStatus;
  info.Extra = platform::TNull{};
  Logger->Debug(this,
                "Found client \"%s\" version %s in directory \"%s\". Hashed with code: \"%d\".",
                {info.Name, info.Version, info.Folder, info.VersionCode});
  return true;
}

void TAdvClientManager::ExecuteClient(const std::string& name, const std::string& version,
                                      const std::string& arguments) {
  const std::string key = name + "-" + version;
  TAdvClientInfoRec info;
  // Throws when the key is not in the list, before anything is started.
  GetClientByKey(key, info);
  Logger->Info(this, "Starting client: %s", {key});
  // The quotes keep a path with blanks in one argument, and the blank at the end separates it from
  // the arguments.
  const std::string executable = "\"" + info.Folder + info.Name + ".exe\" ";
  const std::string commandLine = executable + arguments;
  // This copy goes into the log and the exception text; the line with the readable token is passed
  // to StartProcess alone.
  const std::string logged = executable + MaskAuthToken(arguments);
  Logger->Debug(this, "Executing process: %s", {logged});
  try {
    StartProcess(commandLine);
  } catch (const std::exception& error) {
    throw EAdvClientManagerError::CreateFmt(
        this, "Failed to start client with command: %s   Exception raised: %s: %s",
        {logged, platform::ExceptionClassName(error), std::string(error.what())});
  }
  Logger->Debug(this, "Execution successfull.");
}

bool TAdvClientManager::ClientExist(const std::string& name) const {
  for (const TAdvClientInfoRec& client : FClients) {
    if (client.Name == name) return true;
  }
  return false;
}

bool TAdvClientManager::VersionExist(const std::string& name, const std::string& version) const {
  for (const TAdvClientInfoRec& client : FClients) {
    if (client.Name == name && client.Version == version) return true;
  }
  return false;
}

std::string TAdvClientManager::GetLatestVersion(const std::string& name) const {
  std::string latest;
  std::int64_t best = 0;
  for (const TAdvClientInfoRec& client : FClients) {
    // On equal codes the later entry wins, as with "1.2" and "1.02", both 1002. Starting from 0
    // passes over negative codes, such as -995 for "-1.5".
    if (client.Name == name && client.VersionCode >= best) {
      latest = client.Version;
      best = client.VersionCode;
    }
  }
  // Scanned entries have a non-empty version, so an empty text here means that no entry was
  // chosen.
  if (latest.empty()) {
    throw EAdvClientManagerError::CreateFmt(
        this, "ClientManager: No version of client \"%s\" is available.", {name});
  }
  return latest;
}

void TAdvClientManager::Describe(TAdvDescribeMode mode, const TObject* object, std::string& text) {
  // The cast is unchecked: the object must be a TAdvClientManager. Modes other than the two below
  // leave the text as it was.
  const auto* manager = static_cast<const TAdvClientManager*>(object);
  if (mode == dmName) {
    text = "ClientManager";
  } else if (mode == dmDetails) {
    text = Format("  Path: %s%b  Count: %d%b  Versions: %s%b",
                  {manager->Path(), manager->Count(), manager->VersionsText()});
  }
}

}  // namespace zemlo
