/*
 * Builds and runs a dialog for the texts a language source holds per identifier, with one edit per
 * language. Fill lists the identifiers and makes the edits of the first page; ShowControl, to be
 * called after it, shows a control's linked children as a tree with a second set of edits. Picking
 * an identifier in the list or following a grid row leads to ShowId, which shows its texts or,
 * when the text refers to other identifiers, a list of those. Both Save buttons write through
 * FSource->SetTexts. FLoading, FFilling and FKeepList hold back handlers while the form changes
 * its own controls and tables.
 */
#include "ui/uLangEditForm.h"

#include <QApplication>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTreeWidgetItem>
#include <algorithm>
#include <string_view>

#include "foundation/urformat.h"
#include "ui/base/controls.h"
#include "ui/uZButtons.h"
#include "ui/uZComCtrls.h"
#include "ui/uZDBGrids.h"
#include "ui/uZStdCtrls.h"
#include "ui/uZVclUtils.h"

namespace zemlo {

namespace {

// The editor's resource texts.
constexpr std::string_view FormChildsText = "Form \"%s\"'s child controls (Instance: %s.%s)";
constexpr std::string_view ControlChildsText = "Control \"%s\"'s child controls (Instance: %s.%s)";
constexpr std::string_view LinkedNodeText = "%s (%s.%s)";
constexpr std::string_view UnlinkedNodeText = "%s.%s";
// A row's controls are named by prefix and language index, as in Edit_0 and Label_0. Clear,
// ShowTexts and EditedTexts find them by these names alone, so the numbering must stay in step
// with the source's languages.
constexpr std::string_view EditName = "Edit_";
constexpr std::string_view LabelName = "Label_";
constexpr std::string_view LangIdLabelName = "LangIdLabel";
constexpr const char* LanguageProperty = "Language";
// The first entry of the languages combo, which puts language n at combo index n + 1.
constexpr const char* AllLanguages = "All";

// The size and position the editor had when it was last closed, for the next one made.
struct TRememberedGeometry {
  int Width = 750;
  int Height = 550;
  // ZFormCreate uses a coordinate only when it is above 0 and otherwise keeps the form's own; with
  // Left 200 and Top 0 the form moves to x 200 at its present y.
  int Top = 0;
  int Left = 0;
};
// Shared by all editors: ZFormClose writes it, ZFormCreate reads it and InitializeLangEditForm
// resets it.
TRememberedGeometry Remembered;

// Runs `handler` after each resize of the control.
class TResizeHandler : public QObject {
 public:
  // Being a child of the control, the object dies with it, so callers create it and drop the
  // pointer.
  TResizeHandler(QWidget* control, std::function<void()> handler)
      : QObject(control), FHandler(std::move(handler)) {
    control->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) FHandler();
    // False passes the event on, so the control still does its own resizing. Its size is already
    // the new one when the handler runs.
    return false;
  }

 private:
  std::function<void()> FHandler;
};

// The hourglass for the life of a search, also when it fails.
class THourglass {
 public:
  THourglass() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~THourglass() { QApplication::restoreOverrideCursor(); }
  // Override cursors form a stack, so a copy's destructor would pop an entry it had not pushed.
  THourglass(const THourglass&) = delete;
  THourglass& operator=(const THourglass&) = delete;
};

// Returns the control in its own type, so that creating, naming and placing it fit in one
// expression. The name is more than decoration: some panels and group boxes are later looked up by
// it. The bounds are what TPlacement records as the designed ones.
template <class TControl>
TControl* Designed(TControl* control, const char* name, int left, int top, int width, int height) {
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(left, top, width, height);
  return control;
}

// A control's designed text with its identifier in the language source; the text stays the
// default while the source has none.
template <class TControl>
void Translate(TControl* control, const char* text, int id) {
  control->SetText(QString::fromUtf8(text));
  control->Language()->SetLanguageID(id);
}

std::string Numbered(std::string_view name, int index) {
  return std::string(name) + std::to_string(index);
}

QString QNumbered(std::string_view name, int index) {
  return QString::fromStdString(Numbered(name, index));
}

// A language's text of a list from GetTexts; a list that lacks the language has none.
const std::string& TextAt(const std::vector<std::string>& texts, int index) {
  // Static because a reference is returned; a local string would be gone before the caller could
  // read it.
  static const std::string none;
  return index >= 0 && index < static_cast<int>(texts.size()) ? texts[index] : none;
}

// The meta-object gives the qualified name, so zemlo::TZEdit becomes TZEdit, the + 2 stepping over
// the colons. A name without a namespace is returned whole.
std::string ClassNameOf(const QObject* control) {
  const std::string_view name = control->metaObject()->className();
  const std::size_t colons = name.rfind("::");
  return std::string(colons == std::string_view::npos ? name : name.substr(colons + 2));
}

// Callers take null to mean that the control has no language link, and must test for it.
TZLanguageLink* LinkOf(const QWidget* control) {
  return GetPublishedObject<TZLanguageLink>(control, LanguageProperty);
}

// Labels are the library's only controls without a window of their own, so the only ones that
// can hold no controls.
bool IsWindowed(const QWidget* control) { return !qobject_cast<const QLabel*>(control); }

// The controls placed on a control. Qt builds some controls of widgets of its own (a scroll
// area's viewport and scroll bar containers, a tab widget's bar and stack, all named "qt_..."),
// which are parts of the control rather than controls on it; a scroll box's controls lie in its
// scrolled widget.
std::vector<QWidget*> ChildControls(const QWidget* control) {
  // Scroll areas are settled before the general case. Only a QScrollArea has a scrolled widget to
  // descend into; a list, tree or grid built on the plain base yields an empty result.
  if (const auto* area = qobject_cast<const QAbstractScrollArea*>(control)) {
    const auto* box = qobject_cast<const QScrollArea*>(area);
    return box && box->widget() ? ChildControls(box->widget()) : std::vector<QWidget*>();
  }
  std::vector<QWidget*> children;
  for (QObject* child : control->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    // A dialog can be a child of the control as an object and still be a window of its own, so it
    // is not counted as placed on it.
    if (widget && !widget->isWindow() && !widget->objectName().startsWith(QLatin1String("qt_")))
      children.push_back(widget);
  }
  return children;
}

// 0 and -1 stand for no identifier.
bool HasIdentifier(const TZLanguageLink* link) {
  return link && link->LanguageID() != 0 && link->LanguageID() != -1;
}

// Both scroll boxes hold an Edit_0, so the parent passed in decides which one is meant, and
// widgets nested deeper are not searched. The name's length is passed along because a string_view
// need not end in a zero.
template <class TControl>
TControl* NamedChild(const QWidget* parent, std::string_view name) {
  return parent->findChild<TControl*>(QString::fromUtf8(name.data(), name.size()),
                                      Qt::FindDirectChildrenOnly);
}

// Frees a direct child of that name; false when there is none.
bool FreeChild(const QWidget* parent, const std::string& name) {
  QWidget* child = NamedChild<QWidget>(parent, name);
  // Deleted at once and not through deleteLater, so the parent forgets the child immediately and
  // new controls can take the name. Deleting null does nothing.
  delete child;
  return child != nullptr;
}

}  // namespace

// Places a container's controls as the form was designed: aligned controls take the container's
// edges and then what is left, and anchored controls keep their distances to the sides they are
// anchored to as the container grows from its designed size. Qt's layouts know neither rule.
class TPlacement : public QObject {
 public:
  enum TAlign { alTop, alBottom, alRight, alClient };
  enum TAnchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
  static constexpr unsigned akAll = akLeft | akTop | akRight | akBottom;

  // The design size is the container size for which the anchored controls' bounds were drawn.
  // Growth is measured from it and not from the container's size at this moment. The container
  // owns the placement.
  TPlacement(QWidget* container, QSize designSize)
      : QObject(container), FContainer(container), FDesignSize(designSize) {
    container->installEventFilter(this);
  }

  void Align(QWidget* control, TAlign align) {
    // The present size is kept because Place overwrites the control's geometry. The control must
    // therefore have its designed bounds before this call.
    FAligned.push_back({control, align, control->size()});
    Place();
  }
  void Anchor(QWidget* control, unsigned anchors) {
    // As with Align, the geometry at this moment becomes the designed one for good, so a control
    // is to be anchored once, right after it has been given its bounds.
    FAnchored.push_back({control, anchors, control->geometry()});
    Place();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == FContainer && event->type() == QEvent::Resize) Place();
    return false;
  }

 private:
  struct TAligned {
    QPointer<QWidget> Control;
    TAlign Align;
    QSize Size;
  };
  struct TAnchored {
    // Guarded because anchored edits are freed by Clear while the placement lives on with its
    // container.
    QPointer<QWidget> Control;
    unsigned Anchors;
    QRect Designed;
  };

  void Place() {
    // Drops the controls freed since the last placing, so the list does not grow with each refill
    // and the loop below can use the pointers unchecked.
    std::erase_if(FAnchored, [](const TAnchored& anchored) { return !anchored.Control; });
    QRect free = FContainer->contentsRect();
    // The designer's order: the top edge, the bottom, the right, then the rest.
    for (const TAlign align : {alTop, alBottom, alRight, alClient}) {
      // Controls with the same alignment take their space in the order of their Align calls, the
      // first one outermost. Between alignments the call order does not matter, so a client
      // control may be added before the edges are.
      for (const TAligned& aligned : FAligned) {
        if (aligned.Align == align && aligned.Control) PlaceAligned(aligned, free);
      }
    }
    // Negative when the container is smaller than designed, in which case anchored controls shrink
    // or move back.
    const int grownWidth = FContainer->width() - FDesignSize.width();
    const int grownHeight = FContainer->height() - FDesignSize.height();
    for (const TAnchored& anchored : FAnchored)
      anchored.Control->setGeometry(Anchored(anchored, grownWidth, grownHeight));
  }

  // Cuts the control's strip off the free area and leaves the rest for the next one. QRect's
  // right() and bottom() are the last pixels inside, hence the ones added and subtracted: in an
  // area 736 wide, right() is 735, and a control 155 wide on the right gets left 735 + 1 - 155 =
  // 581, leaving 0 to 580 free.
  static void PlaceAligned(const TAligned& aligned, QRect& free) {
    QRect taken = free;
    switch (aligned.Align) {
      case alTop:
        taken.setHeight(aligned.Size.height());
        free.setTop(taken.bottom() + 1);
        break;
      case alBottom:
        taken.setTop(free.bottom() + 1 - aligned.Size.height());
        free.setBottom(taken.top() - 1);
        break;
      case alRight:
        taken.setLeft(free.right() + 1 - aligned.Size.width());
        free.setRight(taken.left() - 1);
        break;
      // Takes all that is left without reducing it, so a second client control would get the same
      // rectangle.
      case alClient:
        break;
    }
    aligned.Control->setGeometry(taken);
  }

  // Works from the designed bounds each time, so repeated resizing adds up no errors. Anchored to
  // both sides a control stretches, to the right or bottom alone it moves, and otherwise it stays.
  // On a form grown from 744 by 524 to 800 by 600, the close button goes from 648, 492 to 704,
  // 568, while the pages widen from 744 to 800.
  static QRect Anchored(const TAnchored& anchored, int grownWidth, int grownHeight) {
    QRect place = anchored.Designed;
    if (anchored.Anchors & akRight) {
      if (anchored.Anchors & akLeft) {
        // Shrinking by more than the designed width must not produce a negative size.
        place.setWidth(std::max(0, place.width() + grownWidth));
      } else {
        place.translate(grownWidth, 0);
      }
    }
    if (anchored.Anchors & akBottom) {
      if (anchored.Anchors & akTop) {
        place.setHeight(std::max(0, place.height() + grownHeight));
      } else {
        place.translate(0, grownHeight);
      }
    }
    return place;
  }

  QWidget* FContainer;
  QSize FDesignSize;
  std::vector<TAligned> FAligned;
  std::vector<TAnchored> FAnchored;
};

using enum TPlacement::TAlign;
using enum TPlacement::TAnchor;
constexpr unsigned akAll = TPlacement::akAll;

namespace {

// The options both grids are designed with: titles, the indicator with record numbers and the
// record count, resizable columns, lines, whole-row selection that stays visible.
void SetUpGrid(TZDBGrid* grid, TDataSource* source, TNotifyEvent onDblClick) {
  grid->SetDataSource(source);
  grid->SetOptions(
      DBGridOptions({dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines, dgRowSelect,
                     dgAlwaysShowSelection, dgConfirmDelete, dgCancelOnExit}));
  grid->SetLineNumbers(true);
  grid->SetLineNumbersTotal(true);
  grid->OnDblClick = std::move(onDblClick);
}

// An id of 0 or -1 gives the column no identifier; callers that pass one set the title themselves.
TZColumn* AddColumn(TZDBGrid* grid, const std::string& fieldName, int width, int id) {
  TZColumn* column = grid->AddColumn(fieldName);
  column->SetWidth(width);
  column->Language()->SetLanguageID(id);
  return column;
}

}  // namespace

// --- Construction ---

TLangEditForm::TLangEditForm(QWidget* owner)
    : TZForm(owner),
      FSource(TZLanguageSource::Current()),
      FLangIdsSource(&FLangIdsTable),
      FDsList(&FZMemList) {
  setObjectName(QStringLiteral("LangEditForm"));
  FLangIdsSource.setObjectName(QStringLiteral("LangIdsSource"));
  FDsList.setObjectName(QStringLiteral("Ds_List"));
  // The form is built at its designed size, so the placements start with no growth. ZFormCreate
  // applies the remembered size once everything is in place.
  resize(744, 524);
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(11);
  setFont(font);
  setWindowTitle(QStringLiteral("Language editor"));
  Language()->SetLanguageID(-10029);

  // Stays hidden and serves ShowId, which reads back what its language link makes of an
  // identifier.
  FZLabel1 = Designed(new TZLabel(QStringLiteral("ZLabel1"), this), "ZLabel1", 8, 400, 40, 13);
  FZLabel1->setVisible(false);
  FObjectPages = Designed(new TZPageControl(this), "ObjectPages", 0, 0, 744, 485);
  BuildItemsSheet();
  BuildChildsSheet();
  BuildSortedIdsSheet();
  // Each page's Save button is its default; Qt keeps one default button per window, so the
  // shown page's button takes the part.
  connect(FObjectPages, &QTabWidget::currentChanged, this, [this] {
    // Connected after the sheets are built, because adding pages can change the current one before
    // these buttons exist. The third page has no Save button and leaves the default as it was.
    if (QWidget* page = FObjectPages->currentWidget(); page == FItemsSheet || page == FChildsSheet)
      (page == FItemsSheet ? FSaveButton : FSaveButton2)->setDefault(true);
  });
  FObjectPages->setCurrentWidget(FItemsSheet);
  // Set here as well, since choosing a page that is already current emits no signal.
  FSaveButton->setDefault(true);
  FCloseButton = Designed(new TZButton(this), "CloseButton", 648, 492, 89, 25);
  Translate(FCloseButton, "&Close", -10003);
  connect(FCloseButton, &QPushButton::clicked, this, [this] { done(mrCancel); });
  // A cancel button takes Escape.
  connect(new QShortcut(Qt::Key_Escape, this), &QShortcut::activated, FCloseButton,
          &QPushButton::click);
  auto* placement = new TPlacement(this, QSize(744, 524));
  placement->Anchor(FObjectPages, akAll);
  placement->Anchor(FCloseButton, akRight | akBottom);
  BuildTables();
  // Comes last, since it needs both Save buttons, the list grid and the placements.
  ZFormCreate();
}

TLangEditForm::~TLangEditForm() {
  // The controls die after this body, with the form's members gone; their last signals and the
  // table's events must not reach the form any more.
  FControlsTree->blockSignals(true);
  FLangIDsList->blockSignals(true);
  FZMemList.AfterScroll = nullptr;
}

void TLangEditForm::BuildItemsSheet() {
  FItemsSheet = Designed(new TZTabSheet, "ItemsSheet", 0, 0, 736, 457);
  Translate(FItemsSheet, "Language &items", -10000);
  FObjectPages->AddPage(FItemsSheet);
  auto* placement = new TPlacement(FItemsSheet, QSize(736, 457));
  BuildIdsPanel(FItemsSheet);
  BuildListPanel(FItemsSheet);
  placement->Align(FPList, alClient);
  // Looked up by name because BuildIdsPanel keeps this panel in a local variable. It takes its 155
  // pixels on the right before the list panel gets the rest.
  placement->Align(FItemsSheet->findChild<TZPanel*>(QStringLiteral("ZPanel1")), alRight);
}

void TLangEditForm::BuildListPanel(QWidget* sheet) {
  FPList = Designed(new TZPanel(sheet), "p_list", 0, 0, 581, 457);
  // The handler needs the grid and both of its columns. The panel is first resized by
  // BuildItemsSheet, after this method has made them.
  new TResizeHandler(FPList, [this] { p_listResize(); });
  auto* zPanel4 = Designed(new TZPanel(FPList), "ZPanel4", 1, 1, 579, 232);
  auto* scrollBox = Designed(new TZScrollBox(zPanel4), "ZScrollBox1", 1, 1, 577, 230);
  FZScrollBox1 = scrollBox;
  new TResizeHandler(FZScrollBox1, [this] { ZScrollBox1Resize(); });
  (new TPlacement(zPanel4, zPanel4->size()))->Align(FZScrollBox1, alClient);
  FGridList = Designed(new TZDBGrid(FPList), "grid_list", 1, 233, 579, 223);
  SetUpGrid(FGridList, &FDsList, [this](QObject*) { SortedGridDblClick(); });
  AddColumn(FGridList, "LangID", 98, -1)->SetTitleCaption("Language id");
  AddColumn(FGridList, "description", 571, -30030);
  auto* placement = new TPlacement(FPList, FPList->size());
  placement->Align(zPanel4, alTop);
  placement->Align(FGridList, alClient);
}

void TLangEditForm::BuildIdsPanel(QWidget* sheet) {
  auto* zPanel1 = Designed(new TZPanel(sheet), "ZPanel1", 581, 0, 155, 457);
  auto* zPanel2 = Designed(new TZPanel(zPanel1), "ZPanel2", 1, 415, 153, 41);
  FSaveButton = Designed(new TZButton(zPanel2), "SaveButton", 40, 9, 89, 25);
  Translate(FSaveButton, "&Save", -10002);
  connect(FSaveButton, &QPushButton::clicked, this, [this] { SaveButtonClick(); });
  (new TPlacement(zPanel2, zPanel2->size()))->Anchor(FSaveButton, akRight | akBottom);
  FLangIDsList = Designed(new TZListBox(zPanel1), "LangIDsList", 1, 1, 153, 414);
  // Lets Qt measure one row and use its height for the others, which matters with a long list of
  // identifiers.
  FLangIDsList->setUniformItemSizes(true);
  FLangIDsList->Language()->SetItemSeparator(',');
  // Only the user's choice is a click; the editor's own selections stay silent.
  connect(FLangIDsList, &QListWidget::currentRowChanged, this, [this] { LangIDsListClick(); });
  auto* placement = new TPlacement(zPanel1, zPanel1->size());
  placement->Align(zPanel2, alBottom);
  placement->Align(FLangIDsList, alClient);
}

void TLangEditForm::BuildChildsSheet() {
  FChildsSheet = Designed(new TZTabSheet, "ChildsSheet", 0, 0, 736, 457);
  Translate(FChildsSheet, "&Child controls", -10001);
  FObjectPages->AddPage(FChildsSheet);
  FParentNameLabel = Designed(new TZLabel(FChildsSheet), "ParentNameLabel", 0, 0, 720, 41);
  FParentNameLabel->setAlignment(Qt::AlignCenter);
  FParentNameLabel->setWordWrap(true);
  auto* scrollBox = Designed(new TZScrollBox(FChildsSheet), "ControlsScrollBox", 0, 48, 505, 405);
  FControlsScrollBox = scrollBox;
  // The designed inside of the box, less its frame.
  FControlsPlacement = new TPlacement(scrollBox->widget(), QSize(501, 401));
  FSaveButton2 = Designed(new TZButton(FChildsSheet), "SaveButton2", 640, 428, 89, 25);
  Translate(FSaveButton2, "&Save", -10002);
  connect(FSaveButton2, &QPushButton::clicked, this, [this] { SaveButton2Click(); });
  FControlsTree = Designed(new TZTreeView(FChildsSheet), "ControlsTree", 512, 48, 217, 373);
  FControlsTree->setIndentation(19);
  FControlsTree->setHeaderHidden(true);
  connect(FControlsTree, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* node) { ControlsTreeChange(node); });
  auto* placement = new TPlacement(FChildsSheet, QSize(736, 457));
  placement->Anchor(FParentNameLabel, akLeft | akTop | akRight);
  placement->Anchor(FControlsScrollBox, akAll);
  placement->Anchor(FSaveButton2, akRight | akBottom);
  placement->Anchor(FControlsTree, akTop | akRight | akBottom);
}

void TLangEditForm::BuildSortedIdsSheet() {
  FSortedIdsSheet = Designed(new TZTabSheet, "SortedIdsSheet", 0, 0, 736, 457);
  Translate(FSortedIdsSheet, "&Inclomplete ids", -10060);
  FObjectPages->AddPage(FSortedIdsSheet);
  FSortedGrid = Designed(new TZDBGrid(FSortedIdsSheet), "SortedGrid", 0, 0, 736, 349);
  SetUpGrid(FSortedGrid, &FLangIdsSource, [this](QObject*) { SortedGridDblClick(); });
  AddColumn(FSortedGrid, "LangID", 80, -1)->SetTitleCaption("Language id");
  auto* placement = new TPlacement(FSortedIdsSheet, QSize(736, 457));
  placement->Anchor(FSortedGrid, akAll);
  BuildSearchBoxes(FSortedIdsSheet);
  // The two boxes are local to BuildSearchBoxes, so they are found by name; renaming them there
  // must be matched here.
  for (const char* name : {"ZGroupBox1", "ZGroupBox2"})
    placement->Anchor(FSortedIdsSheet->findChild<QWidget*>(QString::fromLatin1(name)),
                      akLeft | akBottom);
}

void TLangEditForm::BuildSearchBoxes(QWidget* sheet) {
  auto* emptyBox = Designed(new TZGroupBox(sheet), "ZGroupBox1", 8, 356, 193, 97);
  emptyBox->SetTitle(QStringLiteral("&List empty ids"));
  emptyBox->Language()->SetLanguageID(-10061);
  FEmptyLanguagesCombo = Designed(new TZComboBox(emptyBox), "EmptyLanguagesCombo", 16, 24, 161, 21);
  auto* listEmpty = Designed(new TZButton(emptyBox), "ListEmptyIdsBtn", 16, 56, 161, 25);
  Translate(listEmpty, "&List empty ids", -10061);
  connect(listEmpty, &QPushButton::clicked, this, [this] { ListEmptyIdsBtnClick(); });

  auto* duplicatedBox = Designed(new TZGroupBox(sheet), "ZGroupBox2", 208, 356, 193, 97);
  duplicatedBox->SetTitle(QStringLiteral("List &duplicated texts"));
  duplicatedBox->Language()->SetLanguageID(-10062);
  auto* listDuplicated = Designed(new TZButton(duplicatedBox), "ZButton2", 16, 56, 161, 25);
  Translate(listDuplicated, "List &duplicated texts", -10062);
  connect(listDuplicated, &QPushButton::clicked, this, [this] { ZButton2Click(); });
}

void TLangEditForm::BuildTables() {
  // This table gets just its index here. Its fields depend on the source's languages, so Fill
  // defines them, while the fields of the reference list below are fixed.
  FLangIdsTable.IndexDefs().Add("LangIdIndex", "LangId");
  FZMemList.IndexDefs().Add("LangIdIndex", "LangId");
  FZMemList.FieldDefs().Add("LangID", ftInteger);
  FZMemList.FieldDefs().Add("description", ftString, 1000);
  FZMemList.AfterScroll = [this](TDataSet&) { ZMem_listAfterScroll(); };
}

// --- Opening and closing ---

void TLangEditForm::ZFormCreate() {
  FLoading = false;
  FFilling = false;
  FKeepList = false;
  p_listResize();
  resize(Remembered.Width, Remembered.Height);
  // Without a remembered place the dialog is centred on the screen as it shows.
  if (Remembered.Top > 0 || Remembered.Left > 0)
    move(Remembered.Left > 0 ? Remembered.Left : x(), Remembered.Top > 0 ? Remembered.Top : y());
  // Fill disables the first button again and AddControlsEditingArea the second, until a text is
  // edited.
  FSaveButton->setEnabled(FEditable);
  FSaveButton2->setEnabled(FEditable);
}

// The order is that of the struct: width, height, then top from y and left from x.
void TLangEditForm::ZFormClose() { Remembered = {width(), height(), y(), x()}; }

// The close button and the window's close both end here.
void TLangEditForm::done(int result) {
  ZFormClose();
  TZForm::done(result);
}

void TLangEditForm::SetEditable(bool editable) {
  // Kept for edits made later, which read it in AddLanguageRow; the loop below brings the existing
  // ones into line. The call thus works before and after Fill.
  FEditable = editable;
  for (QWidget* box : {FZScrollBox1, FControlsScrollBox}) {
    for (TZEdit* edit : box->findChildren<TZEdit*>()) edit->setReadOnly(!editable);
  }
}

// --- Filling ---

int TLangEditForm::LanguageCount() const {
  // Without a source there are no languages, so loops over the count need no check of their own.
  return FSource ? static_cast<int>(FSource->Languages().size()) : 0;
}

void TLangEditForm::Clear() {
  FControlsTree->clear();
  // The entries point to tree nodes that have just been deleted.
  FNodeControls.clear();
  // If this drops the current row, LangIDsListClick runs, finds no current item and does no more
  // than disable the Save button.
  FLangIDsList->clear();
  FLangIdsTable.Close();
  // The definitions go once the table is closed, and the grid's language columns with them. Column
  // 0, the identifier, was made with the sheet and stays.
  FLangIdsTable.FieldDefs().Clear();
  while (FSortedGrid->ColumnCount() > 1) FSortedGrid->DeleteColumn(FSortedGrid->ColumnCount() - 1);
  QWidget* items = FZScrollBox1->widget();
  QWidget* controls = FControlsScrollBox->widget();
  FreeChild(controls, std::string(LangIdLabelName));
  // Rows are numbered from 0 without gaps, so the first number found in neither box is the end:
  // with three languages, passes 0 to 2 free controls and pass 3 stops. LanguageCount is not used
  // because the languages may differ from those the rows were made for.
  for (int n = 0;; ++n) {
    bool existed = false;
    for (QWidget* box : {items, controls}) {
      // The call stands before the || so that it runs even when an earlier one has already found
      // something.
      existed = FreeChild(box, Numbered(EditName, n)) || existed;
      existed = FreeChild(box, Numbered(LabelName, n)) || existed;
    }
    if (!existed) break;
  }
}

void TLangEditForm::Fill() {
  Clear();
  // Added before the languages so that it is field 0, as AppendIdRow expects.
  FLangIdsTable.FieldDefs().Add("LangId", ftInteger);
  FEmptyLanguagesCombo->clear();
  FSaveButton->setEnabled(false);
  if (!FSource) return;
  const std::vector<int> ids = FSource->GetLanguageIds();
  if (ids.empty()) return;
  QStringList lines;
  lines.reserve(static_cast<qsizetype>(ids.size()));
  for (const int id : ids) lines.append(QString::number(id));
  {
    // One insertion of every line and no selection events on the way.
    const QSignalBlocker silent(FLangIDsList);
    FLangIDsList->setUpdatesEnabled(false);
    FLangIDsList->addItems(lines);
    FLangIDsList->setCurrentRow(0);
    FLangIDsList->setUpdatesEnabled(true);
  }
  FEmptyLanguagesCombo->addItem(QString::fromLatin1(AllLanguages));
  // Language n gets field and grid column n + 1, behind the identifier, combo entry n + 1, behind
  // the entry for all, and the edit numbered n. The searches and AppendIdRow count on these
  // offsets.
  for (int n = 0; n < LanguageCount(); ++n) {
    const std::string& name = FSource->Languages()[n];
    AddColumn(FSortedGrid, Numbered("Lang", n), 200, 0)->SetTitleCaption(name);
    FLangIdsTable.FieldDefs().Add(Numbered("Lang", n), ftString, 1024);
    FEmptyLanguagesCombo->addItem(QString::fromStdString(name));
    AddItemEdits(n);
  }
  // Called directly because the row was selected with signals blocked.
  ShowId(ids.front());
  FEmptyLanguagesCombo->setCurrentIndex(0);
}

void TLangEditForm::AddLanguageRow(QWidget* box, int index, int top, int labelWidth,
                                   int editWidth) {
  auto* label = new TZLabel(box);
  label->setObjectName(QNumbered(LabelName, index));
  label->setGeometry(8, top, labelWidth, 25);
  label->SetText(QString::fromStdString(FSource->Languages()[index] + ":"));
  auto* edit = new TZEdit(box);
  edit->setObjectName(QNumbered(EditName, index));
  edit->setGeometry(128, top, editWidth, 21);
  edit->setReadOnly(!FEditable);
  // The scroll box scrolls once its inside needs more height than it has. Rows are added from the
  // top down, so the last one decides: language 2 of the first page, at top 56, asks for 85.
  box->setMinimumHeight(top + 21 + 8);
  // Qt keeps a child hidden when it is added to a parent that is already visible, so both need an
  // explicit show.
  label->show();
  edit->show();
}

void TLangEditForm::AddItemEdits(int index) {
  QWidget* box = FZScrollBox1->widget();
  // The edits start at x 128, so 130 off the width leaves 2 pixels on the right. ZScrollBox1Resize
  // uses the same number and must change with it.
  AddLanguageRow(box, index, index * 24 + 8, 113, FZScrollBox1->width() - 130);
  // The signal also comes when ShowTexts fills the edit; ItemEditChanged tells the two apart by
  // FLoading.
  connect(NamedChild<TZEdit>(box, Numbered(EditName, index)), &QLineEdit::textChanged, this,
          [this] { ItemEditChanged(); });
}

// Moves the selection without showing anything; callers follow it with LangIDsListClick.
void TLangEditForm::SelectId(int id) {
  // Matches the whole text, so that 12 does not find 112.
  const QList<QListWidgetItem*> found =
      FLangIDsList->findItems(QString::number(id), Qt::MatchExactly);
  const QSignalBlocker silent(FLangIDsList);
  // An identifier that is not listed clears the selection, so no other row stays chosen in its
  // place.
  FLangIDsList->setCurrentRow(found.isEmpty() ? -1 : FLangIDsList->row(found.front()));
}

// --- One identifier ---

void TLangEditForm::ShowId(int id) {
  {
    // Held while the edits are filled, so that loading a text does not count as editing it and
    // enable Save.
    TFlagScope loading(FLoading);
    // Closing the list lets ShowReferenceList build a new one. It stays open when the call comes
    // from one of its own rows, whose table event is still running.
    if (!FKeepList) FZMemList.Close();
    std::vector<std::string> texts;
    if (FSource) FSource->GetTexts(id, texts);
    if (!texts.empty()) {
      // The label's link resolves a reference list as every linked control does; a caption
      // other than the stored text means the text was one.
      TZCtrlCaption* link = FZLabel1->Language();
      // The label keeps its identifier between calls, so showing the same one again goes through
      // Changed() instead of a new assignment.
      if (link->LanguageID() == id) {
        link->Changed();
      } else {
        link->SetLanguageID(id);
      }
      const std::string stored = TextAt(texts, FSource->LanguageIndex());
      // Both conditions must hold: the caption differs from the stored text and the link names
      // other identifiers. Otherwise the stored texts go to the edits as they are.
      if (FZLabel1->text().toStdString() != stored && !link->ReferencedIds().empty()) {
        ShowReferenceList(link->ReferencedIds());
      } else {
        ShowTexts(FZScrollBox1->widget(), texts);
      }
    }
  }
  // The list is open here only if it was just filled or is being followed, so the grid disappears
  // for an ordinary text.
  FGridList->setVisible(FZMemList.Active());
}

void TLangEditForm::ShowReferenceList(const std::vector<std::string>& ids) {
  // A list kept open while one of its rows is followed stays as it is.
  if (FZMemList.Active()) return;
  // Each appended row would otherwise reach ZMem_listAfterScroll, which would select that
  // identifier and enter ShowId again in the middle of the filling.
  TFlagScope filling(FFilling);
  FZMemList.Open();
  TField* langId = FZMemList.FieldByName("LangID");
  TField* description = FZMemList.FieldByName("description");
  const int language = FSource->LanguageIndex();
  for (const std::string& referenced : ids) {
    // std::stoi throws when the text does not begin with a number, so the link must deliver
    // numeric identifiers.
    const int id = std::stoi(referenced);
    std::vector<std::string> texts;
    FSource->GetTexts(id, texts);
    FZMemList.Append();
    langId->SetAsInteger(id);
    description->SetAsString(TextAt(texts, language));
    FZMemList.Post();
  }
  // Still within the filling flag: the cursor goes to the first row without following it, and the
  // identifier that holds the references stays selected.
  FZMemList.First();
}

void TLangEditForm::ShowTexts(QWidget* box, const std::vector<std::string>& texts) {
  // Goes through all languages and not just the texts given, so a language without a text has its
  // edit emptied instead of keeping the previous one.
  for (int n = 0; n < LanguageCount(); ++n) {
    if (auto* edit = NamedChild<TZEdit>(box, Numbered(EditName, n)))
      edit->setText(QString::fromStdString(TextAt(texts, n)));
  }
}

std::vector<std::string> TLangEditForm::EditedTexts(QWidget* box) const {
  std::vector<std::string> texts;
  for (int n = 0; n < LanguageCount(); ++n) {
    const auto* edit = NamedChild<TZEdit>(box, Numbered(EditName, n));
    // A missing edit still adds an entry, which keeps position n belonging to language n when the
    // texts are stored.
    texts.push_back(edit ? edit->text().toStdString() : std::string());
  }
  return texts;
}

void TLangEditForm::LangIDsListClick() {
  // Turned off before the texts are loaded; unsaved changes to the previous identifier are
  // dropped.
  FSaveButton->setEnabled(false);
  if (FEditable && FLangIDsList->currentItem()) ShowId(FLangIDsList->currentItem()->text().toInt());
}

void TLangEditForm::SaveButtonClick() {
  if (!FEditable || !FLangIDsList->currentItem() || !FSource) return;
  FSource->SetTexts(FLangIDsList->currentItem()->text().toInt(),
                    EditedTexts(FZScrollBox1->widget()));
  FSaveButton->setEnabled(false);
  NotifySaved();
}

void TLangEditForm::NotifySaved() {
  if (FOnSaved) FOnSaved(this);
}

void TLangEditForm::ItemEditChanged() {
  if (FEditable && !FLoading) FSaveButton->setEnabled(true);
}

void TLangEditForm::ControlEditChanged() {
  if (FEditable && !FLoading) FSaveButton2->setEnabled(true);
}

// --- The controls below a control ---

void TLangEditForm::ShowControl(QWidget* control) {
  // Adds to the tree and to the box without emptying them, so Clear must have run since the last
  // control was shown; a second set of rows would repeat the names of the first.
  if (!control) return;
  const std::string className = ClassNameOf(control);
  const std::string name = control->objectName().toStdString();
  FParentNameLabel->SetText(
      QString::fromStdString(Format(control->isWindow() ? FormChildsText : ControlChildsText,
                                    {ControlText(control), className, name})));
  QTreeWidgetItem* root = AddNode(control, nullptr);
  if (IsWindowed(control)) AddChildren(control, root);
  FControlsTree->expandAll();
  AddControlsEditingArea();
}

QTreeWidgetItem* TLangEditForm::AddNode(QWidget* control, QTreeWidgetItem* parent) {
  const TZLanguageLink* link = LinkOf(control);
  const std::string className = ClassNameOf(control);
  const std::string name = control->objectName().toStdString();
  // A TZButton named SaveButton with the text Save is shown as "Save (TZButton.SaveButton)" when
  // linked, and as "TZButton.SaveButton" when its identifier is 0.
  const std::string text = link && link->LanguageID() != 0
                               ? Format(LinkedNodeText, {ControlText(control), className, name})
                               : Format(UnlinkedNodeText, {className, name});
  auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(FControlsTree);
  node->setText(0, QString::fromStdString(text));
  FNodeControls.emplace_back(node, control);
  return node;
}

// Controls without a language link, and unlinked containers with nothing inside, hold no text
// to edit and are left out.
void TLangEditForm::AddChildren(QWidget* control, QTreeWidgetItem* node) {
  for (QWidget* child : ChildControls(control)) {
    const TZLanguageLink* link = LinkOf(child);
    // Skips the control's whole subtree too, so linked controls inside an unlinked parent do not
    // appear.
    if (!link) continue;
    const bool windowed = IsWindowed(child);
    // Labels pass even with identifier 0, since they are not windowed. An identifier of -1 also
    // passes and gets a node.
    if (link->LanguageID() == 0 && windowed && ChildControls(child).empty()) continue;
    QTreeWidgetItem* childNode = AddNode(child, node);
    if (windowed) AddChildren(child, childNode);
  }
}

void TLangEditForm::AddControlsEditingArea() {
  FSaveButton2->setEnabled(false);
  QWidget* box = FControlsScrollBox->widget();
  auto* idLabel = new TZLabel(box);
  idLabel->setObjectName(QString::fromUtf8(LangIdLabelName.data(), LangIdLabelName.size()));
  idLabel->setGeometry(8, 8, 200, 16);
  idLabel->show();
  for (int n = 0; n < LanguageCount(); ++n) {
    AddLanguageRow(box, n, n * 24 + 33, 120, 150);
    auto* edit = NamedChild<TZEdit>(box, Numbered(EditName, n));
    connect(edit, &QLineEdit::textChanged, this, [this] { ControlEditChanged(); });
    // The width of 150 belongs to the designed inside of 501, and Anchor stretches it at once:
    // inside a box 601 wide the edit becomes 250 wide.
    FControlsPlacement->Anchor(edit, akLeft | akTop | akRight);
  }
}

// The tree passes null when it loses its current item. No entry has a null node, so the search
// below covers that case.
void TLangEditForm::ControlsTreeChange(QTreeWidgetItem* node) {
  const auto found = std::find_if(FNodeControls.begin(), FNodeControls.end(),
                                  [node](const auto& entry) { return entry.first == node; });
  if (found == FNodeControls.end() || !found->second || !FSource) return;
  const TZLanguageLink* link = LinkOf(found->second);
  if (!link) return;
  TFlagScope loading(FLoading);
  std::vector<std::string> texts;
  FSource->GetTexts(link->LanguageID(), texts);
  QWidget* box = FControlsScrollBox->widget();
  if (auto* idLabel = NamedChild<TZLabel>(box, LangIdLabelName))
    idLabel->SetText(QString::number(link->LanguageID()));
  ShowTexts(box, texts);
}

void TLangEditForm::SaveButton2Click() {
  QTreeWidgetItem* node = FControlsTree->currentItem();
  if (!FEditable || !node || !FSource) return;
  const std::vector<std::string> texts = EditedTexts(FControlsScrollBox->widget());
  const auto found = std::find_if(FNodeControls.begin(), FNodeControls.end(),
                                  [node](const auto& entry) { return entry.first == node; });
  if (found != FNodeControls.end() && found->second) {
    // With 0 or -1 there is no entry in the source to write to, so the texts are not stored.
    if (const TZLanguageLink* link = LinkOf(found->second); HasIdentifier(link))
      FSource->SetTexts(link->LanguageID(), texts);
  }
  FSaveButton2->setEnabled(false);
  NotifySaved();
}

// --- The two searches ---

void TLangEditForm::ListEmptyIdsBtnClick() {
  const int chosen = FEmptyLanguagesCombo->currentIndex();
  const int languages = LanguageCount();
  ListIds([chosen, languages](const std::vector<std::string>& texts) {
    // Combo entry 2 means language index 1. Entry 0, or no choice at all, falls through to the
    // test for a gap in whichever language.
    if (chosen > 0) return TextAt(texts, chosen - 1).empty();
    for (int n = 0; n < languages; ++n) {
      if (TextAt(texts, n).empty()) return true;
    }
    return false;
  });
}

void TLangEditForm::ZButton2Click() {
  const int languages = LanguageCount();
  ListIds([languages](const std::vector<std::string>& texts) {
    std::vector<std::string_view> sorted;
    // The views point into the texts passed in or to TextAt's static empty string, and both
    // outlast this call.
    for (int n = 0; n < languages; ++n) sorted.push_back(TextAt(texts, n));
    std::sort(sorted.begin(), sorted.end());
    // Sorting puts equal texts side by side: Open, Save, Open becomes Open, Open, Save and
    // qualifies. Two languages without a text count as equal as well.
    return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
  });
}

void TLangEditForm::ListIds(const std::function<bool(const std::vector<std::string>&)>& qualifies) {
  if (!FSource) return;
  const THourglass hourglass;
  // Reopened so that rows of an earlier search do not mix with the new ones. The fields come from
  // Fill, which must have run.
  FLangIdsTable.Close();
  FLangIdsTable.Open();
  // Holds back the grid while rows are added and ends with the method, also when a search fails
  // halfway.
  const TDisabledControls suspended(FLangIdsTable);
  std::vector<std::string> texts;
  for (const int id : FSource->GetLanguageIds()) {
    // The vector is reused, so it is emptied first to keep the last identifier's texts from being
    // taken for this one's.
    texts.clear();
    FSource->GetTexts(id, texts);
    if (qualifies(texts)) AppendIdRow(id, texts);
  }
}

void TLangEditForm::AppendIdRow(int id, const std::vector<std::string>& texts) {
  FLangIdsTable.Append();
  try {
    TFields& fields = FLangIdsTable.Fields();
    fields[0]->SetAsInteger(id);
    // Field n holds language n - 1. Missing texts are written as empty strings, so each field of
    // the row is set.
    for (int n = 1; n < fields.Count(); ++n) fields[n]->SetAsString(TextAt(texts, n - 1));
    FLangIdsTable.Post();
  } catch (...) {
    // Drops the half-filled row, so the table is not left in the middle of an insertion when the
    // error goes on to the caller.
    FLangIdsTable.Cancel();
    throw;
  }
}

// --- Following a row of a grid ---

void TLangEditForm::SortedGridDblClick() {
  // The table is closed until a search has run, and there is no row to follow then.
  if (!FLangIdsTable.Active()) return;
  FObjectPages->setCurrentWidget(FItemsSheet);
  SelectId(FLangIdsTable.FieldByName("LangID")->AsInteger());
  LangIDsListClick();
}

void TLangEditForm::ZMem_listAfterScroll() {
  if (FFilling || !FZMemList.Active()) return;
  // Tells ShowId to leave this table open, because its own scroll event is what brought us here.
  TFlagScope keepList(FKeepList);
  SelectId(FZMemList.FieldByName("LangID")->AsInteger());
  LangIDsListClick();
}

// --- Resizing ---

void TLangEditForm::ZScrollBox1Resize() {
  QWidget* box = FZScrollBox1->widget();
  for (TZEdit* edit : box->findChildren<TZEdit*>(Qt::FindDirectChildrenOnly))
    edit->resize(FZScrollBox1->width() - 130, edit->height());
}

void TLangEditForm::p_listResize() {
  // The second column gets what the identifier column and 20 pixels leave: with the grid 579 wide
  // and the first column 98, that is 461.
  FGridList->Column(1)->SetWidth(FGridList->width() - FGridList->Column(0)->Width() - 20);
}

// --- Start-up ---

void InitializeLangEditForm() {
  // A new start goes back to 750 by 550 and a centred dialog, whatever an earlier run in the same
  // process left behind.
  Remembered = {};
  SetLanguageEditorFactory([] { return std::make_unique<TLangEditForm>(); });
}

void FinalizeLangEditForm() noexcept { SetLanguageEditorFactory(nullptr); }

}  // namespace zemlo
