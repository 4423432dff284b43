// The library's data source and the registry of the live ones.
#pragma once

#include <QObject>
#include <vector>

#include "ui/base/dataset.h"
#include "ui/uZVclUtils.h"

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

// The library's data source: listed in the registry for as long as it lives.
class TZDataSource : public QObject, public TDataSource {
  Q_OBJECT
  Q_PROPERTY(QString Name READ objectName WRITE SetName)
 public:
  explicit TZDataSource(TDataSet* dataSet = nullptr, QObject* owner = nullptr);
  // The name writer, through the library's default-name rule.
  void SetName(const QString& name) { SetComponentName(this, name); }
  ~TZDataSource() override;
};

// Start-up: makes the empty registry. It stays for the rest of the process, since data
// sources freed late (with their forms, after shut-down) still remove themselves from it.
void InitializeDb();

}  // namespace zemlo
