// The registry of the library's live data sources.
#pragma once

#include <QObject>
#include <vector>

namespace zemlo {

// Every data source adds itself when made and removes itself when destroyed.
class TZDataSources {
 public:
  void Add(QObject* dataSource);
  void Remove(QObject* dataSource) noexcept;
  const std::vector<QObject*>& Items() const noexcept { return FItems; }

 private:
  std::vector<QObject*> FItems;
};

// The registry, or null before start-up.
TZDataSources* DataSources() noexcept;

// Start-up: makes the empty registry. It stays for the rest of the process, since data
// sources freed late (with their forms, after shut-down) still remove themselves from it.
void InitializeDb();

}  // namespace zemlo
