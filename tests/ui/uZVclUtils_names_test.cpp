/*
 * Checks the default naming rule for components: a proposed name that begins with the class name
 * without its T is replaced by the class's prefix, a fixed marker and the smallest number free in
 * the owner, and other names pass through. Plain QObject subclasses are enough for this, so no
 * widgets are needed. The prefix table is compared with a written-out list, then the rule is tried
 * case by case, and the last tests follow an owner whose objects are renamed, moved, deleted or
 * replaced.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "ui/uZVclUtils.h"

// Stand-ins for library components: the naming rule reads nothing but the class name.
namespace zemlo::names_test {

// Q_OBJECT is needed because the rule reads the name from the meta-object; without it className()
// would give the base class, QObject. The separate namespace keeps the class apart from the
// library's own TZButton.
class TZButton : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
};

// A second listed class, with the prefix e, to show that numbers taken by buttons do not count for
// edits.
class TZEdit : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
};

// A component class the library has no prefix for.
class TOutsideComponent : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
};

}  // namespace zemlo::names_test

namespace zemlo {
namespace {

using names_test::TOutsideComponent;
using names_test::TZButton;
using names_test::TZEdit;

// The fixed part between prefix and number: ButtonName(3) is btn, this marker and 3.
const QString Marker = QStringLiteral("_10_Ezer_Forintot_Fizetek_");

// Takes the number as text so that tests can also build endings that are not plain numbers, such
// as 01 or 1x.
QString ButtonName(const QString& number) { return "btn" + Marker + number; }
QString ButtonName(int number) { return ButtonName(QString::number(number)); }

// Names as text in failure messages.
std::string Text(const QString& name) { return name.toStdString(); }

// A button of `owner` named through the library's name writer, as a designer drops one.
QObject* DropButton(QObject* owner) {
  auto* button = new TZButton(owner);
  // Every button proposes the same name, so the number it ends up with depends only on what the
  // owner holds at that moment.
  SetComponentName(button, QStringLiteral("ZButton1"));
  return button;
}

TEST(ComponentNamePrefixesTest, TheWholeTableInTheLibraryOrder) {
  // One string of class and prefix pairs in table order, so an entry that is added, lost, moved or
  // changed in the library fails here. Several classes may share a prefix, as those with nm and q
  // do.
  const QString expected = QStringLiteral(
      "TZForm frm; TZMainMenu mmn; TZPopupMenu pmn; TZLabel l; TZEdit e; TZMemo mem; TZButton "
      "btn; TZCheckBox chk; TZRadioButton rbtn; TZListBox lbox; TZComboBox cbox; TZScrollBar "
      "scr; TZGroupBox grp; TZRadioGroup rgrp; TZPanel pan; TZActionList ac; TZBitBtn bbtn; "
      "TZSpeedButton sbtn; TZMaskEdit me; TZStringGrid sgrd; TZDrawGrid dgrd; TZImage img; "
      "TZShape sh; TZBevel bev; TZScrollBox scrbox; TZCheckListBox chkbox; TZSplitter spt; "
      "TZStaticText stext; TZControlBar ctrl; TZAppEvents appev; TZTextListBox tlst; "
      "TZPageControl pctrl; TZTabControl tctrl; TZImageList imgl; TZRichEdit re; TZTrackBar "
      "trck; TZProgressBar prgbar; TZUpDown updnw; TZHotKey hotk; TZAnimate anim; "
      "TZDateTimePicker datetime; TZMonthCalendar month; TZTreeView tree; TZListView list; "
      "TZHeaderControl head; TZStatusBar status; TZToolBar tbar; TZCoolBar cbar; TZPageScroller "
      "pscr; TZTimer time; TZPaintBox paint; TZMediaPlayer media; TZVersionInfo ver; TZSysInfo "
      "sys; TZProcessComm comm; TZExceptionTrap exp; TZSysMenu sysmnu; TZOpenDialog opdiag; "
      "TZSaveDialog sadiag; TZOpenPictureDialog opicdiag; TZSavePictureDialog spicdiag; "
      "TZFontDialog fontdiag; TZColorDialog colordiag; TZPrintDialog prntdiag; "
      "TZPrinterSetupDialog prntdiag; TZFindDialog finddiag; TZReplaceDialog repldiag; "
      "TZDualListDialog dlistdiag; TZCalculatorDialog calcdiag; TZBrowseFolderDlg folddiag; "
      "TZCsvDataSet csv; TZMemTable mem; TZDataSource ds; TZDBGrid dbgrd; TZDBNavigator dbnav; "
      "TZDBText dbtxt; TZDBEdit dbe; TZDBMemo dbmem; TZDBImage dbimg; TZDBListBox dblbox; "
      "TZDBComboBox dbcbox; TZDBCheckBox dbchkbox; TZDBRadioGroup dbrgrp; TZDBLookupListBox "
      "dbllbox; TZDBLookupComboBox dblcbox; TZDBRichEdit dbre; TZDBCheckListBox dbclbox; "
      "TZDBCheckComboBox dbccbox; TZTreeSearch treesrc; TZGauge gaug; TZLangData lang; "
      "TZTrayIcon tray; TZProgramInfo proginf; TZGlobalData global; TZComboEdit comboe; "
      "TZCalcEdit calce; TZCurrencyEdit curre; TZFilenameEdit filee; TZDirectoryEdit dire; "
      "TZDateEdit datee; TZCalendar cal; TZSmartEdit smrte; TZSpinEdit spine; TZMonthCalendar2 "
      "month2; TZScanCodeEdit scodee; TZSortGrid srtgrd; TZNMSMTP nm; TZNMDayTime nm; TZNMMsg "
      "nm; TZNMMSGServ nm; TZNMEcho nm; TZNMFtp nm; TZNMHttp nm; TZNMNNtp nm; TZNMStrm nm; "
      "TZNMStrmServ nm; TZNMPOP3 nm; TZNMTime nm; TZNMUDP nm; TZNMURL nm; TZNMUUProcessor nm; "
      "TZPowerSock nm; TZNMGeneralServer nm; TZNMFinger nm; TCorbaSession sess; "
      "TCorbaStoredProc st; TCorbaQuery qr; TQuickRep q; TQuickAbstractRep q; TQRSubDetail q; "
      "TQRLoopBand q; TQRStringsBand q; TQRBand q; TQRChildBand q; TQRGroup q; "
      "TQRBackGroundLabel q; TQRLabel q; TQRDBText q; TQRExpr q; TQRSysData q; TQRMemo q; "
      "TQRExprMemo q; TQRRichText q; TQRDBRichText q; TQRShape q; TQRImage q; TQRDBImage q; "
      "TQRCompositeReport q; TQRPreview q; TQRTextFilter q; TQRCSVFilter q; TQRHTMLFilter q; "
      "TQRExcelFilter q; TQRRTFFilter q; TQRWMFFilter q; TQREditor q; TZCopy rc; TDBCtrlGrid "
      "dbctrlgrid; TZSecurity sec");
  const QStringList pairs = expected.split(QStringLiteral("; "));
  const auto table = ComponentNamePrefixes();
  // Both lengths are fatal checks because the loop below indexes the table by the position in this
  // list.
  ASSERT_EQ(pairs.size(), 159);
  ASSERT_EQ(table.size(), 159u);
  for (qsizetype i = 0; i < pairs.size(); ++i) {
    const QStringList pair = pairs[i].split(u' ');
    ASSERT_EQ(pair.size(), 2) << pairs[i].toStdString();
    EXPECT_EQ(table[i].ClassName, pair[0].toStdString()) << i;
    EXPECT_EQ(table[i].Prefix, pair[1].toStdString()) << i;
    // The lookup by name must lead back to the same prefix, which would fail if a class stood in
    // the table twice with different prefixes.
    EXPECT_EQ(ComponentNamePrefix(table[i].ClassName), table[i].Prefix) << i;
  }
  // The lookup is exact: a longer name, other letter case, a missing T or just the first letters
  // find nothing.
  for (const char* unlisted : {"TZButton2", "tzbutton", "ZButton", "TZ", ""}) {
    EXPECT_EQ(ComponentNamePrefix(unlisted), "") << unlisted;
  }
}

// The prefix table holds bare class names, so the rule has to cut the namespace off before it
// looks a class up.
TEST(DefaultComponentNameTest, TheMetaClassNameCarriesItsNamespace) {
  const TZButton button;
  EXPECT_STREQ(button.metaObject()->className(), "zemlo::names_test::TZButton");
}

TEST(DefaultComponentNameTest, DesignerNamesTakeTheSmallestFreeNumberOfTheOwner) {
  struct TCase {
    const char* Title;
    bool HasOwner;
    std::vector<QString> OwnerHas;
    // Makes the component the case is about. The lambdas below capture nothing, so they convert to
    // this plain function pointer.
    QObject* (*Make)(QObject* owner);
    QString NewName;
    QString Expected;
  };
  const auto button = [](QObject* owner) -> QObject* { return new TZButton(owner); };
  const auto edit = [](QObject* owner) -> QObject* { return new TZEdit(owner); };
  const auto outside = [](QObject* owner) -> QObject* { return new TOutsideComponent(owner); };
  // In the gap case 4, 1 and 2 are taken, so ZButton7 becomes number 3 and the proposed 7 plays no
  // part. Endings such as 01, +1 or 1x do not occupy number 1. An unlisted class has no prefix, so
  // its names start with the marker. The last case holds 2 to the power of 64, one more than 64
  // bits can store, and it must not disturb the search: 1 is taken, so 2 follows.
  const TCase cases[] = {
      {"no owner", false, {}, button, "ZButton1", ButtonName(1)},
      {"empty owner", true, {}, button, "ZButton1", ButtonName(1)},
      {"1 taken", true, {ButtonName(1)}, button, "ZButton1", ButtonName(2)},
      {"gap",
       true,
       {ButtonName(4), ButtonName(1), ButtonName(2)},
       button,
       "ZButton7",
       ButtonName(3)},
      {"only 2 taken", true, {ButtonName(2)}, button, "ZButton1", ButtonName(1)},
      {"a shared name", true, {ButtonName(1), ButtonName(1)}, button, "ZButton1", ButtonName(2)},
      {"any text after the class", true, {ButtonName(1)}, button, "ZButtonX", ButtonName(2)},
      {"the class name alone", true, {}, button, "ZButton", ButtonName(1)},
      {"another class's stem", true, {ButtonName(1)}, edit, "ZEdit1", "e" + Marker + "1"},
      {"unlisted class", true, {Marker + "1"}, outside, "OutsideComponent1", Marker + "2"},
      {"own name", true, {}, button, "SaveButton", "SaveButton"},
      {"case differs", true, {}, button, "zButton1", "zButton1"},
      {"with the T", true, {}, button, "TZButton1", "TZButton1"},
      {"leading zero", true, {ButtonName("01")}, button, "ZButton1", ButtonName(1)},
      {"sign", true, {ButtonName("+1")}, button, "ZButton1", ButtonName(1)},
      {"space", true, {ButtonName(" 1")}, button, "ZButton1", ButtonName(1)},
      {"trailing text", true, {ButtonName("1x")}, button, "ZButton1", ButtonName(1)},
      {"zero", true, {ButtonName(0), ButtonName(1)}, button, "ZButton1", ButtonName(2)},
      {"beyond 64 bits",
       true,
       {ButtonName("18446744073709551616"), ButtonName(1)},
       button,
       "ZButton1",
       ButtonName(2)},
  };
  for (const TCase& c : cases) {
    // The case without an owner must leave OwnerHas empty, since objects made with a null parent
    // would belong to nobody and never be deleted.
    const auto owner = c.HasOwner ? std::make_unique<QObject>() : nullptr;
    // Plain QObjects carry the taken names: a number counts as taken by the name alone, whatever
    // the class of the object that has it.
    for (const QString& name : c.OwnerHas) (new QObject(owner.get()))->setObjectName(name);
    // Declared after the owner and so destroyed before it, which removes the component from the
    // owner's children and avoids a second delete.
    const std::unique_ptr<QObject> component(c.Make(owner.get()));
    EXPECT_EQ(Text(DefaultComponentName(component.get(), c.NewName)), Text(c.Expected)) << c.Title;
  }
}

TEST(DefaultComponentNameTest, NamesLoadedFromAFormDescriptionStayAsWritten) {
  QObject owner;
  // The button is const, so DefaultComponentName can only return a name and not set it. That is
  // why number 1 is still free at the end.
  const TZButton button(&owner);
  {
    // Loadings can nest. The end of the inner one must leave the outer one in force, so a simple
    // flag cleared by the first destructor would fail the check after the inner block.
    const TComponentLoading form;
    {
      const TComponentLoading frame;
      EXPECT_EQ(Text(DefaultComponentName(&button, "ZButton1")), "ZButton1");
    }
    EXPECT_TRUE(ComponentsLoading());
    EXPECT_EQ(Text(DefaultComponentName(&button, "ZButton1")), "ZButton1");
  }
  EXPECT_FALSE(ComponentsLoading());
  EXPECT_EQ(Text(DefaultComponentName(&button, "ZButton1")), Text(ButtonName(1)));
}

TEST(DefaultComponentNameTest, TheOwnersChangesFreeAndTakeNumbers) {
  QObject owner;
  // The three drops take numbers 1, 2 and 3. Each step below changes one holder and then drops
  // another button to see which number comes next.
  QObject* first = DropButton(&owner);
  QObject* second = DropButton(&owner);
  QObject* third = DropButton(&owner);
  ASSERT_EQ(Text(third->objectName()), Text(ButtonName(3)));

  delete second;
  EXPECT_EQ(Text(DropButton(&owner)->objectName()), Text(ButtonName(2)));

  first->setObjectName("SaveButton");
  EXPECT_EQ(Text(DropButton(&owner)->objectName()), Text(ButtonName(1)));

  // Number 4 is taken here by a direct rename, not by the naming rule. With 1, 2 and 3 held as
  // well, the next free number is 5.
  first->setObjectName(ButtonName(4));
  EXPECT_EQ(Text(DropButton(&owner)->objectName()), Text(ButtonName(5)));

  // Only the owner's children count, so taking the button away frees 3 although the button lives
  // on under that name.
  third->setParent(nullptr);
  EXPECT_EQ(Text(DropButton(&owner)->objectName()), Text(ButtonName(3)));
  third->setParent(&owner);  // now shares 3 with the button named after it left
  // Two children hold number 3 at this point, so holders must be counted and not just marked.
  // Deleting one leaves 3 taken, and with 1 to 5 in use the next drop gets 6.
  delete third;
  EXPECT_EQ(Text(DropButton(&owner)->objectName()), Text(ButtonName(6)));
}

TEST(DefaultComponentNameTest, OneHundredThousandButtonsEndAtTheLastNumber) {
  constexpr int Count = 100'000;
  QObject owner;
  // Drops one button fewer than Count, so the last one, checked below, must get exactly Count.
  // Searching all the owner's children on each drop would take about five thousand million steps
  // here, so the size also shows whether finding a free number stays cheap.
  for (int i = 1; i < Count; ++i) DropButton(&owner);
  EXPECT_EQ(Text(DropButton(&owner)->objectName()), Text(ButtonName(Count)));
}

TEST(DefaultComponentNameTest, AnOwnerGoneLeavesNothingBehindForTheNext) {
  // Owners made one after another often take the same address: each must start afresh, and a
  // button taken away from one must be renamable after the owner is gone.
  std::vector<std::unique_ptr<QObject>> takenAway;
  for (int round = 0; round < 3; ++round) {
    auto owner = std::make_unique<QObject>();
    (new QObject(owner.get()))->setObjectName(ButtonName(1));
    // The new owner holds just number 1, so each round must give 2. Numbers remembered from an
    // earlier owner at the same address would give a higher one.
    EXPECT_EQ(Text(DropButton(owner.get())->objectName()), Text(ButtonName(2))) << round;
    // With its parent removed nobody else would delete the button, so the vector owns it and keeps
    // it alive beyond its former owner.
    takenAway.emplace_back(DropButton(owner.get()))->setParent(nullptr);
    owner.reset();
    // This rename comes after the owner's destruction, so whatever still watches the button must
    // not reach for the owner any more.
    takenAway.back()->setObjectName(ButtonName(1));
  }
}

}  // namespace
}  // namespace zemlo

#include "uZVclUtils_names_test.moc"
