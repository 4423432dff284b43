/*
 * Implements the library's form, its focus highlight, the enabling of containers and the two
 * application-wide hooks. A form filters the whole application's events, so a key press on its
 * focused control is tried as a hot key, as a help request and as scanner input before the control
 * sees it. Focus changes move the highlight, and window activation moves the hint handler held by
 * the events hook. Minimising a modal form goes through the main-window hook, which records the
 * visible forms and later brings them back. InitializeForms must run once the application object
 * exists; without the hooks, forms work but skip those steps.
 */
#include "ui/uZForms.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QWindowStateChangeEvent>
#include <memory>

#include "platform/dialogs.h"
#include "ui/HtmlHelpAPI.h"
#include "ui/base/controls.h"
#include "ui/uZHotKeys.h"
#include "ui/uZLanguageSource.h"
#include "ui/uZMenus.h"
#include "ui/uZVclUtils.h"

namespace zemlo {

namespace {

std::string CaptionText;
std::unique_ptr<TAppHook> TheAppHook;
std::unique_ptr<TZApplicationEvents> TheApplicationEvents;
THtmlHelpCall HelpCall;

// The scanner's characters that a keyboard layout turns into umlauts stand for "0" and "-".
QChar ScannedCharacter(QChar character) {
  switch (character.unicode()) {
    case 0xF6:
    case 0xD6:
      return QLatin1Char('0');
    case 0xFC:
    case 0xDC:
      return QLatin1Char('-');
    default:
      return character;
  }
}

// A published text property, whichever string type the class publishes it as.
std::string PublishedText(const QObject* object, const char* name) {
  const QVariant value = GetPublishedProperty(object, name);
  // A std::string property is read by its exact type; other types go through QString, and a value
  // that cannot be converted gives an empty text.
  if (value.metaType() == QMetaType::fromType<std::string>()) return value.value<std::string>();
  return value.canConvert<QString>() ? value.toString().toStdString() : std::string();
}

// Looks the highlight up by property name, so controls of unrelated classes can take part without
// a common base class.
TZHighlite* HighliteOf(const QWidget* control) {
  return GetPublishedObject<TZHighlite>(control, "Highlite");
}

QWidget* ApplicationMainForm() {
  return TApplication::Instance() ? TApplication::Instance()->MainForm() : nullptr;
}

// Must not throw, because the form's destructor calls it. The constructor uses it too, so an
// exception from the application does not stop a form from being made.
void SendToApplication(unsigned message) noexcept {
  if (!TApplication::Instance()) return;
  try {
    TApplication::Instance()->SendAppMessage(message);
  } catch (const std::exception& error) {
    // A form being freed cannot refuse; the application hears of it all the same.
    platform::ReportToStdErr(error.what());
  }
}

// The hint a control shows: its own, or that of the nearest parent within its window that has
// one.
std::string HintOf(const QWidget* control) {
  // The walk ends after the window itself, so a dialog never shows a hint of the form that owns
  // it. A null control gives an empty hint.
  for (; control; control = control->isWindow() ? nullptr : control->parentWidget()) {
    std::string hint = ControlHint(control);
    if (!hint.empty()) return hint;
  }
  return {};
}

}  // namespace

const std::string& LibraryCaptionText() noexcept { return CaptionText; }
void SetLibraryCaptionText(std::string text) { CaptionText = std::move(text); }

void SetHtmlHelpCall(THtmlHelpCall call) { HelpCall = std::move(call); }

void ShowLibraryException(const std::exception& error) {
  if (TApplication::Instance()) {
    TApplication::Instance()->ShowException(error);
  } else {
    platform::ShowMessage(error.what());
  }
}

// --- TZHighlite ---

TZHighlite::TZHighlite(QWidget* owner)
    : QObject(owner),
      FOwner(owner),
      FFont(TApplication::HasWidgets() ? QApplication::font() : QFont()),
      FFontColor(Qt::blue) {
  FFont.setUnderline(true);
  // The filter is what lets eventFilter see the owner's enabled state change.
  if (owner) owner->installEventFilter(this);
}

// Gives the associated control its own font and palette back if the highlight goes while it is on.
TZHighlite::~TZHighlite() { SwitchOff(); }

bool TZHighlite::OwnerFocused() const { return FOwner && FOwner->hasFocus(); }

void TZHighlite::SetControl(QWidget* control) {
  if (control == FOwner || control == FControl) return;
  // Must come before FControl changes, because SwitchOff restores the control that FControl still
  // points to.
  SwitchOff();
  FControl = control;
  if (OwnerFocused()) SwitchOn();
  if (!control) return;
  // Links the other direction as well, and writes the property only if it does not already name
  // the owner.
  QObject* focusControl = GetPublishedObject(control, "FocusControl");
  if (HasPublishedProperty(control, "FocusControl") && focusControl != FOwner)
    SetPublishedProperty(control, "FocusControl", QVariant::fromValue<QWidget*>(FOwner));
}

void TZHighlite::SetFont(const QFont& font) {
  FFont = font;
  Reapply();
}

void TZHighlite::SetFontColor(const QColor& color) {
  FFontColor = color;
  Reapply();
}

// A highlight that is on shows its new font at once.
void TZHighlite::Reapply() {
  if (!FOn) return;
  // Off before on: SwitchOn saves the control's current font and palette, and while the highlight
  // is on these would be the highlight's, so the control's own would be lost.
  SwitchOff();
  SwitchOn();
}

void TZHighlite::SetEnabled(bool enabled) {
  if (enabled == FEnabled) return;
  // The control is restored while the state is still consistent; SwitchOff does not look at
  // FEnabled, whereas SwitchOn refuses once it is false.
  if (!enabled) SwitchOff();
  FEnabled = enabled;
  if (enabled && OwnerFocused()) SwitchOn();
}

void TZHighlite::SwitchOn() {
  if (FOn || !FControl || !FEnabled) return;
  // Qt sets these attributes when a widget is given its own font or palette. Read after setFont
  // and setPalette below they would always be set, and SwitchOff could not tell an inherited look
  // from an own one.
  FHadOwnFont = FControl->testAttribute(Qt::WA_SetFont);
  FHadOwnPalette = FControl->testAttribute(Qt::WA_SetPalette);
  FSavedFont = FControl->font();
  FSavedPalette = FControl->palette();
  QPalette highlighted = FSavedPalette;
  for (const QPalette::ColorRole role :
       {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    highlighted.setColor(role, FFontColor);
  FControl->setFont(FFont);
  FControl->setPalette(highlighted);
  FOn = true;
}

void TZHighlite::SwitchOff() {
  if (!FOn) return;
  // Cleared before the control is tested, so that a control destroyed while highlighted still
  // leaves the highlight off and a new control can be switched on.
  FOn = false;
  if (!FControl) return;
  // A control that inherited its font and colours inherits them again.
  FControl->setFont(FHadOwnFont ? FSavedFont : QFont());
  FControl->setPalette(FHadOwnPalette ? FSavedPalette : QPalette());
}

bool TZHighlite::eventFilter(QObject* watched, QEvent* event) {
  // Works one way only, from owner to associated control, and not while the highlight is disabled.
  // The event is never consumed.
  if (event->type() == QEvent::EnabledChange && watched == FOwner && FEnabled && FControl)
    FControl->setEnabled(FOwner->isEnabled());
  return false;
}

// --- Focus and soft disabling ---

namespace {

// A control's own enabled state, apart from its parents'.
bool OwnEnabled(const QWidget* control) {
  const QVariant enabled = GetPublishedProperty(control, "Enabled");
  // Qt's isEnabled is also false below a disabled parent, so the attribute for an explicitly
  // disabled widget is read instead. A published Enabled that is false counts as disabled even
  // where the widget itself was left enabled.
  return !control->testAttribute(Qt::WA_ForceDisabled) && (!enabled.isValid() || enabled.toBool());
}

}  // namespace

bool CanTakeFocus(const QWidget* control) {
  if (!control) return false;
  const QWidget* window = control->window();
  if (!window->isVisible() || !control->isVisibleTo(window)) return false;
  // Each level is judged on its own, so a disabled parent with ExtEnabled on does not bar its
  // children, while one without it does.
  for (; control; control = control->isWindow() ? nullptr : control->parentWidget()) {
    if (!OwnEnabled(control) && !GetPublishedProperty(control, "ExtEnabled").toBool()) return false;
  }
  return true;
}

void SoftEnableControl(QWidget* control, bool enable) {
  // SoftEnableChildren passes its cast unchecked, so layouts and other children that are not
  // widgets arrive here as null. Child windows keep their own state.
  if (!control || control->isWindow()) return;
  if (!HasPublishedProperty(control, "SoftDisabledAutoControl")) {
    control->setEnabled(enable);
  } else if (GetPublishedProperty(control, "SoftDisabledAutoControl").toBool()) {
    SetPublishedProperty(control, "SoftDisabled", !enable);
  }
}

void SetControlEnabled(QWidget* control, bool enabled) {
  if (!SetPublishedProperty(control, "Enabled", enabled)) control->setEnabled(enabled);
}

void EnableExtEnabledChildren(QWidget* container, bool enabled) {
  for (QObject* child : container->children()) {
    auto* control = qobject_cast<QWidget*>(child);
    if (control && !control->isWindow() && GetPublishedProperty(control, "ExtEnabled").toBool())
      SetControlEnabled(control, enabled);
  }
}

void SoftEnableChildren(QWidget* container, bool enable) {
  if (!container) return;
  for (QObject* child : container->children())
    SoftEnableControl(qobject_cast<QWidget*>(child), enable);
}

// --- TZContainerEnabling ---

TZContainerEnabling::TZContainerEnabling(QWidget* container, std::function<QWidget*()> holder)
    : FContainer(container), FHolder(std::move(holder)) {}

// Asked anew at each use, since the widget that holds the controls may be made or replaced after
// this object.
QWidget* TZContainerEnabling::Holder() const { return FHolder ? FHolder() : FContainer; }

void TZContainerEnabling::SetEnabled(bool enabled) {
  // An unchanged value is applied again on purpose: controls added to the container since the last
  // call get its state that way.
  FEnabled = enabled;
  Apply();
}

void TZContainerEnabling::SetExtEnabled(bool extEnabled) {
  if (extEnabled == FExtEnabled) return;
  FExtEnabled = extEnabled;
  Apply();
}

void TZContainerEnabling::Apply() {
  if (!FExtEnabled) {
    FContainer->setEnabled(FEnabled);
    return;
  }
  // Qt disables everything below a disabled widget, so the container has to be enabled itself for
  // the children outside the ExtEnabled scheme to stay usable.
  FContainer->setEnabled(true);
  if (QWidget* holder = Holder()) EnableExtEnabledChildren(holder, FEnabled);
  FContainer->update();
}

void TZContainerEnabling::SetSoftDisabled(bool softDisabled) {
  FSoftDisabled = softDisabled;
  // The children are enabled only if both states allow it: with FEnabled false, ending the soft
  // disabling still hands them false.
  SoftEnableChildren(Holder(), FEnabled && !FSoftDisabled);
}

// --- TZScrollBox ---

TZScrollBox::TZScrollBox(QWidget* parent)
    : QScrollArea(parent), FEnabling(this, [this] { return widget(); }) {
  setWidgetResizable(true);
  // The scroll area owns this widget. It does not exist yet when FEnabling is constructed, which
  // is why the holder is a function calling widget() and not a pointer.
  setWidget(new QWidget);
}

// --- TZForm ---

// A derived form makes its own controls after this constructor returns, so the cursor stays
// until the form is first shown, the event loop next runs or the form is freed, whichever
// comes first; all of these follow the whole construction, also one that fails.
TZForm::TZForm(QWidget* owner) : QDialog(owner) {
  PushCursor(crFormCreate);
  // Marks that one pushed cursor is still to be popped, whichever of the possible ends comes
  // first.
  FCreationCursor = true;
  QMetaObject::invokeMethod(
      this, [this] { EndCreationCursor(); }, Qt::QueuedConnection);
  try {
    Construct();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the cursor has to be
    // given back here.
    EndCreationCursor();
    throw;
  }
}

// Pushes no cursor, so FCreationCursor stays false and the later EndCreationCursor calls do
// nothing.
TZForm::TZForm(QWidget* owner, TCreateNew) : QDialog(owner) { Construct(); }

// May be called any number of times; the flag makes sure that one push is matched by one pop.
void TZForm::EndCreationCursor() noexcept {
  if (!FCreationCursor) return;
  FCreationCursor = false;
  PopCursor();
}

void TZForm::Construct() {
  FLanguage = new TZFormCaption(this, {});
  FLanguage->SetApplying(true);
  // Key preview: the form sees the keys of its controls before they do.
  qApp->installEventFilter(this);
  connect(qApp, &QApplication::focusChanged, this,
          [this](QWidget*, QWidget* now) { FocusChanged(now); });
  FLanguage->SetApplying(false);
  FLanguage->SetDefCaption(ControlText(this));
  SendToApplication(WM_ZFORM_CREATED);
}

TZForm::~TZForm() {
  // Children die after this body; their focus changes and key events must not reach a form
  // that is half gone.
  disconnect(qApp, nullptr, this, nullptr);
  qApp->removeEventFilter(this);
  if (FHighlited) {
    if (TZHighlite* highlite = HighliteOf(FHighlited)) highlite->SwitchOff();
  }
  // The events hook keeps a plain pointer to the form that has the hints, so it must be released
  // before the form is gone.
  Deactivated();
  EndCreationCursor();
  TZFormCaption* link = FLanguage;
  // Cleared before the delete, so that a title change or command arriving while the link is
  // destroyed finds no link; changeEvent and SysCommand test for that.
  FLanguage = nullptr;
  delete link;
  SendToApplication(WM_ZFORM_DESTROYED);
}

void TZForm::SetCaptionPrefix(std::string prefix) {
  if (prefix == FCaptionPrefix) return;
  // Changing is called while the old prefix is still in place and Changed once the new one is, so
  // the assignment has to stay between the two.
  FLanguage->Changing();
  FCaptionPrefix = std::move(prefix);
  FLanguage->Changed();
}

void TZForm::SetUseCaptionPrefix(bool use) {
  if (use == FUseCaptionPrefix) return;
  FLanguage->Changing();
  FUseCaptionPrefix = use;
  FLanguage->Changed();
}

void TZForm::SetExtendedKeys(bool extendedKeys) {
  if (extendedKeys == FExtendedKeys) return;
  FExtendedKeys = extendedKeys;
  // The search covers all descendants, not just direct children. Components added later are not
  // reached, and setting the same value again does not pass it on.
  for (QObject* component : findChildren<QObject*>()) {
    if (HasPublishedProperty(component, "ParentExtKeys"))
      SetPublishedProperty(component, "ParentExtKeys", extendedKeys);
  }
}

void TZForm::SetScanPrefix(std::string prefix) {
  if (prefix == FScanPrefix) return;
  FScanPrefix = std::move(prefix);
  ClearScan();
}

void TZForm::SetScanPostfix(std::string postfix) {
  if (postfix == FScanPostfix) return;
  FScanPostfix = std::move(postfix);
  ClearScan();
}

void TZForm::ClearScan() noexcept {
  FScanMatch.clear();
  FScanned.clear();
  FInScan = false;
}

void TZForm::SetExtEnabled(bool extEnabled) {
  if (extEnabled == FExtEnabled) return;
  FExtEnabled = extEnabled;
  ApplyEnabled();
}

void TZForm::SetEnabled(bool enabled) {
  FEnabled = enabled;
  ApplyEnabled();
}

void TZForm::ApplyEnabled() {
  // Keeps changeEvent from taking the setEnabled calls below for a change from outside. With
  // ExtEnabled on and FEnabled false, enabling the window would otherwise be stored as FEnabled
  // true before the children are told.
  FApplyingEnabled = true;
  if (FExtEnabled) {
    // The form stays usable; only the controls that take part follow its state.
    setEnabled(true);
    EnableExtEnabledChildren(this, FEnabled);
    update();
  } else {
    setEnabled(FEnabled);
  }
  FApplyingEnabled = false;
}

void TZForm::SetSoftDisabled(bool softDisabled) {
  FSoftDisabled = softDisabled;
  SoftEnableChildren(this, FEnabled && !FSoftDisabled);
}

int TZForm::ShowModal() {
  // Set before exec, because the show event that runs OnShowModal comes from inside it.
  FShowingModal = true;
  return exec();
}

// QDialog would end with 0, which here is mrNone; closing the window also comes through reject, so
// both give mrCancel, 2.
void TZForm::reject() { done(mrCancel); }

// Escape is for a cancel button to take, not a reason for every form to close.
void TZForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Goes past QDialog's handler, which would reject the form on this key.
    QWidget::keyPressEvent(event);
    return;
  }
  QDialog::keyPressEvent(event);
}

void TZForm::showEvent(QShowEvent* event) {
  EndCreationCursor();
  QDialog::showEvent(event);
  if (!FSystemMenu) MakeSystemMenu();
  // Only the first show event of a ShowModal call runs the handler; being shown again later in the
  // same modal loop does not.
  if (!FShowingModal) return;
  if (OnShowModal) OnShowModal(this);
  FShowingModal = false;
}

// Decided once, as the window is made, like the window system's own menu.
void TZForm::MakeSystemMenu() {
  FSystemMenu = new QMenu(this);
  // The menu object stays even when it is empty, so showEvent does not decide again;
  // contextMenuEvent then passes the event on.
  if (!FLanguage || !FLanguage->CanEdit()) return;
  QAction* changeCaption = FSystemMenu->addAction(QStringLiteral("Change caption..."));
  changeCaption->setData(SC_CHANGE_CAPTION);
  connect(changeCaption, &QAction::triggered, this, [this] { SysCommand(SC_CHANGE_CAPTION); });
}

void TZForm::contextMenuEvent(QContextMenuEvent* event) {
  if (!FSystemMenu || FSystemMenu->actions().isEmpty()) {
    event->ignore();
    return;
  }
  FSystemMenu->popup(event->globalPos());
  event->accept();
}

void TZForm::SysCommand(unsigned command) {
  // The low four bits of a system command do not count: 0x1003 & 0xFFF0 is 0x1000,
  // SC_CHANGE_CAPTION.
  switch (command & 0xFFF0) {
    case SC_CHANGE_CAPTION:
      if (FLanguage) FLanguage->Edit(this);
      break;
    case SC_MINIMIZE:
      if (!MinimizeForModal()) showMinimized();
      break;
    case SC_RESTORE:
      showNormal();
      // Leaving the minimised state in showNormal may already have restored everything through
      // changeEvent; the test for a record keeps that from happening twice.
      if (this == ApplicationMainForm() && AppHook() && AppHook()->HasRecordedForm())
        AppHook()->Restore();
      break;
    case SC_MAXIMIZE:
      showMaximized();
      break;
    case SC_CLOSE:
      close();
      break;
    default:
      break;
  }
}

bool TZForm::MinimizeForModal() {
  TAppHook* hook = AppHook();
  // The test for a record also ends a recursion: MinimizeFor minimises forms, their changeEvent
  // calls this method again, and by then the record exists.
  if (!hook || !isModal() || this == ApplicationMainForm() || hook->HasRecordedForm()) return false;
  hook->MinimizeFor(this);
  return true;
}

void TZForm::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  switch (event->type()) {
    case QEvent::WindowTitleChange:
      if (FLanguage) FLanguage->ControlTextChanged(ControlText(this));
      break;
    case QEvent::EnabledChange:
      // A change made directly on the widget becomes the form's state. If it disables a form with
      // ExtEnabled on, ApplyEnabled enables the window again and hands the disabled state to the
      // children instead.
      if (!FApplyingEnabled) {
        FEnabled = isEnabled();
        if (FExtEnabled && !FEnabled) ApplyEnabled();
      }
      break;
    case QEvent::WindowStateChange: {
      // The window system minimised or restored the form: its system command.
      const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
      const bool minimizedNow = windowState() & Qt::WindowMinimized;
      // Both the old and the new state are compared, since this event also comes for maximising
      // and other changes that must not touch the hook.
      if (minimizedNow && !(before & Qt::WindowMinimized)) {
        MinimizeForModal();
      } else if (!minimizedNow && (before & Qt::WindowMinimized) && this == ApplicationMainForm() &&
                 AppHook() && AppHook()->HasRecordedForm()) {
        AppHook()->Restore();
      }
      break;
    }
    default:
      break;
  }
}

bool TZForm::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) Activated();
  if (event->type() == QEvent::WindowDeactivate) Deactivated();
  return QDialog::event(event);
}

bool TZForm::IsActiveForHints() const noexcept {
  return ApplicationEvents() && ApplicationEvents()->HintForm() == this;
}

void TZForm::Activated() {
  if (TZApplicationEvents* events = ApplicationEvents()) {
    // The handler is kept outside the form, so it holds a guarded pointer and does nothing once
    // the form is freed.
    events->TakeHints(this, [form = QPointer<TZForm>(this)](QObject* sender) {
      if (form && form->OnHint) form->OnHint(sender);
    });
  }
  if (TApplication::Instance()) TApplication::Instance()->SetTitle(ControlText(this));
}

void TZForm::Deactivated() {
  if (TZApplicationEvents* events = ApplicationEvents()) events->GiveBackHints(this);
}

void TZForm::FocusChanged(QWidget* now) {
  // When the focus goes to another window or leaves the application, the highlight stays as it is;
  // it changes only when another control of this form gets the focus.
  if (!now || now->window() != this) return;
  if (FHighlited) {
    if (TZHighlite* highlite = HighliteOf(FHighlited)) highlite->SwitchOff();
  }
  FHighlited = nullptr;
  TZHighlite* highlite = HighliteOf(now);
  if (!highlite || TScreen::ActiveForm() != this) return;
  highlite->SwitchOn();
  FHighlited = now;
}

static bool IsHelpKey(const QKeyEvent* key) {
  // F1 from the keypad side counts too, but F1 with Shift, Ctrl, Alt or Meta is left to others.
  return key->key() == Qt::Key_F1 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool TZForm::IsKeyTarget(const QWidget* widget) const {
  if (widget->window() != this) return false;
  const QWidget* focused = focusWidget();
  // A key a control ignores is delivered again to its parents, and the application-wide filter
  // sees each delivery. Accepting only the focused widget, or the form when none is focused,
  // previews each key once; otherwise a scanned character would be counted several times.
  return widget == focused || (!focused && widget == this);
}

bool TZForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && IsHelpKey(static_cast<QKeyEvent*>(event))) {
    // An open menu receives keys itself and is a window of its own, so it would fail the key
    // target test below.
    if (const auto* menu = qobject_cast<const QMenu*>(watched); menu && ShowMenuItemHelp(menu))
      return true;
  }
  if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
      IsKeyTarget(static_cast<QWidget*>(watched))) {
    return PreviewKey(static_cast<QKeyEvent*>(event), static_cast<QWidget*>(watched));
  }
  return QDialog::eventFilter(watched, event);
}

// True when the key is consumed and the control must not see it.
bool TZForm::PreviewKey(QKeyEvent* key, QWidget* control) {
  if (RunHotKeyOf(key)) return true;
  if (IsHelpKey(key) && ShowHelp(control)) return true;
  const QString text = key->text();
  if (text.isEmpty()) return false;
  const QPointer<TZForm> self(this);
  bool swallowed = true;
  for (const QChar character : text) {
    // ScanCharacter stands first so that every character reaches the scanner, even after one that
    // was not swallowed. The key is consumed only if all its characters belong to the scan.
    swallowed = ScanCharacter(character) && swallowed;
    if (!self) return true;  // OnScan freed the form
  }
  return swallowed;
}

bool TZForm::RunHotKeyOf(QKeyEvent* key) {
  // Other modifiers, such as the keypad one, are dropped so that the combination can match a hot
  // key.
  const Qt::KeyboardModifiers modifiers =
      key->modifiers() &
      (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  try {
    return RunHotKey(QKeyCombination(modifiers, static_cast<Qt::Key>(key->key())));
  } catch (const std::exception& error) {
    // Shown here because Qt does not support exceptions leaving an event handler. The key then
    // counts as not handled and goes on to help, scan and control.
    ShowLibraryException(error);
    return false;
  }
}

bool TZForm::ShowHelp(QWidget* control) {
  QWidget* withTopic = control;
  // Climbs to the nearest control or parent with a topic, ending at the window. If none has one,
  // the active form's topic is used.
  while (withTopic && PublishedText(withTopic, "Topic").empty())
    withTopic = withTopic->isWindow() ? nullptr : withTopic->parentWidget();
  std::string topic;
  if (withTopic) {
    topic = PublishedText(withTopic, "Topic");
    const auto* form = qobject_cast<const TZForm*>(withTopic->window());
    // With UseFormTopic on, the control's topic becomes an anchor in the form's page: form topic
    // "orders.htm" and control topic "name" give "orders.htm#name".
    if (form && GetPublishedProperty(withTopic, "UseFormTopic").toBool() && !form->Topic().empty())
      topic = form->Topic() + "#" + topic;
  } else if (const QWidget* active = TScreen::ActiveForm()) {
    topic = PublishedText(active, "Topic");
  }
  return CallHelp(topic);
}

// F1 on a library menu item of one of the form's menus shows the item's topic.
bool TZForm::ShowMenuItemHelp(const QMenu* menu) {
  // Submenus have menus as parents, so the walk goes up to the first owner that is not a menu;
  // only the form holding that owner answers.
  const QWidget* owner = menu;
  while (qobject_cast<const QMenu*>(owner)) owner = owner->parentWidget();
  if (!owner || owner->window() != this) return false;
  const auto* item = qobject_cast<const TZMenuItem*>(menu->activeAction());
  return item && CallHelp(item->Topic());
}

bool TZForm::CallHelp(const std::string& topic) {
  // False tells the callers that F1 was not used, so the key goes on to the control.
  if (topic.empty()) return false;
  const std::string helpFile =
      TApplication::Instance() ? TApplication::Instance()->HelpFile() : std::string();
  // Builds the path of a page inside a help file: "app.chm" and "orders.htm" give
  // "app.chm::\orders.htm".
  const std::string file = helpFile + "::\\" + topic;
  if (HelpCall) {
    HelpCall(ApplicationMainForm(), file, HH_DISPLAY_TOPIC, 0);
  } else {
    HtmlHelp(ApplicationMainForm(), file, HH_DISPLAY_TOPIC, 0);
  }
  return true;
}

// Matches one typed character against a framing sequence: true on a full match.
static bool MatchSequence(QString& buffer, QChar character, const QString& sequence) {
  // For the sequence "ab", "a" is kept as a possible start and "b" completes it and returns true.
  // The buffer is left empty after a full match or a mismatch, so the prefix and the postfix can
  // share it.
  buffer += character;
  if (buffer.size() >= sequence.size()) {
    const bool full = buffer == sequence;
    buffer.clear();
    return full;
  }
  if (!sequence.startsWith(buffer)) buffer.clear();
  return false;
}

// True when the character belongs to the scan and the control must not see it.
bool TZForm::ScanCharacter(QChar character) {
  // With prefix "#" and postfix "$%", the keys "#12$%" run like this: "#" starts the scan, "1",
  // "2" and "$" are collected, and "%" completes the postfix without being collected. Chopping 2 -
  // 1 = 1 character from "12$" leaves "12" for OnScan.
  if (FScanPrefix.empty() || FScanPostfix.empty()) return false;
  if (!FInScan) {
    if (!MatchSequence(FScanMatch, character, QString::fromStdString(FScanPrefix))) return false;
    FInScan = true;
    return true;
  }
  const QString postfix = QString::fromStdString(FScanPostfix);
  if (!MatchSequence(FScanMatch, character, postfix)) {
    FScanned += ScannedCharacter(character);
    return true;
  }
  // The postfix's earlier characters were collected as if scanned.
  FScanned.chop(postfix.size() - 1);
  const std::string scanned = FScanned.toStdString();
  // The scan is reset before the handler runs and the text is held in a local, because OnScan may
  // change the framing or free the form; no member is touched after the call.
  ClearScan();
  if (OnScan) OnScan(this, scanned);
  return true;
}

// --- TZApplicationEvents ---

TZApplicationEvents::TZApplicationEvents(TApplication& application) : FApplication(&application) {
  // The handlers found here are kept and called after the library's own work; the destructor puts
  // them back.
  FPreviousIdle = application.OnIdle;
  application.OnIdle = [this](QObject* sender, bool& done) { Idle(sender, done); };
  FPreviousHint = application.OnHint;
  application.OnHint = [this](QObject* sender) { HintChanged(sender); };
}

TZApplicationEvents::~TZApplicationEvents() {
  if (!FApplication) return;
  FApplication->OnIdle = FPreviousIdle;
  FApplication->OnHint = FPreviousHint;
}

void TZApplicationEvents::TakeHints(const TZForm* form, TNotifyEvent handler) {
  if (form == FHintForm) return;
  // Saved only when no form has the hints yet. When they pass from one form straight to another,
  // ActiveFormHint is the first form's handler, and saving that would lose the one from before.
  if (!FHintForm) FHintBeforeForms = std::move(ActiveFormHint);
  ActiveFormHint = std::move(handler);
  FHintForm = form;
}

void TZApplicationEvents::GiveBackHints(const TZForm* form) {
  if (!form || form != FHintForm) return;
  ActiveFormHint = std::move(FHintBeforeForms);
  // A moved-from std::function has no specified content, so it is emptied explicitly.
  FHintBeforeForms = nullptr;
  FHintForm = nullptr;
}

void TZApplicationEvents::Idle(QObject* sender, bool& done) {
  UpdateHint(QCursor::pos());
  if (FPreviousIdle) FPreviousIdle(sender, done);
}

void TZApplicationEvents::UpdateHint(const QPoint& globalPosition) {
  if (!FApplication) return;
  QWidget* control = TApplication::HasWidgets() ? QApplication::widgetAt(globalPosition) : nullptr;
  if (!control) FApplication->CancelHint();
  // Always a change, so the real hint below fires the hint event even when it is the same.
  FApplication->SetHint(NotAHint);
  // The flag is set for the real hint only, so the placeholder written above does not reach the
  // hint handlers. Being cleared in a destructor, it is also reset if SetHint throws.
  struct TInsideUpdate {
    bool& Flag;
    explicit TInsideUpdate(bool& flag) : Flag(flag) { Flag = true; }
    ~TInsideUpdate() { Flag = false; }
  } inside(FInsideUpdate);
  FApplication->SetHint(GetLongHint(HintOf(control)));
}

void TZApplicationEvents::HintChanged(QObject* sender) {
  // Hint changes made outside UpdateHint are passed neither to the form nor to the previous
  // handler.
  if (!FInsideUpdate) return;
  if (ActiveFormHint) ActiveFormHint(sender);
  if (FPreviousHint) FPreviousHint(sender);
}

// --- TAppHook ---

TAppHook::TAppHook(TApplication& application) : FApplication(&application) {
  application.HookMainWindow(this, [this](unsigned command) { return MainWindowCommand(command); });
}

TAppHook::~TAppHook() {
  if (FApplication) FApplication->UnhookMainWindow(this);
}

bool TAppHook::MainWindowCommand(unsigned command) {
  // Without a record no command is answered. With one, even a close brings the forms back instead.
  if (!FRecorded) return false;
  switch (command & 0xFFF0) {
    case SC_MAXIMIZE:
    case SC_CLOSE:
    case SC_RESTORE:
      Restore();
      return true;
    default:
      return false;
  }
}

// Hiding a dialog ends its modal loop in Qt, so the forms are minimised rather than hidden; the
// modal form keeps the other windows blocked by its modality, so no window is disabled.
void TAppHook::MinimizeFor(QWidget* form) {
  // Recorded first: the forms minimised below report their minimising to the hook.
  FRecorded = true;
  FRecordedForm = form;
  FHiddenForms.clear();
  QWidget* mainForm = FApplication ? FApplication->MainForm() : nullptr;
  for (QWidget* other : TScreen::Forms()) {
    // The main form is left to the application's own Minimize. Forms already hidden are not
    // listed, or Restore would show them.
    if (other == mainForm || !other->isVisible()) continue;
    FHiddenForms.emplace_back(other);
    other->setWindowState(other->windowState() | Qt::WindowMinimized);
  }
  if (FApplication) FApplication->Minimize();
}

void TAppHook::Restore() {
  if (!FRecorded) return;
  // Cleared first: restoring the main form below reports a restore to the hook.
  FRecorded = false;
  // Everything needed is moved to locals and the members are cleared first, so a call back into
  // the hook during the restore finds no old record.
  const QPointer<QWidget> form = FRecordedForm;
  FRecordedForm = nullptr;
  const std::vector<QPointer<QWidget>> hidden = std::move(FHiddenForms);
  FHiddenForms.clear();
  if (FApplication) FApplication->Restore();
  for (const QPointer<QWidget>& other : hidden) {
    if (!other) continue;
    // Removes only the minimised bit, so a form that was maximised before comes back maximised.
    // Forms destroyed meanwhile have become null and are skipped above.
    other->setWindowState(other->windowState() & ~Qt::WindowMinimized);
    other->show();
  }
  if (!form) return;
  form->activateWindow();
  form->setFocus();
}

TZApplicationEvents* ApplicationEvents() noexcept { return TheApplicationEvents.get(); }
TAppHook* AppHook() noexcept { return TheAppHook.get(); }

void InitializeForms() {
  TApplication* application = TApplication::Instance();
  // Without an application object both hooks stay null, which is why their users test the
  // accessors before each use.
  if (!application) return;
  TheAppHook = std::make_unique<TAppHook>(*application);
  TheApplicationEvents = std::make_unique<TZApplicationEvents>(*application);
}

void FinalizeForms() noexcept {
  // From here on the accessors return null, so a form freed after shut-down skips giving back its
  // hints.
  TheApplicationEvents.reset();
  TheAppHook.reset();
  CaptionText.clear();
}

}  // namespace zemlo
