// The library's hot key table: key combinations that run a handler whichever control of a
// library form has the focus, and a library-wide switch that turns them all off.
#pragma once

#include <QKeyCombination>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

namespace zemlo {

// Runs a hot key for its target control (null when the entry names none).
using THotKeyEvent = std::function<void(QWidget* target)>;

struct THotKey {
  QKeyCombination Key;
  // The entry's control; an entry whose control has been destroyed no longer runs.
  QPointer<QWidget> Target;
  bool HasTarget = false;
  THotKeyEvent Handler;
};

void AddHotKey(QKeyCombination key, QWidget* target, THotKeyEvent handler);
// Removes every entry of that key combination.
void RemoveHotKey(QKeyCombination key);
const std::vector<THotKey>& HotKeys() noexcept;

// Off: key presses no longer look at the table.
bool HotKeysEnabled() noexcept;
void SetHotKeysEnabled(bool enabled) noexcept;

// Runs the first live entry of the key combination and returns true, or returns false when
// there is none or hot keys are off. What the handler raises propagates.
bool RunHotKey(QKeyCombination key);

// Start-up: nothing, the table starts empty. Shut-down: empties the table.
void InitializeHotKeys() noexcept;
void FinalizeHotKeys() noexcept;

}  // namespace zemlo
