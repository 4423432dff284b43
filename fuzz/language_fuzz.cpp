// Feeds arbitrary bytes to the language system: as an INI language file that an INI source
// opens, and as the stored text of linked controls (reference lists, separator lists), checking
// that reading, applying and writing texts ends in a text, a report window or one of the
// documented errors, never a crash.
//
// Input: the INI file's text, then optionally a zero byte and the stored text of the links.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "fuzz/qt_fuzz_support.h"
#include "platform/inifiles.h"
#include "ui/uZIniLanguageSource.h"
#include "ui/uZLanguageSource.h"

namespace zemlo {
namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Identifier 1 holds the fuzzed text; an even identifier refers to "text <id>", an odd one to
// nothing (EZLanguageIdError), and -3 breaks the store.
class TFuzzSource : public TZLanguageSource {
 public:
  explicit TFuzzSource(std::string stored) : FStored(std::move(stored)) {
    Languages() = {"English"};
  }
  std::string GetText(int id) override {
    if (id == 1) return FStored;
    if (id == -3) throw EConvertError("broken");
    if (id % 2 != 0) throw EZLanguageIdError("missing");
    return "text " + std::to_string(id);
  }
  void SetText(int id, const std::string& text) override {
    if (id == 1) FStored = text;
  }
  std::vector<int> GetLanguageIds() override { return {1}; }
  void GetTexts(int id, std::vector<std::string>& list) override { list.push_back(GetText(id)); }
  void SetTexts(int, const std::vector<std::string>&) override {}
  bool IdExists(int id) override { return id == 1 || id % 2 == 0; }

 private:
  std::string FStored;
};

// The language file of one input, in the temporary folder under a name of this process's own,
// removed when the input is done: libFuzzer ends without running static destructors.
class TLanguageFile {
 public:
  explicit TLanguageFile(std::string_view text) {
    static const std::string name =
        "language_fuzz-" + std::to_string(std::random_device()()) + ".ini";
    FPath = std::filesystem::temp_directory_path() / name;
    // Written plainly: the platform's atomic replace waits for the disk on every input.
    std::ofstream(FPath, std::ios::binary | std::ios::trunc) << text;
  }
  ~TLanguageFile() {
    std::error_code ignored;
    std::filesystem::remove(FPath, ignored);
  }
  TLanguageFile(const TLanguageFile&) = delete;
  TLanguageFile& operator=(const TLanguageFile&) = delete;
  std::string Path() const { return FPath.string(); }

 private:
  std::filesystem::path FPath;
};

// The report windows outlive their source; each input frees those it opened.
void CloseReportWindows(TZLanguageSource& source) {
  delete source.MissingIdWindow();
  delete source.BadIndexWindow();
}

void FuzzIniSource(std::string_view fileText, std::string_view linkText) {
  const TLanguageFile file(fileText);
  QWidget window;
  auto* label = new QLabel(&window);
  auto* caption = new TZCtrlCaption(label, "default");
  TZIniLanguageSource source(file.Path());
  if (!source.Languages().empty()) source.SetLanguageIndex(0);
  const std::vector<int> ids = source.GetLanguageIds();
  // A few identifiers reach every path; all of them would only cost time.
  for (std::size_t i = 0; i < ids.size() && i < 8; ++i) {
    caption->SetLanguageID(ids[i]);
    try {
      source.GetText(ids[i]);
    } catch (const EZLanguageIdError&) {
      // An identifier without a text in the selected language.
    }
  }
  if (source.IsActive()) {
    // Written to the file and read back (the INI rules' own round trip has a fuzzer of its own).
    try {
      caption->SetLanguageID(1);
      caption->SetText(std::string(linkText));
      caption->Text();
    } catch (const EIniFileException&) {
      // A line break in the text, which a line of the file cannot hold.
    }
  }
  CloseReportWindows(source);
}

void FuzzLinkTexts(std::string_view linkText) {
  QWidget window;
  auto* label = new QLabel(&window);
  auto* caption = new TZCtrlCaption(label, "default");
  auto* list = new QListWidget(&window);
  auto* strings = new TZCtrlStrings(list);
  caption->SetLanguageID(1);
  strings->SetLanguageID(1);
  if (!linkText.empty()) strings->SetItemSeparator(linkText.front());
  TFuzzSource source{std::string(linkText)};
  try {
    source.SetLanguageIndex(0);
  } catch (const EConvertError&) {
    // A reference to -3: the store's error reaches the caller.
  }
  try {
    const std::string shown = caption->Text();
    if (caption->ReferencedIds().empty()) Check(shown == linkText || shown == "default");
    for (int index = -1; index <= strings->LangItems().Count(); ++index)
      strings->LangItems().Strings(index);
    caption->SetText(caption->Text() + "!");
  } catch (const EConvertError&) {
  }
  CloseReportWindows(source);
}

}  // namespace
}  // namespace zemlo

// Fontconfig keeps its caches where the leak checker cannot see them; what it allocates for Qt's
// text layout is no leak of the language system.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zemlo::fuzzing::StartOffscreenApplication("language_fuzz");
  // Qt loads its fonts and styles on first use and keeps them; doing that here keeps those
  // allocations out of the first input's leak check.
  zemlo::FuzzIniSource("[Languages]\n0=English\n[2]\n0=Two\n", "2,3");
  zemlo::FuzzLinkTexts("2,3");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t zero = input.find('\0');
  const std::string_view fileText = input.substr(0, zero);
  const std::string_view linkText =
      zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);
  zemlo::FuzzIniSource(fileText, linkText);
  zemlo::FuzzLinkTexts(linkText);
  return 0;
}
