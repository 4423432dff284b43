// A language source that keeps its texts in an INI file.
//
// The file:
//
//   [Languages]
//   0=English
//   1=Deutsch
//
//   [12]
//   0=&Save
//   1=&Speichern
//
//   [-10002]
//   0=12,15
//
// - [Languages] names the languages by index: keys 0, 1, 2, ... in order; the first missing
//   number ends the list (a key after a gap is not a language).
// - Every other section whose name is a 32-bit integer written plainly ("12", "-10002"; not
//   "+12" or "012") holds the texts of that identifier, one key per language index. A missing
//   key means the identifier has no text in that language; an empty value is an empty text.
// - Sections and keys follow the platform's INI rules (platform/inifiles.h): names compare
//   without regard to case, values are trimmed of blanks unless written in quotes (a text that
//   starts or ends with a blank is written so), comments and lines that are no section or key
//   are passed over, the first section or key of a name wins, and a read is cut at
//   IniMaxValueLength bytes.
// - A text is one line: one holding a line break cannot be stored (EIniFileException); texts
//   keep the library's "%b" for a line break instead.
//
// The file is read when it is opened and again after every write, which goes straight to the
// file; a change another program makes shows after Reload.
#pragma once

#include <string>
#include <vector>

#include "ui/uZLanguageSource.h"

namespace zemlo {

class TZIniLanguageSource : public TZLanguageSource {
  Q_OBJECT
  Q_PROPERTY(bool AllowEdit READ AllowEdit WRITE SetAllowEdit)
 public:
  // Raises Exception "There can be only one TZLanguageSource" while another source exists.
  explicit TZIniLanguageSource(QObject* owner = nullptr);
  // Opens `fileName` (a missing file is an empty one, made by the first write).
  explicit TZIniLanguageSource(std::string fileName, QObject* owner = nullptr);

  const std::string& FileName() const noexcept { return FFileName; }
  // Opens another file: its languages replace the list, no language is selected, and every
  // link shows its default text again.
  void SetFileName(std::string fileName);
  // Reads the file again, keeping the selected language while the file still names it, and
  // lets every link apply its text anew.
  void Reload();

  // The text of the identifier in the selected language; EZLanguageIdError when there is none
  // (also while no language is selected).
  std::string GetText(int id) override;
  // Writes the text of the selected language; EZLanguageError while none is selected,
  // EIniFileException when the file cannot take it.
  void SetText(int id, const std::string& text) override;
  // Every identifier with a section in the file, ascending.
  std::vector<int> GetLanguageIds() override;
  // One line per language; a language without a text gives an empty line.
  void GetTexts(int id, std::vector<std::string>& list) override;
  // Writes the lines to the languages in order; lines past the last language are ignored, and
  // languages past the last line keep their texts.
  void SetTexts(int id, const std::vector<std::string>& list) override;
  bool IdExists(int id) override;

 private:
  void ReadFile();
  void ReadLanguages();
  void WriteText(int id, int languageIndex, const std::string& text);

  std::string FFileName;
  // The file's text as last read; reads look it up here.
  std::string FText;
};

}  // namespace zemlo
