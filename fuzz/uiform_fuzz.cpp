// Feeds arbitrary bytes to the form loader as a .ui form description, checking that loading
// ends in a form or in EZFormLoadError, never a crash, a hang or another exception. A language
// source is active, so the loaded form's language links ask it for texts.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/qt_fuzz_support.h"
#include "ui/uZFormLoader.h"
#include "ui/uZLanguageSource.h"

namespace zemlo {
namespace {

// Identifier 1 has a text, every other one none (EZLanguageIdError, which a caption shows in
// its report window and a strings link in a modal box).
class TFuzzSource : public TZLanguageSource {
 public:
  TFuzzSource() {
    Languages() = {"English"};
    SetLanguageIndex(0);
  }
  std::string GetText(int id) override {
    if (id != 1) throw EZLanguageIdError("missing");
    return "One,Two";
  }
  void SetText(int, const std::string&) override {}
  std::vector<int> GetLanguageIds() override { return {1}; }
  void GetTexts(int id, std::vector<std::string>& list) override { list.push_back(GetText(id)); }
  void SetTexts(int, const std::vector<std::string>&) override {}
  bool IdExists(int id) override { return id == 1; }
};

void FuzzLoad(const QByteArray& description) {
  try {
    const std::unique_ptr<QWidget> form = LoadForm(description, QStringLiteral("fuzz.ui"));
    if (!form) std::abort();
  } catch (const EZFormLoadError&) {
  }
  // The report windows of missing identifiers close with their source's next input.
  if (QWidget* report = TZLanguageSource::Current()->MissingIdWindow()) delete report;
}

}  // namespace
}  // namespace zemlo

// Fontconfig keeps its caches where the leak checker cannot see them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zemlo::fuzzing::StartOffscreenApplication("uiform_fuzz");
  static zemlo::TFuzzSource source;
  // Qt loads its fonts and styles on first use and keeps them; doing that here keeps those
  // allocations out of the first input's leak check.
  zemlo::FuzzLoad(
      "<ui version=\"4.0\"><widget class=\"zemlo::TZForm\" name=\"F\"><widget "
      "class=\"zemlo::TZLabel\" name=\"L\"><property name=\"text\"><string>x</string></property>"
      "</widget></widget></ui>");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zemlo::FuzzLoad(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  return 0;
}
