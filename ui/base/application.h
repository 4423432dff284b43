// The application object and the screen of the UI library: the application's title, hint and
// idle events, its main form and the main-window hook, minimise and restore, and the screen's
// numbered cursors. They stand in front of Qt's QApplication, which is made only when a window
// is really to be shown, so a program that never shows one pays nothing for Qt's start.
#pragma once

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QApplication;

namespace zemlo {

// An event without arguments: the object that fires it.
using TNotifyEvent = std::function<void(QObject* sender)>;
// The application's idle event; `done` is true on entry and may be cleared to ask for more idle
// time (the library's handlers leave it).
using TIdleEvent = std::function<void(QObject* sender, bool& done)>;

// System commands of a window's system menu (the low four bits are the window system's own).
inline constexpr unsigned SC_MINIMIZE = 0xF020;
inline constexpr unsigned SC_MAXIMIZE = 0xF030;
inline constexpr unsigned SC_CLOSE = 0xF060;
inline constexpr unsigned SC_RESTORE = 0xF120;
// Messages a program's own components send to the application window.
inline constexpr unsigned WM_USER = 0x0400;

// The long part of a hint "short|long": the text after the first "|", or the whole hint.
std::string GetLongHint(const std::string& hint);
// The short part: the text before the first "|", or the whole hint.
std::string GetShortHint(const std::string& hint);

class TApplication : public QObject {
  Q_OBJECT
 public:
  // Looks at a message to the application window: true when it handled the command, which the
  // application then does not process.
  using TWindowHook = std::function<bool(unsigned command)>;

  // The one application object of the process, or null before it is made.
  static TApplication* Instance() noexcept;

  // Becomes the process's application object; a second one raises Exception.
  TApplication();
  ~TApplication() override;

  // The Qt application behind this one: the one that exists already (a test's), or one made now
  // for the process's arguments and owned by this object. Its event loop's idle moments then
  // fire OnIdle.
  QApplication* Widgets();
  // True once a Qt application exists, so windows can be made.
  static bool HasWidgets() noexcept;

  // The title shown for the application, by default the executable's name.
  const std::string& Title() const noexcept { return FTitle; }
  void SetTitle(std::string title) { FTitle = std::move(title); }
  // The help file that help topics are looked up in.
  const std::string& HelpFile() const noexcept { return FHelpFile; }
  void SetHelpFile(std::string file) { FHelpFile = std::move(file); }

  // The hint the application shows for the control under the mouse. Writing a different
  // text fires OnHint.
  const std::string& Hint() const noexcept { return FHint; }
  void SetHint(const std::string& hint);
  // Hides the hint window shown for the control under the mouse.
  void CancelHint();
  TNotifyEvent OnHint;
  // Fired each time the application's event loop runs out of work.
  TIdleEvent OnIdle;
  // What the event loop calls on running out of work; tests call it to stand for one.
  void Idle();

  // The main form: the window that stands for the application. Its system commands pass
  // through the main-window hooks first.
  QWidget* MainForm() const noexcept { return FMainForm; }
  void SetMainForm(QWidget* form);

  void HookMainWindow(const void* owner, TWindowHook hook);
  void UnhookMainWindow(const void* owner) noexcept;
  // Sends a system command (SC_...) to the application window: the hooks see it first; when
  // none handles it, SC_MINIMIZE minimises, SC_RESTORE restores, SC_MAXIMIZE maximises the
  // main form and SC_CLOSE closes it. Returns true when a hook handled it.
  bool SysCommand(unsigned command);

  // Minimises every window of the application (the main form stands for it) / brings them back.
  void Minimize();
  void Restore();
  bool Minimized() const noexcept { return FMinimized; }

  // Sends a message (WM_USER + n) to the application window. Components of an application
  // answer them through OnMessage; nothing here does.
  void SendAppMessage(unsigned message);
  std::function<void(unsigned message)> OnMessage;

  // Shows an exception that a handler let through: OnException when set, otherwise a message
  // box with the exception's message and the application's title.
  void ShowException(const std::exception& error);
  std::function<void(const std::exception& error)> OnException;
  // Opens the help file at a help context: OnHelp when set; false when nothing showed help.
  bool HelpContext(int context);
  std::function<bool(int context)> OnHelp;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void WatchEventLoop();

  std::string FTitle;
  std::string FHelpFile;
  std::string FHint;
  QPointer<QWidget> FMainForm;
  std::vector<std::pair<const void*, TWindowHook>> FHooks;
  bool FMinimized = false;
  bool FWatchingLoop = false;
  // Qt keeps pointers to argc and argv for its application's life.
  int FArgumentCount = 0;
  std::vector<std::string> FArguments;
  std::vector<char*> FArgumentPointers;
  std::unique_ptr<QApplication> FOwnQtApplication;
};

// The application object; raises Exception when none exists.
TApplication& Application();

// A cursor as loaded from a resource: an image and its hot spot. A null image is the handle 0
// of a cursor that could not be loaded; the screen shows its default cursor for it.
struct TCursorHandle {
  QImage Image;
  QPoint HotSpot;
  bool IsNull() const noexcept { return Image.isNull(); }
};

// The cursor numbers of the screen's cursor table; 0 is the default cursor.
using TCursor = int;
inline constexpr TCursor crDefault = 0;

// Loads the cursor resource of that name from the program's own resources (handle 0 when
// there is none).
TCursorHandle LoadCursorResource(const std::string& name);
// Loads the bitmap resource of that name (a null image when there is none).
QImage LoadBitmapResource(const std::string& name);

// The screen: its numbered cursor table, the cursor shown now, and its forms.
class TScreen {
 public:
  const TCursorHandle& Cursors(TCursor index) const;
  void SetCursors(TCursor index, TCursorHandle handle);

  // The cursor shown over every window; crDefault lets each control show its own.
  TCursor Cursor() const noexcept { return FCursor; }
  void SetCursor(TCursor cursor);

  // The top-level window that has the focus, or null.
  static QWidget* ActiveForm();
  // Every top-level window of the application, shown or not.
  static std::vector<QWidget*> Forms();
  // The screen's width and height in pixels (of the primary screen).
  static int Width();
  static int Height();

 private:
  void ApplyCursor();

  std::map<TCursor, TCursorHandle> FCursors;
  TCursor FCursor = crDefault;
  bool FOverriding = false;
};

TScreen& Screen();

}  // namespace zemlo
