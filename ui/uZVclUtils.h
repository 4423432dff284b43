// Library-wide helpers: the screen cursors the library draws, a cursor stack, the keyboard
// delay and debugger flag read at start-up, the short date format the library writes dates
// in, and its text replace routine.
#pragma once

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
// Pushes for its life: a form's construction shows crFormCreate even when it fails.
class TCursorScope {
 public:
  explicit TCursorScope(TCursor cursor) { PushCursor(cursor); }
  ~TCursorScope() { PopCursor(); }
  TCursorScope(const TCursorScope&) = delete;
  TCursorScope& operator=(const TCursorScope&) = delete;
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

// Start-up: reads the keyboard delay (EOSError when the system cannot tell) and the debugger
// flag, loads the library's cursors into the screen and normalises the process's short date
// format. Shut-down: frees the cursor stack.
void InitializeVclUtils();
void FinalizeVclUtils() noexcept;

}  // namespace zemlo
