/*
 * Tracks live data sources in one process-wide list, which their constructor and destructor
 * maintain.
 */
#include "ui/uZDb.h"

#include <algorithm>
#include <memory>

namespace zemlo {

namespace {
std::unique_ptr<TZDataSources> Registry;
}

void TZDataSources::Add(QObject* dataSource) { FItems.push_back(dataSource); }

// An unlisted pointer is no error: std::erase then removes nothing.
void TZDataSources::Remove(QObject* dataSource) noexcept { std::erase(FItems, dataSource); }

TZDataSources* DataSources() noexcept { return Registry.get(); }

TZDataSource::TZDataSource(TDataSet* dataSet, QObject* owner)
    : QObject(owner), TDataSource(dataSet) {
  // A source made before InitializeDb is skipped, not queued for later.
  if (Registry) Registry->Add(this);
}

TZDataSource::~TZDataSource() {
  if (Registry) Registry->Remove(this);
}

void InitializeDb() { Registry = std::make_unique<TZDataSources>(); }

}  // namespace zemlo
