// A language source for the UI benchmarks: one language, "Text <id>" for identifiers 1 to
// `count`, kept in memory.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ui/uZLanguageSource.h"

namespace zemlo::bench {

class TBenchLanguageSource : public TZLanguageSource {
 public:
  explicit TBenchLanguageSource(int count) {
    Languages() = {"English"};
    for (int id = 1; id <= count; ++id) FTexts[id] = "Text " + std::to_string(id);
  }
  std::string GetText(int id) override { return FTexts.at(id); }
  void SetText(int id, const std::string& text) override { FTexts[id] = text; }
  std::vector<int> GetLanguageIds() override { return {}; }
  void GetTexts(int id, std::vector<std::string>& list) override { list = {FTexts.at(id)}; }
  void SetTexts(int id, const std::vector<std::string>& list) override {
    FTexts[id] = list.front();
  }
  bool IdExists(int id) override { return FTexts.contains(id); }

 private:
  std::map<int, std::string> FTexts;
};

}  // namespace zemlo::bench
