// A language source for tests: texts in memory, one language selected or none.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ui/uZLanguageSource.h"

namespace zemlo::testing {

// Holds one text per identifier for all languages, so GetText answers the same whichever language
// is selected.
class TMemoryLanguageSource : public TZLanguageSource {
 public:
  explicit TMemoryLanguageSource(std::map<int, std::string> texts = {}) : FTexts(std::move(texts)) {
    Languages() = {"English", "Deutsch"};
  }

  std::string GetText(int id) override {
    const auto found = FTexts.find(id);
    if (found == FTexts.end()) throw EZLanguageIdError("no text");
    return found->second;
  }
  void SetText(int id, const std::string& text) override { FTexts[id] = text; }
  std::vector<int> GetLanguageIds() override {
    std::vector<int> ids;
    for (const auto& [id, text] : FTexts) ids.push_back(id);
    return ids;
  }
  // Repeats the single text once per language. The count check keeps operator[] from adding an
  // unknown identifier, which gives empty texts instead.
  void GetTexts(int id, std::vector<std::string>& list) override {
    list.assign(Languages().size(), FTexts.count(id) ? FTexts[id] : std::string());
  }
  // Keeps only the first language's text; an empty list leaves the stored one as it was.
  void SetTexts(int id, const std::vector<std::string>& list) override {
    if (!list.empty()) FTexts[id] = list.front();
  }
  bool IdExists(int id) override { return FTexts.count(id) != 0; }

 private:
  std::map<int, std::string> FTexts;
};

}  // namespace zemlo::testing
