// Opening the language editor on a source of 10,000 identifiers in three languages (in memory):
// Fill, selecting and showing an identifier and showing the form, as a link's Edit does before
// the modal run; and each of its searches (empty texts in any language, in one language,
// duplicated texts). The references in the same run are a plain QListWidget filled with the
// same identifiers and shown, and plain loops over GetTexts that make the same choices into a
// vector. Openings and searches alternate with their references, so a busy moment of the
// machine lands on both.
//
//   ui_editor_bench [rounds]
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/uLangEditForm.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr int Ids = 10'000;

// Every tenth identifier lacks its Hungarian text and every seventh has the same text in
// English and German, so each search has rows to write.
class TBenchLanguageSource : public zemlo::TZLanguageSource {
 public:
  TBenchLanguageSource() {
    Languages() = {"English", "Deutsch", "Magyar"};
    for (int id = 1; id <= Ids; ++id) {
      const std::string number = std::to_string(id);
      FTexts[id] = {"Text " + number, (id % 7 == 0 ? "Text " : "Inhalt ") + number,
                    id % 10 == 0 ? std::string() : "Szoveg " + number};
      FIds.push_back(id);
    }
  }
  // The editor's own captions are not among the texts: its links show their defaults.
  std::string GetText(int id) override {
    const auto found = FTexts.find(id);
    if (found == FTexts.end()) throw zemlo::EZLanguageIdError("No text for the identifier");
    return found->second.at(LanguageIndex());
  }
  void SetText(int id, const std::string& text) override {
    FTexts.at(id).at(LanguageIndex()) = text;
  }
  std::vector<int> GetLanguageIds() override { return FIds; }
  void GetTexts(int id, std::vector<std::string>& list) override { list = FTexts.at(id); }
  void SetTexts(int id, const std::vector<std::string>& list) override { FTexts[id] = list; }
  bool IdExists(int id) override { return FTexts.contains(id); }

 private:
  std::unordered_map<int, std::vector<std::string>> FTexts;
  std::vector<int> FIds;
};

double Milliseconds(const std::function<void()>& work) {
  const TClock::time_point start = TClock::now();
  work();
  return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct TMeasure {
  const char* Name;
  std::function<void()> Ours;
  std::function<void()> Reference;
  double Goal;
  std::vector<double> OursTimes = {};
  std::vector<double> ReferenceTimes = {};
};

// The identifiers a loop over GetTexts chooses, as a search without the form would.
std::vector<int> Chosen(zemlo::TZLanguageSource& source,
                        const std::function<bool(const std::vector<std::string>&)>& qualifies) {
  std::vector<int> chosen;
  std::vector<std::string> texts;
  for (const int id : source.GetLanguageIds()) {
    texts.clear();
    source.GetTexts(id, texts);
    if (qualifies(texts)) chosen.push_back(id);
  }
  return chosen;
}

bool AnyEmpty(const std::vector<std::string>& texts) {
  return std::any_of(texts.begin(), texts.end(),
                     [](const std::string& text) { return text.empty(); });
}

bool AnyEqual(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return std::adjacent_find(texts.begin(), texts.end()) != texts.end();
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  QApplication application(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
  TBenchLanguageSource source;
  source.SetLanguageIndex(0);
  zemlo::TLangEditForm editor;
  editor.SetEditable(true);
  QListWidget plain;
  auto* listEmpty = editor.findChild<QPushButton*>(QStringLiteral("ListEmptyIdsBtn"));
  auto* duplicated = editor.findChild<QPushButton*>(QStringLiteral("ZButton2"));
  auto* languages = editor.findChild<QComboBox*>(QStringLiteral("EmptyLanguagesCombo"));
  std::size_t chosen = 0;

  std::vector<TMeasure> measures;
  measures.push_back({"open: Fill, ShowId, show",
                      [&] {
                        editor.Fill();
                        editor.SelectId(Ids / 2);
                        editor.ShowId(Ids / 2);
                        editor.show();
                        QApplication::processEvents();
                      },
                      [&] {
                        plain.clear();
                        QStringList lines;
                        for (const int id : source.GetLanguageIds())
                          lines.append(QString::number(id));
                        plain.addItems(lines);
                        plain.show();
                        QApplication::processEvents();
                      },
                      200});
  measures.push_back({"empty texts, All",
                      [&] {
                        languages->setCurrentIndex(0);
                        listEmpty->click();
                      },
                      [&] { chosen += Chosen(source, AnyEmpty).size(); }, 100});
  measures.push_back({"empty texts, Magyar",
                      [&] {
                        languages->setCurrentIndex(3);
                        listEmpty->click();
                      },
                      [&] {
                        chosen += Chosen(source, [](const std::vector<std::string>& texts) {
                                    return texts[2].empty();
                                  }).size();
                      },
                      100});
  measures.push_back({"duplicated texts", [&] { duplicated->click(); },
                      [&] { chosen += Chosen(source, AnyEqual).size(); }, 100});

  for (int round = 0; round < rounds; ++round) {
    for (TMeasure& measure : measures) {
      measure.OursTimes.push_back(Milliseconds(measure.Ours));
      measure.ReferenceTimes.push_back(Milliseconds(measure.Reference));
    }
    editor.hide();
    plain.hide();
  }

  std::printf("language editor, %d identifiers in 3 languages, %d rounds, medians\n", Ids, rounds);
  std::printf("  %-26s %12s %14s %10s\n", "", "ours", "reference", "goal");
  for (const TMeasure& measure : measures) {
    std::printf("  %-26s %9.2f ms %11.2f ms %7.0f ms\n", measure.Name, Median(measure.OursTimes),
                Median(measure.ReferenceTimes), measure.Goal);
  }
  // The last search of each side found the same identifiers.
  std::printf("  duplicated texts: %d rows, the reference %zu (%zu found in all its runs)\n",
              editor.LangIdsTable().RecordCount(), Chosen(source, AnyEqual).size(), chosen);
  return 0;
}
