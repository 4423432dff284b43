/*
 * Keeps hot keys in one table in the order added and runs the first usable match for a pressed
 * combination. A duplicate never replaces an earlier entry but waits behind it.
 */
#include "ui/uZHotKeys.h"

#include <algorithm>

namespace zemlo {

namespace {

std::vector<THotKey>& Table() {
  static std::vector<THotKey> table;
  return table;
}

bool Enabled = true;

// HasTarget tells an entry added without a control from one whose control is gone, as Target is
// null for both.
bool IsLive(const THotKey& entry) { return !entry.HasTarget || entry.Target; }

}  // namespace

void AddHotKey(QKeyCombination key, QWidget* target, THotKeyEvent handler) {
  Table().push_back({key, target, target != nullptr, std::move(handler)});
}

void RemoveHotKey(QKeyCombination key) {
  std::erase_if(Table(), [key](const THotKey& entry) { return entry.Key == key; });
}

const std::vector<THotKey>& HotKeys() noexcept { return Table(); }

bool HotKeysEnabled() noexcept { return Enabled; }

void SetHotKeysEnabled(bool enabled) noexcept { Enabled = enabled; }

bool RunHotKey(QKeyCombination key) {
  if (!Enabled) return false;
  // An entry with an empty handler is passed over too, since calling one would throw.
  const auto found = std::find_if(Table().begin(), Table().end(), [key](const THotKey& entry) {
    return entry.Key == key && IsLive(entry) && entry.Handler;
  });
  if (found == Table().end()) return false;
  // The handler may change the table; run a copy of the entry.
  const THotKey entry = *found;
  entry.Handler(entry.Target);
  return true;
}

void InitializeHotKeys() noexcept {}

void FinalizeHotKeys() noexcept { Table().clear(); }

}  // namespace zemlo
