// Placeholder bodies; the language system's implementation replaces them.
#include "ui/uZLanguageSource.h"

#include <QAction>
#include <QListWidget>

#include "ui/uZForms.h"

namespace zemlo {

void TZSepStringList::SetSeparator(char separator) { FSeparator = separator; }
std::string TZSepStringList::Strings(int index) const {
  return index >= 0 && index < Count() ? FItems[index] : "ERROR";
}
void TZSepStringList::Add(std::string item) { FItems.push_back(std::move(item)); }
void TZSepStringList::Clear() { FItems.clear(); }
std::string TZSepStringList::Text() const { return {}; }
void TZSepStringList::SetText(std::string_view) {}
void TZSepStringList::Assign(const TZSepStringList& other) { FItems = other.FItems; }
void TZSepStringList::Changing() {}
void TZSepStringList::Changed() {}

TZLanguageSource::TZLanguageSource(QObject* owner) : QObject(owner) {}
TZLanguageSource::~TZLanguageSource() = default;
TZLanguageSource* TZLanguageSource::Current() noexcept { return nullptr; }
void TZLanguageSource::NotifyChanging(int) {}
void TZLanguageSource::NotifyChanged(int) {}
void TZLanguageSource::SetLanguageIndex(int index) { FLanguageIndex = index; }
void TZLanguageSource::ReportMissingId(int) {}
void TZLanguageSource::ReportBadIndex(int, int) {}
void AddLanguageChangeCallback(TLanguageChangeCallback) {}
void ClearLanguageChangeCallbacks() noexcept {}

TZLanguageLink::TZLanguageLink(QObject* owner) : QObject(owner) {}
TZLanguageLink::~TZLanguageLink() = default;
void TZLanguageLink::SetLanguageID(int id) { FLanguageID = id; }
void TZLanguageLink::SetReadOnly(bool readOnly) { FReadOnly = readOnly; }
void TZLanguageLink::Changing() {}
void TZLanguageLink::Changed() {}
std::string TZLanguageLink::GetText() { return {}; }
void TZLanguageLink::SetText(const std::string&) {}
bool TZLanguageLink::IsLinked() const noexcept { return false; }
void TZLanguageLink::Assign(const TZLanguageLink*) {}
bool TZLanguageLink::CanEdit() { return false; }
void TZLanguageLink::Edit(QWidget*) {}
const std::vector<TZLanguageLink*>& TZLanguageLink::Links() noexcept {
  static const std::vector<TZLanguageLink*> none;
  return none;
}
bool TZLanguageLink::CanEditNow() const noexcept { return false; }
bool TZLanguageLink::CtrlKeyDown() noexcept { return false; }

TZCaption::TZCaption(QObject* owner, std::string removalText)
    : TZLanguageLink(owner), FRemovalText(std::move(removalText)) {}
std::string TZCaption::GetText() { return FDefCaption; }
void TZCaption::SetText(const std::string& text) { SetDefCaption(text); }
void TZCaption::Assign(const TZLanguageLink*) {}
void TZCaption::SetDefCaption(const std::string& text) { FDefCaption = text; }
std::string TZCaption::GetDefCaption() const { return FDefCaption; }
std::string TZCaption::TextToApply() { return FDefCaption; }

TZCtrlHint::TZCtrlHint(QWidget* control) : TZCaption(control, "&"), FControl(control) {}
void TZCtrlHint::Changed() {}

TZCustomCtrlCaption::TZCustomCtrlCaption(QWidget* control, std::string initialText)
    : TZCaption(control), FControl(control), FHint(new TZCtrlHint(control)) {
  FDefCaption = std::move(initialText);
}
void TZCustomCtrlCaption::SetCopyControlCaption(bool copy) { FCopyControlCaption = copy; }
void TZCustomCtrlCaption::Changed() {}
void TZCustomCtrlCaption::Assign(const TZLanguageLink*) {}
bool TZCustomCtrlCaption::CanEdit() { return false; }
void TZCustomCtrlCaption::ControlTextChanged(const std::string&) {}

TZFormCaption::TZFormCaption(TZForm* form, std::string initialText)
    : TZCustomCtrlCaption(form, std::move(initialText)), FForm(form) {}
std::string TZFormCaption::GetText() { return FDefCaption; }
void TZFormCaption::SetText(const std::string& text) { FDefCaption = text; }
std::string TZFormCaption::GetDefCaption() const { return FDefCaption; }
void TZFormCaption::SetDefCaption(const std::string& text) { FDefCaption = text; }
std::string TZFormCaption::WithPrefixes(std::string text) const { return text; }
std::string TZFormCaption::WithoutPrefixes(std::string text) const { return text; }

TZLangMenu::TZLangMenu(QAction* item) : TZCaption(item), FItem(item) {}
void TZLangMenu::Changed() {}
bool TZLangMenu::CanEdit() { return false; }

TZColumnCaption::TZColumnCaption(QObject* column, TTitleWriter writeTitle)
    : TZCaption(column), FWriteTitle(std::move(writeTitle)) {}
void TZColumnCaption::Changed() {}
bool TZColumnCaption::CanEdit() { return false; }

TZLangStrings::TZLangStrings(QObject* owner) : TZLanguageLink(owner) {}
const TZSepStringList& TZLangStrings::Items() const noexcept { return FDefaultItems; }
void TZLangStrings::SetLangItems(const TZSepStringList&) {}
void TZLangStrings::SetDefaultItems(const TZSepStringList&) {}
void TZLangStrings::SetItemSeparator(char) {}
void TZLangStrings::Changed() {}
void TZLangStrings::Assign(const TZLanguageLink*) {}
bool TZLangStrings::CanEdit() { return false; }
bool TZLangStrings::MayApply() const noexcept { return false; }
void TZLangStrings::Apply() {}
void TZLangStrings::LangItemsChanged() {}

TZCtrlStrings::TZCtrlStrings(QListWidget* listBox) : TZLangStrings(listBox), FListBox(listBox) {}
void TZCtrlStrings::Changed() {}
bool TZCtrlStrings::MayApply() const noexcept { return false; }
void TZCtrlStrings::ShowItems() {}

}  // namespace zemlo
