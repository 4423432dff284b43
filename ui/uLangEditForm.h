// The language editor: the texts of the current language source in every language at once,
// for one identifier chosen from all of them, for the controls below a clicked control, and as
// two searches over every identifier (empty texts, texts equal in two languages). It reads the
// source only through GetLanguageIds, GetTexts and Languages, and writes only through SetTexts.
#pragma once

#include <QPointer>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/base/dataset.h"
#include "ui/uZDb.h"
#include "ui/uZForms.h"
#include "ui/uZLanguageSource.h"
#include "ui/uZMemDataSet.h"

class QTreeWidgetItem;

namespace zemlo {

class TZButton;
class TZComboBox;
class TZDBGrid;
class TZEdit;
class TZGroupBox;
class TZLabel;
class TZListBox;
class TZPageControl;
class TZPanel;
class TZTabSheet;
class TZTreeView;
class TPlacement;

class TLangEditForm : public TZForm, public TZLanguageEditor {
  Q_OBJECT
 public:
  // Edits the current language source (none: every operation finds nothing to show).
  explicit TLangEditForm(QWidget* owner = nullptr);
  ~TLangEditForm() override;

  // Off: every edit is read-only and no Save button is enabled.
  bool Editable() const noexcept { return FEditable; }
  void SetEditable(bool editable) override;
  // Refills every list from the source and shows its first identifier.
  void Fill() override;
  void Clear();
  // Selects the identifier's line in the list of identifiers (none when it is not listed).
  void SelectId(int id) override;
  // The texts of one identifier in the edits, or a reference list's rows in grid_list.
  void ShowId(int id) override;
  // The "Child controls" page for the control and the controls below it.
  void ShowControl(QWidget* control) override;
  int ShowEditor() override { return ShowModal(); }
  void SetOnSaved(TNotifyEvent onSaved) override { FOnSaved = std::move(onSaved); }

  // The tables behind the two grids.
  TZMemTable& LangIdsTable() noexcept { return FLangIdsTable; }
  TZMemTable& ZMem_list() noexcept { return FZMemList; }

  void done(int result) override;

 private:
  void BuildItemsSheet();
  void BuildListPanel(QWidget* sheet);
  void BuildIdsPanel(QWidget* sheet);
  void BuildChildsSheet();
  void BuildSortedIdsSheet();
  void BuildSearchBoxes(QWidget* sheet);
  void BuildTables();
  void AddLanguageRow(QWidget* box, int index, int top, int labelWidth, int editWidth);
  void AddItemEdits(int index);
  void AddControlsEditingArea();
  void ShowReferenceList(const std::vector<std::string>& ids);
  void ShowTexts(QWidget* box, const std::vector<std::string>& texts);
  std::vector<std::string> EditedTexts(QWidget* box) const;
  void AddChildren(QWidget* control, QTreeWidgetItem* node);
  QTreeWidgetItem* AddNode(QWidget* control, QTreeWidgetItem* parent);
  void ListIds(const std::function<bool(const std::vector<std::string>&)>& qualifies);
  void AppendIdRow(int id, const std::vector<std::string>& texts);
  int LanguageCount() const;
  void NotifySaved();

  // The form's events and the handlers of its components.
  void ZFormCreate();
  void ZFormClose();
  void LangIDsListClick();
  void SaveButtonClick();
  void SaveButton2Click();
  void ControlsTreeChange(QTreeWidgetItem* node);
  void ListEmptyIdsBtnClick();
  void ZButton2Click();
  void SortedGridDblClick();
  void ZMem_listAfterScroll();
  void ZScrollBox1Resize();
  void p_listResize();
  void ItemEditChanged();
  void ControlEditChanged();

  QPointer<TZLanguageSource> FSource;
  bool FEditable = false;
  bool FLoading = false;
  bool FFilling = false;
  bool FKeepList = false;
  TNotifyEvent FOnSaved;

  // Declared before their data sources, which must go first.
  TZMemTable FLangIdsTable;
  TZMemTable FZMemList;
  TZDataSource FLangIdsSource;
  TZDataSource FDsList;

  TZLabel* FZLabel1 = nullptr;
  TZPageControl* FObjectPages = nullptr;
  TZTabSheet* FItemsSheet = nullptr;
  TZPanel* FPList = nullptr;
  TZScrollBox* FZScrollBox1 = nullptr;
  TZDBGrid* FGridList = nullptr;
  TZButton* FSaveButton = nullptr;
  TZListBox* FLangIDsList = nullptr;
  TZTabSheet* FChildsSheet = nullptr;
  TZLabel* FParentNameLabel = nullptr;
  TZScrollBox* FControlsScrollBox = nullptr;
  TPlacement* FControlsPlacement = nullptr;
  TZButton* FSaveButton2 = nullptr;
  TZTreeView* FControlsTree = nullptr;
  TZTabSheet* FSortedIdsSheet = nullptr;
  TZDBGrid* FSortedGrid = nullptr;
  TZComboBox* FEmptyLanguagesCombo = nullptr;
  TZButton* FCloseButton = nullptr;
  // The control each node of ControlsTree stands for.
  std::vector<std::pair<QTreeWidgetItem*, QPointer<QWidget>>> FNodeControls;
};

// Start-up: the language links open this editor on a Ctrl+click. Shut-down: they no longer do.
void InitializeLangEditForm();
void FinalizeLangEditForm() noexcept;

}  // namespace zemlo
