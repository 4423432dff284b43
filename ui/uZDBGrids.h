// The library's data-aware grid: a table view that reads its data set through a data link as
// a window of the visible rows, shows a sort state as an arrow in a column title (the
// application sorts the data when told), record numbers and the record count in the
// indicator column, its own highlight colours, a text strip below the rows while focused,
// automatic column widths, page-wise wheel scrolling and a drag start threshold.
#pragma once

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QImage>
#include <QTableView>
#include <bitset>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/base/application.h"
#include "ui/base/controls.h"
#include "ui/base/dataset.h"
#include "ui/uZFronts.h"
#include "ui/uZVclUtils.h"

namespace zemlo {

class TZColumnCaption;
class TZDBGrid;

enum TSortType { stAscendent, stDescendent };

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

enum TDBGridOption {
  dgTitles,
  dgIndicator,
  dgColumnResize,
  dgColLines,
  dgRowLines,
  dgRowSelect,
  dgAlwaysShowSelection,
  dgConfirmDelete,
  dgCancelOnExit,
  dgMultiSelect,
};
using TDBGridOptions = std::bitset<10>;
TDBGridOptions DBGridOptions(std::initializer_list<TDBGridOption> options);

enum TDragMode { dmManual, dmAutomatic };

// Asked before the sort changes; clearing Accept keeps the current sort.
using TOnSortChange =
    std::function<void(QObject* sender, int newSortColumn, TSortType newOrder, bool& accept)>;
// A key the grid took for itself (the sort keys), as the grid's key-down event sees it.
using TKeyEvent = std::function<void(QObject* sender, int& key, Qt::KeyboardModifiers shift)>;

// A grid column: the field it shows, its title with the title's language link, and whether
// a title click may sort by it.
class TZColumn : public QObject {
  Q_OBJECT
  Q_MOC_INCLUDE("ui/uZLanguageSource.h")
  Q_PROPERTY(zemlo::TZColumnCaption* Language READ Language)
  Q_PROPERTY(bool CanSort READ CanSort WRITE SetCanSort)
  Q_PROPERTY(std::string FieldName READ FieldName WRITE SetFieldName)
  Q_PROPERTY(std::string TitleCaption READ TitleCaption WRITE SetTitleCaption)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(bool Visible READ Visible WRITE SetVisible)
 public:
  explicit TZColumn(TZDBGrid* grid);

  TZDBGrid* Grid() const noexcept { return FGrid; }
  // The column's place in its grid.
  int Index() const noexcept;
  TZColumnCaption* Language() const noexcept { return FLanguage; }
  bool CanSort() const noexcept { return FCanSort; }
  // Off on the sort column moves the sort on to the next sortable column.
  void SetCanSort(bool value);
  const std::string& FieldName() const noexcept { return FFieldName; }
  void SetFieldName(const std::string& name);
  // The field's name until a caption is set.
  std::string TitleCaption() const { return FTitleCaption.empty() ? FFieldName : FTitleCaption; }
  void SetTitleCaption(const std::string& caption);
  int Width() const noexcept { return FWidth; }
  void SetWidth(int width);
  bool Visible() const noexcept { return FVisible; }
  void SetVisible(bool visible);
  TAlignment Alignment() const noexcept { return FAlignment; }
  void SetAlignment(TAlignment alignment);
  // The field object in the open data set, or null.
  TField* Field() const;
  // Copies Language and CanSort, then the other column properties.
  void Assign(const TZColumn& other);

 private:
  // The grid sets the fields directly where it lays out columns itself.
  friend class TZDBGrid;
  void Changed();

  TZDBGrid* FGrid;
  TZColumnCaption* FLanguage;
  bool FCanSort = true;
  std::string FFieldName;
  std::string FTitleCaption;
  int FWidth = 64;
  bool FVisible = true;
  TAlignment FAlignment = taLeftJustify;
};

// The grid's link to its data set: a window of as many records as the grid shows rows.
class TZGridDataLink : public TDataLink {
 public:
  explicit TZGridDataLink(TZDBGrid& grid) : FGrid(grid) {}

 protected:
  void ActiveChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled(int distance) override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;

 private:
  TZDBGrid& FGrid;
};

// The view's model: the rows of the link's window, one column per grid column. It holds no
// data of its own and asks the data set only for the rows the view paints.
class TZDBGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TZDBGridModel(TZDBGrid& grid);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // Takes the window's and the columns' current shape: a reset when it changed, otherwise a
  // change of every cell (the window's records moved).
  void Refresh();

 private:
  TZDBGrid& FGrid;
  int FRows = 0;
  int FColumns = 0;
};

// The column titles: the title colour, the captions and the sort arrow.
class TZDBGridTitles : public QHeaderView {
  Q_OBJECT
 public:
  explicit TZDBGridTitles(TZDBGrid& grid);

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

 private:
  TZDBGrid& FGrid;
};

// The indicator column: the current row's glyph, then the record numbers.
class TZDBGridIndicator : public QHeaderView {
  Q_OBJECT
 public:
  explicit TZDBGridIndicator(TZDBGrid& grid);
  QSize sizeHint() const override;

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

 private:
  TZDBGrid& FGrid;
};

class TZDBGrid : public QTableView, public TZTopicFront {
  Q_OBJECT
  Q_PROPERTY(QString Name READ objectName WRITE SetName DESIGNABLE false)
  Q_PROPERTY(bool AutoSizeCoulmns READ AutoSizeCoulmns WRITE SetAutoSizeCoulmns)
  Q_PROPERTY(int SortType READ SortTypeValue WRITE SetSortTypeValue)
  Q_PROPERTY(int SortColumn READ SortColumn WRITE SetSortColumn)
  Q_PROPERTY(QString FocusText READ FocusTextFront WRITE SetFocusTextFront)
  Q_PROPERTY(QColor HighlightColor1 READ HighlightColor1Front WRITE SetHighlightColor1Front)
  Q_PROPERTY(QColor HighlightColor2 READ HighlightColor2Front WRITE SetHighlightColor2Front)
  Q_PROPERTY(QColor HighlightColor3 READ HighlightColor3Front WRITE SetHighlightColor3Front)
  Q_PROPERTY(QString Topic READ TopicText WRITE SetTopicText)
  Q_PROPERTY(bool UseFormTopic MEMBER FUseFormTopic)
  Q_PROPERTY(bool LineNumbers READ LineNumbers WRITE SetLineNumbers)
  Q_PROPERTY(bool UseGlobalLineNumbers READ UseGlobalLineNumbers WRITE SetUseGlobalLineNumbers)
  Q_PROPERTY(bool LineNumbersTotal READ LineNumbersTotal WRITE SetLineNumbersTotal)
  Q_PROPERTY(bool UseGlobalLineNumbersTotal READ UseGlobalLineNumbersTotal WRITE
                 SetUseGlobalLineNumbersTotal)
 public:
  // The name writer, through the library's default-name rule.
  void SetName(const QString& name) { SetComponentName(this, name); }
  explicit TZDBGrid(QWidget* parent = nullptr);
  ~TZDBGrid() override;

  // The data.
  TDataSource* DataSource() const noexcept { return FDataLink.DataSource(); }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const noexcept { return FDataLink.DataSet(); }
  const TZGridDataLink& DataLink() const noexcept { return FDataLink; }

  // The columns. Without any, the grid shows one per field of the open data set.
  TZColumn* AddColumn(const std::string& fieldName);
  int ColumnCount() const noexcept { return static_cast<int>(FColumns.size()); }
  TZColumn* Column(int index) const;
  // Removing the sort column moves the sort on as clearing its CanSort does.
  void DeleteColumn(int index);
  int IndexOfColumn(const TZColumn* column) const noexcept;

  TDBGridOptions Options() const noexcept { return FOptions; }
  void SetOptions(TDBGridOptions options);
  TDragMode DragMode() const noexcept { return FDragMode; }
  void SetDragMode(TDragMode mode) noexcept { FDragMode = mode; }

  // The sort state; the grid never reorders the data itself.
  TSortType SortType() const noexcept { return FSortType; }
  void SetSortType(TSortType type) { SetSort(FSortColumn, type); }
  int SortTypeValue() const noexcept { return FSortType; }
  void SetSortTypeValue(int type) {
    SetSortType(type == stDescendent ? stDescendent : stAscendent);
  }
  int SortColumn() const noexcept { return FSortColumn; }
  void SetSortColumn(int column) { SetSort(column, FSortType); }
  // -1 clears the sort column; a sortable column asks OnSortChange; anything else is ignored.
  void SetSort(int column, TSortType type);
  // The next visible sortable column from `start` stepping by `step` (±1) with wrapping, or -1.
  int NextSortableColumn(int start, int step) const;

  bool AutoSizeCoulmns() const noexcept { return FAutoSizeColumns; }
  void SetAutoSizeCoulmns(bool value);
  const std::string& FocusText() const noexcept { return FFocusText; }
  void SetFocusText(const std::string& text);
  QString FocusTextFront() const { return QString::fromStdString(FFocusText); }
  void SetFocusTextFront(const QString& text) { SetFocusText(text.toStdString()); }
  TColor HighlightColor1() const noexcept { return FHighlightColor1; }
  void SetHighlightColor1(TColor color);
  QColor HighlightColor1Front() const { return ColorToQColor(FHighlightColor1, this); }
  void SetHighlightColor1Front(const QColor& color) { SetHighlightColor1(QColorToColor(color)); }
  TColor HighlightColor2() const noexcept { return FHighlightColor2; }
  void SetHighlightColor2(TColor color);
  QColor HighlightColor2Front() const { return ColorToQColor(FHighlightColor2, this); }
  void SetHighlightColor2Front(const QColor& color) { SetHighlightColor2(QColorToColor(color)); }
  TColor HighlightColor3() const noexcept { return FHighlightColor3; }
  void SetHighlightColor3(TColor color);
  QColor HighlightColor3Front() const { return ColorToQColor(FHighlightColor3, this); }
  void SetHighlightColor3Front(const QColor& color) { SetHighlightColor3(QColorToColor(color)); }

  // Record numbers and the record count, this grid's own or the global data object's.
  bool LineNumbers() const noexcept;
  void SetLineNumbers(bool value);
  bool UseGlobalLineNumbers() const noexcept { return FUseGlobalLineNumbers; }
  void SetUseGlobalLineNumbers(bool value);
  bool LineNumbersTotal() const noexcept;
  void SetLineNumbersTotal(bool value);
  bool UseGlobalLineNumbersTotal() const noexcept { return FUseGlobalLineNumbersTotal; }
  void SetUseGlobalLineNumbersTotal(bool value);

  // Rows marked with multiple selection, as bookmarks.
  const std::vector<TBookmark>& SelectedRows() const noexcept { return FSelectedRows; }
  // The rows that fit the view whole; the data link's window is this big.
  int VisibleRowCount() const;
  // The width the numbers add to the indicator column.
  int IndicatorNumbersWidth() const noexcept { return FNumbersWidth; }
  int IndicatorWidth() const;
  // What the indicator column shows: a row's record number, and the count in the title row;
  // empty where it shows none.
  std::string LineNumberText(int row);
  std::string RecordCountText();
  // The text of a cell of the window, as painted.
  std::string CellText(int row, int column);
  bool IsRowMarked(int row);

  TNotifyEvent OnDblClick;
  TNotifyEvent OnStartDrag;
  TOnSortChange OnSortChange;
  TKeyEvent OnKeyDown;

  // Recomputes the indicator width and the columns' layout and repaints.
  Q_INVOKABLE void RecalcLayout();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

 private:
  friend class TZGridDataLink;
  friend class TZDBGridModel;
  friend class TZDBGridTitles;
  friend class TZDBGridIndicator;
  friend class TZColumn;
  class TCellDelegate;
  class TCorner;
  class TFocusStrip;

  // From the data link.
  void LinkActiveChanged();
  void DataChanged();
  void DataLayoutChanged();
  // Takes the data set's window and active record into the view.
  void SyncFromDataSet();
  void ColumnsChanged();
  void ApplyColumnLayout();
  void MakeDefaultColumns();
  void DropDefaultColumns();
  void ColumnCanSortChanged(int index);
  void TitleClick(int index);
  void SortByKey(int step);
  bool AnySortableColumn() const;
  void MarkCurrentRow();
  void AutoSizeColumns();
  void UpdateNumbersWidth();
  void UpdateBufferCount();
  void PlaceOverlays();
  void RepaintGrid();
  // Moving through the data: page-wise, and the window put on `top` with the active record
  // on `current` (record positions from 0), when the data set numbers its records.
  bool Inserting() const;
  bool Sequenced() const;
  int WindowTop() const;
  void ShowWindow(int top, int current);
  void MoveActiveTo(int position);
  void MoveBy(int distance);
  void PageBy(int pages);
  void WheelBy(int steps);
  bool NavigationKey(const QKeyEvent* event);
  // Runs a user action; what it raises is shown and the grid stays usable.
  void Guarded(const std::function<void()>& action);
  bool ShowsNumbers() const;
  bool HasFocusLook() const;

  TZGridDataLink FDataLink{*this};
  TZDBGridModel* FModel;
  TZDBGridTitles* FTitles;
  TZDBGridIndicator* FIndicator;
  TCorner* FCorner;
  TFocusStrip* FFocusStrip;
  std::vector<std::unique_ptr<TZColumn>> FColumns;
  bool FDefaultColumns = false;
  TDBGridOptions FOptions;
  TDragMode FDragMode = dmManual;
  TSortType FSortType = stAscendent;
  int FSortColumn = -1;
  bool FAutoSizeColumns = false;
  std::string FFocusText;
  TColor FHighlightColor1 = clHighlight;
  TColor FHighlightColor2 = 0x00808080;
  TColor FHighlightColor3 = 0x00FFFF00;
  bool FUseFormTopic = false;
  bool FLineNumbers = false;
  bool FUseGlobalLineNumbers = true;
  bool FLineNumbersTotal = false;
  bool FUseGlobalLineNumbersTotal = true;
  int FNumbersWidth = 0;
  std::vector<TBookmark> FSelectedRows;
  // Set while the grid itself moves the view or the data, so neither echoes the other.
  bool FSyncing = false;
  bool FPositioning = false;
  bool FInGeometries = false;
  int FWheelRest = 0;
  bool FDragPending = false;
  QPoint FDragStart;
};

// The sort arrows ("ASCIMAGE", "DESCIMAGE"; "ASCIMAGE2", "DESCIMAGE2" without the focus),
// each loaded from its bitmap resource when first needed.
const QImage& SortArrowBitmap(TSortType type, bool focused);

// Shut-down: frees the arrows that were loaded.
void FinalizeDBGrids() noexcept;

}  // namespace zemlo
