#include "ui/uZDBGrids.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <algorithm>
#include <array>
#include <cstdlib>

#include "ui/uZForms.h"
#include "ui/uZGlobalData.h"
#include "ui/uZLanguageSource.h"
#include "ui/uZMemDataSet.h"

namespace zemlo {

namespace {

constexpr std::array<const char*, 4> ArrowNames = {"ASCIMAGE", "DESCIMAGE", "ASCIMAGE2",
                                                   "DESCIMAGE2"};
std::array<std::unique_ptr<QImage>, ArrowNames.size()> Arrows;

// The platform's indicator glyph area, left of the numbers.
constexpr int IndicatorGlyphWidth = 12;
// What a data cell's text keeps from its borders.
constexpr int CellInset = 2;
// One notch of a mouse wheel.
constexpr int WheelNotch = 120;

TSortType Flipped(TSortType type) { return type == stAscendent ? stDescendent : stAscendent; }

int DecimalDigits(int value) {
  int digits = 0;
  for (; value > 0; value /= 10) ++digits;
  return digits;
}

Qt::Alignment QtAlignment(TAlignment alignment) {
  switch (alignment) {
    case taRightJustify:
      return Qt::AlignRight | Qt::AlignVCenter;
    case taCenter:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
      return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// Reads another row of the link's window: the data set's fields answer for that row's
// record while in scope, without moving the data set's cursor.
class TRowScope {
 public:
  TRowScope(TDataLink& link, int row) : FLink(link), FSaved(link.ActiveRecord()) {
    FLink.SetActiveRecord(row);
  }
  ~TRowScope() { FLink.SetActiveRecord(FSaved); }
  TRowScope(const TRowScope&) = delete;
  TRowScope& operator=(const TRowScope&) = delete;

 private:
  TDataLink& FLink;
  int FSaved;
};

void DrawCellLines(QPainter& painter, const QRect& rect, bool columnLines, bool rowLines,
                   const QColor& color) {
  painter.setPen(color);
  if (columnLines) painter.drawLine(rect.topRight(), rect.bottomRight());
  if (rowLines) painter.drawLine(rect.bottomLeft(), rect.bottomRight());
}

}  // namespace

TDBGridOptions DBGridOptions(std::initializer_list<TDBGridOption> options) {
  TDBGridOptions set;
  for (const TDBGridOption option : options) set.set(option);
  return set;
}

const QImage& SortArrowBitmap(TSortType type, bool focused) {
  const std::size_t slot = (type == stDescendent ? 1 : 0) + (focused ? 0 : 2);
  if (!Arrows[slot]) Arrows[slot] = std::make_unique<QImage>(LoadBitmapResource(ArrowNames[slot]));
  return *Arrows[slot];
}

void FinalizeDBGrids() noexcept {
  for (std::unique_ptr<QImage>& arrow : Arrows) arrow.reset();
}

// ---- Columns ----

TZColumn::TZColumn(TZDBGrid* grid)
    : FGrid(grid), FLanguage(new TZColumnCaption(this, [this](const std::string& caption) {
        FTitleCaption = caption;
        Changed();
      })) {}

int TZColumn::Index() const noexcept { return FGrid ? FGrid->IndexOfColumn(this) : -1; }

void TZColumn::SetCanSort(bool value) {
  if (FCanSort == value) return;
  FCanSort = value;
  if (FGrid && !value) FGrid->ColumnCanSortChanged(Index());
}

void TZColumn::SetFieldName(const std::string& name) {
  FFieldName = name;
  Changed();
}

// The caption is the language link's default text, which the link writes back as the title
// while it is not linked.
void TZColumn::SetTitleCaption(const std::string& caption) {
  FLanguage->SetDefCaption(caption);
  if (!FLanguage->IsLinked()) {
    FTitleCaption = caption;
    Changed();
  }
}

void TZColumn::SetWidth(int width) {
  FWidth = std::max(0, width);
  Changed();
}

void TZColumn::SetVisible(bool visible) {
  FVisible = visible;
  Changed();
}

void TZColumn::SetAlignment(TAlignment alignment) {
  FAlignment = alignment;
  Changed();
}

TField* TZColumn::Field() const {
  TDataSet* dataSet = FGrid ? FGrid->DataSet() : nullptr;
  return dataSet && dataSet->Active() ? dataSet->FindField(FFieldName) : nullptr;
}

void TZColumn::Assign(const TZColumn& other) {
  FLanguage->Assign(other.FLanguage);
  SetCanSort(other.FCanSort);
  FFieldName = other.FFieldName;
  FTitleCaption = other.FTitleCaption;
  FWidth = other.FWidth;
  FVisible = other.FVisible;
  FAlignment = other.FAlignment;
  Changed();
}

void TZColumn::Changed() {
  if (FGrid) FGrid->ColumnsChanged();
}

// ---- The data link ----

void TZGridDataLink::ActiveChanged() { FGrid.LinkActiveChanged(); }

void TZGridDataLink::DataSetChanged() { FGrid.DataChanged(); }

void TZGridDataLink::DataSetScrolled(int) { FGrid.DataChanged(); }

void TZGridDataLink::LayoutChanged() { FGrid.DataLayoutChanged(); }

void TZGridDataLink::RecordChanged(TField*) { FGrid.RepaintGrid(); }

// ---- The model ----

TZDBGridModel::TZDBGridModel(TZDBGrid& grid) : QAbstractTableModel(&grid), FGrid(grid) {}

int TZDBGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : FRows;
}

int TZDBGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : FColumns;
}

QVariant TZDBGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::DisplayRole)
    return QString::fromStdString(FGrid.CellText(index.row(), index.column()));
  const TZColumn* column = FGrid.Column(index.column());
  if (role == Qt::TextAlignmentRole && column)
    return static_cast<int>(QtAlignment(column->Alignment()));
  return {};
}

QVariant TZDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section >= FColumns) return {};
  return QString::fromStdString(FGrid.Column(section)->TitleCaption());
}

void TZDBGridModel::Refresh() {
  const int rows = FGrid.FDataLink.RecordCount();
  const int columns = FGrid.ColumnCount();
  if (columns != FColumns) {
    beginResetModel();
    FRows = rows;
    FColumns = columns;
    endResetModel();
    FGrid.ApplyColumnLayout();
    return;
  }
  if (rows > FRows) {
    beginInsertRows({}, FRows, rows - 1);
    FRows = rows;
    endInsertRows();
  } else if (rows < FRows) {
    beginRemoveRows({}, rows, FRows - 1);
    FRows = rows;
    endRemoveRows();
  }
  if (FRows > 0 && FColumns > 0) {
    emit dataChanged(index(0, 0), index(FRows - 1, FColumns - 1));
    emit headerDataChanged(Qt::Vertical, 0, FRows - 1);
  }
}

// ---- Column titles ----

TZDBGridTitles::TZDBGridTitles(TZDBGrid& grid) : QHeaderView(Qt::Horizontal, &grid), FGrid(grid) {
  setSectionsClickable(true);
  setHighlightSections(false);
}

void TZDBGridTitles::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  painter->save();
  painter->fillRect(rect, palette().color(QPalette::Button));
  DrawCellLines(*painter, rect, true, true, palette().color(QPalette::Mid));
  if (const TZColumn* column = FGrid.Column(logicalIndex)) {
    QRect caption = rect.adjusted(CellInset, 0, -CellInset, 0);
    if (logicalIndex == FGrid.SortColumn()) {
      // The arrow's area is as wide as the title row is high, less 2 pixels.
      const int area = rect.height() - 2;
      const bool rightAligned = column->Alignment() == taRightJustify;
      const int left = rightAligned ? rect.left() + 2 : rect.right() - area;
      painter->drawImage(QPoint(left, rect.top() + 1),
                         SortArrowBitmap(FGrid.SortType(), FGrid.HasFocusLook()));
      if (rightAligned)
        caption.setLeft(caption.left() + area);
      else
        caption.setRight(caption.right() - area);
    }
    painter->setPen(palette().color(FGrid.isEnabled() ? QPalette::Active : QPalette::Disabled,
                                    QPalette::ButtonText));
    painter->drawText(caption, static_cast<int>(QtAlignment(column->Alignment())),
                      QString::fromStdString(column->TitleCaption()));
  }
  painter->restore();
}

// ---- The indicator column ----

TZDBGridIndicator::TZDBGridIndicator(TZDBGrid& grid)
    : QHeaderView(Qt::Vertical, &grid), FGrid(grid) {
  setSectionResizeMode(QHeaderView::Fixed);
  setMinimumSectionSize(1);
  setDefaultSectionSize(fontMetrics().height() + 4);
}

// The indicator's width follows the numbers, never the rows' contents: measuring those would
// read every row.
QSize TZDBGridIndicator::sizeHint() const { return {FGrid.IndicatorWidth(), 0}; }

void TZDBGridIndicator::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  painter->save();
  painter->fillRect(rect, palette().color(QPalette::Button));
  DrawCellLines(*painter, rect, true, true, palette().color(QPalette::Mid));
  painter->setPen(palette().color(QPalette::ButtonText));
  if (FGrid.FDataLink.Active() && logicalIndex == FGrid.FDataLink.ActiveRecord()) {
    const QRect glyph(rect.left(), rect.top(), IndicatorGlyphWidth, rect.height());
    const QPoint centre = glyph.center();
    const std::array<QPoint, 3> arrow = {QPoint(centre.x() - 2, centre.y() - 4),
                                         QPoint(centre.x() + 2, centre.y()),
                                         QPoint(centre.x() - 2, centre.y() + 4)};
    painter->setBrush(painter->pen().color());
    painter->drawPolygon(arrow.data(), static_cast<int>(arrow.size()));
  }
  const std::string number = FGrid.LineNumberText(logicalIndex);
  if (!number.empty()) {
    painter->drawText(rect.adjusted(IndicatorGlyphWidth, 0, 0, 0), Qt::AlignCenter,
                      QString::fromStdString(number));
  }
  painter->restore();
}

// ---- The grid's parts ----

// Data cells in the grid's highlight colours, with the column lines and row lines the
// options ask for.
class TZDBGrid::TCellDelegate : public QAbstractItemDelegate {
 public:
  explicit TCellDelegate(TZDBGrid& grid) : QAbstractItemDelegate(&grid), FGrid(grid) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const QPalette& palette = FGrid.palette();
    const TDBGridOptions options = FGrid.Options();
    const bool multiSelect = options.test(dgMultiSelect);
    const bool current =
        index.row() == FGrid.FDataLink.ActiveRecord() &&
        (options.test(dgRowSelect) || index.column() == FGrid.currentIndex().column());
    const bool focused = FGrid.HasFocusLook();
    const bool marked = multiSelect && FGrid.IsRowMarked(index.row());
    const bool highlighted =
        (current && (focused || options.test(dgAlwaysShowSelection))) || marked;
    QColor back = palette.color(QPalette::Base);
    QColor text = palette.color(QPalette::Text);
    if (highlighted && !focused) {
      back = ColorToQColor(FGrid.HighlightColor2(), &FGrid);
      text = palette.color(QPalette::HighlightedText);
    } else if (highlighted && (!multiSelect || current)) {
      back = ColorToQColor(FGrid.HighlightColor1(), &FGrid);
      text = palette.color(QPalette::HighlightedText);
    } else if (highlighted) {
      back = ColorToQColor(FGrid.HighlightColor3(), &FGrid);
      text = palette.color(QPalette::ButtonText);
    }
    if (!FGrid.isEnabled()) text = palette.color(QPalette::Disabled, QPalette::Text);
    const QRect& rect = option.rect;
    painter->fillRect(rect, back);
    painter->setPen(text);
    painter->drawText(rect.adjusted(CellInset, 0, -CellInset, 0),
                      index.data(Qt::TextAlignmentRole).toInt(), index.data().toString());
    DrawCellLines(*painter, rect, options.test(dgColLines), options.test(dgRowLines),
                  palette.color(QPalette::Mid));
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    return {FGrid.columnWidth(index.column()), FGrid.verticalHeader()->defaultSectionSize()};
  }

 private:
  TZDBGrid& FGrid;
};

// The indicator cell of the title row, with the record count.
class TZDBGrid::TCorner : public QWidget {
 public:
  explicit TCorner(TZDBGrid& grid) : QWidget(&grid), FGrid(grid) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    DrawCellLines(painter, rect(), true, true, palette().color(QPalette::Mid));
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(rect(), Qt::AlignCenter, QString::fromStdString(FGrid.RecordCountText()));
  }

 private:
  TZDBGrid& FGrid;
};

// The focus text below the rows.
class TZDBGrid::TFocusStrip : public QWidget {
 public:
  explicit TFocusStrip(TZDBGrid& grid) : QWidget(&grid), FGrid(grid) { hide(); }

  int StripHeight() const { return fontMetrics().height() + 4; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Highlight));
    painter.setPen(palette().color(QPalette::HighlightedText));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine,
                     QString::fromStdString(FGrid.FocusText()));
  }

 private:
  TZDBGrid& FGrid;
};

// ---- The grid ----

TZDBGrid::TZDBGrid(QWidget* parent)
    : QTableView(parent),
      FModel(new TZDBGridModel(*this)),
      FTitles(new TZDBGridTitles(*this)),
      FIndicator(new TZDBGridIndicator(*this)),
      FCorner(new TCorner(*this)),
      FFocusStrip(new TFocusStrip(*this)) {
  setHorizontalHeader(FTitles);
  setVerticalHeader(FIndicator);
  setModel(FModel);
  setItemDelegate(new TCellDelegate(*this));
  // The grid draws its own selection and lines, and a title press must not select a column:
  // that would move the data set to the window's first row.
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  disconnect(FTitles, &QHeaderView::sectionPressed, nullptr, nullptr);
  disconnect(FTitles, &QHeaderView::sectionEntered, nullptr, nullptr);
  connect(FTitles, &QHeaderView::sectionClicked, this,
          [this](int index) { Guarded([&] { TitleClick(index); }); });
  connect(FTitles, &QHeaderView::sectionResized, this, [this](int index, int, int size) {
    if (!FSyncing && index < ColumnCount())
      FColumns[static_cast<std::size_t>(index)]->FWidth = size;
  });
  SetOptions(DBGridOptions({dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines,
                            dgRowSelect, dgAlwaysShowSelection, dgConfirmDelete, dgCancelOnExit}));
  UpdateNumbersWidth();
  RegisterDataGrid(this);
}

TZDBGrid::~TZDBGrid() { UnregisterDataGrid(this); }

void TZDBGrid::SetDataSource(TDataSource* source) {
  FDataLink.SetDataSource(source);
  LinkActiveChanged();
}

// ---- Columns ----

TZColumn* TZDBGrid::AddColumn(const std::string& fieldName) {
  DropDefaultColumns();
  auto column = std::make_unique<TZColumn>(this);
  column->FFieldName = fieldName;
  FColumns.push_back(std::move(column));
  ColumnsChanged();
  return FColumns.back().get();
}

TZColumn* TZDBGrid::Column(int index) const {
  return index >= 0 && index < ColumnCount() ? FColumns[static_cast<std::size_t>(index)].get()
                                             : nullptr;
}

void TZDBGrid::DeleteColumn(int index) {
  if (!Column(index)) return;
  int next = -1;
  if (index == FSortColumn) {
    next = NextSortableColumn(index, 1);
    if (next == index) next = -1;
    FSortColumn = -1;
  } else if (index < FSortColumn) {
    --FSortColumn;
  }
  FColumns.erase(FColumns.begin() + index);
  ColumnsChanged();
  if (next >= 0) SetSort(next > index ? next - 1 : next, FSortType);
}

int TZDBGrid::IndexOfColumn(const TZColumn* column) const noexcept {
  for (std::size_t i = 0; i < FColumns.size(); ++i)
    if (FColumns[i].get() == column) return static_cast<int>(i);
  return -1;
}

// A new column count resets the model, which forgets the current cell; the sync sets it again.
void TZDBGrid::ColumnsChanged() {
  SyncFromDataSet();
  ApplyColumnLayout();
  if (FAutoSizeColumns) AutoSizeColumns();
}

void TZDBGrid::ApplyColumnLayout() {
  QScopedValueRollback syncing(FSyncing, true);
  for (int i = 0; i < ColumnCount(); ++i) {
    const TZColumn& column = *FColumns[static_cast<std::size_t>(i)];
    setColumnWidth(i, column.Width());
    setColumnHidden(i, !column.Visible());
  }
}

// Without columns of its own the grid shows every field, until it is given one.
void TZDBGrid::MakeDefaultColumns() {
  TDataSet* dataSet = DataSet();
  if (!FColumns.empty() || !dataSet) return;
  const int charWidth = fontMetrics().averageCharWidth();
  for (const auto& field : dataSet->Fields()) {
    auto column = std::make_unique<TZColumn>(this);
    column->FFieldName = field->FieldName();
    const int chars = field->DataType() == ftString ? std::clamp(field->Size(), 6, 30) : 10;
    column->FWidth = chars * charWidth + 2 * CellInset;
    const TFieldType type = field->DataType();
    if (type != ftString && type != ftFixedChar && type != ftMemo)
      column->FAlignment = taRightJustify;
    FColumns.push_back(std::move(column));
  }
  FDefaultColumns = !FColumns.empty();
}

void TZDBGrid::DropDefaultColumns() {
  if (!FDefaultColumns) return;
  FDefaultColumns = false;
  FColumns.clear();
}

// ---- Sorting ----

void TZDBGrid::SetSort(int column, TSortType type) {
  if (column == FSortColumn && type == FSortType) return;
  try {
    if (column == -1) {
      FSortColumn = -1;
    } else if (const TZColumn* target = Column(column); target && target->CanSort()) {
      bool accept = true;
      if (OnSortChange) OnSortChange(this, column, type, accept);
      if (accept) {
        FSortColumn = column;
        FSortType = type;
      }
    }
  } catch (...) {
    RepaintGrid();
    throw;
  }
  RepaintGrid();
}

// A column is found before the start is recognised, so that a lone sortable column is its
// own next one and the arrow keys turn its direction.
int TZDBGrid::NextSortableColumn(int start, int step) const {
  const int count = ColumnCount();
  int index = start;
  for (int tries = 0; tries < count; ++tries) {
    index += step;
    if (index >= count) index = 0;
    if (index < 0) index = count - 1;
    const TZColumn& column = *FColumns[static_cast<std::size_t>(index)];
    if (column.Visible() && column.CanSort()) return index;
    if (index == start) break;
  }
  return -1;
}

bool TZDBGrid::AnySortableColumn() const {
  return std::any_of(FColumns.begin(), FColumns.end(),
                     [](const auto& column) { return column->Visible() && column->CanSort(); });
}

void TZDBGrid::ColumnCanSortChanged(int index) {
  if (index != FSortColumn) return;
  const int next = NextSortableColumn(index, 1);
  SetSort(next == index ? -1 : next, FSortType);
}

void TZDBGrid::TitleClick(int index) {
  TZColumn* column = Column(index);
  if (!column) return;
  if (column->Language()->EditOnClick()) return;
  if (column->CanSort()) SetSort(index, index == FSortColumn ? Flipped(FSortType) : FSortType);
}

// The type stays when the move did not wrap round the columns, and turns when it did.
void TZDBGrid::SortByKey(int step) {
  const int old = FSortColumn;
  const int next = NextSortableColumn(old, step);
  const bool wrapped = step < 0 ? next >= old : next <= old;
  SetSort(next, wrapped ? Flipped(FSortType) : FSortType);
}

// ---- Appearance ----

void TZDBGrid::SetOptions(TDBGridOptions options) {
  FOptions = options;
  FTitles->setVisible(options.test(dgTitles));
  FIndicator->setVisible(options.test(dgIndicator));
  FTitles->setSectionResizeMode(options.test(dgColumnResize) ? QHeaderView::Interactive
                                                             : QHeaderView::Fixed);
  RecalcLayout();
}

void TZDBGrid::SetAutoSizeCoulmns(bool value) {
  FAutoSizeColumns = value;
  if (value) AutoSizeColumns();
}

void TZDBGrid::SetFocusText(const std::string& text) {
  FFocusText = text;
  updateGeometries();
  RepaintGrid();
}

void TZDBGrid::SetHighlightColor1(TColor color) {
  FHighlightColor1 = color;
  RepaintGrid();
}

void TZDBGrid::SetHighlightColor2(TColor color) {
  FHighlightColor2 = color;
  RepaintGrid();
}

void TZDBGrid::SetHighlightColor3(TColor color) {
  FHighlightColor3 = color;
  RepaintGrid();
}

bool TZDBGrid::LineNumbers() const noexcept {
  const TZGlobalData* global = GlobalData();
  return FUseGlobalLineNumbers && global ? global->LineNumbers() : FLineNumbers;
}

void TZDBGrid::SetLineNumbers(bool value) {
  FUseGlobalLineNumbers = false;
  FLineNumbers = value;
  RecalcLayout();
}

void TZDBGrid::SetUseGlobalLineNumbers(bool value) {
  FUseGlobalLineNumbers = value;
  RecalcLayout();
}

bool TZDBGrid::LineNumbersTotal() const noexcept {
  const TZGlobalData* global = GlobalData();
  return FUseGlobalLineNumbersTotal && global ? global->LineNumbersTotal() : FLineNumbersTotal;
}

void TZDBGrid::SetLineNumbersTotal(bool value) {
  FUseGlobalLineNumbersTotal = false;
  FLineNumbersTotal = value;
  RecalcLayout();
}

void TZDBGrid::SetUseGlobalLineNumbersTotal(bool value) {
  FUseGlobalLineNumbersTotal = value;
  RecalcLayout();
}

void TZDBGrid::RecalcLayout() {
  UpdateNumbersWidth();
  updateGeometries();
  RepaintGrid();
}

bool TZDBGrid::ShowsNumbers() const {
  return FOptions.test(dgIndicator) && (LineNumbers() || LineNumbersTotal());
}

bool TZDBGrid::HasFocusLook() const { return hasFocus(); }

// Digits for the record count when the data is open, room for three while it is not.
void TZDBGrid::UpdateNumbersWidth() {
  int digits = 0;
  if (ShowsNumbers()) {
    const bool active = FDataLink.Active();
    digits = active ? DecimalDigits(std::max(0, DataSet()->RecordCount())) : 3;
  }
  const int width = fontMetrics().horizontalAdvance(QString(digits, QLatin1Char('0')));
  if (width == FNumbersWidth) return;
  FNumbersWidth = width;
  updateGeometries();
}

int TZDBGrid::IndicatorWidth() const { return IndicatorGlyphWidth + FNumbersWidth; }

std::string TZDBGrid::LineNumberText(int row) {
  if (!FOptions.test(dgIndicator) || !LineNumbers() || row < 0 || row >= FDataLink.RecordCount() ||
      !dynamic_cast<TZCustomMemoryTable*>(DataSet()) ||
      (Inserting() && row == FDataLink.ActiveRecord()))
    return {};
  const TRowScope scope(FDataLink, row);
  return std::to_string(DataSet()->RecNo());
}

std::string TZDBGrid::RecordCountText() {
  if (!FOptions.test(dgIndicator) || !LineNumbersTotal() || !FDataLink.Active()) return {};
  const int count = DataSet()->RecordCount();
  return count < 0 ? std::string() : std::to_string(count);
}

std::string TZDBGrid::CellText(int row, int column) {
  const TZColumn* target = Column(column);
  TField* field = target ? target->Field() : nullptr;
  if (!field || row < 0 || row >= FDataLink.RecordCount()) return {};
  try {
    const TRowScope scope(FDataLink, row);
    return field->DisplayText();
  } catch (const std::exception&) {
    // A value the field cannot show is painted empty: a paint cannot report.
    return {};
  }
}

bool TZDBGrid::IsRowMarked(int row) {
  if (FSelectedRows.empty() || row < 0 || row >= FDataLink.RecordCount()) return false;
  const TRowScope scope(FDataLink, row);
  return std::ranges::find(FSelectedRows, DataSet()->GetBookmark()) != FSelectedRows.end();
}

void TZDBGrid::MarkCurrentRow() {
  TBookmark bookmark = DataSet() ? DataSet()->GetBookmark() : TBookmark();
  if (bookmark.empty() || std::ranges::find(FSelectedRows, bookmark) != FSelectedRows.end()) return;
  FSelectedRows.push_back(std::move(bookmark));
  RepaintGrid();
}

void TZDBGrid::AutoSizeColumns() {
  const int width = viewport()->width();
  int used = 0;
  int visible = 0;
  for (const auto& column : FColumns) {
    if (!column->Visible()) continue;
    used += column->Width();
    ++visible;
  }
  if (visible == 0 || used >= width) return;
  for (const auto& column : FColumns)
    if (column->Visible()) column->FWidth = width / visible - 1;
  ApplyColumnLayout();
}

void TZDBGrid::RepaintGrid() {
  viewport()->update();
  FTitles->viewport()->update();
  FIndicator->viewport()->update();
  FCorner->update();
  FFocusStrip->update();
}

// ---- Layout ----

int TZDBGrid::VisibleRowCount() const {
  return std::max(1, viewport()->height() / std::max(1, FIndicator->defaultSectionSize()));
}

void TZDBGrid::updateGeometries() {
  // Placing the strip resizes the viewport, which lays the view out again.
  if (FInGeometries) return;
  QScopedValueRollback inGeometries(FInGeometries, true);
  {
    QScopedValueRollback syncing(FSyncing, true);
    QTableView::updateGeometries();
  }
  PlaceOverlays();
  UpdateBufferCount();
}

// The title row's indicator cell and the focus strip, which the table view has no place for.
void TZDBGrid::PlaceOverlays() {
  const bool strip = hasFocus() && !FFocusText.empty();
  const int indicator = FOptions.test(dgIndicator) ? IndicatorWidth() : 0;
  const int titles = FOptions.test(dgTitles) ? FTitles->height() : 0;
  if (strip) {
    const QMargins margins = viewportMargins();
    if (margins.bottom() != FFocusStrip->StripHeight()) {
      setViewportMargins(margins.left(), margins.top(), margins.right(),
                         FFocusStrip->StripHeight());
    }
  }
  const QRect area = viewport()->geometry();
  FIndicator->setGeometry(area.left() - indicator, area.top(), indicator, area.height());
  FCorner->setGeometry(area.left() - indicator, area.top() - titles, indicator, titles);
  FCorner->setVisible(indicator > 0 && titles > 0);
  FCorner->raise();
  FFocusStrip->setGeometry(area.left() - indicator, area.bottom() + 1, area.width() + indicator,
                           FFocusStrip->StripHeight());
  FFocusStrip->setVisible(strip);
}

void TZDBGrid::UpdateBufferCount() {
  const int rows = VisibleRowCount();
  if (FDataLink.BufferCount() != rows) {
    FDataLink.SetBufferCount(rows);
    SyncFromDataSet();
  } else if (!Inserting()) {
    QScopedValueRollback syncing(FSyncing, true);
    QScrollBar* bar = verticalScrollBar();
    const bool sequenced = Sequenced();
    bar->setRange(0, sequenced ? std::max(0, DataSet()->RecordCount() - rows) : 0);
    bar->setPageStep(rows);
    bar->setSingleStep(1);
    if (sequenced) bar->setValue(WindowTop());
  }
}

void TZDBGrid::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  if (FAutoSizeColumns) AutoSizeColumns();
}

// ---- Following the data set ----

void TZDBGrid::LinkActiveChanged() {
  FSelectedRows.clear();
  if (FDataLink.Active()) {
    MakeDefaultColumns();
  } else {
    DropDefaultColumns();
  }
  UpdateNumbersWidth();
  ColumnsChanged();
  // The row the data opens on starts the selection.
  if (FDataLink.Active() && FOptions.test(dgMultiSelect)) MarkCurrentRow();
}

void TZDBGrid::DataChanged() {
  if (FPositioning) return;
  UpdateNumbersWidth();
  SyncFromDataSet();
}

void TZDBGrid::DataLayoutChanged() {
  if (FDefaultColumns) {
    DropDefaultColumns();
    MakeDefaultColumns();
    ColumnsChanged();
  }
  DataChanged();
}

void TZDBGrid::SyncFromDataSet() {
  QScopedValueRollback syncing(FSyncing, true);
  FModel->Refresh();
  UpdateBufferCount();
  const int rows = FModel->rowCount();
  if (rows > 0 && ColumnCount() > 0) {
    int column = currentIndex().column();
    if (column < 0 || column >= ColumnCount()) column = 0;
    setCurrentIndex(FModel->index(std::min(FDataLink.ActiveRecord(), rows - 1), column));
  }
  RepaintGrid();
}

// A record being inserted has no record number yet, and asking for one would search the
// whole table for it.
bool TZDBGrid::Inserting() const { return FDataLink.Active() && DataSet()->State() == dsInsert; }

bool TZDBGrid::Sequenced() const {
  TDataSet* dataSet = DataSet();
  return FDataLink.Active() && !Inserting() && dataSet->RecordCount() >= 0 &&
         (dataSet->IsEmpty() || dataSet->RecNo() > 0);
}

int TZDBGrid::WindowTop() const {
  TDataSet* dataSet = DataSet();
  if (dataSet->IsEmpty()) return 0;
  return std::max(0, dataSet->RecNo() - 1 - FDataLink.ActiveRecord());
}

// Far jumps go by record number, near ones step through the data set, which moves its
// window by as little as it can.
void TZDBGrid::MoveActiveTo(int position) {
  TDataSet* dataSet = DataSet();
  const int distance = position - (dataSet->RecNo() - 1);
  if (distance == 0) return;
  if (std::abs(distance) > 2 * FDataLink.BufferCount())
    dataSet->SetRecNo(position + 1);
  else
    dataSet->MoveBy(distance);
}

void TZDBGrid::ShowWindow(int top, int current) {
  if (!Sequenced() || DataSet()->IsEmpty()) return;
  const int count = DataSet()->RecordCount();
  const int rows = VisibleRowCount();
  top = std::clamp(top, 0, std::max(0, count - rows));
  current = std::clamp(current, top, std::min(top + rows, count) - 1);
  try {
    QScopedValueRollback positioning(FPositioning, true);
    MoveActiveTo(current);
    // The data set keeps its window round the active record; walking to the window's far
    // edge and back puts the window's top where the view wants it.
    const int first = WindowTop();
    if (first < top) {
      MoveActiveTo(std::min(top + rows, count) - 1);
      MoveActiveTo(current);
    } else if (first > top) {
      MoveActiveTo(top);
      MoveActiveTo(current);
    }
  } catch (...) {
    SyncFromDataSet();
    throw;
  }
  SyncFromDataSet();
}

void TZDBGrid::MoveBy(int distance) {
  if (FDataLink.Active() && distance != 0) DataSet()->MoveBy(distance);
}

void TZDBGrid::PageBy(int pages) {
  const int rows = VisibleRowCount();
  if (!Sequenced()) return MoveBy(pages * rows);
  ShowWindow(WindowTop() + pages * rows, DataSet()->RecNo() - 1 + pages * rows);
}

// Down goes to the row just below the page and shows the page it starts, up to the row just
// above the page and shows the page it ends.
void TZDBGrid::WheelBy(int steps) {
  const int rows = VisibleRowCount();
  for (; steps != 0; steps += steps > 0 ? -1 : 1) {
    const int position = FDataLink.ActiveRecord();
    if (!Sequenced()) {
      MoveBy(steps > 0 ? rows - position : -(position + 1));
    } else if (steps > 0) {
      const int below = WindowTop() + rows;
      ShowWindow(below, below);
    } else {
      const int above = WindowTop() - 1;
      ShowWindow(above - rows + 1, above);
    }
  }
}

bool TZDBGrid::NavigationKey(const QKeyEvent* event) {
  if (!FDataLink.Active()) return false;
  const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
  switch (event->key()) {
    case Qt::Key_Up:
      MoveBy(-1);
      return true;
    case Qt::Key_Down:
      MoveBy(1);
      return true;
    case Qt::Key_PageUp:
      PageBy(-1);
      return true;
    case Qt::Key_PageDown:
      PageBy(1);
      return true;
    case Qt::Key_Home:
      if (ctrl) DataSet()->First();
      return ctrl;
    case Qt::Key_End:
      if (ctrl) DataSet()->Last();
      return ctrl;
    default:
      return false;
  }
}

void TZDBGrid::Guarded(const std::function<void()>& action) {
  try {
    action();
  } catch (const EAbort&) {
    // The silent exception ends the action without a message.
  } catch (const std::exception& error) {
    ShowLibraryException(error);
  }
}

// ---- Events ----

void TZDBGrid::keyPressEvent(QKeyEvent* event) {
  Guarded([&] {
    const int key = event->key();
    if (FOptions.test(dgMultiSelect) && key == Qt::Key_Space) {
      MarkCurrentRow();
      event->accept();
    } else if (FOptions.test(dgRowSelect) && (key == Qt::Key_Left || key == Qt::Key_Right) &&
               AnySortableColumn()) {
      SortByKey(key == Qt::Key_Left ? -1 : 1);
      int pressed = key;
      if (OnKeyDown) OnKeyDown(this, pressed, event->modifiers());
      event->accept();
    } else if (NavigationKey(event)) {
      event->accept();
    } else {
      QTableView::keyPressEvent(event);
    }
  });
}

void TZDBGrid::wheelEvent(QWheelEvent* event) {
  if (!FDataLink.Active()) return QTableView::wheelEvent(event);
  FWheelRest += event->angleDelta().y();
  const int notches = FWheelRest / WheelNotch;
  FWheelRest -= notches * WheelNotch;
  Guarded([&] { WheelBy(-notches); });
  event->accept();
}

void TZDBGrid::mousePressEvent(QMouseEvent* event) {
  if (FDragMode == dmAutomatic && event->button() == Qt::LeftButton) {
    FDragPending = true;
    FDragStart = event->position().toPoint();
  }
  QTableView::mousePressEvent(event);
}

void TZDBGrid::mouseMoveEvent(QMouseEvent* event) {
  if (FDragPending) {
    const QPoint moved = event->position().toPoint() - FDragStart;
    const int threshold = QApplication::startDragDistance();
    if (std::abs(moved.x()) > threshold || std::abs(moved.y()) > threshold) {
      FDragPending = false;
      if (OnStartDrag) OnStartDrag(this);
    }
    return;
  }
  QTableView::mouseMoveEvent(event);
}

void TZDBGrid::mouseReleaseEvent(QMouseEvent* event) {
  FDragPending = false;
  QTableView::mouseReleaseEvent(event);
}

void TZDBGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  QTableView::mouseDoubleClickEvent(event);
  if (OnDblClick) OnDblClick(this);
}

void TZDBGrid::focusInEvent(QFocusEvent* event) {
  QTableView::focusInEvent(event);
  updateGeometries();
  RepaintGrid();
}

void TZDBGrid::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  updateGeometries();
  RepaintGrid();
}

// The vertical scroll bar stands for the records, not for the model's rows (the window):
// moving it moves the data set's window.
void TZDBGrid::scrollContentsBy(int dx, int dy) {
  QTableView::scrollContentsBy(dx, 0);
  if (dy == 0 || FSyncing) return;
  const int top = verticalScrollBar()->value();
  Guarded([&] { ShowWindow(top, DataSet() ? DataSet()->RecNo() - 1 : 0); });
}

void TZDBGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
  QScopedValueRollback syncing(FSyncing, true);
  const int records = verticalScrollBar()->value();
  QTableView::scrollTo(index, hint);
  verticalScrollBar()->setValue(records);
}

// A click or a key of the table view moved the current cell to another row of the window.
void TZDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  if (FSyncing || !current.isValid() || !FDataLink.Active()) return;
  const int distance = current.row() - FDataLink.ActiveRecord();
  if (distance != 0) Guarded([&] { MoveBy(distance); });
  RepaintGrid();
}

}  // namespace zemlo
