/*
 * Provides the program-wide application and screen objects on top of Qt, and also works when no
 * QApplication exists. The application object must be constructed before Application() is called;
 * Widgets() then creates a QApplication on demand if the program has none. Close and state events
 * of the main form pass through eventFilter to SysCommand, where hooks can claim them before the
 * built-in action. The screen maps cursor numbers to images and shows the current one as Qt's
 * override cursor. Cursor and bitmap images come from resources built into the program.
 */
#include "ui/base/application.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QImageReader>
#include <QScreen>
#include <QToolTip>
#include <QWindowStateChangeEvent>
#include <algorithm>

#include "platform/dialogs.h"
#include "platform/process.h"
#include "platform/sysutils.h"

// Static libraries register their resources only when asked to.
static void RegisterUIResources() { Q_INIT_RESOURCE(uibase); }

namespace zemlo {

namespace {

TApplication* TheApplication = nullptr;

// Folder "cursors", name "FORMCREATE" and extension "xpm" give ":/cursors/FORMCREATE.xpm". Passing
// all three to one arg call keeps a % in the name from being taken for a placeholder.
QString ResourcePath(const char* folder, const std::string& name, const char* extension) {
  return QStringLiteral(":/%1/%2.%3")
      .arg(QLatin1String(folder), QString::fromStdString(name), QLatin1String(extension));
}

// Hot spots of the drawn cursors, which the image format cannot carry: arrows point at the
// top left corner, the others at their centre.
QPoint CursorHotSpot(const std::string& name, const QImage& image) {
  if (name == "FORMCREATE" || name.starts_with("SQL")) return {0, 0};
  return {image.width() / 2, image.height() / 2};
}

}  // namespace

// Only the first bar divides the hint: "Open|Open a file" gives "Open a file" here and "Open" from
// GetShortHint. Without a bar both return the whole text.
std::string GetLongHint(const std::string& hint) {
  const std::size_t bar = hint.find('|');
  return bar == std::string::npos ? hint : hint.substr(bar + 1);
}

std::string GetShortHint(const std::string& hint) { return hint.substr(0, hint.find('|')); }

TApplication* TApplication::Instance() noexcept { return TheApplication; }

TApplication::TApplication() : FTitle(platform::ApplicationTitle()) {
  // Throwing before the assignment leaves the first object in place, as the destructor does not
  // run for an object whose constructor threw.
  if (TheApplication) throw Exception("There can be only one application object");
  RegisterUIResources();
  TheApplication = this;
  if (HasWidgets()) WatchEventLoop();
}

TApplication::~TApplication() {
  if (FMainForm) FMainForm->removeEventFilter(this);
  TheApplication = nullptr;
  // The windows of the Qt application go before it.
  if (FOwnQtApplication) {
    // Cuts the idle signal first, so that OnIdle is not called while the QApplication is being
    // torn down.
    disconnect(QAbstractEventDispatcher::instance(), nullptr, this, nullptr);
    FOwnQtApplication.reset();
  }
}

// The cast also yields null for a plain QCoreApplication, so a console program counts as having no
// widgets.
bool TApplication::HasWidgets() noexcept { return qobject_cast<QApplication*>(qApp) != nullptr; }

// Creates the QApplication at most once, and leaves one made elsewhere in that owner's hands.
QApplication* TApplication::Widgets() {
  if (!HasWidgets()) {
    // Qt reads its own options (-platform, -display) from the arguments.
    FArguments = platform::GetProcessArguments().value_or(std::vector<std::string>());
    if (FArguments.empty()) FArguments.push_back(platform::GetExecutablePath());
    // The pointers lead into the strings of FArguments, so that vector must not change afterwards.
    // QApplication keeps references to the count and the array, which is why they are members and
    // not locals.
    for (std::string& argument : FArguments) FArgumentPointers.push_back(argument.data());
    FArgumentPointers.push_back(nullptr);
    FArgumentCount = static_cast<int>(FArguments.size());
    FOwnQtApplication = std::make_unique<QApplication>(FArgumentCount, FArgumentPointers.data());
  }
  WatchEventLoop();
  return qobject_cast<QApplication*>(qApp);
}

void TApplication::WatchEventLoop() {
  if (FWatchingLoop) return;
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(qApp->thread());
  // The flag stays off here, so a later call to Widgets() tries again.
  if (!dispatcher) return;
  // aboutToBlock fires when the loop has run out of events and is about to wait, which makes it
  // the idle moment.
  connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &TApplication::Idle);
  FWatchingLoop = true;
}

void TApplication::SetHint(const std::string& hint) {
  if (hint == FHint) return;
  FHint = hint;
  if (OnHint) OnHint(this);
}

void TApplication::CancelHint() {
  if (HasWidgets()) QToolTip::hideText();
}

void TApplication::Idle() {
  bool done = true;
  if (OnIdle) OnIdle(this, done);
}

// The filter moves from the old form to the new one; null leaves no main form.
void TApplication::SetMainForm(QWidget* form) {
  if (FMainForm) FMainForm->removeEventFilter(this);
  FMainForm = form;
  if (form) form->installEventFilter(this);
}

void TApplication::HookMainWindow(const void* owner, TWindowHook hook) {
  FHooks.emplace_back(owner, std::move(hook));
}

// Removes every hook registered under this owner.
void TApplication::UnhookMainWindow(const void* owner) noexcept {
  std::erase_if(FHooks, [owner](const auto& entry) { return entry.first == owner; });
}

// Returns true only when a hook claimed the command; after a built-in action it returns false.
// Hooks run in the order they were added, and the first to return true stops the rest. One
// unhooked during the walk still gets this command, because the copy holds it.
bool TApplication::SysCommand(unsigned command) {
  // A hook may unhook itself while it runs.
  const auto hooks = FHooks;
  for (const auto& [owner, hook] : hooks) {
    if (hook(command)) return true;
  }
  // Windows uses the low four bits of a system command internally, so 0xF022 is handled as 0xF020.
  switch (command & 0xFFF0) {
    case SC_MINIMIZE:
      Minimize();
      break;
    case SC_RESTORE:
      Restore();
      break;
    case SC_MAXIMIZE:
      if (FMainForm) FMainForm->showMaximized();
      break;
    case SC_CLOSE:
      if (FMainForm) FMainForm->close();
      break;
    default:
      break;
  }
  return false;
}

void TApplication::Minimize() {
  FMinimized = true;
  if (FMainForm) FMainForm->showMinimized();
}

void TApplication::Restore() {
  FMinimized = false;
  // Without the isMinimized test, a maximized form would shrink to its normal size.
  if (FMainForm && FMainForm->isMinimized()) FMainForm->showNormal();
}

void TApplication::SendAppMessage(unsigned message) {
  if (OnMessage) OnMessage(message);
}

// A handler replaces the message box entirely.
void TApplication::ShowException(const std::exception& error) {
  if (OnException) {
    OnException(error);
    return;
  }
  platform::ShowMessage(error.what(), FTitle);
}

bool TApplication::HelpContext(int context) { return OnHelp && OnHelp(context); }

// The window system's commands to the main form reach the hooks as the application window's
// system commands would.
bool TApplication::eventFilter(QObject* watched, QEvent* event) {
  if (watched != FMainForm || FHooks.empty()) return QObject::eventFilter(watched, event);
  if (event->type() == QEvent::Close) {
    // Ignoring the event and returning true keeps the form open when a hook claims the close.
    if (SysCommand(SC_CLOSE)) {
      event->ignore();
      return true;
    }
  } else if (event->type() == QEvent::WindowStateChange) {
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    const Qt::WindowStates now = FMainForm->windowState();
    // The event arrives after the state has changed, so the hooks' answer is not used here. Going
    // from minimized to maximized reports SC_MAXIMIZE; a form that was already maximized beneath
    // its minimized state reports SC_RESTORE.
    if ((now & Qt::WindowMaximized) && !(change->oldState() & Qt::WindowMaximized)) {
      SysCommand(SC_MAXIMIZE);
    } else if ((change->oldState() & Qt::WindowMinimized) && !(now & Qt::WindowMinimized)) {
      SysCommand(SC_RESTORE);
    }
  }
  return QObject::eventFilter(watched, event);
}

TApplication& Application() {
  if (!TheApplication) throw Exception("The application object does not exist");
  return *TheApplication;
}

TCursorHandle LoadCursorResource(const std::string& name) {
  // Registering here as well lets images load before an application object exists.
  RegisterUIResources();
  QImage image(ResourcePath("cursors", name, "xpm"));
  // An unknown name gives an empty handle, which ApplyCursor treats like the default cursor.
  if (image.isNull()) return {};
  // The hot spot is computed first because the next line moves the image away.
  const QPoint hotSpot = CursorHotSpot(name, image);
  return {std::move(image), hotSpot};
}

QImage LoadBitmapResource(const std::string& name) {
  RegisterUIResources();
  return QImage(ResourcePath("bitmaps", name, "xpm"));
}

const TCursorHandle& TScreen::Cursors(TCursor index) const {
  // A static empty handle gives unknown indexes something lasting to refer to.
  static const TCursorHandle none;
  const auto found = FCursors.find(index);
  return found == FCursors.end() ? none : found->second;
}

void TScreen::SetCursors(TCursor index, TCursorHandle handle) {
  FCursors[index] = std::move(handle);
  // Replacing the image of the cursor on show has to repaint it, since SetCursor ignores an
  // unchanged number.
  if (index == FCursor) ApplyCursor();
}

void TScreen::SetCursor(TCursor cursor) {
  if (cursor == FCursor) return;
  FCursor = cursor;
  ApplyCursor();
}

// One override cursor at most, changed in place, so the application's cursor stack of Qt stays
// one deep whatever the library pushes and pops.
void TScreen::ApplyCursor() {
  // Without widgets the number is only remembered; nothing here applies it later by itself.
  if (!TApplication::HasWidgets()) return;
  const TCursorHandle& handle = Cursors(FCursor);
  if (FCursor == crDefault || handle.IsNull()) {
    // Restores only what this object pushed, leaving override cursors set by others alone.
    if (FOverriding) QApplication::restoreOverrideCursor();
    FOverriding = false;
    return;
  }
  const QCursor cursor(QPixmap::fromImage(handle.Image), handle.HotSpot.x(), handle.HotSpot.y());
  if (FOverriding) {
    QApplication::changeOverrideCursor(cursor);
  } else {
    QApplication::setOverrideCursor(cursor);
    FOverriding = true;
  }
}

QWidget* TScreen::ActiveForm() {
  return TApplication::HasWidgets() ? QApplication::activeWindow() : nullptr;
}

std::vector<QWidget*> TScreen::Forms() {
  std::vector<QWidget*> forms;
  if (!TApplication::HasWidgets()) return forms;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    // Popups and tooltips are top-level widgets to Qt too, so they are filtered out.
    if (widget->isWindow() && !(widget->windowType() == Qt::Popup) &&
        !(widget->windowType() == Qt::ToolTip)) {
      forms.push_back(widget);
    }
  }
  return forms;
}

// Gives 0 when there are no widgets or no screen, so callers must not divide by it unchecked.
int TScreen::Width() {
  const QScreen* screen = TApplication::HasWidgets() ? QGuiApplication::primaryScreen() : nullptr;
  return screen ? screen->geometry().width() : 0;
}

int TScreen::Height() {
  const QScreen* screen = TApplication::HasWidgets() ? QGuiApplication::primaryScreen() : nullptr;
  return screen ? screen->geometry().height() : 0;
}

TScreen& Screen() {
  static TScreen screen;
  return screen;
}

}  // namespace zemlo
