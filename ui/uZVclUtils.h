// Library-wide helpers: the screen cursors the library draws, a cursor stack, a flag set for a
// scope, the keyboard delay and debugger flag read at start-up, the short date format the
// library writes dates in, its text replace routine and the names it gives new components.
#pragma once

#include <QObject>
#include <QString>
#include <span>
#include <string>
#include <string_view>

#include "ui/base/application.h"

namespace zemlo {

// The library's cursor numbers in the screen's cursor table.
inline constexpr TCursor crNetWait = 1;
inline constexpr TCursor crFormCreate = 2;
inline constexpr TCursor crNetWait2 = 3;
inline constexpr TCursor crSQLGet = 7;
inline constexpr TCursor crSQLLoc = 8;
inline constexpr TCursor crSQLWait = 9;

// Saves the screen's cursor on the cursor stack and shows `cursor`; PopCursor shows the saved
// one again (nothing when the stack is empty).
void PushCursor(TCursor cursor);
void PopCursor();
// Pushes for its life, so the cursor comes back also when the work it covers fails.
class TCursorScope {
 public:
  explicit TCursorScope(TCursor cursor) { PushCursor(cursor); }
  ~TCursorScope() { PopCursor(); }
  TCursorScope(const TCursorScope&) = delete;
  TCursorScope& operator=(const TCursorScope&) = delete;
};

// Sets a flag for its life and then gives it back its earlier value, so neither an exception
// nor a nested scope leaves it wrong.
class TFlagScope {
 public:
  explicit TFlagScope(bool& flag) noexcept : FFlag(flag), FEarlier(flag) { FFlag = true; }
  ~TFlagScope() { FFlag = FEarlier; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& FFlag;
  bool FEarlier;
};

// The keyboard repeat delay and whether a debugger was attached, as read at start-up.
int KeyboardDelay() noexcept;
bool DebuggerAttached() noexcept;

enum TReplaceFlag : unsigned { rfReplaceAll = 1, rfIgnoreCase = 2, rfWholeWord = 4 };
// The library's replace routine. With rfWholeWord an occurrence is replaced only when the
// characters around it (carriage return at either end of the text) are word delimiters; without
// rfReplaceAll only the first occurrence is looked at, replaced or not.
std::string ZStringReplace(std::string_view text, std::string_view pattern,
                           std::string_view replacement, unsigned flags);
// The short date format the library writes: every field two digits wide, the year four.
std::string NormalizeShortDateFormat(std::string format);

// The prefix of the names the library gives the components of one class.
struct TComponentPrefix {
  std::string_view ClassName;
  std::string_view Prefix;
};
// Every class the library names, in the library's order.
std::span<const TComponentPrefix> ComponentNamePrefixes() noexcept;
// The prefix of the class named exactly `className` (the first entry of that class), empty for
// a class not listed.
std::string_view ComponentNamePrefix(std::string_view className) noexcept;

// Joins a class's prefix and the component's number in the names the library gives.
inline constexpr std::string_view DefaultNameMarker = "_10_Ezer_Forintot_Fizetek_";

// While one of these lives, components are being loaded from a form description, whose names
// are kept as written. Nestable; main thread only.
class TComponentLoading {
 public:
  TComponentLoading() noexcept;
  ~TComponentLoading();
  TComponentLoading(const TComponentLoading&) = delete;
  TComponentLoading& operator=(const TComponentLoading&) = delete;
};
bool ComponentsLoading() noexcept;

// The name `component` gets when given `newName`. Outside loading, a name a form designer
// proposes for the class (its class name without the first letter, then anything: "ZButton1"
// for TZButton) becomes the class's prefix, the marker and the smallest number from 1 that no
// component of the owner (the component's parent) is named with; other names stay as given.
QString DefaultComponentName(const QObject* component, const QString& newName);
// The name writer of every library component: the rule above, then the object's name.
void SetComponentName(QObject* component, const QString& newName);

// Start-up: reads the keyboard delay (EOSError when the system cannot tell) and the debugger
// flag, loads the library's cursors into the screen and normalises the process's short date
// format. Shut-down: frees the cursor stack.
void InitializeVclUtils();
void FinalizeVclUtils() noexcept;

}  // namespace zemlo
