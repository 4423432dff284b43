/*
 * Tracks whether input controls are filled in and colours them to match. A change of flag, text or
 * selection leads through Refresh to ApplyState, which stores the empty state and lets ShowState
 * paint it. Coloured fields take their colours from one shared object that keeps a list of its
 * followers and pushes changes to them. Both library-wide lists hold plain pointers, so fields
 * take themselves off on destruction.
 */
#include "ui/ZRequiredField.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QListWidget>
#include <algorithm>
#include <memory>

namespace zemlo {

namespace {

// Both are null before first use and again after FinalizeRequiredField. The field destructors test
// for null, so a field destroyed after shut-down does not touch a freed list.
std::unique_ptr<TZGlobalColorUsers> TheGlobalColorUsers;
std::unique_ptr<std::vector<TZCustomRequiredField*>> TheRequiredFields;

// Drops every occurrence of the item; a list without it stays as it was.
template <class T>
void Erase(std::vector<T*>& items, T* item) noexcept {
  items.erase(std::remove(items.begin(), items.end(), item), items.end());
}

}  // namespace

// --- TZCustomRequiredField ---

TZCustomRequiredField::TZCustomRequiredField(QWidget* control)
    : QObject(control), FControl(control) {}

TZCustomRequiredField::~TZCustomRequiredField() {
  if (FRegistered && TheRequiredFields) Erase(*TheRequiredFields, this);
}

void TZCustomRequiredField::SetRequired(bool required) {
  if (required == FRequired) return;
  FRequired = required;
  UpdateState();
}

void TZCustomRequiredField::SetRecommended(bool recommended) {
  if (recommended == FRecommended) return;
  FRecommended = recommended;
  UpdateState();
}

// Runs after either flag changes. With both flags off the field is treated as filled, which brings
// back the non-empty colour; it stays in the list of required fields until it is destroyed.
void TZCustomRequiredField::UpdateState() {
  if (FRequired || FRecommended) {
    Register();
    Refresh();
  } else {
    ApplyState(false);
  }
  // The control repaints as it does when it is enabled or disabled.
  if (FControl) {
    // sendEvent delivers before it returns, so the event can live on the stack.
    QEvent enabledChanged(QEvent::EnabledChange);
    QCoreApplication::sendEvent(FControl, &enabledChanged);
  }
}

void TZCustomRequiredField::Register() {
  if (FRegistered) return;
  if (!TheRequiredFields)
    TheRequiredFields = std::make_unique<std::vector<TZCustomRequiredField*>>();
  TheRequiredFields->push_back(this);
  FRegistered = true;
}

bool TZCustomRequiredField::ControlSoftDisabled() const {
  return GetPublishedProperty(FControl, "SoftDisabled").toBool();
}

void TZCustomRequiredField::ApplyState(bool empty) {
  // Returning before the store keeps the earlier empty state, so Empty() may lag behind the
  // control while it is soft-disabled.
  if (ControlSoftDisabled()) return;
  FEmpty = empty;
  ShowState();
}

void TZCustomRequiredField::Refresh() {
  if (FRequired || FRecommended) ApplyState(IsEmpty());
}

// Uses the state last stored and does not ask the control again, so the beep depends on Refresh
// having run after the last change.
void TZCustomRequiredField::ExitCheck() const {
  if (FRequired && FBeepOnEmpty && FEmpty) SystemBeep();
}

void TZCustomRequiredField::Assign(const TZCustomRequiredField* other) {
  if (!other) return;
  SetRequired(other->Required());
  FBeepOnEmpty = other->BeepOnEmpty();
}

// --- TZCustomColoredRequiredField ---

TZCustomColoredRequiredField::TZCustomColoredRequiredField(QWidget* control)
    : TZCustomRequiredField(control) {
  // Inside this constructor virtual calls stop at this class, so a SetControlColor override
  // further down does not see the first colours.
  SetUseGlobalColors(true);
}

TZCustomColoredRequiredField::~TZCustomColoredRequiredField() {
  // Tests the pointer instead of calling GlobalColorUsers(), which would make the shared object
  // anew after shut-down.
  if (FUseGlobalColors && TheGlobalColorUsers) TheGlobalColorUsers->Remove(this);
}

// Returns the member itself, not a copy, so that SetColor can compare addresses. Required wins
// over recommended: an empty field with both flags set shows FEmptyColor.
const TColor& TZCustomColoredRequiredField::StateSlot() const noexcept {
  if (!Empty()) return FNonEmptyColor;
  if (Required()) return FEmptyColor;
  return Recommended() ? FRecommendedColor : FNonEmptyColor;
}

void TZCustomColoredRequiredField::SetControlColor(TColor color) {
  QWidget* control = Control();
  // The published property is tried first. The qualified name is needed because this method hides
  // the free function of the same name.
  if (!SetPublishedProperty(control, "Color", QVariant::fromValue(color)))
    zemlo::SetControlColor(control, color);
}

// A colour of the field's own that differs from the shared one ends following the shared ones.
void TZCustomColoredRequiredField::SetColor(TColor& field, TColor color, TColor shared) {
  if (color == field) return;
  field = color;
  // Comparing addresses tells which colour is on show even when two of them have equal values. A
  // new FEmptyColor on a filled field is stored but not painted.
  if (&StateSlot() == &field && !ControlSoftDisabled()) SetControlColor(color);
  // For example, with a shared empty colour of 0x00B0B0FF, setting 0x000000FF on a following field
  // detaches it, and its other two colours stay as they are.
  if (FUseGlobalColors && color != shared) SetUseGlobalColors(false);
}

void TZCustomColoredRequiredField::SetEmptyColor(TColor color) {
  SetColor(FEmptyColor, color, GlobalColorUsers().EmptyColor());
}

void TZCustomColoredRequiredField::SetRecommendedColor(TColor color) {
  SetColor(FRecommendedColor, color, GlobalColorUsers().RecommendedColor());
}

void TZCustomColoredRequiredField::SetNonEmptyColor(TColor color) {
  SetColor(FNonEmptyColor, color, GlobalColorUsers().NonEmptyColor());
}

void TZCustomColoredRequiredField::SetUseGlobalColors(bool use) {
  if (use == FUseGlobalColors) return;
  // The flag is set before ApplyTo runs the colour setters, which read it. Their values equal the
  // shared ones, so the field does not detach again.
  FUseGlobalColors = use;
  if (use) {
    GlobalColorUsers().Add(this);
    GlobalColorUsers().ApplyTo(*this);
  } else if (TheGlobalColorUsers) {
    TheGlobalColorUsers->Remove(this);
  }
}

void TZCustomColoredRequiredField::Assign(const TZCustomRequiredField* other) {
  TZCustomRequiredField::Assign(other);
  const auto* colored = qobject_cast<const TZCustomColoredRequiredField*>(other);
  if (!colored) return;
  SetUseGlobalColors(colored->UseGlobalColors());
  // A field that follows the shared colours has them already, so there is nothing to copy.
  if (colored->UseGlobalColors()) return;
  SetEmptyColor(colored->EmptyColor());
  SetNonEmptyColor(colored->NonEmptyColor());
}

// --- TZColoredRequiredField ---

TColor TZColoredRequiredField::GlobalEmptyColor() const { return GlobalColorUsers().EmptyColor(); }
void TZColoredRequiredField::SetGlobalEmptyColor(TColor color) {
  GlobalColorUsers().SetEmptyColor(color);
}
TColor TZColoredRequiredField::GlobalRecommendedColor() const {
  return GlobalColorUsers().RecommendedColor();
}
void TZColoredRequiredField::SetGlobalRecommendedColor(TColor color) {
  GlobalColorUsers().SetRecommendedColor(color);
}
TColor TZColoredRequiredField::GlobalNonEmptyColor() const {
  return GlobalColorUsers().NonEmptyColor();
}
void TZColoredRequiredField::SetGlobalNonEmptyColor(TColor color) {
  GlobalColorUsers().SetNonEmptyColor(color);
}

// --- The kinds of control ---

bool TZEditRequiredField::IsEmpty() const {
  const auto* edit = qobject_cast<const QLineEdit*>(Control());
  return !edit || edit->text().isEmpty();
}

bool TZComboBoxRequiredField::IsEmpty() const {
  const auto* comboBox = qobject_cast<const QComboBox*>(Control());
  return !comboBox || comboBox->currentText().isEmpty();
}

bool TZListBoxRequiredField::IsEmpty() const {
  const auto* listBox = qobject_cast<const QListWidget*>(Control());
  if (!listBox) return true;
  // With multiple selection a current row can exist while nothing is selected, so the selection is
  // asked; otherwise a current row of -1 means empty.
  const bool multiple = listBox->selectionMode() == QAbstractItemView::MultiSelection ||
                        listBox->selectionMode() == QAbstractItemView::ExtendedSelection;
  return multiple ? listBox->selectionModel()->selectedIndexes().isEmpty()
                  : listBox->currentRow() < 0;
}

// --- TZGlobalColorUsers ---

void TZGlobalColorUsers::SetColor(TColor& shared, TColor color) {
  if (color == shared) return;
  // The new value must be stored first, since ApplyTo hands out the members and the field compares
  // what it gets with them.
  shared = color;
  // A field may leave the list while it takes the colours.
  const std::vector<TZCustomColoredRequiredField*> users = FUsers;
  for (TZCustomColoredRequiredField* field : users) {
    // A field destroyed meanwhile has removed itself, so the lookup also keeps its stale pointer
    // from being used.
    if (std::find(FUsers.begin(), FUsers.end(), field) != FUsers.end()) ApplyTo(*field);
  }
}

void TZGlobalColorUsers::SetEmptyColor(TColor color) { SetColor(FEmptyColor, color); }
void TZGlobalColorUsers::SetRecommendedColor(TColor color) { SetColor(FRecommendedColor, color); }
void TZGlobalColorUsers::SetNonEmptyColor(TColor color) { SetColor(FNonEmptyColor, color); }

void TZGlobalColorUsers::Add(TZCustomColoredRequiredField* field) {
  if (std::find(FUsers.begin(), FUsers.end(), field) == FUsers.end()) FUsers.push_back(field);
}

void TZGlobalColorUsers::Remove(TZCustomColoredRequiredField* field) noexcept {
  Erase(FUsers, field);
}

void TZGlobalColorUsers::ApplyTo(TZCustomColoredRequiredField& field) const {
  field.SetEmptyColor(FEmptyColor);
  field.SetRecommendedColor(FRecommendedColor);
  field.SetNonEmptyColor(FNonEmptyColor);
}

TZGlobalColorUsers& GlobalColorUsers() {
  if (!TheGlobalColorUsers) TheGlobalColorUsers = std::make_unique<TZGlobalColorUsers>();
  return *TheGlobalColorUsers;
}

// Returns a copy, so the caller can walk it while fields register or go. The pointers do not keep
// the fields alive.
std::vector<TZCustomRequiredField*> RequiredFields() {
  return TheRequiredFields ? *TheRequiredFields : std::vector<TZCustomRequiredField*>();
}

void FinalizeRequiredField() noexcept {
  TheGlobalColorUsers.reset();
  TheRequiredFields.reset();
}

}  // namespace zemlo
