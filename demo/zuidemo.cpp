// The UI library's demo: a customer form built of the library's controls, with its texts in
// an INI language file of three languages. A language switch on the form changes every text
// at once; Ctrl+click on a text opens the language editor on it.
//
//   zuidemo [--customer-form FILE.ui] [language file]
//
// A language file that does not exist yet is made from the demo's own texts, so the editor's
// changes last from one run to the next. The customer page is a form description
// (customerpage.ui) compiled in by uic; --customer-form loads one at run time instead.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <memory>
#include <string>

#include "ui/uZButtons.h"
#include "ui/uZComCtrls.h"
#include "ui/uZDBGrids.h"
#include "ui/uZDb.h"
#include "ui/uZFormLoader.h"
#include "ui/uZForms.h"
#include "ui/uZIniLanguageSource.h"
#include "ui/uZLanguageSource.h"
#include "ui/uZMemDataSet.h"
#include "ui/uZRuntime.h"
#include "ui/uZStdCtrls.h"
#include "ui_customerpage.h"

namespace zemlo::demo {
namespace {

TZLabel* LinkedLabel(QWidget* parent, int id, const char* defaultText, const QRect& geometry) {
  auto* label = new TZLabel(QString::fromUtf8(defaultText), parent);
  label->Language()->SetLanguageID(id);
  label->setGeometry(geometry);
  return label;
}

constexpr int GeneratedRecords = 100000;

// Generated records: an id, a name and an amount, with an index per column and direction so
// the grid's sort requests are answered at once after the first build.
class TRecordsTable : public TZMemTable {
 public:
  TRecordsTable() {
    FieldDefs().Add("Id", ftInteger);
    FieldDefs().Add("Name", ftString, 40);
    FieldDefs().Add("Amount", ftFloat);
    for (const char* field : {"Id", "Name", "Amount"}) {
      IndexDefs().Add(std::string(field) + "Up", field);
      IndexDefs().Add(std::string(field) + "Down", field, IndexOptions({ixDescending}));
    }
    Open();
    Fill();
  }

  // Orders the records by a field, as the grid's sort arrow asks.
  void SortBy(const std::string& field, TSortType order) {
    SetIndexName(field + (order == stDescendent ? "Down" : "Up"));
    First();
  }

 private:
  void Fill() {
    static const char* const Names[] = {"Kovács", "Szabó", "Tóth",   "Varga",  "Horváth",
                                        "Nagy",   "Kiss",  "Molnár", "Németh", "Farkas"};
    TField* id = FieldByName("Id");
    TField* name = FieldByName("Name");
    TField* amount = FieldByName("Amount");
    for (int record = 1; record <= GeneratedRecords; ++record) {
      Append();
      id->SetAsInteger(record);
      name->SetAsString(std::string(Names[record * 7 % 10]) + " " +
                        std::to_string(record * 7919 % 100003));
      amount->SetAsFloat((record * 37 % 100000) / 100.0);
      Post();
    }
    First();
  }
};

// The records the form's grid shows; a base of the form, so they outlive its controls.
struct TDemoRecords {
  TRecordsTable FRecords;
  TZDataSource FRecordsSource{&FRecords};
};

// The customer page: compiled in, or loaded from the description file given.
TZTabSheet* MakeCustomerPage(const QString& descriptionFile) {
  if (descriptionFile.isEmpty()) {
    auto* page = new TZTabSheet;
    Ui::CustomerPage ui;
    SetupForm(ui, page);
    return page;
  }
  std::unique_ptr<QWidget> loaded = LoadForm(descriptionFile);
  auto* page = qobject_cast<TZTabSheet*>(loaded.get());
  if (!page)
    throw EZFormLoadError(descriptionFile.toStdString() + " does not describe a zemlo::TZTabSheet");
  loaded.release();
  return page;
}

class TDemoForm : private TDemoRecords, public TZForm {
 public:
  TDemoForm(TZLanguageSource& source, const QString& customerForm)
      : TZForm(nullptr, TCreateNew()), FSource(source) {
    setObjectName("DemoForm");
    resize(640, 480);
    Language()->SetDefCaption("Zemlo UI library");
    Language()->SetLanguageID(1);
    SetExtendedKeys(true);
    MakeLanguageSwitch();
    auto* pages = new TZPageControl(this);
    pages->setObjectName("Pages");
    pages->setGeometry(8, 44, 624, 384);
    pages->SetROwnerDraw(true);
    pages->AddPage(CustomerPage(customerForm));
    pages->AddPage(RecordsPage());
    MakeFooter();
  }

 private:
  void MakeLanguageSwitch() {
    auto* switcher = new TZComboBox(this);
    switcher->setObjectName("LanguageSwitch");
    for (const std::string& language : FSource.Languages())
      switcher->addItem(QString::fromStdString(language));
    switcher->setCurrentIndex(FSource.LanguageIndex());
    switcher->setGeometry(140, 12, 160, 24);
    TZLabel* label = LinkedLabel(this, 2, "&Language:", QRect(12, 12, 120, 24));
    label->SetFocusControl(switcher);
    connect(switcher, &QComboBox::currentIndexChanged, this,
            [this](int index) { FSource.SetLanguageIndex(index); });
  }

  // The invoice address is soft-disabled while it is the customer's own.
  static TZTabSheet* CustomerPage(const QString& descriptionFile) {
    TZTabSheet* page = MakeCustomerPage(descriptionFile);
    auto* group = page->findChild<TZGroupBox*>("InvoiceGroup");
    auto* same = page->findChild<TZButton*>("SameAddressButton");
    if (!group || !same)
      throw EZFormLoadError("the customer page lacks InvoiceGroup or SameAddressButton");
    connect(same, &QPushButton::toggled, group, [group](bool own) { group->SetSoftDisabled(own); });
    return page;
  }

  TZTabSheet* RecordsPage() {
    auto* page = new TZTabSheet;
    page->setObjectName("RecordsSheet");
    page->SetText("Records");
    page->Language()->SetLanguageID(14);
    auto* grid = new TZDBGrid(page);
    grid->setObjectName("RecordsGrid");
    grid->setGeometry(4, 4, 606, 340);
    grid->SetLineNumbers(true);
    grid->SetLineNumbersTotal(true);
    const struct {
      const char* Field;
      int Id;
      int Width;
    } columns[] = {{"Id", 16, 90}, {"Name", 17, 240}, {"Amount", 18, 120}};
    for (const auto& column : columns) {
      TZColumn* added = grid->AddColumn(column.Field);
      added->SetTitleCaption(column.Field);
      added->SetWidth(column.Width);
      added->Language()->SetLanguageID(column.Id);
    }
    grid->OnSortChange = [this, grid](QObject*, int column, TSortType order, bool&) {
      FRecords.SortBy(grid->Column(column)->FieldName(), order);
    };
    grid->SetDataSource(&FRecordsSource);
    grid->SetSort(0, stAscendent);
    return page;
  }

  void MakeFooter() {
    TZLabel* hint = LinkedLabel(this, 15, "Ctrl+click a text to change it in the language editor.",
                                QRect(12, 440, 420, 24));
    hint->setObjectName("HintLabel");
    auto* close = new TZButton("&Close", this);
    close->setObjectName("CloseButton");
    close->Language()->SetLanguageID(10);
    close->setGeometry(544, 440, 88, 25);
    connect(close, &QPushButton::clicked, this, [this] { done(mrCancel); });
  }

  TZLanguageSource& FSource;
};

// The demo's own texts, written where the language file is to be when there is none yet.
bool ProvideLanguageFile(const QString& fileName) {
  if (QFileInfo::exists(fileName)) return true;
  QFile::copy(QStringLiteral(":/demo/zuidemo.ini"), fileName);
  return QFile(fileName).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

}  // namespace
}  // namespace zemlo::demo

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QStringList arguments = QApplication::arguments().mid(1);
  QString customerForm;
  if (arguments.size() >= 2 && arguments.front() == QStringLiteral("--customer-form")) {
    customerForm = arguments.at(1);
    arguments.remove(0, 2);
  }
  const QString fileName = arguments.isEmpty() ? QStringLiteral("zuidemo.ini") : arguments.front();
  if (!zemlo::demo::ProvideLanguageFile(fileName)) {
    std::fprintf(stderr, "zuidemo: cannot write the language file %s\n", qPrintable(fileName));
    return 1;
  }
  try {
    const zemlo::TZUIRuntime runtime;
    zemlo::TZIniLanguageSource source(fileName.toStdString());
    source.SetAllowEdit(true);
    source.SetLanguageIndex(0);
    // Texts saved in the language editor show at once on every form.
    source.OnTextsSaved = [&source](QObject*) { source.Reload(); };
    zemlo::demo::TDemoForm form(source, customerForm);
    zemlo::Application().SetMainForm(&form);
    form.ShowModal();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zuidemo: %s\n", error.what());
    return 1;
  }
}
