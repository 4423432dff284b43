// The UI library's demo: a customer form built of the library's controls, with its texts in
// an INI language file of three languages. A language switch on the form changes every text
// at once; Ctrl+click on a text opens the language editor on it.
//
//   zuidemo [language file]
//
// A language file that does not exist yet is made from the demo's own texts, so the editor's
// changes last from one run to the next.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <memory>
#include <string>

#include "ui/uZButtons.h"
#include "ui/uZComCtrls.h"
#include "ui/uZForms.h"
#include "ui/uZIniLanguageSource.h"
#include "ui/uZLanguageSource.h"
#include "ui/uZRuntime.h"
#include "ui/uZStdCtrls.h"

namespace zemlo::demo {
namespace {

// The geometry of one row of a labelled field, at 96 dots per inch.
constexpr int RowHeight = 30;
constexpr int LabelWidth = 110;

TZLabel* LinkedLabel(QWidget* parent, int id, const char* defaultText, const QRect& geometry) {
  auto* label = new TZLabel(QString::fromUtf8(defaultText), parent);
  label->Language()->SetLanguageID(id);
  label->setGeometry(geometry);
  return label;
}

int RowTop(int row) { return 12 + row * RowHeight; }

// A label and its edit side by side; the label is the edit's focus control and highlight.
TZEdit* LabelledEdit(QWidget* parent, int top, int id, const char* caption) {
  TZLabel* label = LinkedLabel(parent, id, caption, QRect(12, top, LabelWidth, 21));
  auto* edit = new TZEdit(parent);
  edit->setGeometry(12 + LabelWidth, top, 240, 21);
  label->SetFocusControl(edit);
  edit->Highlite()->SetEnabled(true);
  return edit;
}

class TDemoForm : public TZForm {
 public:
  explicit TDemoForm(TZLanguageSource& source) : TZForm(nullptr, TCreateNew()), FSource(source) {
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
    pages->AddPage(CustomerPage());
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

  TZTabSheet* CustomerPage() {
    auto* page = new TZTabSheet;
    page->setObjectName("CustomerSheet");
    page->SetText("Customer");
    page->Language()->SetLanguageID(3);
    TZEdit* name = LabelledEdit(page, RowTop(0), 4, "&Name:");
    name->setObjectName("NameEdit");
    name->Required()->SetRequired(true);
    TZEdit* phone = LabelledEdit(page, RowTop(1), 5, "&Phone:");
    phone->setObjectName("PhoneEdit");
    phone->Required()->SetRecommended(true);
    LabelledEdit(page, RowTop(2), 6, "&City:")->setObjectName("CityEdit");
    auto* countries = new TZListBox(page);
    countries->setObjectName("CountryList");
    countries->setGeometry(12 + LabelWidth, RowTop(3), 240, 80);
    countries->Language()->SetLanguageID(8);
    countries->Required()->SetRequired(true);
    LinkedLabel(page, 7, "C&ountry:", QRect(12, RowTop(3), LabelWidth, 21))
        ->SetFocusControl(countries);
    InvoiceGroup(page);
    return page;
  }

  // The invoice address, soft-disabled while it is the customer's own.
  void InvoiceGroup(QWidget* page) {
    auto* group = new TZGroupBox(page);
    group->setObjectName("InvoiceGroup");
    group->SetTitle("Invoice address");
    group->Language()->SetLanguageID(11);
    group->setGeometry(12, 206, 590, 66);
    TZEdit* street = LabelledEdit(group, 28, 12, "&Street:");
    street->setObjectName("StreetEdit");
    street->Required()->SetRequired(true);
    auto* same = new TZButton(page);
    same->setObjectName("SameAddressButton");
    same->setCheckable(true);
    same->setChecked(true);
    same->SetText("Same as the customer's &address");
    same->Language()->SetLanguageID(13);
    same->setGeometry(12, 280, 260, 25);
    group->SetSoftDisabled(true);
    connect(same, &QPushButton::toggled, group, [group](bool own) { group->SetSoftDisabled(own); });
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
  const QString fileName =
      argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("zuidemo.ini");
  if (!zemlo::demo::ProvideLanguageFile(fileName)) {
    std::fprintf(stderr, "zuidemo: cannot write the language file %s\n", qPrintable(fileName));
    return 1;
  }
  try {
    const zemlo::TZUIRuntime runtime;
    zemlo::TZIniLanguageSource source(fileName.toStdString());
    source.SetAllowEdit(true);
    source.SetLanguageIndex(0);
    zemlo::demo::TDemoForm form(source);
    zemlo::Application().SetMainForm(&form);
    form.ShowModal();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zuidemo: %s\n", error.what());
    return 1;
  }
}
