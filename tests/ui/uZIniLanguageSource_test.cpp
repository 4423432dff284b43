/*
 * Runs TZIniLanguageSource against real files in a temporary folder: reading languages and texts,
 * writing them back, feeding linked controls, and coping with damaged or absent files. Sections
 * named by an identifier hold one text per language, keyed by the language index, and [Languages]
 * names the languages. Reading a text needs a selected language, so the tests call
 * SetLanguageIndex first, and again after Reload or SetFileName, which drop the selection.
 */
#include "ui/uZIniLanguageSource.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <fstream>
#include <sstream>

#include "language_test_support.h"
#include "platform/inifiles.h"
#include "tests/support/temp_folder.h"
#include "ui/base/controls.h"

namespace zemlo {
namespace {

using test_support::TDialogWatcher;
using test_support::TTempFolder;

// Binary mode keeps line ends and odd bytes as given. The temporary stream closes at the end of
// the statement, so the text is on disk before a source opens the file.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened yields an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

// The language list breaks off at the missing key 2, so Gap is not read. "+7" and "007" are
// numbers but not in the plain spelling an identifier needs, and [20] has no keys.
const std::string TwoLanguages =
    "[Languages]\n0=English\n1=Deutsch\n3=Gap\n"
    "[12]\n0=&Save\n1=&Speichern\n"
    "[15]\n0=Close\n"
    "[-10002]\n0=12,15\n1=12,15\n"
    "[+7]\n0=not an identifier\n"
    "[007]\n0=not an identifier\n"
    "[20]\n"
    "[Other]\nx=y\n";

TEST(TZIniLanguageSourceTest, ReadsLanguagesTextsAndIdentifiers) {
  TTempFolder folder("zemlo-lang");
  WriteFile(folder / "texts.ini", TwoLanguages);
  TZIniLanguageSource source(folder / "texts.ini");
  EXPECT_EQ(source.Languages(), (std::vector<std::string>{"English", "Deutsch"}));
  EXPECT_EQ(source.GetLanguageIds(), (std::vector<int>{-10002, 12, 15}));
  EXPECT_TRUE(source.IdExists(15));
  EXPECT_FALSE(source.IdExists(20));                    // a section without keys is no section
  EXPECT_THROW(source.GetText(12), EZLanguageIdError);  // no language selected yet

  source.SetLanguageIndex(1);
  EXPECT_EQ(source.GetText(12), "&Speichern");
  EXPECT_THROW(source.GetText(15), EZLanguageIdError);
  EXPECT_THROW(source.GetText(7), EZLanguageIdError);
  std::vector<std::string> texts;
  // Gives one entry per language, with an empty string where a text is missing, while GetText
  // throws for the same gap.
  source.GetTexts(15, texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"Close", ""}));
  EXPECT_THROW(source.SetLanguageIndex(2), EZLanguageError);
}

TEST(TZIniLanguageSourceTest, WritesGoStraightToTheFile) {
  TTempFolder folder("zemlo-lang");
  const std::string path = folder / "texts.ini";
  WriteFile(path, TwoLanguages);
  TZIniLanguageSource source(path);
  EXPECT_THROW(source.SetText(15, "Schließen"), EZLanguageError);
  source.SetLanguageIndex(1);
  source.SetText(15, "Schließen");
  // There are two languages, so the third text has no key to go to and is dropped.
  source.SetTexts(30, {"New", " Neu ", "ignored"});
  EXPECT_THROW(source.SetText(31, "two\r\nlines"), EIniFileException);

  // A second reader opens the file itself, so these checks see what reached the disk and not what
  // the source may hold in memory.
  const TIniFile file(path);
  EXPECT_EQ(file.ReadString("15", "1", ""), "Schließen");
  EXPECT_EQ(file.ReadString("30", "0", ""), "New");
  EXPECT_FALSE(file.ValueExists("30", "2"));
  EXPECT_FALSE(file.SectionExists("31"));
  EXPECT_EQ(source.GetText(30), " Neu ");
  EXPECT_EQ(source.GetLanguageIds(), (std::vector<int>{-10002, 12, 15, 30}));
}

TEST(TZIniLanguageSourceTest, LinkedControlsShowTheFileTexts) {
  TDialogWatcher watcher;
  TTempFolder folder("zemlo-lang");
  WriteFile(folder / "texts.ini", TwoLanguages);
  QWidget window;
  auto* label = new QLabel(&window);
  auto* link = new TZCtrlCaption(label, "Default");
  // The text stored under -10002 is "12,15", which the link resolves to the texts of 12 and 15
  // joined by a comma.
  link->SetLanguageID(-10002);
  TZIniLanguageSource source(folder / "texts.ini");
  EXPECT_EQ(ControlText(label), "Default");
  source.SetLanguageIndex(0);
  EXPECT_EQ(ControlText(label), "&Save,Close");
  source.SetLanguageIndex(1);  // 15 has no German text
  EXPECT_EQ(ControlText(label), "Default");
  EXPECT_NE(source.MissingIdWindow(), nullptr);

  link->SetLanguageID(12);
  // Reload finds fewer languages than before and falls back to -1, so the link shows its default
  // although 12 still has a text.
  WriteFile(folder / "texts.ini", "[Languages]\n0=English\n[12]\n0=Save\n");
  source.Reload();
  EXPECT_EQ(source.LanguageIndex(), -1);
  EXPECT_EQ(ControlText(label), "Default");
}

TEST(TZIniLanguageSourceTest, GarbageAndMissingFilesGiveWhatTheRulesRead) {
  TTempFolder folder("zemlo-lang");
  std::string garbage =
      "\xEF\xBB\xBF[Languages]\n0=English\n\x01\x02\xFF\xFE\n[unclosed\n=no key\n";
  // Blanks around names and values are trimmed, but those inside the quotes stay.
  garbage += std::string(100000, 'x') + "\n;[13]\n;0=comment\n[ 12 ]\r\n 0 = \"  padded  \" \r\n";
  // The number is too large for an int, so that section is no identifier. Of the two [12] sections
  // the first one counts.
  garbage += "[99999999999]\n0=too large\n[12]\n0=second section\n";
  garbage.push_back('\0');
  garbage += "[14]\n0=after a zero byte\n";
  WriteFile(folder / "garbage.ini", garbage);
  TZIniLanguageSource source(folder / "garbage.ini");
  EXPECT_EQ(source.Languages(), (std::vector<std::string>{"English"}));
  source.SetLanguageIndex(0);
  EXPECT_EQ(source.GetText(12), "  padded  ");
  EXPECT_EQ(source.GetLanguageIds(), (std::vector<int>{12, 14}));

  source.SetFileName(folder / "missing.ini");
  EXPECT_EQ(source.LanguageIndex(), -1);
  EXPECT_TRUE(source.Languages().empty());
  EXPECT_TRUE(source.GetLanguageIds().empty());
  EXPECT_THROW(source.SetLanguageIndex(0), EZLanguageError);
  // Naming an absent file and failing to select a language must leave no text behind in it.
  EXPECT_EQ(ReadFile(folder / "missing.ini"), "");
}

}  // namespace
}  // namespace zemlo
