// Placeholder bodies; the library form's implementation replaces them.
#include "ui/uZForms.h"

#include "ui/uZLanguageSource.h"

namespace zemlo {

namespace {
std::string CaptionText;
}

const std::string& LibraryCaptionText() noexcept { return CaptionText; }
void SetLibraryCaptionText(std::string text) { CaptionText = std::move(text); }

TZForm::TZForm(QWidget* owner) : QDialog(owner), FLanguage(new TZFormCaption(this, {})) {}
TZForm::~TZForm() = default;
void TZForm::SetCaptionPrefix(std::string prefix) { FCaptionPrefix = std::move(prefix); }
void TZForm::SetUseCaptionPrefix(bool use) { FUseCaptionPrefix = use; }

}  // namespace zemlo
