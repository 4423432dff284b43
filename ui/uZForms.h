// The library form: the base of every form of the library, and the application hooks the
// library installs at start-up (the idle hint update and the main-window hook).
#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QPalette>
#include <QPointer>
#include <QScrollArea>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/base/application.h"
#include "ui/uZVclUtils.h"

class QMenu;

namespace zemlo {

class TZFormCaption;

// The text every library form appends to its caption (after its own caption prefix).
const std::string& LibraryCaptionText() noexcept;
void SetLibraryCaptionText(std::string text);

// The results a modal form ends with.
using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;
inline constexpr TModalResult mrAll = 8;
inline constexpr TModalResult mrNoToAll = 9;
inline constexpr TModalResult mrYesToAll = 10;

// The scanned text of a barcode scanner, framed by the form's scan prefix and postfix.
using TScanEvent = std::function<void(QObject* sender, const std::string& text)>;

// The system command of the form's context menu that opens the language editor on its caption.
inline constexpr unsigned SC_CHANGE_CAPTION = 0x1000;
// Messages a library form sends to the application window when it is made and freed.
inline constexpr unsigned WM_ZFORM_CREATED = WM_USER + 1;
inline constexpr unsigned WM_ZFORM_DESTROYED = WM_USER + 2;

// The highlight of a control's associated control (as a rule the label in front of it) while
// the control, its owner, has the focus: the associated control shows the highlight font until
// the focus moves on, and follows the owner's enabled state.
class TZHighlite : public QObject {
  Q_OBJECT
  Q_PROPERTY(QWidget* Control READ Control WRITE SetControl)
  Q_PROPERTY(QFont Font READ Font WRITE SetFont)
  Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
 public:
  explicit TZHighlite(QWidget* owner);
  ~TZHighlite() override;

  QWidget* Owner() const noexcept { return FOwner; }
  // A control with a published FocusControl is pointed at the owner in turn.
  QWidget* Control() const noexcept { return FControl; }
  void SetControl(QWidget* control);
  // The highlight font and its colour: blue and underlined unless changed.
  const QFont& Font() const noexcept { return FFont; }
  void SetFont(const QFont& font);
  const QColor& FontColor() const noexcept { return FFontColor; }
  void SetFontColor(const QColor& color);
  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool enabled);

  // On: the associated control gets the highlight font, its own kept; off: it gets it back.
  // Both do nothing without an associated control or while the highlight is disabled.
  void SwitchOn();
  void SwitchOff();
  bool IsOn() const noexcept { return FOn; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool OwnerFocused() const;
  void Reapply();

  QPointer<QWidget> FOwner;
  QPointer<QWidget> FControl;
  QFont FFont;
  QColor FFontColor;
  bool FEnabled = false;
  bool FOn = false;
  bool FHadOwnFont = false;
  bool FHadOwnPalette = false;
  QFont FSavedFont;
  QPalette FSavedPalette;
};

// True when the control's window is shown, the control and every parent up to the window are
// not hidden, and each of them is enabled or has ExtEnabled on.
bool CanTakeFocus(const QWidget* control);
// Enables or disables a control through its published Enabled when it has one, which an
// ExtEnabled control keeps its window enabled by.
void SetControlEnabled(QWidget* control, bool enabled);
// Extended enabling as a container hands it on: the direct children that have ExtEnabled on
// take the container's enabled state.
void EnableExtEnabledChildren(QWidget* container, bool enabled);
// Soft disabling as a container hands it to one direct child: a child that soft-disables
// itself (SoftDisabledAutoControl on) is told, one without that property is enabled or
// disabled, one that has it off is left alone.
void SoftEnableControl(QWidget* control, bool enable);
// The same for every direct child control of the container.
void SoftEnableChildren(QWidget* container, bool enable);

// The enabled, extended-enabled and soft-disabled states of a library container (a panel, a
// group box, a page, a page control, a scroll box), handed to its direct children as a form
// hands them. The holder is the widget whose children are the container's controls.
class TZContainerEnabling {
 public:
  explicit TZContainerEnabling(QWidget* container, std::function<QWidget*()> holder = {});

  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool enabled);
  // On: the container's own window stays enabled and only its children with ExtEnabled on
  // follow its state.
  bool ExtEnabled() const noexcept { return FExtEnabled; }
  void SetExtEnabled(bool extEnabled);
  bool SoftDisabled() const noexcept { return FSoftDisabled; }
  void SetSoftDisabled(bool softDisabled);

 private:
  QWidget* Holder() const;
  void Apply();

  QWidget* FContainer;
  std::function<QWidget*()> FHolder;
  bool FEnabled = true;
  bool FExtEnabled = false;
  bool FSoftDisabled = false;
};

class TZForm : public QDialog {
  Q_OBJECT
  Q_PROPERTY(QString Name READ objectName WRITE SetName DESIGNABLE false)
  Q_MOC_INCLUDE("ui/uZLanguageSource.h")
  Q_PROPERTY(zemlo::TZFormCaption* Language READ Language)
  Q_PROPERTY(bool ExtendedKeys READ ExtendedKeys WRITE SetExtendedKeys)
  Q_PROPERTY(std::string CaptionPrefix READ CaptionPrefix WRITE SetCaptionPrefix)
  Q_PROPERTY(bool UseCaptionPrefix READ UseCaptionPrefix WRITE SetUseCaptionPrefix)
  Q_PROPERTY(std::string Topic READ Topic WRITE SetTopic)
  Q_PROPERTY(std::string ScanPrefix READ ScanPrefix WRITE SetScanPrefix)
  Q_PROPERTY(std::string ScanPostfix READ ScanPostfix WRITE SetScanPostfix)
  Q_PROPERTY(bool ExtEnabled READ ExtEnabled WRITE SetExtEnabled)
  Q_PROPERTY(bool SoftDisabled READ SoftDisabled WRITE SetSoftDisabled)
  Q_PROPERTY(
      bool SoftDisabledAutoControl READ SoftDisabledAutoControl WRITE SetSoftDisabledAutoControl)
  Q_PROPERTY(int HelpContext READ HelpContext WRITE SetHelpContext)
 public:
  // The name writer, through the library's default-name rule.
  void SetName(const QString& name) { SetComponentName(this, name); }
  // Chooses the constructor that builds the form wholly in code, without the form-creation
  // cursor.
  struct TCreateNew {};

  // Shows the form-creation cursor while the form is made.
  explicit TZForm(QWidget* owner = nullptr);
  TZForm(QWidget* owner, TCreateNew);
  ~TZForm() override;

  TZFormCaption* Language() const noexcept { return FLanguage; }
  const std::string& CaptionPrefix() const noexcept { return FCaptionPrefix; }
  void SetCaptionPrefix(std::string prefix);
  bool UseCaptionPrefix() const noexcept { return FUseCaptionPrefix; }
  void SetUseCaptionPrefix(bool use);

  // Passed on to every owned component that has a ParentExtKeys property.
  bool ExtendedKeys() const noexcept { return FExtendedKeys; }
  void SetExtendedKeys(bool extendedKeys);

  // The help topic of the form, looked up in the application's help file on F1.
  const std::string& Topic() const noexcept { return FTopic; }
  void SetTopic(std::string topic) { FTopic = std::move(topic); }
  int HelpContext() const noexcept { return FHelpContext; }
  void SetHelpContext(int context) noexcept { FHelpContext = context; }

  // A scanner's text arrives framed by these; both must be set. A change ends a scan.
  const std::string& ScanPrefix() const noexcept { return FScanPrefix; }
  void SetScanPrefix(std::string prefix);
  const std::string& ScanPostfix() const noexcept { return FScanPostfix; }
  void SetScanPostfix(std::string postfix);
  bool InScan() const noexcept { return FInScan; }

  // On: the form keeps its own window enabled and hands its enabled state to the direct
  // children that have ExtEnabled on, instead of disabling them all.
  bool ExtEnabled() const noexcept { return FExtEnabled; }
  void SetExtEnabled(bool extEnabled);
  // The form's enabled state; with ExtEnabled off the same as the widget's.
  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool enabled);

  // Soft-disables the direct children: those that soft-disable themselves are told, the others
  // are disabled.
  bool SoftDisabled() const noexcept { return FSoftDisabled; }
  void SetSoftDisabled(bool softDisabled);
  bool SoftDisabledAutoControl() const noexcept { return FSoftDisabledAutoControl; }
  void SetSoftDisabledAutoControl(bool autoControl) noexcept {
    FSoftDisabledAutoControl = autoControl;
  }

  // Shows the form modally; OnShowModal runs once it is shown. Closing the window ends it with
  // mrCancel.
  int ShowModal();
  void reject() override;
  TNotifyEvent OnShowModal;
  TScanEvent OnScan;
  // Receives the application's hint changes while the form is the active library form.
  TNotifyEvent OnHint;

  // A command of the form's system menu (SC_..., SC_CHANGE_CAPTION); the window system's
  // minimise and restore of the form arrive here too.
  void SysCommand(unsigned command);
  // The form's system menu as its context menu shows it: "Change caption..." when the
  // caption could be edited as the window was made. Null before the window exists.
  QMenu* SystemMenu() const noexcept { return FSystemMenu; }
  // The control whose highlight is on, or null.
  QWidget* HighlitedControl() const noexcept { return FHighlited; }
  // True while the form is the library's active form for the hint hook.
  bool IsActiveForHints() const noexcept;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Construct();
  void EndCreationCursor() noexcept;
  void MakeSystemMenu();
  bool PreviewKey(QKeyEvent* key, QWidget* control);
  bool RunHotKeyOf(QKeyEvent* key);
  bool ShowHelp(QWidget* control);
  bool ShowMenuItemHelp(const QMenu* menu);
  bool CallHelp(const std::string& topic);
  bool IsKeyTarget(const QWidget* widget) const;
  bool MinimizeForModal();
  bool ScanCharacter(QChar character);
  void ClearScan() noexcept;
  void FocusChanged(QWidget* now);
  void Activated();
  void Deactivated();
  void ApplyEnabled();

  TZFormCaption* FLanguage = nullptr;
  std::string FCaptionPrefix;
  bool FUseCaptionPrefix = true;
  bool FExtendedKeys = false;
  std::string FTopic;
  int FHelpContext = 0;
  std::string FScanPrefix;
  std::string FScanPostfix;
  QString FScanMatch;
  QString FScanned;
  bool FInScan = false;
  bool FShowingModal = false;
  bool FExtEnabled = false;
  bool FEnabled = true;
  bool FApplyingEnabled = false;
  bool FSoftDisabled = false;
  bool FSoftDisabledAutoControl = true;
  QPointer<QWidget> FHighlited;
  QMenu* FSystemMenu = nullptr;
  bool FCreationCursor = false;
};

// A scroll box whose controls (the children of its scrolled widget) follow its soft disabling.
class TZScrollBox : public QScrollArea {
  Q_OBJECT
  Q_PROPERTY(QString Name READ objectName WRITE SetName DESIGNABLE false)
  Q_PROPERTY(bool SoftDisabled READ SoftDisabled WRITE SetSoftDisabled)
  Q_PROPERTY(bool SoftDisabledAutoControl MEMBER FSoftDisabledAutoControl)
 public:
  // The name writer, through the library's default-name rule.
  void SetName(const QString& name) { SetComponentName(this, name); }
  explicit TZScrollBox(QWidget* parent = nullptr);

  bool SoftDisabled() const noexcept { return FEnabling.SoftDisabled(); }
  void SetSoftDisabled(bool softDisabled) { FEnabling.SetSoftDisabled(softDisabled); }

 private:
  TZContainerEnabling FEnabling;
  bool FSoftDisabledAutoControl = true;
};

// The idle and hint hook: on each idle moment the application's hint becomes the hint of the
// control under the mouse, and each hint change is handed to the active library form.
class TZApplicationEvents {
 public:
  explicit TZApplicationEvents(TApplication& application);
  ~TZApplicationEvents();
  TZApplicationEvents(const TZApplicationEvents&) = delete;
  TZApplicationEvents& operator=(const TZApplicationEvents&) = delete;

  // The hint handler of the active library form, set by the form on activation.
  TNotifyEvent ActiveFormHint;
  // A library form activated takes the hints; deactivated or freed, it gives them back, unless
  // another form has taken them meanwhile. Qt activates the new window before it deactivates
  // the old one, so the handler given back is always the one from before any library form took
  // the hints, whichever form had them last.
  void TakeHints(const TZForm* form, TNotifyEvent handler);
  void GiveBackHints(const TZForm* form);
  // The library form that has the hints, or null.
  const TZForm* HintForm() const noexcept { return FHintForm; }
  // The idle moment's hint update for a mouse position on the screen.
  void UpdateHint(const QPoint& globalPosition);

 private:
  void Idle(QObject* sender, bool& done);
  void HintChanged(QObject* sender);

  QPointer<TApplication> FApplication;
  TIdleEvent FPreviousIdle;
  TNotifyEvent FPreviousHint;
  bool FInsideUpdate = false;
  const TZForm* FHintForm = nullptr;
  TNotifyEvent FHintBeforeForms;
};

// The hint text the idle update writes first, so that the real hint is always a change.
inline constexpr const char* NotAHint = "$$$***this is not a hint***$$$";

// The main-window hook: minimises the application on behalf of a modal library form, and
// brings everything back when the application is restored, maximised or closed meanwhile.
class TAppHook {
 public:
  explicit TAppHook(TApplication& application);
  ~TAppHook();
  TAppHook(const TAppHook&) = delete;
  TAppHook& operator=(const TAppHook&) = delete;

  // Minimises the other forms and the application; `form` gets the focus on restore.
  void MinimizeFor(QWidget* form);
  void Restore();
  // True between MinimizeFor and Restore (even when the form has been destroyed since).
  bool HasRecordedForm() const noexcept { return FRecorded; }
  QWidget* RecordedForm() const noexcept { return FRecordedForm; }

 private:
  bool MainWindowCommand(unsigned command);

  QPointer<TApplication> FApplication;
  std::vector<QPointer<QWidget>> FHiddenForms;
  QPointer<QWidget> FRecordedForm;
  bool FRecorded = false;
};

// The hooks made at start-up (null before and after).
TZApplicationEvents* ApplicationEvents() noexcept;
TAppHook* AppHook() noexcept;

// How a library form calls HTML Help; tests record the calls through it.
using THtmlHelpCall = std::function<std::intptr_t(QWidget* caller, const std::string& file,
                                                  unsigned command, std::uintptr_t data)>;
// An empty call restores the real HTML Help.
void SetHtmlHelpCall(THtmlHelpCall call);

// Shows an exception a handler let through with the application's exception display.
void ShowLibraryException(const std::exception& error);

// Start-up: makes the main-window hook and the idle and hint hook on the application object
// (none when there is no application object). Shut-down: frees both, which puts the
// application's handlers back, and clears the library-wide caption text.
void InitializeForms();
void FinalizeForms() noexcept;

}  // namespace zemlo
