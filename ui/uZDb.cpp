#include "ui/uZDb.h"

#include <algorithm>
#include <memory>

namespace zemlo {

namespace {
std::unique_ptr<TZDataSources> Registry;
}

void TZDataSources::Add(QObject* dataSource) { FItems.push_back(dataSource); }

void TZDataSources::Remove(QObject* dataSource) noexcept { std::erase(FItems, dataSource); }

TZDataSources* DataSources() noexcept { return Registry.get(); }

void InitializeDb() { Registry = std::make_unique<TZDataSources>(); }

}  // namespace zemlo
