/*
 * Answers text lookups from a copy of the file held in memory, which each lookup parses anew.
 * Loading fills that copy first and then rebuilds the language list from it, so the two always
 * come from the same read. Writes go the other way: to the file first, then back through a full
 * reload. Loading itself tells no link, so the methods that switch or reload the file do the
 * notifying.
 */
#include "ui/uZIniLanguageSource.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "foundation/urformat.h"
#include "platform/inifiles.h"

namespace zemlo {

namespace {

constexpr std::string_view LanguagesSection = "Languages";

// Without the blanks and control characters at either end, as the INI rules trim names.
std::string_view Trimmed(std::string_view text) noexcept {
  // Without the cast, bytes of UTF-8 letters would be negative where char is signed and count as
  // blanks.
  const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  const auto first = std::find_if_not(text.begin(), text.end(), isBlank);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), isBlank).base();
  // In an all-blank text the two searches cross, which gives an empty view instead of a reversed
  // range.
  return first < last ? std::string_view(first, last) : std::string_view();
}

// The identifier a section name stands for: only the plain spelling counts, the one the
// source looks the identifier up by.
bool SectionId(std::string_view name, int& id) {
  const char* end = name.data() + name.size();
  const auto [stop, error] = std::from_chars(name.data(), end, id);
  // Converting back rejects spellings from_chars accepts: "012" reads as 12 and "-0" as 0, but
  // neither equals its number's own text.
  return error == std::errc() && stop == end && std::to_string(id) == name;
}

// The names of the section lines of an INI text, as the platform's rules read them.
std::vector<std::string_view> SectionNames(std::string_view text) {
  constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(byteOrderMark)) text.remove_prefix(byteOrderMark.size());
  std::vector<std::string_view> names;
  while (!text.empty()) {
    const std::size_t lineFeed = std::min(text.find('\n'), text.size());
    const std::string_view line = Trimmed(text.substr(0, lineFeed));
    // The last line may lack a line feed; the limit keeps the prefix within the text.
    text.remove_prefix(std::min(lineFeed + 1, text.size()));
    // The last bracket closes the name, so "[a]b]" names "a]b".
    const std::size_t close = line.rfind(']');
    if (line.starts_with('[') && close != std::string_view::npos)
      names.push_back(Trimmed(line.substr(1, close - 1)));
  }
  return names;
}

}  // namespace

TZIniLanguageSource::TZIniLanguageSource(QObject* owner) : TZLanguageSource(owner) {}

TZIniLanguageSource::TZIniLanguageSource(std::string fileName, QObject* owner)
    : TZLanguageSource(owner), FFileName(std::move(fileName)) {
  ReadFile();
}

void TZIniLanguageSource::SetFileName(std::string fileName) {
  // Deselecting comes first, so an old index such as 2 is not applied to a new file with fewer
  // languages.
  SetLanguageIndex(-1);
  FFileName = std::move(fileName);
  ReadFile();
}

void TZIniLanguageSource::Reload() {
  ReadFile();
  // The cast keeps the comparison signed; otherwise -1, no selection, would count as past the end.
  // SetLanguageIndex notifies the links itself, hence the early return.
  if (LanguageIndex() >= static_cast<int>(Languages().size())) {
    SetLanguageIndex(-1);
    return;
  }
  NotifyChanging(0);
  NotifyChanged(0);
}

void TZIniLanguageSource::ReadFile() {
  FText.clear();
  if (!FFileName.empty()) platform::ReadWholeFile(FFileName, platform::IniMaxFileSize, FText);
  ReadLanguages();
}

void TZIniLanguageSource::ReadLanguages() {
  const platform::TIniText ini(FText);
  Languages().clear();
  for (int index = 0;; ++index) {
    const std::string key = std::to_string(index);
    // A language's position in the list doubles as its key, so keys 0, 1, 3 give two languages.
    if (!ini.ValueExists(LanguagesSection, key)) break;
    Languages().push_back(ini.ReadString(LanguagesSection, key, ""));
  }
}

std::string TZIniLanguageSource::GetText(int id) {
  const platform::TIniText ini(FText);
  const std::string section = std::to_string(id);
  const std::string key = std::to_string(LanguageIndex());
  // ValueExists tells a missing text from an empty one, which ReadString's default could not.
  // Caption links catch this exception type and show their default text.
  if (LanguageIndex() < 0 || !ini.ValueExists(section, key))
    throw EZLanguageIdError(Format("Language id %d has no text in the selected language", {id}));
  return ini.ReadString(section, key, "");
}

void TZIniLanguageSource::SetText(int id, const std::string& text) {
  if (LanguageIndex() < 0) throw EZLanguageError("No language selected");
  WriteText(id, LanguageIndex(), text);
}

void TZIniLanguageSource::WriteText(int id, int languageIndex, const std::string& text) {
  // A write that fails leaves the file as it was (the platform replaces it whole).
  TIniFile(FFileName).WriteString(std::to_string(id), std::to_string(languageIndex), text);
  ReadFile();
}

std::vector<int> TZIniLanguageSource::GetLanguageIds() {
  const platform::TIniText ini(FText);
  std::vector<int> ids;
  for (const std::string_view name : SectionNames(FText)) {
    int id = 0;
    if (SectionId(name, id) && ini.SectionExists(name)) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  // unique drops only neighbours, so it needs the sort: sections 12, -3, 12 become -3, 12.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Appends to the list without clearing what it already holds.
void TZIniLanguageSource::GetTexts(int id, std::vector<std::string>& list) {
  const platform::TIniText ini(FText);
  const std::string section = std::to_string(id);
  for (std::size_t index = 0; index < Languages().size(); ++index)
    list.push_back(ini.ReadString(section, std::to_string(index), ""));
}

void TZIniLanguageSource::SetTexts(int id, const std::vector<std::string>& list) {
  // Counted before the loop because each write rebuilds Languages(). A write that raises leaves
  // the earlier ones stored.
  const std::size_t count = std::min(list.size(), Languages().size());
  for (std::size_t index = 0; index < count; ++index)
    WriteText(id, static_cast<int>(index), list[index]);
}

bool TZIniLanguageSource::IdExists(int id) {
  return platform::TIniText(FText).SectionExists(std::to_string(id));
}

}  // namespace zemlo
