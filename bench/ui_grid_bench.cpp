// The data grid over a memory table of N records (ID integer, Name string, Amount float):
// the time to open it (set the data source, show) and paint its first page, and the time of
// one page down (the PageDown key and one paint). The reference in the same run is a plain
// QTableView over a QSortFilterProxyModel over a simple QAbstractTableModel serving the same
// records from a vector. Each paint renders the whole widget, so both sides paint everything
// they show, synchronously. Grids are opened in turn, so a busy moment of the
// machine lands on both.
//
//   ui_grid_bench [record counts ...]      (default: 10000 100000 1000000)
#include <QAbstractTableModel>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/uZDBGrids.h"
#include "ui/uZMemDataSet.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr int Opens = 7;
constexpr int Pages = 60;
constexpr int Width = 800;
constexpr int Height = 600;

struct TRecord {
  int Id;
  std::string Name;
  double Amount;
};

std::vector<TRecord> MakeRecords(int count) {
  std::vector<TRecord> records;
  records.reserve(static_cast<std::size_t>(count));
  for (int id = 1; id <= count; ++id)
    records.push_back({id, "Customer " + std::to_string(id * 7919LL % 100003), id * 0.25});
  return records;
}

class TTable : public zemlo::TZMemTable {
 public:
  explicit TTable(const std::vector<TRecord>& records) {
    FieldDefs().Add("ID", zemlo::ftInteger);
    FieldDefs().Add("Name", zemlo::ftString, 24);
    FieldDefs().Add("Amount", zemlo::ftFloat);
    Open();
    zemlo::TField* id = FieldByName("ID");
    zemlo::TField* name = FieldByName("Name");
    zemlo::TField* amount = FieldByName("Amount");
    for (const TRecord& record : records) {
      Append();
      id->SetAsInteger(record.Id);
      name->SetAsString(record.Name);
      amount->SetAsFloat(record.Amount);
      Post();
    }
    First();
  }
};

class TRecordModel : public QAbstractTableModel {
 public:
  explicit TRecordModel(const std::vector<TRecord>& records) : FRecords(records) {}
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(FRecords.size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 3; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole) return {};
    const TRecord& record = FRecords[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
      case 0:
        return record.Id;
      case 1:
        return QString::fromStdString(record.Name);
      default:
        return record.Amount;
    }
  }

 private:
  const std::vector<TRecord>& FRecords;
};

double Milliseconds(TClock::time_point from, TClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct TTimes {
  std::vector<double> Open;
  std::vector<double> Page;
  // The first record shown after the last page: the grid keeps the current row's place on the
  // page, Qt's view moves the current row a page and scrolls only as far as it must.
  QString LastTop;
};

// Opens a view, paints it, then pages down through it, each page painted once. Paints go
// into one image made beforehand: a new one per paint would measure the machine's first
// touches of its pages, which on this virtual machine cost more than the paint.
void Measure(const std::function<QAbstractItemView*()>& open, QImage& canvas, TTimes& times) {
  const TClock::time_point start = TClock::now();
  std::unique_ptr<QAbstractItemView> view(open());
  view->resize(Width, Height);
  view->show();
  view->render(&canvas);
  times.Open.push_back(Milliseconds(start, TClock::now()));
  for (int page = 0; page < Pages; ++page) {
    const TClock::time_point before = TClock::now();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &key);
    view->render(&canvas);
    times.Page.push_back(Milliseconds(before, TClock::now()));
  }
  times.LastTop = view->indexAt(QPoint(1, 1)).data().toString();
}

void Report(const char* name, const TTimes& times) {
  std::printf("    %-44s open+paint %7.2f ms   page down %6.2f ms\n", name, Median(times.Open),
              Median(times.Page));
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  QApplication application(argc, argv);
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {10000, 100000, 1000000};
  std::printf("%dx%d view, medians of %d opens and %d pages each\n", Width, Height, Opens,
              Opens * Pages);
  bool met = true;
  for (const int count : counts) {
    const std::vector<TRecord> records = MakeRecords(count);
    TTable table(records);
    zemlo::TDataSource source(&table);
    TRecordModel model(records);
    TTimes ours, plain;
    QImage canvas(Width, Height, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    for (int round = 0; round < Opens; ++round) {
      table.First();
      Measure(
          [&] {
            auto* grid = new zemlo::TZDBGrid;
            grid->SetDataSource(&source);
            return grid;
          },
          canvas, ours);
      Measure(
          [&] {
            auto* view = new QTableView;
            auto* proxy = new QSortFilterProxyModel(view);
            proxy->setSourceModel(&model);
            view->setModel(proxy);
            return view;
          },
          canvas, plain);
    }
    std::printf("  %d records\n", count);
    Report("TZDBGrid over TZMemTable (ours)", ours);
    Report("QTableView, sort proxy, table model (ref.)", plain);
    std::printf("    first record shown after %d pages: ours %s, reference %s\n", Pages,
                qPrintable(ours.LastTop), qPrintable(plain.LastTop));
    met = met && Median(ours.Open) <= 50 && Median(ours.Page) <= 16;
  }
  std::printf("goals: open+paint at most 50 ms, page down at most 16 ms: %s\n",
              met ? "PASS" : "FAIL");
  return 0;
}
