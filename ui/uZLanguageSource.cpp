#include "ui/uZLanguageSource.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <algorithm>
#include <cstdint>
#include <utility>

#include "foundation/urformat.h"
#include "platform/dialogs.h"
#include "ui/base/controls.h"
#include "ui/uZForms.h"
#include "ui/uZGlobalData.h"
#include "ui/uZVclUtils.h"

namespace zemlo {

namespace {

TZLanguageSource* CurrentSource = nullptr;
// Made with the first link and freed with the last, so no link outlives it at process exit.
std::vector<TZLanguageLink*>* LinkRegistry = nullptr;
std::vector<TLanguageChangeCallback> LanguageChangeCallbacks;
std::unique_ptr<QWidget> EditorForm;
TLanguageEditorFactory EditorFactory;
bool EditorBusy = false;

// Runs `onExit` when the scope ends, however it ends.
template <class TOnExit>
class TScopeExit {
 public:
  explicit TScopeExit(TOnExit onExit) : FOnExit(std::move(onExit)) {}
  ~TScopeExit() { FOnExit(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  TOnExit FOnExit;
};

std::string WithoutFirst(std::string text, std::string_view removal) {
  if (removal.empty()) return text;
  const std::size_t at = text.find(removal);
  if (at != std::string::npos) text.erase(at, removal.size());
  return text;
}

std::string WithoutEvery(std::string text, char removal) {
  std::erase(text, removal);
  return text;
}

// An item of a reference list: a sign and digits that fit a 32-bit integer. The other texts
// made of signs, digits, points and exponent letters ("1e3", "1.5", "+-1") convert to no
// integer, and blanks make no number either.
bool ParseReference(std::string_view item, std::int32_t& id) {
  const bool negative = item.starts_with('-');
  if (item.starts_with('+') || negative) item.remove_prefix(1);
  if (item.empty() || item.find_first_not_of("0123456789") != std::string_view::npos) return false;
  std::int64_t value = 0;
  for (const char digit : item) {
    value = value * 10 + (digit - '0');
    if (value > std::int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return false;
  id = static_cast<std::int32_t>(value);
  return true;
}

// The identifiers of `text` when every comma-separated item of it is a number, else nothing.
std::vector<std::int32_t> ReferenceList(std::string_view text, std::vector<std::string>& items) {
  std::vector<std::int32_t> ids;
  items.clear();
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item = text.substr(start, comma - start);
    std::int32_t id = 0;
    if (!ParseReference(item, id)) {
      items.clear();
      return {};
    }
    ids.push_back(id);
    items.emplace_back(item);
    if (comma == std::string_view::npos) return ids;
    start = comma + 1;
  }
}

// A message dialog shows the library's line breaks (CR LF) as Qt's.
std::string ForLabel(std::string text) {
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.replace(at, 2, "\n");
    ++at;
  }
  return text;
}

bool IsOpen(const QWidget* window) { return window && window->isVisible(); }

// Opens a non-modal report window that frees itself when it is closed.
QWidget* OpenReportWindow(const std::string& message, bool stayOnTop) {
  TMessageForm* window = CreateMessageDialog(nullptr, ForLabel(message), mtError, "Language error",
                                             mbOK, TMsgDlgButtons().set(mbOK));
  if (!window) return nullptr;
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setModal(false);
  window->move(TScreen::Width() / 2 - window->width() / 2,
               TScreen::Height() / 2 - window->height() / 2);
  if (QPushButton* ok = window->findChild<QPushButton*>("OK"))
    QObject::connect(ok, &QPushButton::clicked, window, &QWidget::close);
  QObject::connect(window, &QDialog::finished, window, &QObject::deleteLater);
  if (stayOnTop) window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  window->show();
  return window;
}

void MoveDown(QWidget* window, const char* name, int by) {
  if (QWidget* child = window->findChild<QWidget*>(name)) child->move(child->x(), child->y() + by);
}

// Adds a line to an open report window: its label takes the text and grows by one line of its
// font, the window with it, and the buttons below move down.
void ExtendReportWindow(QWidget* window, const std::string& text,
                        std::initializer_list<const char*> buttons) {
  QLabel* label = window->findChild<QLabel*>("Message");
  const int lineHeight = (label ? label->fontMetrics() : window->fontMetrics()).height();
  if (label) {
    label->setText(label->text() + QString::fromStdString(ForLabel(text)));
    label->resize(label->width(), label->height() + lineHeight);
  }
  const QSize grown(window->width(), window->height() + lineHeight);
  if (window->minimumHeight() == window->maximumHeight()) window->setFixedHeight(grown.height());
  window->resize(grown);
  for (const char* button : buttons) MoveDown(window, button, lineHeight);
}

void BringToFront(QWidget* window) {
  if (!window) return;
  window->raise();
  window->activateWindow();
}

// Reports in the one window of its kind: opens it with `opening`, or adds `line` to it while it
// is open. Without a Qt application the report becomes the platform's message.
void Report(QPointer<QWidget>& window, const std::string& opening, const std::string& line,
            bool stayOnTop, std::initializer_list<const char*> buttonsBelow) {
  if (!TApplication::HasWidgets()) {
    platform::ShowMessage(opening, "Language error");
    return;
  }
  if (IsOpen(window)) {
    ExtendReportWindow(window, line, buttonsBelow);
  } else {
    window = OpenReportWindow(opening, stayOnTop);
  }
  BringToFront(window);
}

// The modal box of a strings link whose text is missing.
void ShowErrorBox(const std::string& message) {
  if (!TApplication::HasWidgets()) {
    platform::ShowMessage(message);
    return;
  }
  std::unique_ptr<TMessageForm> box(CreateMessageDialog(nullptr, ForLabel(message), mtError, "",
                                                        mbOK, TMsgDlgButtons().set(mbOK)));
  box->exec();
}

// The editor in the slot, made there first when the slot is empty; null without a factory.
TZLanguageEditor* SlotEditor(TZLanguageSource& source) {
  if (!EditorForm && EditorFactory) {
    std::unique_ptr<QWidget> form = EditorFactory();
    auto* editor = dynamic_cast<TZLanguageEditor*>(form.get());
    if (!editor) return nullptr;
    editor->SetOnSaved([bound = QPointer<TZLanguageSource>(&source)](QObject*) {
      if (bound && bound->OnTextsSaved) bound->OnTextsSaved(bound.data());
    });
    EditorForm = std::move(form);
  }
  return dynamic_cast<TZLanguageEditor*>(EditorForm.get());
}

bool IsMouseButtonEvent(QEvent::Type type) {
  return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
         type == QEvent::MouseButtonDblClick;
}

// Closes every open pop-up menu, the innermost first, so an editor opened from a menu item's
// click does not open under them.
void ClosePopups() {
  for (QWidget* popup = QApplication::activePopupWidget(); popup;) {
    popup->close();
    QWidget* next = QApplication::activePopupWidget();
    if (next == popup) return;  // a pop-up that refuses to close ends the walk
    popup = next;
  }
}

// Watches every menu and menu bar of the process for left clicks on items with a menu link:
// a menu item is no widget of its own, and its menu triggers it on the release. One per Qt
// application, which frees it.
class TMenuClickWatch : public QObject {
 public:
  static void Install() {
    static QPointer<TMenuClickWatch> watch;
    if (!watch && qobject_cast<QApplication*>(QCoreApplication::instance()))
      watch = new TMenuClickWatch(qApp);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!IsMouseButtonEvent(event->type()) || !watched->isWidgetType()) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const QPointer<TZLangMenu> link = LinkAt(static_cast<QWidget*>(watched), mouse->position());
    if (!link || !link->CanEdit()) return false;
    // The press goes unseen too, so a menu bar opens no sub-menu and a menu arms no item.
    if (event->type() != QEvent::MouseButtonRelease) return true;
    ClosePopups();
    if (link) link->Edit(link->EditControl());
    return true;
  }

 private:
  explicit TMenuClickWatch(QObject* application) : QObject(application) {
    application->installEventFilter(this);
  }

  // The link of the enabled item at `at` in a menu or menu bar, if it has one.
  static TZLangMenu* LinkAt(QWidget* widget, QPointF at) {
    QAction* item = nullptr;
    if (auto* menu = qobject_cast<QMenu*>(widget)) {
      item = menu->actionAt(at.toPoint());
    } else if (auto* bar = qobject_cast<QMenuBar*>(widget)) {
      item = bar->actionAt(at.toPoint());
    }
    if (!item || !item->isEnabled()) return nullptr;
    return item->findChild<TZLangMenu*>(QString(), Qt::FindDirectChildrenOnly);
  }
};

// Calls `call` on each link registered now, skipping those freed by an earlier call.
template <class TCall>
void ForEachLink(int id, TCall call) {
  std::vector<QPointer<TZLanguageLink>> links;
  for (TZLanguageLink* link : TZLanguageLink::Links()) {
    if (id != 0 && link->LanguageID() != id) continue;
    links.emplace_back(link);
    if (id != 0) break;
  }
  for (const QPointer<TZLanguageLink>& link : links) {
    if (link) call(*link);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TZSepStringList& TZSepStringList::operator=(const TZSepStringList& other) {
  if (this == &other) return *this;
  Changing();
  FSeparator = other.FSeparator;
  FItems = other.FItems;
  Changed();
  return *this;
}

void TZSepStringList::SetSeparator(char separator) {
  if (separator == FSeparator) return;
  Changing();
  FSeparator = separator;
  Changed();
}

std::string TZSepStringList::Strings(int index) const {
  if (index >= 0 && index < Count()) return FItems[index];
  if (TZLanguageSource* source = TZLanguageSource::Current())
    source->ReportBadIndex(FLink ? FLink->LanguageID() : 0, index);
  return "ERROR";
}

void TZSepStringList::Add(std::string item) {
  Changing();
  FItems.push_back(std::move(item));
  Changed();
}

void TZSepStringList::Clear() {
  if (FItems.empty()) return;
  Changing();
  FItems.clear();
  Changed();
}

std::string TZSepStringList::Text() const {
  std::string text;
  for (const std::string& item : FItems) {
    text += item;
    text += FSeparator;
  }
  return text;
}

void TZSepStringList::SetText(std::string_view text) {
  Changing();
  FItems.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(FSeparator, start), text.size());
    FItems.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  Changed();
}

void TZSepStringList::Assign(const TZSepStringList& other) {
  if (this == &other) return;
  Changing();
  FItems = other.FItems;
  Changed();
}

void TZSepStringList::Changing() {
  if (OnChanging) OnChanging();
}

void TZSepStringList::Changed() {
  if (OnChange) OnChange();
}

// ---------------------------------------------------------------------------------------------

TZLanguageSource::TZLanguageSource(QObject* owner) : QObject(owner) {
  if (CurrentSource) throw Exception("There can be only one TZLanguageSource");
  CurrentSource = this;
  try {
    // Every link shows its default text, links made before the source included.
    NotifyChanging(0);
    NotifyChanged(0);
  } catch (...) {
    CurrentSource = nullptr;
    throw;
  }
}

TZLanguageSource::~TZLanguageSource() {
  CurrentSource = nullptr;
  try {
    // Without a source every link falls back to its default text.
    NotifyChanging(0);
    NotifyChanged(0);
  } catch (...) {
    // A link's handler failing here cannot stop the source going; the links keep their texts.
  }
}

TZLanguageSource* TZLanguageSource::Current() noexcept { return CurrentSource; }

void TZLanguageSource::NotifyChanging(int id) {
  ForEachLink(id, [](TZLanguageLink& link) { link.Changing(); });
  if (OnLanguageChanging) OnLanguageChanging(this, id);
}

void TZLanguageSource::NotifyChanged(int id) {
  ForEachLink(id, [](TZLanguageLink& link) { link.Changed(); });
  if (OnLanguageChange) OnLanguageChange(this, id);
}

void TZLanguageSource::SetLanguageIndex(int index) {
  if (index < -1 || index >= static_cast<int>(FLanguages.size()))
    throw EZLanguageError("Language index not valid");
  if (index == FLanguageIndex) return;
  NotifyChanging(0);
  FLanguageIndex = index;
  NotifyChanged(0);
  // A copy: a callback may add another.
  const std::vector<TLanguageChangeCallback> callbacks = LanguageChangeCallbacks;
  for (const TLanguageChangeCallback& callback : callbacks) callback(this);
}

void TZLanguageSource::ReportMissingId(int id) {
  Report(FMissingIdWindow, Format("Language id not found:%b%d", {id}), Format(",%b%d", {id}), true,
         {"OK"});
}

void TZLanguageSource::ReportBadIndex(int id, int index) {
  Report(FBadIndexWindow, Format("Multiple text language id invalid:%b%d (index: %d)", {id, index}),
         Format(",%b%d (index: %d)", {id, index}), false, {"OK", "RiportError"});
}

void AddLanguageChangeCallback(TLanguageChangeCallback callback) {
  LanguageChangeCallbacks.push_back(std::move(callback));
}

void ClearLanguageChangeCallbacks() noexcept { LanguageChangeCallbacks.clear(); }

void SetLanguageEditorFactory(TLanguageEditorFactory factory) {
  EditorFactory = std::move(factory);
}

QWidget* LanguageEditorForm() noexcept { return EditorForm.get(); }
void SetLanguageEditorForm(std::unique_ptr<QWidget> form) { EditorForm = std::move(form); }
bool LanguageEditorBusy() noexcept { return EditorBusy; }
void SetLanguageEditorBusy(bool busy) noexcept { EditorBusy = busy; }

void InitializeLanguageSourceUnit() {
  EditorForm.reset();
  EditorBusy = false;
}

void FinalizeLanguageSourceUnit() noexcept {
  EditorForm.reset();
  ClearLanguageChangeCallbacks();
}

// ---------------------------------------------------------------------------------------------

TZLanguageLink::TZLanguageLink(QObject* owner) : QObject(owner) {
  if (!LinkRegistry) LinkRegistry = new std::vector<TZLanguageLink*>();
  LinkRegistry->push_back(this);
}

TZLanguageLink::~TZLanguageLink() {
  std::erase(*LinkRegistry, this);
  if (LinkRegistry->empty()) {
    delete LinkRegistry;
    LinkRegistry = nullptr;
  }
}

const std::vector<TZLanguageLink*>& TZLanguageLink::Links() noexcept {
  static const std::vector<TZLanguageLink*> none;
  return LinkRegistry ? *LinkRegistry : none;
}

void TZLanguageLink::SetLanguageID(int id) {
  if (id == FLanguageID) return;
  Changing();
  FLanguageID = id;
  Changed();
}

void TZLanguageLink::SetReadOnly(bool readOnly) {
  if (readOnly == FReadOnly) return;
  Changing();
  FReadOnly = readOnly;
  Changed();
}

void TZLanguageLink::Changing() {
  if (OnChanging) OnChanging(this);
}

void TZLanguageLink::Changed() {
  if (OnChange) OnChange(this);
}

std::string TZLanguageLink::GetText() {
  if (!IsLinked()) return {};
  TZLanguageSource* source = TZLanguageSource::Current();
  std::string text = source->GetText(FLanguageID);
  const std::vector<std::int32_t> ids = ReferenceList(text, FReferencedIds);
  if (ids.empty()) return text;
  // One level only: a referenced text that is itself a list is shown as stored.
  std::string joined;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) joined += ',';
    joined += source->GetText(ids[i]);
  }
  return joined;
}

void TZLanguageLink::SetText(const std::string& text) {
  if (FReadOnly || !IsLinked()) return;
  TZLanguageSource::Current()->SetText(FLanguageID, text);
}

bool TZLanguageLink::IsLinked() const noexcept {
  const TZLanguageSource* source = TZLanguageSource::Current();
  return source && source->IsActive() && FLanguageID != 0 && FLanguageID != -1;
}

void TZLanguageLink::Assign(const TZLanguageLink* other) {
  if (!other) return;
  SetLanguageID(other->LanguageID());
  SetReadOnly(other->ReadOnly());
}

bool TZLanguageLink::CanEdit() { return CanEditNow(); }

void TZLanguageLink::Edit(QWidget* control) {
  TZLanguageSource* source = TZLanguageSource::Current();
  if (!source) return;
  if (source->OnEditText) {
    source->OnEditText(this, FLanguageID);
    return;
  }
  // A Ctrl+click on a label of the editor while it is up would fill it again inside its own
  // modal run.
  if (source->EditorShown()) return;
  TZLanguageEditor* editor = SlotEditor(*source);
  if (!editor) return;
  {
    // No link may start another editing while the editor is being filled for this one.
    TFlagScope busy(EditorBusy);
    editor->SetEditable(true);
    editor->Fill();
    editor->SelectId(FLanguageID);
    editor->ShowControl(control);
    editor->ShowId(FLanguageID);
  }
  const QPointer<TZLanguageSource> shownFor(source);
  source->SetEditorShown(true);
  const TScopeExit hidden([shownFor] {
    if (shownFor) shownFor->SetEditorShown(false);
  });
  editor->ShowEditor();
}

bool TZLanguageLink::EditOnClick() {
  if (!CanEdit()) return false;
  Edit(EditControl());
  return true;
}

void TZLanguageLink::WatchClicks(QWidget* widget) {
  if (widget) widget->installEventFilter(this);
}

bool TZLanguageLink::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (!IsMouseButtonEvent(type) || !watched->isWidgetType()) return false;
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  auto* widget = static_cast<QWidget*>(watched);
  const QPoint at = mouse->position().toPoint();
  if (type != QEvent::MouseButtonRelease) {
    // A press a child passed on is the child's click; a disabled control has no click.
    const bool own = widget->isEnabled() && !widget->childAt(at);
    FClickEdit = !own || !CanEdit()                    ? TClickEdit::None
                 : type == QEvent::MouseButtonDblClick ? TClickEdit::Swallow
                                                       : TClickEdit::Edit;
    return FClickEdit != TClickEdit::None;
  }
  const TClickEdit click = std::exchange(FClickEdit, TClickEdit::None);
  if (click == TClickEdit::None) return false;
  // Edit may free the control, and this link with it: nothing of either is used afterwards.
  if (click == TClickEdit::Edit && widget->rect().contains(at)) Edit(EditControl());
  return true;
}

bool TZLanguageLink::CanEditNow() const noexcept {
  if (EditorBusy) return false;
  const TZLanguageSource* source = TZLanguageSource::Current();
  return source && source->AllowEdit() && source->IsActive() && !source->EditLocked() && !FReadOnly;
}

bool TZLanguageLink::CtrlKeyDown() noexcept {
  return qGuiApp && QGuiApplication::keyboardModifiers().testFlag(Qt::ControlModifier);
}

// ---------------------------------------------------------------------------------------------

TZCaption::TZCaption(QObject* owner, std::string removalText)
    : TZLanguageLink(owner), FRemovalText(std::move(removalText)) {}

std::string TZCaption::GetText() {
  try {
    return TZLanguageLink::GetText();
  } catch (const EZLanguageIdError&) {
    if (TZLanguageSource* source = TZLanguageSource::Current())
      source->ReportMissingId(LanguageID());
    // The stored default, without what a subclass adds when reading it.
    return FDefCaption;
  }
}

void TZCaption::SetText(const std::string& text) {
  const std::string stored = WithoutFirst(text, FRemovalText);
  if (IsLinked()) {
    TZLanguageLink::SetText(stored);
  } else {
    SetDefCaption(stored);
  }
}

// After ReadOnly: a link made writable takes the caption, one made read-only keeps its own.
void TZCaption::Assign(const TZLanguageLink* other) {
  TZLanguageLink::Assign(other);
  if (const auto* caption = qobject_cast<const TZCaption*>(other))
    SetDefCaption(caption->GetDefCaption());
}

void TZCaption::SetDefCaption(const std::string& text) {
  const std::string stored = WithoutFirst(text, FRemovalText);
  if (ReadOnly() || stored == FDefCaption) return;
  Changing();
  FDefCaption = stored;
  Changed();
}

std::string TZCaption::GetDefCaption() const { return FDefCaption; }

std::string TZCaption::TextToApply() { return IsLinked() ? GetText() : GetDefCaption(); }

// ---------------------------------------------------------------------------------------------

TZCtrlHint::TZCtrlHint(QWidget* control) : TZCaption(control, "&"), FControl(control) {}

void TZCtrlHint::Changed() {
  TZCaption::Changed();
  if (Applying()) return;
  SetControlHint(FControl, WithoutFirst(TextToApply(), "&"));
}

bool TZCtrlHint::CanEdit() { return CanEditNow() && CtrlKeyDown(); }

// ---------------------------------------------------------------------------------------------

TZCustomCtrlCaption::TZCustomCtrlCaption(QWidget* control, std::string initialText)
    : TZCaption(control), FControl(control), FHint(new TZCtrlHint(control)) {
  FHint->setParent(this);
  FDefCaption = std::move(initialText);
  WatchClicks(control);
}

void TZCustomCtrlCaption::SetCopyControlCaption(bool copy) {
  FCopyControlCaption = copy;
  if (!copy) return;
  const std::string text = ControlText(FControl);
  if (IsLinked()) {
    SetText(text);
  } else {
    SetDefCaption(text);
  }
}

void TZCustomCtrlCaption::Changed() {
  TZCaption::Changed();
  if (Applying()) return;
  SetApplying(true);
  const TScopeExit applied([this] { SetApplying(false); });
  SetControlText(FControl, WithoutFirst(TextToApply(), RemovalText()));
  if (!FControl) return;
  FControl->update();
  if (QWidget* parent = FControl->parentWidget()) parent->update();
}

void TZCustomCtrlCaption::Assign(const TZLanguageLink* other) {
  TZCaption::Assign(other);
  if (const auto* caption = qobject_cast<const TZCustomCtrlCaption*>(other))
    FHint->Assign(caption->Hint());
}

bool TZCustomCtrlCaption::CanEdit() { return CanEditNow() && CtrlKeyDown(); }

void TZCustomCtrlCaption::ControlTextChanged(const std::string& text) {
  if (Applying() || !FCopyControlCaption) return;
  // A form description's text is the control's default text: written through SetText it would
  // overwrite the source's translation of an identifier the description set first.
  if (ComponentsLoading())
    SetDefCaption(text);
  else
    SetText(text);
}

// ---------------------------------------------------------------------------------------------

TZFormCaption::TZFormCaption(TZForm* form, std::string initialText)
    : TZCustomCtrlCaption(form, std::move(initialText)), FForm(form) {}

std::string TZFormCaption::GetText() { return WithPrefixes(TZCustomCtrlCaption::GetText()); }

void TZFormCaption::SetText(const std::string& text) {
  const std::string stored = WithoutPrefixes(text);
  if (IsLinked()) {
    TZCustomCtrlCaption::SetText(stored);
  } else {
    TZCustomCtrlCaption::SetDefCaption(stored);
  }
}

std::string TZFormCaption::GetDefCaption() const { return WithPrefixes(FDefCaption); }

void TZFormCaption::SetDefCaption(const std::string& text) {
  TZCustomCtrlCaption::SetDefCaption(WithoutPrefixes(text));
}

std::string TZFormCaption::WithPrefixes(std::string text) const {
  if (!FForm || !FForm->UseCaptionPrefix()) return text;
  text += FForm->CaptionPrefix();
  text += LibraryCaptionText();
  return text;
}

std::string TZFormCaption::WithoutPrefixes(std::string text) const {
  text = WithoutFirst(std::move(text), LibraryCaptionText());
  return FForm ? WithoutFirst(std::move(text), FForm->CaptionPrefix()) : text;
}

// ---------------------------------------------------------------------------------------------

TZLangMenu::TZLangMenu(QAction* item) : TZCaption(item), FItem(item) { TMenuClickWatch::Install(); }

// Unlike the other links, a menu link fires no change notification.
void TZLangMenu::Changed() {
  if (Applying() || LanguageID() == 0 || !FItem) return;
  const QString caption = QString::fromStdString(TextToApply());
  if (FItem->text() != caption) FItem->setText(caption);
}

bool TZLangMenu::CanEdit() { return CanEditNow() && CtrlKeyDown(); }

// ---------------------------------------------------------------------------------------------

TZColumnCaption::TZColumnCaption(QObject* column, TTitleWriter writeTitle)
    : TZCaption(column), FWriteTitle(std::move(writeTitle)) {}

void TZColumnCaption::Changed() {
  TZCaption::Changed();
  if (Applying() || !FWriteTitle) return;
  FWriteTitle(WithoutEvery(TextToApply(), '&'));
}

bool TZColumnCaption::CanEdit() { return CanEditNow() && CtrlKeyDown(); }

// ---------------------------------------------------------------------------------------------

TZLangStrings::TZLangStrings(QObject* owner) : TZLanguageLink(owner) {
  FLangItems.OnChange = [this] { LangItemsChanged(); };
}

const TZSepStringList& TZLangStrings::Items() const noexcept {
  return IsLinked() ? FLangItems : FDefaultItems;
}

void TZLangStrings::SetLangItems(const TZSepStringList& items) {
  if (!IsLinked() || ReadOnly()) {
    FDefaultItems.Assign(items);
  } else {
    FLangItems.SetText(items.Text());
  }
}

void TZLangStrings::SetDefaultItems(const TZSepStringList& items) {
  if (!ReadOnly()) FDefaultItems.Assign(items);
}

namespace {

QStringList ItemList(const TZSepStringList& list) {
  QStringList items;
  items.reserve(list.Count());
  for (const std::string& item : list.Items()) items.append(QString::fromStdString(item));
  return items;
}

TZSepStringList SepList(const QStringList& items, char separator) {
  TZSepStringList list;
  list.SetSeparator(separator);
  for (const QString& item : items) list.Add(item.toStdString());
  return list;
}

}  // namespace

QStringList TZLangStrings::LangItemList() const { return ItemList(FLangItems); }

void TZLangStrings::SetLangItemList(const QStringList& items) {
  SetLangItems(SepList(items, ItemSeparator()));
}

QStringList TZLangStrings::DefaultItemList() const { return ItemList(FDefaultItems); }

void TZLangStrings::SetDefaultItemList(const QStringList& items) {
  SetDefaultItems(SepList(items, ItemSeparator()));
}

void TZLangStrings::SetItemSeparator(char separator) {
  Changing();
  FLangItems.SetSeparator(separator);
  FDefaultItems.SetSeparator(separator);
  Changed();
}

// The items are applied before the change notification, so its handler sees the new ones.
void TZLangStrings::Changed() {
  if (MayApply()) Apply();
  TZLanguageLink::Changed();
}

// After ReadOnly, as a caption link's default text.
void TZLangStrings::Assign(const TZLanguageLink* other) {
  TZLanguageLink::Assign(other);
  if (const auto* strings = qobject_cast<const TZLangStrings*>(other)) {
    SetLangItems(strings->FLangItems);
    SetDefaultItems(strings->FDefaultItems);
  }
}

bool TZLangStrings::CanEdit() { return CanEditNow() && CtrlKeyDown(); }

bool TZLangStrings::MayApply() const noexcept { return !FApplying && LanguageID() != 0; }

void TZLangStrings::Apply() {
  {
    TFlagScope applying(FApplying);
    try {
      FLangItems.SetText(TZLanguageLink::GetText());
    } catch (const EZLanguageIdError& error) {
      ShowErrorBox(error.Message());
      FLangItems.SetText(FDefaultItems.Text());
    }
  }
  ShowItems();
}

void TZLangStrings::LangItemsChanged() {
  if (FApplying || !IsLinked()) return;
  TFlagScope applying(FApplying);
  SetText(FLangItems.Text());
}

// ---------------------------------------------------------------------------------------------

// A list box's clicks reach its viewport, not the list box.
TZCtrlStrings::TZCtrlStrings(QListWidget* listBox) : TZLangStrings(listBox), FListBox(listBox) {
  if (listBox) WatchClicks(listBox->viewport());
}

// The list box's own flag, set while it shows the items, keeps its change events from
// applying the link again; MayApply looks at it.
void TZCtrlStrings::Changed() { TZLangStrings::Changed(); }

bool TZCtrlStrings::MayApply() const noexcept {
  return !FCtrlApplying && TZLangStrings::MayApply();
}

void TZCtrlStrings::ShowItems() {
  if (!FListBox) return;
  TFlagScope applying(FCtrlApplying);
  FListBox->clear();
  for (const std::string& item : Items().Items()) FListBox->addItem(QString::fromStdString(item));
}

}  // namespace zemlo
