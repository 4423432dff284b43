// The memory table against its peers, over the same generated records in the same run: SQLite
// in memory, Qt's sort proxy over a vector-backed model, and plain C++ (a vector of structs,
// sorts of 32-bit positions, lower_bound lookups and a scan loop).
//
// Records are (ID integer, random; Name, 8 to 16 mixed-case letters in a 16-character field;
// Amount float), made once from a fixed seed. Timings are the median of a few repetitions;
// memory is the growth of the peak resident size of a forked child that fills one contender.
//
//   memtable_bench [records ...]        default 1000000; e.g. memtable_bench 10000 100000 1000000
//   MEMTABLE_BENCH_REPEAT=5 memtable_bench
#include <malloc.h>
#include <sqlite3.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>
#include <algorithm>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/uZMemDataSet.h"

namespace {

constexpr int NameSize = 16;
constexpr int Lookups = 10000;
constexpr std::uint64_t Seed = 20261215;

struct TRow {
  std::int32_t Id;
  char Name[NameSize + 1];
  double Amount;
};

using TRows = std::vector<TRow>;
using TPositions = std::vector<std::uint32_t>;
using TClock = std::chrono::steady_clock;

TRows GenerateRows(std::size_t count) {
  static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::mt19937_64 random(Seed);
  std::uniform_int_distribution<std::int32_t> id(0, INT32_MAX);
  std::uniform_int_distribution<int> length(8, NameSize);
  std::uniform_int_distribution<int> letter(0, 51);
  std::uniform_real_distribution<double> amount(0, 1e6);
  TRows rows(count);
  for (TRow& row : rows) {
    row.Id = id(random);
    const int size = length(random);
    for (int i = 0; i < size; ++i) row.Name[i] = Letters[letter(random)];
    row.Name[size] = '\0';
    row.Amount = amount(random);
  }
  return rows;
}

// Keys of existing records, the same for every contender's lookups.
std::vector<std::int32_t> LookupKeys(const TRows& rows) {
  std::mt19937_64 random(Seed + 1);
  std::uniform_int_distribution<std::size_t> pick(0, rows.size() - 1);
  std::vector<std::int32_t> keys(Lookups);
  for (std::int32_t& key : keys) key = rows[pick(random)].Id;
  return keys;
}

double MillisecondsOf(const std::function<void()>& work) {
  const TClock::time_point start = TClock::now();
  work();
  return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

double MicrosecondsPerLookup(double milliseconds) { return milliseconds * 1000.0 / Lookups; }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Keeps a result alive so the optimiser cannot drop the work that made it.
template <class T>
void Keep(const T& value) {
  asm volatile("" : : "g"(&value) : "memory");
}

// ---- plain C++ -----------------------------------------------------------------------------

TPositions IdentityPositions(std::size_t count) {
  TPositions positions(count);
  std::iota(positions.begin(), positions.end(), 0u);
  return positions;
}

TRows AppendPlain(const TRows& source) {
  TRows rows;
  for (const TRow& row : source) rows.push_back(row);
  return rows;
}

// Records as a C++ program keeps them when it does not fix the text's size in advance.
struct TStringRow {
  std::int32_t Id;
  std::string Name;
  double Amount;
};

std::vector<TStringRow> AppendStringRows(const TRows& source) {
  std::vector<TStringRow> rows;
  for (const TRow& row : source) rows.push_back({row.Id, row.Name, row.Amount});
  return rows;
}

TPositions SortPositionsById(const TRows& rows) {
  TPositions positions = IdentityPositions(rows.size());
  std::sort(positions.begin(), positions.end(),
            [&](std::uint32_t a, std::uint32_t b) { return rows[a].Id < rows[b].Id; });
  return positions;
}

TPositions SortPositionsByStrcasecmp(const TRows& rows) {
  TPositions positions = IdentityPositions(rows.size());
  std::sort(positions.begin(), positions.end(), [&](std::uint32_t a, std::uint32_t b) {
    return strcasecmp(rows[a].Name, rows[b].Name) < 0;
  });
  return positions;
}

void FoldCase(const char* text, char (&folded)[NameSize + 1]) {
  int i = 0;
  for (; text[i] != '\0'; ++i) folded[i] = static_cast<char>(std::tolower(text[i]));
  folded[i] = '\0';
}

// What a comparison through the C library costs when every pair folds and collates anew.
TPositions SortPositionsByStrcollPerPair(const TRows& rows) {
  TPositions positions = IdentityPositions(rows.size());
  std::sort(positions.begin(), positions.end(), [&](std::uint32_t a, std::uint32_t b) {
    char left[NameSize + 1], right[NameSize + 1];
    FoldCase(rows[a].Name, left);
    FoldCase(rows[b].Name, right);
    return std::strcoll(left, right) < 0;
  });
  return positions;
}

// The reference for a locale-aware sort: collation keys made once per record, then byte
// comparisons only.
TPositions SortPositionsByCollationKeys(const TRows& rows) {
  std::vector<std::string> keys(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    char folded[NameSize + 1];
    FoldCase(rows[i].Name, folded);
    keys[i].resize(std::strxfrm(nullptr, folded, 0));
    std::strxfrm(keys[i].data(), folded, keys[i].size() + 1);
  }
  TPositions positions = IdentityPositions(rows.size());
  std::sort(positions.begin(), positions.end(),
            [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  return positions;
}

std::size_t LowerBoundLookups(const TRows& rows, const TPositions& byId,
                              const std::vector<std::int32_t>& keys) {
  std::size_t found = 0;
  for (std::int32_t key : keys) {
    const auto at = std::lower_bound(byId.begin(), byId.end(), key,
                                     [&](std::uint32_t p, int k) { return rows[p].Id < k; });
    found += at != byId.end() && rows[*at].Id == key;
  }
  return found;
}

std::size_t ScanFor(const TRows& rows, std::int32_t id) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].Id == id) return i;
  }
  return rows.size();
}

// ---- SQLite ----------------------------------------------------------------------------------

class TSqlite {
 public:
  TSqlite() {
    if (sqlite3_open(":memory:", &FDb) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    Execute("CREATE TABLE t(id INTEGER, name TEXT, amount REAL)");
  }
  ~TSqlite() { sqlite3_close(FDb); }
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;

  void Execute(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(message);
    }
  }

  void Append(const TRows& rows) {
    Execute("BEGIN");
    sqlite3_stmt* insert = Prepare("INSERT INTO t VALUES(?, ?, ?)");
    for (const TRow& row : rows) {
      sqlite3_bind_int(insert, 1, row.Id);
      sqlite3_bind_text(insert, 2, row.Name, -1, SQLITE_STATIC);
      sqlite3_bind_double(insert, 3, row.Amount);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Execute("COMMIT");
  }

  std::size_t Lookups(const std::vector<std::int32_t>& keys) {
    sqlite3_stmt* select = Prepare("SELECT id, name, amount FROM t WHERE id = ?");
    std::size_t found = 0;
    for (std::int32_t key : keys) {
      sqlite3_bind_int(select, 1, key);
      found += sqlite3_step(select) == SQLITE_ROW;
      sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    return found;
  }

 private:
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(FDb, sql, -1, &statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(FDb));
    }
    return statement;
  }

  sqlite3* FDb = nullptr;
};

// ---- Qt --------------------------------------------------------------------------------------

// A plain table model over the records, with the names held as QString as a Qt program keeps
// them, so the proxy's sort pays for its comparisons and not for conversions.
class TRowsModel : public QAbstractTableModel {
 public:
  explicit TRowsModel(const TRows& rows) : FRows(rows) {
    FNames.reserve(rows.size());
    for (const TRow& row : rows) FNames.push_back(QString::fromLatin1(row.Name));
  }
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 3; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole) return {};
    const TRow& row = FRows[index.row()];
    switch (index.column()) {
      case 0:
        return row.Id;
      case 1:
        return FNames[index.row()];
      default:
        return row.Amount;
    }
  }

 private:
  const TRows& FRows;
  std::vector<QString> FNames;
};

struct TQtFigures {
  double IntegerSort;
  double NameSort;
};

TQtFigures SortWithQtProxy(const TRows& rows) {
  TRowsModel model(rows);
  QSortFilterProxyModel proxy;
  proxy.setSourceModel(&model);
  TQtFigures figures{};
  figures.IntegerSort = MillisecondsOf([&] { proxy.sort(0); });
  proxy.setSortCaseSensitivity(Qt::CaseInsensitive);
  proxy.setSortLocaleAware(true);
  figures.NameSort = MillisecondsOf([&] { proxy.sort(1); });
  return figures;
}

// ---- the memory table ------------------------------------------------------------------------

void OpenEmptyTable(zemlo::TZMemTable& table) {
  table.FieldDefs().Add("ID", zemlo::ftInteger);
  table.FieldDefs().Add("Name", zemlo::ftString, NameSize);
  table.FieldDefs().Add("Amount", zemlo::ftFloat);
  table.Open();
}

// Appends as a program fills a table, with the field objects looked up once.
void AppendToTable(zemlo::TZMemTable& table, const TRows& rows) {
  zemlo::TField& id = *table.FieldByName("ID");
  zemlo::TField& name = *table.FieldByName("Name");
  zemlo::TField& amount = *table.FieldByName("Amount");
  for (const TRow& row : rows) {
    table.Append();
    id.SetAsInteger(row.Id);
    name.SetAsString(row.Name);
    amount.SetAsFloat(row.Amount);
    table.Post();
  }
}

void DefineIndexes(zemlo::TZMemTable& table) {
  table.IndexDefs().Add("ByID", "ID");
  table.IndexDefs().Add("ByName", "Name", zemlo::IndexOptions({zemlo::ixInCaseSensitive}));
}

// An index is built on its first use: choosing it and showing its first record.
void BuildIndex(zemlo::TZMemTable& table, const char* name) {
  table.SetIndexName(name);
  table.First();
}

bool LocateId(zemlo::TZMemTable& table, std::int32_t id) {
  return table.Locate("ID", zemlo::TFieldValue(std::int64_t{id}), {});
}

std::size_t TableLookups(zemlo::TZMemTable& table, const std::vector<std::int32_t>& keys) {
  std::size_t found = 0;
  for (std::int32_t key : keys) found += LocateId(table, key);
  return found;
}

// The ID of a stored record, read from its slot past the null-flag byte.
std::int32_t StoredId(const zemlo::TZRecordHeader& record, int slot) {
  return zemlo::LoadUnaligned<std::int32_t>(record.Data + slot + 1);
}

// lower_bound over the positions of the table's own built ID index, copied once into one flat
// array, reading the table's own records: the least any search through that index must do.
std::size_t LowerBoundOverTable(zemlo::TZMemTable& table, const TPositions& positions,
                                const std::vector<std::int32_t>& keys, bool moveThere) {
  zemlo::TZMemTableRecords& records = table.Records();
  const int slot = records.SlotOffset(*table.FieldByName("ID"));
  std::size_t found = 0;
  for (std::int32_t key : keys) {
    const auto at = std::lower_bound(
        positions.begin(), positions.end(), key, [&](std::uint32_t p, std::int32_t k) {
          return StoredId(*records.Record(static_cast<int>(p)), slot) < k;
        });
    found += at != positions.end() && StoredId(*records.Record(static_cast<int>(*at)), slot) == key;
    if (moveThere) table.SetRecNo(static_cast<int>(at - positions.begin()) + 1);
  }
  return found;
}

// A loop over the table's own record list comparing each stored ID.
int ScanTableFor(zemlo::TZMemTable& table, std::int32_t id) {
  zemlo::TZMemTableRecords& records = table.Records();
  const int slot = records.SlotOffset(*table.FieldByName("ID"));
  for (int i = 0; i < records.Count(); ++i) {
    if (StoredId(*records.Record(i), slot) == id) return i;
  }
  return records.Count();
}

struct TTableFigures {
  double ScanLocate, PlainScan, IdIndex, NameIndex, LocateUs, LowerBoundUs, LowerBoundMoveUs;
  double EditPostUs, AppendUs, AppendIndexedUs, DeleteUs;
  double GotoBookmarkUs, PositionInOrderUs, BookmarkValidUs, UnderlyingPositionUs, LookupUs;
};

constexpr int Edits = 100;
constexpr int ExtraAppends = 500;
constexpr int Deletes = 50;

// Microseconds per call of `work` run over every element of `items`.
template <class TItems, class TWork>
double MicrosecondsPerCall(const TItems& items, TWork work) {
  return MillisecondsOf([&] {
           for (const auto& item : items) work(item);
         }) *
         1000.0 / static_cast<double>(items.size());
}

// Posts of edits that give random records a random new ID, with the ID index current.
double EditPosts(zemlo::TZMemTable& table, std::size_t count) {
  std::mt19937_64 random(Seed + 2);
  std::uniform_int_distribution<int> recNo(1, static_cast<int>(count));
  std::uniform_int_distribution<std::int32_t> id(0, INT32_MAX);
  std::vector<std::pair<int, std::int32_t>> edits(Edits);
  for (auto& edit : edits) edit = {recNo(random), id(random)};
  zemlo::TField& idField = *table.FieldByName("ID");
  return MicrosecondsPerCall(edits, [&](const std::pair<int, std::int32_t>& edit) {
    table.SetRecNo(edit.first);
    table.Edit();
    idField.SetAsInteger(edit.second);
    table.Post();
  });
}

// Appends of further records to the full table, with or without an index current.
double ExtraAppendsUs(zemlo::TZMemTable& table, const TRows& source, const char* index) {
  table.SetIndexName(index);
  const TRows extra(source.begin(),
                    source.begin() + std::min<std::size_t>(ExtraAppends, source.size()));
  return MillisecondsOf([&] { AppendToTable(table, extra); }) * 1000.0 /
         static_cast<double>(extra.size());
}

// Random picks of the table's records for the bookmark and position figures.
std::vector<int> RandomRecNos(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int> recNo(1, static_cast<int>(count));
  std::vector<int> picks(Lookups);
  for (int& pick : picks) pick = recNo(random);
  return picks;
}

void MeasureBookmarks(zemlo::TZMemTable& table, const std::vector<std::int32_t>& keys,
                      TTableFigures& f) {
  std::vector<zemlo::TBookmark> marks;
  std::vector<zemlo::TZRecordHeader*> records;
  for (const int recNo : RandomRecNos(static_cast<std::size_t>(table.RecordCount()), Seed + 3)) {
    table.SetRecNo(recNo);
    marks.push_back(table.GetBookmark());
    records.push_back(table.RecordInOrder(recNo - 1));
  }
  table.First();
  f.GotoBookmarkUs =
      MicrosecondsPerCall(marks, [&](const zemlo::TBookmark& mark) { table.GotoBookmark(mark); });
  f.BookmarkValidUs = MicrosecondsPerCall(
      marks, [&](const zemlo::TBookmark& mark) { Keep(table.BookmarkValid(mark)); });
  f.PositionInOrderUs = MicrosecondsPerCall(
      records, [&](const zemlo::TZRecordHeader* record) { Keep(table.PositionInOrder(record)); });
  f.UnderlyingPositionUs = MicrosecondsPerCall(records, [&](const zemlo::TZRecordHeader* record) {
    Keep(table.Records().UnderlyingPosition(*record));
  });
  f.LookupUs = MicrosecondsPerCall(keys, [&](std::int32_t key) {
    Keep(table.Lookup("ID", zemlo::TFieldValue(std::int64_t{key}), "Amount"));
  });
}

double DeletesUs(zemlo::TZMemTable& table) {
  std::vector<int> picks = RandomRecNos(static_cast<std::size_t>(table.RecordCount()), Seed + 4);
  picks.resize(Deletes);
  return MicrosecondsPerCall(picks, [&](int pick) {
    table.SetRecNo(pick);
    table.Delete();
  });
}

TTableFigures MeasureTable(const TRows& source, const std::vector<std::int32_t>& keys) {
  zemlo::TZMemTable table;
  OpenEmptyTable(table);
  TTableFigures f{};
  AppendToTable(table, source);
  // With no index defined, nothing fits the key and Locate scans to the last record.
  f.ScanLocate = MillisecondsOf([&] { Keep(LocateId(table, source.back().Id)); });
  f.PlainScan = MillisecondsOf([&] { Keep(ScanTableFor(table, source.back().Id)); });
  DefineIndexes(table);
  f.IdIndex = MillisecondsOf([&] { BuildIndex(table, "ByID"); });
  f.NameIndex = MillisecondsOf([&] { BuildIndex(table, "ByName"); });
  BuildIndex(table, "ByID");
  const TPositions positions = table.IndexDefs().Current()->Order().ToVector();
  // Each runs twice and keeps its second run, so that neither finds the records the other
  // brought into the cache while the other does not.
  for (int pass = 0; pass < 2; ++pass) {
    f.LocateUs = MicrosecondsPerLookup(MillisecondsOf([&] { Keep(TableLookups(table, keys)); }));
    f.LowerBoundUs = MicrosecondsPerLookup(
        MillisecondsOf([&] { Keep(LowerBoundOverTable(table, positions, keys, false)); }));
    f.LowerBoundMoveUs = MicrosecondsPerLookup(
        MillisecondsOf([&] { Keep(LowerBoundOverTable(table, positions, keys, true)); }));
  }
  MeasureBookmarks(table, keys, f);
  f.EditPostUs = EditPosts(table, source.size());
  f.AppendUs = ExtraAppendsUs(table, source, "");
  f.AppendIndexedUs = ExtraAppendsUs(table, source, "ByID");
  f.DeleteUs = DeletesUs(table);
  return f;
}

}  // namespace

namespace {

// ---- memory ----------------------------------------------------------------------------------

// A field of /proc/self/status in kB, such as "VmRSS:" or "VmHWM:".
long StatusKilobytes(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long value = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, field, std::strlen(field)) == 0) {
      value = std::strtol(line + std::strlen(field), nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return value;
}

// Runs `measure` in a forked child and gives the figure it returns: a process of its own, whose
// memory no earlier contender has touched or freed.
double InChild(const std::function<double()>& measure) {
  int channel[2];
  if (pipe(channel) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(channel[0]);
    const double figure = measure();
    const bool written = write(channel[1], &figure, sizeof figure) == sizeof figure;
    _exit(written ? 0 : 1);
  }
  close(channel[1]);
  double figure = -1;
  const bool read_ok = read(channel[0], &figure, sizeof figure) == sizeof figure;
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!read_ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("measuring child failed");
  }
  return figure;
}

// The growth of the peak resident size in MiB while `fill` runs: VmHWM after filling minus
// VmRSS before, with the peak reset first so what the parent once used does not count.
double PeakGrowthMiB(const std::function<void()>& fill) {
  return InChild([&] {
    if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", clear);
      std::fclose(clear);
    }
    const long before = StatusKilobytes("VmRSS:");
    fill();
    return (StatusKilobytes("VmHWM:") - before) / 1024.0;
  });
}

// Appending is timed as a program fills its records: in memory the process has not used yet,
// where the first touch of every page is part of the cost.
double ColdMilliseconds(const std::function<void()>& append) {
  return InChild([&] { return MillisecondsOf(append); });
}

// ---- figures ---------------------------------------------------------------------------------

// One repetition's figures in milliseconds (lookups in microseconds per call).
struct TPeerFigures {
  double PlainIntegerSort, PlainStrcasecmpSort, PlainStrcollSort, PlainKeysSort;
  double PlainLookupUs, PlainScan;
  double SqliteIdIndex, SqliteNameIndex, SqliteLookupUs;
  double QtIntegerSort, QtNameSort;
};

void MeasurePlain(const TRows& source, const std::vector<std::int32_t>& keys, TPeerFigures& f) {
  const TRows rows = AppendPlain(source);
  TPositions byId;
  f.PlainIntegerSort = MillisecondsOf([&] { byId = SortPositionsById(rows); });
  f.PlainStrcasecmpSort = MillisecondsOf([&] { Keep(SortPositionsByStrcasecmp(rows)); });
  f.PlainStrcollSort = MillisecondsOf([&] { Keep(SortPositionsByStrcollPerPair(rows)); });
  f.PlainKeysSort = MillisecondsOf([&] { Keep(SortPositionsByCollationKeys(rows)); });
  f.PlainLookupUs =
      MicrosecondsPerLookup(MillisecondsOf([&] { Keep(LowerBoundLookups(rows, byId, keys)); }));
  f.PlainScan = MillisecondsOf([&] { Keep(ScanFor(rows, rows.back().Id)); });
}

void MeasureSqlite(const TRows& source, const std::vector<std::int32_t>& keys, TPeerFigures& f) {
  TSqlite db;
  db.Append(source);
  f.SqliteIdIndex = MillisecondsOf([&] { db.Execute("CREATE INDEX t_id ON t(id)"); });
  f.SqliteNameIndex =
      MillisecondsOf([&] { db.Execute("CREATE INDEX t_name ON t(name COLLATE NOCASE)"); });
  f.SqliteLookupUs = MicrosecondsPerLookup(MillisecondsOf([&] { Keep(db.Lookups(keys)); }));
}

void MeasureQt(const TRows& source, TPeerFigures& f) {
  const TQtFigures qt = SortWithQtProxy(source);
  f.QtIntegerSort = qt.IntegerSort;
  f.QtNameSort = qt.NameSort;
}

// The median of each figure over the repetitions.
template <class TFigures>
TFigures MedianFigures(const std::vector<TFigures>& runs) {
  static_assert(sizeof(TFigures) % sizeof(double) == 0);
  constexpr std::size_t Count = sizeof(TFigures) / sizeof(double);
  TFigures median{};
  for (std::size_t i = 0; i < Count; ++i) {
    std::vector<double> values;
    for (const TFigures& run : runs) values.push_back(reinterpret_cast<const double*>(&run)[i]);
    reinterpret_cast<double*>(&median)[i] = Median(values);
  }
  return median;
}

// What is measured in children of their own: peak memory growth (MiB) and appends (ms).
struct TColdFigures {
  double Table, Plain, Sqlite;
  double TableAppend, PlainAppend, StringRowsAppend, SqliteAppend;
};

TColdFigures MeasureAppends(const TRows& source, int repetitions) {
  std::vector<TColdFigures> runs(repetitions);
  for (TColdFigures& run : runs) {
    run.TableAppend = ColdMilliseconds([&] {
      zemlo::TZMemTable table;
      OpenEmptyTable(table);
      AppendToTable(table, source);
    });
    run.PlainAppend = ColdMilliseconds([&] { Keep(AppendPlain(source)); });
    run.StringRowsAppend = ColdMilliseconds([&] { Keep(AppendStringRows(source)); });
    run.SqliteAppend = ColdMilliseconds([&] {
      TSqlite db;
      db.Append(source);
    });
  }
  return MedianFigures(runs);
}

TColdFigures MeasureCold(const TRows& source, int repetitions) {
  TColdFigures memory = MeasureAppends(source, repetitions);
  memory.Table = PeakGrowthMiB([&] {
    zemlo::TZMemTable table;
    OpenEmptyTable(table);
    AppendToTable(table, source);
    DefineIndexes(table);
    BuildIndex(table, "ByID");
    BuildIndex(table, "ByName");
  });
  memory.Plain = PeakGrowthMiB([&] { Keep(AppendPlain(source)); });
  memory.Sqlite = PeakGrowthMiB([&] {
    TSqlite db;
    db.Append(source);
    db.Execute("CREATE INDEX t_id ON t(id)");
    db.Execute("CREATE INDEX t_name ON t(name COLLATE NOCASE)");
  });
  return memory;
}

// ---- report ----------------------------------------------------------------------------------

void PrintFigure(const char* contender, const char* what, double value, const char* unit) {
  std::printf("  %-12s %-46s %10.3f %s\n", contender, what, value, unit);
}

void PrintPeers(const TPeerFigures& f, const TColdFigures& memory) {
  PrintFigure("plain C++", "append, records with std::string names", memory.StringRowsAppend, "ms");
  PrintFigure("plain C++", "append, fixed-size records", memory.PlainAppend, "ms");
  PrintFigure("plain C++", "std::sort positions by ID", f.PlainIntegerSort, "ms");
  PrintFigure("plain C++", "std::sort positions, strcasecmp", f.PlainStrcasecmpSort, "ms");
  PrintFigure("plain C++", "std::sort positions, fold+strcoll per pair", f.PlainStrcollSort, "ms");
  PrintFigure("plain C++", "strxfrm keys of folded names + sort", f.PlainKeysSort, "ms");
  PrintFigure("plain C++", "lower_bound lookup by ID", f.PlainLookupUs, "us/call");
  PrintFigure("plain C++", "scan loop for the last record's ID", f.PlainScan, "ms");
  PrintFigure("plain C++", "peak memory growth, records", memory.Plain, "MiB");
  PrintFigure("SQLite", "append (one transaction, prepared insert)", memory.SqliteAppend, "ms");
  PrintFigure("SQLite", "CREATE INDEX on id", f.SqliteIdIndex, "ms");
  PrintFigure("SQLite", "CREATE INDEX on name COLLATE NOCASE", f.SqliteNameIndex, "ms");
  PrintFigure("SQLite", "indexed SELECT by id", f.SqliteLookupUs, "us/call");
  PrintFigure("SQLite", "peak memory growth, rows + 2 indexes", memory.Sqlite, "MiB");
  PrintFigure("Qt proxy", "sort by the ID column", f.QtIntegerSort, "ms");
  PrintFigure("Qt proxy", "sort by Name, case-insensitive, locale-aware", f.QtNameSort, "ms");
}

void PrintTable(const TTableFigures& t, const TColdFigures& memory) {
  PrintFigure("memory table", "append (Append, field setters, Post)", memory.TableAppend, "ms");
  PrintFigure("memory table", "Locate by scan, last record's ID", t.ScanLocate, "ms");
  PrintFigure("memory table", "plain loop over its records, same ID", t.PlainScan, "ms");
  PrintFigure("memory table", "integer index (IndexName + First)", t.IdIndex, "ms");
  PrintFigure("memory table", "Name index, case-insensitive, locale", t.NameIndex, "ms");
  PrintFigure("memory table", "Locate by ID through the index", t.LocateUs, "us/call");
  PrintFigure("memory table", "lower_bound over its index and records", t.LowerBoundUs, "us/call");
  PrintFigure("memory table", "the same lower_bound, then SetRecNo there", t.LowerBoundMoveUs,
              "us/call");
  const struct {
    const char* What;
    double Us;
  } changes[] = {
      {"Post of an edited ID, ID index current", t.EditPostUs},
      {"append to the full table, no index", t.AppendUs},
      {"append to the full table, ID index current", t.AppendIndexedUs},
      {"Delete, ID index current", t.DeleteUs},
      {"GotoBookmark, ID index current", t.GotoBookmarkUs},
      {"PositionInOrder, ID index current", t.PositionInOrderUs},
      {"BookmarkValid", t.BookmarkValidUs},
      {"a record's list position (Delete's lookup)", t.UnderlyingPositionUs},
      {"Lookup by ID (Locate, read, GotoBookmark)", t.LookupUs},
  };
  for (const auto& change : changes) PrintFigure("memory table", change.What, change.Us, "us/call");
  PrintFigure("memory table", "peak memory growth, records + 2 indexes", memory.Table, "MiB");
}

// A measured figure against its goal: at most `limit` or, for `atLeast`, at least `limit`.
void PrintGoal(const char* what, double value, bool atLeast, double limit) {
  const bool pass = atLeast ? value >= limit : value <= limit;
  std::printf("  %-58s %8.2f  goal %s %6.2f  %s\n", what, value, atLeast ? ">=" : "<=", limit,
              pass ? "PASS" : "FAIL");
}

void PrintGoals(const TTableFigures& t, const TPeerFigures& f, const TColdFigures& memory,
                std::size_t count) {
  std::printf(" goals\n");
  PrintGoal("append: table / plain C++ records", memory.TableAppend / memory.StringRowsAppend,
            false, 1.2);
  PrintGoal("append: table / SQLite", memory.TableAppend / memory.SqliteAppend, false, 1.0);
  PrintGoal("integer index: table / std::sort of positions", t.IdIndex / f.PlainIntegerSort, false,
            1.5);
  PrintGoal("string index: table / strxfrm keys + sort", t.NameIndex / f.PlainKeysSort, false, 1.1);
  PrintGoal("string index: strcoll per pair / table", f.PlainStrcollSort / t.NameIndex, true, 1.5);
  PrintGoal("integer index: Qt proxy / table", f.QtIntegerSort / t.IdIndex, true, 10);
  PrintGoal("string index, locale-aware: Qt proxy / table", f.QtNameSort / t.NameIndex, true, 3.5);
  PrintGoal("Locate through an index: table / (lower_bound + SetRecNo)",
            t.LocateUs / t.LowerBoundMoveUs, false, 1.2);
  PrintGoal("Locate through an index: table / lower_bound, same positions",
            t.LocateUs / t.LowerBoundUs, false, 1.5);
  PrintGoal("Locate by scan: table / plain loop, same records", t.ScanLocate / t.PlainScan, false,
            1.2);
  PrintGoal("Post of an edited key, ID index current, ms", t.EditPostUs / 1000, false, 1.0);
  PrintGoal("append with an index current, us more per record", t.AppendIndexedUs - t.AppendUs,
            false, 2.0);
  PrintGoal("GotoBookmark, us per call", t.GotoBookmarkUs, false, 2.0);
  PrintGoal("PositionInOrder, us per call", t.PositionInOrderUs, false, 2.0);
  PrintGoal("BookmarkValid, us per call", t.BookmarkValidUs, false, 2.0);
  PrintGoal("Delete's record lookup, us per call", t.UnderlyingPositionUs, false, 2.0);
  // Lookup returns to its bookmark through GotoBookmark: what it adds to a Locate.
  PrintGoal("Lookup's return to its bookmark (Lookup - Locate), us", t.LookupUs - t.LocateUs, false,
            2.0);
  if (count == 1000000) {
    PrintGoal("peak memory, 1M records + 2 indexes, MiB", memory.Table, false, 85);
  }
}

int Repetitions() {
  const char* text = std::getenv("MEMTABLE_BENCH_REPEAT");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 3;
}

// Sorts and searches, timed in this process, allocate from one heap that keeps what is freed,
// so every contender's scratch memory is memory the process already has. Left to itself, glibc
// maps large blocks anew or not depending on what was freed before, which made timings vary
// thirtyfold between runs. Appends and memory are measured before this, in children of their
// own with the usual allocator.
void KeepFreedMemory() {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

void RunFor(std::size_t count, int repetitions, const TColdFigures& memory) {
  const TRows source = GenerateRows(count);
  const std::vector<std::int32_t> keys = LookupKeys(source);
  std::vector<TTableFigures> tableRuns(repetitions);
  std::vector<TPeerFigures> peerRuns(repetitions);
  for (int i = 0; i < repetitions; ++i) {
    tableRuns[i] = MeasureTable(source, keys);
    MeasurePlain(source, keys, peerRuns[i]);
    MeasureSqlite(source, keys, peerRuns[i]);
    MeasureQt(source, peerRuns[i]);
  }
  const TTableFigures table = MedianFigures(tableRuns);
  const TPeerFigures peers = MedianFigures(peerRuns);
  std::printf("%zu records, median of %d runs\n", count, repetitions);
  PrintTable(table, memory);
  PrintPeers(peers, memory);
  PrintGoals(table, peers, memory, count);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // The table collates in the user's locale, which it reads from the environment; the peers
  // use the C library's global locale. Both become en_US.UTF-8.
  setenv("LC_ALL", "en_US.UTF-8", /*overwrite=*/1);
  if (std::setlocale(LC_ALL, "") == nullptr) {
    std::fprintf(stderr,
                 "memtable_bench: the en_US.UTF-8 locale is missing (scripts/setup.sh makes it)\n");
    return 2;
  }
  std::vector<std::size_t> counts;
  for (int i = 1; i < argc; ++i) {
    const std::size_t count = std::strtoull(argv[i], nullptr, 10);
    if (count == 0) {
      std::fprintf(stderr, "memtable_bench: record counts are whole numbers above 0: %s\n",
                   argv[i]);
      return 2;
    }
    counts.push_back(count);
  }
  if (counts.empty()) counts.push_back(1000000);
  std::vector<TColdFigures> memory;
  for (const std::size_t count : counts) {
    memory.push_back(MeasureCold(GenerateRows(count), Repetitions()));
  }
  KeepFreedMemory();
  for (std::size_t i = 0; i < counts.size(); ++i) RunFor(counts[i], Repetitions(), memory[i]);
  return 0;
}
