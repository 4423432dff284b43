/*
 * Checks how a language source, the links that tie identifiers to controls, and the controls
 * themselves keep one another up to date. A link with an identifier asks the current source for
 * its text and applies it to its control, falling back to its default text when no language is
 * selected or the text is missing; a change of language or a notification makes links do so again.
 * Writes and Ctrl+clicks run the other way, from control through link to source. The current
 * source, the change callbacks, the editor state and the library caption are process-wide, so the
 * order in which locals are declared and destroyed matters in several tests.
 */
#include "ui/uZLanguageSource.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <climits>
#include <functional>
#include <utility>

#include "language_test_support.h"
#include "ui/base/controls.h"
#include "ui/uZButtons.h"
#include "ui/uZComCtrls.h"
#include "ui/uZCustomExceptionTrap.h"
#include "ui/uZForms.h"
#include "ui/uZMenus.h"
#include "ui/uZRuntime.h"
#include "ui/uZStdCtrls.h"

namespace zemlo {
namespace {

using test_support::TDialogWatcher;
using test_support::TMemoryLanguageSource;

// A window with a label and a button, each with its caption link, as library controls have.
struct TCaptionWindow {
  // The controls are children of Window and are freed with it. Each link starts with the same
  // default text as its control, so a text that differs later must have come through the link or
  // from a direct setText.
  TCaptionWindow() {
    Label = new QLabel("Name:", &Window);
    LabelLink = new TZCtrlCaption(Label, "Name:");
    Button = new QPushButton("&Save", &Window);
    ButtonLink = new TZCtrlCaption(Button, "&Save");
  }
  QWidget Window;
  QLabel* Label;
  TZCtrlCaption* LabelLink;
  QPushButton* Button;
  TZCtrlCaption* ButtonLink;
};

std::string Text(const QWidget* control) { return ControlText(control); }

// ---------------------------------------------------------------------------------------------

TEST(TZLanguageSourceTest, OnlyOneSourceAtATime) {
  TMemoryLanguageSource first;
  try {
    TMemoryLanguageSource second;
    // Reached only if the second constructor returns; the expected path is the exception.
    FAIL() << "a second source was made";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "There can be only one TZLanguageSource");
  }
  // The failed second source must not have displaced the first as the current one.
  EXPECT_EQ(TZLanguageSource::Current(), &first);
}

TEST(TZLanguageSourceTest, LinksMadeBeforeTheSourceShowTheirDefaultTextUntilItGoes) {
  TCaptionWindow window;
  window.LabelLink->SetLanguageID(12);
  // Typed past the link, so the link's default stays "Name:". The arrival of a source makes the
  // link apply that default again, even though no language is selected yet.
  window.Label->setText("typed over");
  {
    TMemoryLanguageSource source;
    EXPECT_EQ(Text(window.Label), "Name:");
    source.Put(12, {"Customer:", "Kunde:"});
    source.SetLanguageIndex(1);
    EXPECT_EQ(Text(window.Label), "Kunde:");
  }
  // The end of the source's scope both clears the current source and sends the links back to their
  // default texts.
  EXPECT_EQ(TZLanguageSource::Current(), nullptr);
  EXPECT_EQ(Text(window.Label), "Name:");
}

TEST(TZLanguageSourceTest, InvalidLanguageIndexChangesNothing) {
  TCaptionWindow window;
  window.LabelLink->SetLanguageID(12);
  TMemoryLanguageSource source;
  source.Put(12, {"Customer:", "Kunde:"});
  source.SetLanguageIndex(0);
  int notifications = 0;
  source.OnLanguageChanging = [&](QObject*, int) { ++notifications; };
  // The values lie just outside the range and at the ends of int. -1 is left out because it is
  // valid and means that no language is selected.
  for (const int index : {-2, 2, INT_MIN, INT_MAX}) {
    try {
      source.SetLanguageIndex(index);
      ADD_FAILURE() << "index " << index << " was taken";
    } catch (const EZLanguageError& error) {
      EXPECT_EQ(error.Message(), "Language index not valid");
    }
    EXPECT_EQ(source.LanguageIndex(), 0);
  }
  EXPECT_EQ(notifications, 0);
  EXPECT_EQ(Text(window.Label), "Customer:");
}

TEST(TZLanguageSourceTest, ChangingTheLanguageNotifiesOnceAndTheSameIndexNotAtAll) {
  // Declared before the source, whose destruction notifies once more.
  std::vector<std::string> events;
  int linkChanges = 0;
  TCaptionWindow window;
  window.LabelLink->OnChange = [&](QObject*) { ++linkChanges; };
  TMemoryLanguageSource source;
  // Creating the source already notified the link, so the count starts again from here.
  linkChanges = 0;
  source.OnLanguageChanging = [&](QObject*, int id) {
    events.push_back("changing " + std::to_string(id));
  };
  source.OnLanguageChange = [&](QObject*, int id) {
    events.push_back("change " + std::to_string(id));
  };
  AddLanguageChangeCallback([&](TZLanguageSource* changed) {
    EXPECT_EQ(changed, &source);
    events.push_back("callback");
  });

  source.SetLanguageIndex(1);
  // The order is part of the contract: the two events of the source come first, then the
  // registered callback. Identifier 0 stands for a change that concerns the whole language and not
  // one text.
  EXPECT_EQ(events, (std::vector<std::string>{"changing 0", "change 0", "callback"}));
  EXPECT_EQ(linkChanges, 1);

  source.SetLanguageIndex(1);
  EXPECT_EQ(events.size(), 3u);
  EXPECT_EQ(linkChanges, 1);
  // The callbacks are process-wide and this one refers to locals of the test, so it has to be
  // removed before they go.
  ClearLanguageChangeCallbacks();
}

TEST(TZLanguageSourceTest, NotifyingOneIdReachesOnlyTheFirstLinkWithIt) {
  TCaptionWindow window;
  window.LabelLink->SetLanguageID(12);
  window.ButtonLink->SetLanguageID(12);
  TMemoryLanguageSource source;
  source.Put(12, {"Customer"});
  source.SetLanguageIndex(0);
  // Changed directly in the table, so no link hears of it until the notifications below.
  source.Texts[12][0] = "Client";
  source.NotifyChanging(12);
  source.NotifyChanged(12);
  EXPECT_EQ(Text(window.Label), "Client");
  // Both links carry 12, but the notification stops at the first one, so the button still shows
  // the text from before the change.
  EXPECT_EQ(Text(window.Button), "Customer");
}

TEST(TZLanguageSourceTest, LibraryShutDownFreesTheEditorFormAndForgetsTheCallbacks) {
  // A QPointer turns null when its widget is destroyed, which makes the freeing visible without
  // touching the freed form.
  QPointer<QWidget> editor;
  int called = 0;
  {
    // Stands for the library's lifetime: leaving this block shuts the library down, which has to
    // free the form and drop the callback.
    const TZUIRuntime runtime;
    EXPECT_EQ(LanguageEditorForm(), nullptr);
    EXPECT_FALSE(LanguageEditorBusy());
    SetLanguageEditorForm(std::make_unique<QWidget>());
    editor = LanguageEditorForm();
    AddLanguageChangeCallback([&](TZLanguageSource*) { ++called; });
  }
  EXPECT_TRUE(editor.isNull());
  // A real change of language after the shut-down, which would raise the count if the callback
  // were still registered.
  TMemoryLanguageSource source;
  source.SetLanguageIndex(0);
  EXPECT_EQ(called, 0);
}

// ---------------------------------------------------------------------------------------------

TEST(TZLanguageLinkTest, UnlinkedIdentifiersNeverAskTheSource) {
  TCaptionWindow window;
  TMemoryLanguageSource source;
  source.SetLanguageIndex(0);
  // Both 0 and -1 mean "not linked". Other negative numbers can be identifiers, as -10002 in the
  // next test shows.
  for (const int id : {0, -1}) {
    window.LabelLink->SetLanguageID(id);
    EXPECT_FALSE(window.LabelLink->IsLinked());
    EXPECT_EQ(window.LabelLink->GetText(), "");
    EXPECT_EQ(Text(window.Label), "Name:") << id;
  }
  // Asked records the requests made to the source. Its being empty shows that the link decided by
  // itself, instead of asking and failing.
  EXPECT_TRUE(source.Asked.empty());
}

TEST(TZLanguageLinkTest, ReferenceListsResolveOneLevel) {
  const std::string commas(100000, ',');
  // The text stored under the link's identifier, the text the link should show, and the references
  // it should report, in the spelling they were stored in.
  struct TCase {
    std::string Stored;
    std::string Shown;
    std::vector<std::string> References;
  };
  // A text counts as a list of references only if it consists entirely of int values joined by
  // bare commas; a blank, an empty item, a second sign or a number outside the range, such as
  // 2147483648, leaves it as plain text. Resolution goes one level deep: "20" shows the text of
  // 20, which is "12,15", and does not follow those in turn.
  const TCase cases[] = {
      {"12", "Twelve", {"12"}},
      {"-10002", "Minus", {"-10002"}},
      {"12,15", "Twelve,Fifteen", {"12", "15"}},
      {"+12,0015", "Twelve,Fifteen", {"+12", "0015"}},
      {"12, 15", "12, 15", {}},
      {"12,", "12,", {}},
      {",12", ",12", {}},
      {"1e3", "1e3", {}},
      {"1.5", "1.5", {}},
      {"+-12", "+-12", {}},
      {"2147483648", "2147483648", {}},
      {"-2147483649", "-2147483649", {}},
      {"12a", "12a", {}},
      {"", "", {}},
      {"20", "12,15", {"20"}},
      {commas, commas, {}},
  };
  TMemoryLanguageSource source({"English"});
  source.Put(12, {"Twelve"});
  source.Put(15, {"Fifteen"});
  source.Put(-10002, {"Minus"});
  source.Put(20, {"12,15"});
  source.SetLanguageIndex(0);
  TZLanguageLink link;
  link.SetLanguageID(7);
  // One link serves all the cases: its stored text is replaced and read again, so GetText must ask
  // the source afresh and not reuse an earlier answer.
  for (const TCase& c : cases) {
    source.Put(7, {c.Stored});
    EXPECT_EQ(link.GetText(), c.Shown) << c.Stored.substr(0, 20);
    EXPECT_EQ(link.ReferencedIds(), c.References) << c.Stored.substr(0, 20);
  }
}

TEST(TZLanguageLinkTest, MissingTextShowsTheDefaultAndOtherErrorsPropagate) {
  TDialogWatcher watcher;
  TCaptionWindow window;
  window.LabelLink->SetLanguageID(7);
  window.ButtonLink->SetLanguageID(8);
  TMemoryLanguageSource source;
  source.Put(7, {"12,404"});  // 404 has no text
  source.Put(12, {"Twelve"});
  source.Put(8, {"&Store"});
  source.SetLanguageIndex(0);
  // One missing reference discards the whole list: the label shows its default and not "Twelve"
  // with a gap.
  EXPECT_EQ(Text(window.Label), "Name:");
  EXPECT_EQ(Text(window.Button), "&Store");
  ASSERT_NE(source.MissingIdWindow(), nullptr);

  // Makes the source fail for 8 with another kind of error. That is no missing text, so it is not
  // replaced by the default but leaves SetLanguageIndex.
  source.Failing.insert(8);
  EXPECT_THROW(source.SetLanguageIndex(1), EConvertError);
}

TEST(TZLanguageLinkTest, MissingIdentifiersShareOneStayOnTopWindow) {
  TDialogWatcher watcher;
  TMemoryLanguageSource source;
  source.SetLanguageIndex(0);
  // Held by pointer so that all three links stay alive while the reports gather in the window.
  std::vector<std::unique_ptr<TZCaption>> links;
  for (const int id : {5, 6, 7}) {
    links.push_back(std::make_unique<TZCaption>());
    links.back()->SetDefCaption("default");
    links.back()->SetLanguageID(id);
    EXPECT_EQ(links.back()->GetText(), "default");
  }
  QWidget* window = source.MissingIdWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isModal());
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  int windows = 0;
  // Counts visible top-level windows of any kind, so a second report window would be noticed even
  // if the source did not know of it.
  for (QWidget* top : QApplication::topLevelWidgets()) windows += top->isVisible() ? 1 : 0;
  EXPECT_EQ(windows, 1);

  const QPointer<QWidget> closed = window;
  QTest::mouseClick(window->findChild<QPushButton*>("OK"), Qt::LeftButton);
  // No event loop runs here, so a deletion that was put off until later has to be carried out by
  // hand before the pointer can be checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(closed.isNull());
  EXPECT_EQ(source.MissingIdWindow(), nullptr);
}

// A report window as it stands: its message, its height and where its OK button is.
struct TReportWindowState {
  // Height and OkTop are copied because the window grows with later reports. Label stays a live
  // pointer, so Message() gives the text at the time of the call, not that of construction; it
  // must not be called if the label was not found.
  explicit TReportWindowState(const QWidget* window)
      : Label(window->findChild<QLabel*>("Message")),
        Ok(window->findChild<QPushButton*>("OK")),
        Height(window->height()),
        OkTop(Ok ? Ok->y() : 0) {}
  std::string Message() const { return Label->text().toStdString(); }
  int LineHeight() const { return Label->fontMetrics().height(); }
  const QLabel* Label;
  const QPushButton* Ok;
  int Height;
  int OkTop;
};

class TSilentTrap : public TZCustomExceptionTrap {
 public:
  void ReportException(const std::exception&) override {}
  bool RefusesReports() const noexcept override { return false; }
};

TEST(TZLanguageLinkTest, EachFurtherReportAddsALineToTheOpenWindow) {
  TDialogWatcher watcher;
  TMemoryLanguageSource source;
  source.SetLanguageIndex(0);
  TZCaption link;
  link.SetLanguageID(5);
  // The returned default is of no interest; the call is made for the report that the missing
  // identifier causes.
  link.GetText();
  const TReportWindowState first(source.MissingIdWindow());
  ASSERT_NE(first.Label, nullptr);
  ASSERT_NE(first.Ok, nullptr);
  EXPECT_EQ(source.MissingIdWindow()->windowTitle(), "Language error");
  EXPECT_EQ(first.Message(), "Language id not found:\n5");
  for (const int id : {6, 7}) {
    link.SetLanguageID(id);
    link.GetText();
  }
  const TReportWindowState third(source.MissingIdWindow());
  EXPECT_EQ(third.Message(), "Language id not found:\n5,\n6,\n7");
  // Two further reports add two lines: with a line height of 15 the window grows by 30 and the OK
  // button moves down by the same 30.
  EXPECT_EQ(third.Height, first.Height + 2 * first.LineHeight());
  EXPECT_EQ(third.OkTop, first.OkTop + 2 * first.LineHeight());

  // The list belongs to no link, so its reports name the identifier as 0 and add the index that
  // was asked for.
  TZSepStringList items(nullptr);
  items.Strings(2);
  items.Strings(-1);
  const TReportWindowState badIndex(source.BadIndexWindow());
  EXPECT_EQ(badIndex.Message(), "Multiple text language id invalid:\n0 (index: 2),\n0 (index: -1)");
}

TEST(TZLanguageLinkTest, WrittenTextGoesToTheSourceWhenLinkedElseToTheDefault) {
  TCaptionWindow window;
  TMemoryLanguageSource source;
  source.Put(12, {"Customer:", "Kunde:"});
  source.SetLanguageIndex(1);

  window.LabelLink->ControlTextChanged("Name:");  // not linked: the default takes it
  EXPECT_EQ(window.LabelLink->DefCaption(), "Name:");
  window.LabelLink->SetText("First name:");
  EXPECT_EQ(window.LabelLink->DefCaption(), "First name:");
  EXPECT_EQ(Text(window.Label), "First name:");

  window.LabelLink->SetLanguageID(12);
  // Linked now, so the text goes to the selected language, entry 1 of identifier 12. The English
  // entry and the link's default stay as they were.
  window.LabelLink->ControlTextChanged("Kundin:");
  EXPECT_EQ(source.Texts[12], (std::vector<std::string>{"Customer:", "Kundin:"}));
  EXPECT_EQ(window.LabelLink->DefCaption(), "First name:");

  // Two separate refusals: without CopyControlCaption a change made in the control is ignored, and
  // on a read-only link SetText is ignored as well.
  window.LabelLink->SetCopyControlCaption(false);
  window.LabelLink->ControlTextChanged("Ignored:");
  window.LabelLink->SetReadOnly(true);
  window.LabelLink->SetText("Refused:");
  EXPECT_EQ(source.Texts[12][1], "Kundin:");

  window.LabelLink->SetReadOnly(false);
  window.Label->setText("Copied:");
  // Switching copying on takes over the control's present text at once, without waiting for the
  // next change.
  window.LabelLink->SetCopyControlCaption(true);
  EXPECT_EQ(source.Texts[12][1], "Copied:");
}

// ReadOnly is copied before the default text: a link made writable takes the other's text, one
// made read-only keeps its own.
TEST(TZLanguageLinkTest, AssignCopiesIdAndReadOnlyThenTheDefaultTextAndHint) {
  struct TCase {
    bool FromReadOnly;
    bool ToReadOnly;
    const char* Default;
  };
  const TCase cases[] = {{false, false, "&Open"},
                         {false, true, "&Open"},
                         {true, false, "Name:"},
                         {true, true, "Name:"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.FromReadOnly << " onto " << c.ToReadOnly);
    TCaptionWindow window;
    // The default texts are set before ReadOnly, because a read-only link would refuse them.
    window.ButtonLink->SetDefCaption("&Open");
    window.ButtonLink->SetLanguageID(33);
    window.ButtonLink->Hint()->SetDefCaption("Opens a file");
    window.ButtonLink->SetReadOnly(c.FromReadOnly);
    window.LabelLink->SetReadOnly(c.ToReadOnly);
    window.LabelLink->Assign(window.ButtonLink);
    EXPECT_EQ(window.LabelLink->LanguageID(), 33);
    EXPECT_EQ(window.LabelLink->ReadOnly(), c.FromReadOnly);
    // In the case "false onto true" the target starts read-only, becomes writable with the copied
    // flag and then accepts "&Open". In "true onto false" the flag closes it first, so it keeps
    // "Name:".
    EXPECT_EQ(window.LabelLink->DefCaption(), c.Default);
    EXPECT_EQ(window.LabelLink->Hint()->DefCaption(), "Opens a file");
    EXPECT_EQ(Text(window.Label), c.Default);
  }
}

TEST(TZLanguageLinkTest, EveryLinkClassPublishesItsProperties) {
  TApplication application;  // a library form tells the application of its coming and going
  TCaptionWindow window;
  TZForm form;
  QAction item("&File");
  TZLangMenu menu(&item);
  QObject column;
  TZColumnCaption columnLink(&column, nullptr);
  auto* list = new QListWidget(&window.Window);
  auto* strings = new TZCtrlStrings(list);
  const std::pair<QObject*, std::vector<const char*>> cases[] = {
      {window.LabelLink,
       {"CopyControlCaption", "DefCaption", "Hint", "LanguageID", "Text", "ReadOnly"}},
      {window.LabelLink->Hint(), {"DefCaption", "LanguageID", "ReadOnly"}},
      {form.Language(), {"DefCaption", "LanguageID", "Hint", "Text", "ReadOnly"}},
      {&menu, {"DefCaption", "LanguageID", "Text", "ReadOnly"}},
      {&columnLink, {"DefCaption", "LanguageID", "ReadOnly"}},
      {strings, {"DefaultItems", "LangItems", "LanguageID", "ReadOnly", "ItemSeparator"}},
  };
  for (const auto& [link, names] : cases) {
    // The names are looked up at run time through the meta-object, so a property renamed in a link
    // class shows up here and not in the compiler.
    for (const char* name : names)
      EXPECT_TRUE(HasPublishedProperty(link, name)) << link->metaObject()->className() << name;
  }
  // The write goes through the property's writer. The link has no identifier, so the text becomes
  // its default and is applied to the label.
  EXPECT_TRUE(
      SetPublishedProperty(window.LabelLink, "Text", QVariant::fromValue(std::string("Id:"))));
  EXPECT_EQ(Text(window.Label), "Id:");
  EXPECT_EQ(GetPublishedObject<TZCtrlHint>(window.LabelLink, "Hint"), window.LabelLink->Hint());
}

// ---------------------------------------------------------------------------------------------
// Ctrl+click editing on the library's controls, with real mouse events.

using TEdits = std::vector<std::pair<TZLanguageLink*, int>>;

// Records the links the source is asked to edit, with their identifiers.
void RecordEdits(TZLanguageSource& source, TEdits& edits) {
  // The handler keeps a reference to edits, which must therefore still exist whenever a click can
  // reach the source.
  source.OnEditText = [&edits](TZLanguageLink* link, int id) { edits.emplace_back(link, id); };
}

// The window behind the controls: counts the presses a control passes on, as a panel, a group
// box and a page do, which have no click of their own.
class TBackground : public QWidget {
 public:
  int Presses = 0;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    ++Presses;
    // Accepting the event ends its way up the parents, so a press is counted once.
    event->accept();
  }
};

// One library control of each kind with a linked text: the widget its clicks reach, the point
// a click hits, its link and how many of its own clicks ran (none for a form, which has none).
struct TClickTarget {
  // At stays a null point until TClickWindow fills it in. OwnClicks is a running total, so a test
  // has to compare it before and after a click.
  const char* Name;
  QWidget* Clicked;
  QPoint At;
  TZLanguageLink* Link;
  std::function<int()> OwnClicks;
};

class TClickWindow {
 public:
  // Builds the controls, links each to its identifier and shows both windows before working out
  // where to click. The lambdas capture this, so the object has to stay where it was made. A
  // language must be selected beforehand, so that the list already has its items.
  explicit TClickWindow(TMemoryLanguageSource& source) {
    const std::pair<int, const char*> texts[] = {
        {101, "&Save"},   {102, "Name:"}, {103, "red,green"}, {104, "Totals"},
        {105, "Address"}, {106, "Page"},  {107, "Orders"}};
    for (const auto& [id, text] : texts) source.Put(id, {text, text});
    Window.resize(600, 400);

    auto* button = new TZButton("&Save", &Window);
    button->setGeometry(10, 10, 90, 25);
    QObject::connect(button, &QPushButton::clicked, [this] { ++ButtonClicks; });
    Add("TZButton", button, button->Language(), 101, [this] { return ButtonClicks; });

    auto* label = new TZLabel("Name:", &Window);
    label->setGeometry(10, 40, 90, 20);
    label->OnClick = [this](QObject*) { ++LabelClicks; };
    Add("TZLabel", label, label->Language(), 102, [this] { return LabelClicks; });

    auto* list = new TZListBox(&Window);
    list->setGeometry(10, 70, 120, 80);
    QObject::connect(list, &QAbstractItemView::clicked, [this] { ++ListClicks; });
    // Mouse events of an item view arrive at its viewport, so that is the widget to click, while
    // the clicked signal comes from the list.
    Add("TZListBox", list->viewport(), list->Language(), 103, [this] { return ListClicks; });

    auto* panel = new TZPanel(&Window);
    panel->setGeometry(150, 10, 120, 60);
    // A panel has no click of its own to count, so a press it passes on to the window behind it
    // serves instead; the same goes for the group box and the page.
    Add("TZPanel", panel, panel->Language(), 104, [this] { return Window.Presses; });

    auto* group = new TZGroupBox(&Window);
    group->setGeometry(150, 80, 120, 60);
    Add("TZGroupBox", group, group->Language(), 105, [this] { return Window.Presses; });

    auto* pages = new TZPageControl(&Window);
    pages->setGeometry(300, 10, 200, 150);
    auto* sheet = new TZTabSheet();
    pages->AddPage(sheet);
    Add("TZTabSheet", sheet, sheet->Language(), 106, [this] { return Window.Presses; });

    Form.Language()->SetLanguageID(107);
    Form.resize(300, 200);
    // Entered without Add because a form has no clicks to count, hence the null function.
    Targets.push_back({"TZForm", &Form, QPoint(150, 100), Form.Language(), nullptr});

    Window.show();
    Form.show();
    // Lets the show and layout events run, since the item rectangle read next depends on them.
    QApplication::processEvents();
    // Index 2 is the list box, the third control added above, so the order of the Add calls
    // matters here. Its second item is aimed at, showing that a click on an item edits the text of
    // the whole list.
    Targets[2].At = list->visualItemRect(list->item(1)).center();  // "green"
    for (TClickTarget& target : Targets) {
      // A null point is (0, 0), which here means that no place was chosen, so the centre is used.
      if (target.At.isNull()) target.At = target.Clicked->rect().center();
    }
  }

  TBackground Window;
  TZForm Form{nullptr, TZForm::TCreateNew()};
  std::vector<TClickTarget> Targets;

 private:
  void Add(const char* name, QWidget* clicked, TZLanguageLink* link, int id,
           std::function<int()> ownClicks) {
    link->SetLanguageID(id);
    Targets.push_back({name, clicked, QPoint(), link, std::move(ownClicks)});
  }

  int ButtonClicks = 0;
  int LabelClicks = 0;
  int ListClicks = 0;
};

TEST(TZLanguageLinkTest, CtrlClickOnALibraryControlEditsItsTextInsteadOfClickingIt) {
  TMemoryLanguageSource source;
  source.SetLanguageIndex(0);
  TClickWindow window(source);
  TEdits edits;
  RecordEdits(source, edits);

  for (const TClickTarget& target : window.Targets) {
    SCOPED_TRACE(target.Name);
    // Clicks once and returns by how much the target's own count rose. Clearing edits first means
    // that afterwards it holds the edits of this click alone.
    const auto click = [&](Qt::KeyboardModifiers modifiers) {
      const int before = target.OwnClicks ? target.OwnClicks() : 0;
      edits.clear();
      QTest::mouseClick(target.Clicked, Qt::LeftButton, modifiers, target.At);
      return target.OwnClicks ? target.OwnClicks() - before : 0;
    };
    const int ownClick = target.OwnClicks ? 1 : 0;

    source.SetAllowEdit(false);
    EXPECT_EQ(click(Qt::ControlModifier), ownClick);  // CanEdit is false
    EXPECT_TRUE(edits.empty());

    source.SetAllowEdit(true);
    // The edit replaces the click: the own count stays put, and one edit is recorded with the link
    // and its identifier.
    EXPECT_EQ(click(Qt::ControlModifier), 0);
    EXPECT_EQ(edits, (TEdits{{target.Link, target.Link->LanguageID()}}));

    EXPECT_EQ(click(Qt::NoModifier), ownClick);  // no Ctrl key
    EXPECT_TRUE(edits.empty());
  }
}

TEST(TZLanguageLinkTest, CtrlClickOnAMenuItemEditsItsTextInsteadOfRunningIt) {
  TMemoryLanguageSource source;
  source.Put(201, {"&Open", "&Öffnen"});
  source.Put(202, {"&Quit", "&Beenden"});
  source.SetLanguageIndex(0);
  TEdits edits;
  RecordEdits(source, edits);

  TZPopupMenu menu;
  auto* open = new TZMenuItem(&menu);
  open->Language()->SetLanguageID(201);
  menu.addAction(open);
  QWidget window;
  window.resize(300, 200);
  auto* bar = new TZMainMenu(&window);
  auto* quit = new TZMenuItem(bar);
  quit->Language()->SetLanguageID(202);
  bar->addAction(quit);
  bar->setGeometry(0, 0, 300, 25);
  window.show();
  int ran = 0;
  // Both items raise the same counter, so running the wrong item would show as well.
  for (QAction* item : {static_cast<QAction*>(open), static_cast<QAction*>(quit)})
    QObject::connect(item, &QAction::triggered, [&ran] { ++ran; });

  struct TCase {
    const char* Name;
    QWidget* Menu;
    TZMenuItem* Item;
  };
  for (const TCase& c : {TCase{"pop-up menu", &menu, open}, TCase{"menu bar", bar, quit}}) {
    SCOPED_TRACE(c.Name);
    // Clicked where the pointer was not when the menu opened, as a menu wants it.
    const auto click = [&](Qt::KeyboardModifiers modifiers) {
      edits.clear();
      const int before = ran;
      // The pop-up menu closes after a click and has to be opened for each one, while the bar
      // stays visible. The pointer is first moved to the corner, away from where the menu appears.
      if (c.Menu == &menu) {
        QCursor::setPos(0, 0);
        menu.popup(QPoint(100, 100));
      }
      // Read after popup(), when the menu has been laid out and the item has its place.
      const QRect item =
          c.Menu == &menu ? menu.actionGeometry(c.Item) : bar->actionGeometry(c.Item);
      QTest::mouseClick(c.Menu, Qt::LeftButton, modifiers, item.center());
      return ran - before;
    };

    source.SetAllowEdit(false);
    EXPECT_EQ(click(Qt::ControlModifier), 1);
    EXPECT_TRUE(edits.empty());

    source.SetAllowEdit(true);
    EXPECT_EQ(click(Qt::ControlModifier), 0);
    EXPECT_EQ(edits, (TEdits{{c.Item->Language(), c.Item->Language()->LanguageID()}}));
    // The edit also closes the pop-up menu, though the item was not run.
    EXPECT_FALSE(menu.isVisible());

    EXPECT_EQ(click(Qt::NoModifier), 1);
    EXPECT_TRUE(edits.empty());
  }
}

TEST(TZLanguageLinkTest, CtrlClickEditsOnlyWhileTheSourceAllowsIt) {
  QWidget window;
  auto* button = new TZButton("&Save", &window);
  button->Language()->SetLanguageID(12);
  int saves = 0;
  QObject::connect(button, &QPushButton::clicked, [&saves] { ++saves; });
  const auto ctrlClick = [&] { QTest::mouseClick(button, Qt::LeftButton, Qt::ControlModifier); };

  // With no source to ask, Ctrl makes no difference and the button is pressed as usual.
  ctrlClick();  // no source at all
  EXPECT_EQ(saves, 1);

  TMemoryLanguageSource source;
  source.Put(12, {"&Save", "&Speichern"});
  source.SetLanguageIndex(0);
  source.SetAllowEdit(true);
  std::vector<int> edited;
  source.OnEditText = [&](TZLanguageLink* link, int id) {
    EXPECT_EQ(link, button->Language());
    edited.push_back(id);
  };
  // Each entry switches one obstacle on with true and off again with false. The others stay
  // favourable meanwhile, so a refusal can be traced to the condition named.
  const std::pair<const char*, std::function<void(bool)>> refusals[] = {
      {"AllowEdit off", [&](bool refuse) { source.SetAllowEdit(!refuse); }},
      {"no language", [&](bool refuse) { source.SetLanguageIndex(refuse ? -1 : 0); }},
      {"edit locked", [&](bool refuse) { source.SetEditLocked(refuse); }},
      {"editor busy", [&](bool refuse) { SetLanguageEditorBusy(refuse); }},
      {"read-only link", [&](bool refuse) { button->Language()->SetReadOnly(refuse); }},
  };
  for (const auto& [why, refuse] : refusals) {
    refuse(true);
    ctrlClick();
    refuse(false);
    // The refused edit becomes an ordinary press, taking the count from 1 to 2; it is put back to
    // 1 for the next entry.
    EXPECT_EQ(saves, 2) << why;
    EXPECT_TRUE(edited.empty()) << why;
    saves = 1;
  }
  ctrlClick();
  EXPECT_EQ(edited, std::vector<int>{12});
  // A double click (a click, then the double-click press and its release) edits once, and the
  // button is not pressed by its second press either.
  ctrlClick();
  QTest::mouseDClick(button, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(edited, (std::vector<int>{12, 12}));
  // A plain click still presses the button after the swallowed ones: the count goes from the 1
  // left by the loop to 2, with no further edit.
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(saves, 2);
  EXPECT_EQ(edited.size(), 2u);
}

TEST(TZLanguageLinkTest, ACtrlClickWhoseEditFreesTheControlEndsCleanly) {
  TMemoryLanguageSource source;
  source.SetLanguageIndex(0);
  source.SetAllowEdit(true);
  QWidget window;
  QPointer<TZButton> button = new TZButton("&Save", &window);
  QPointer<TZListBox> list = new TZListBox(&window);
  int freed = 0;
  // The handler runs while the control is still dealing with the mouse event, so the control is
  // destroyed underneath its own event code, which must not touch it afterwards.
  source.OnEditText = [&](TZLanguageLink*, int id) {
    ++freed;
    delete (id == 1 ? static_cast<QWidget*>(button) : list);
  };
  source.Put(2, {"red,green", "rot,grün"});
  button->Language()->SetLanguageID(1);
  list->Language()->SetLanguageID(2);
  QTest::mouseClick(button, Qt::LeftButton, Qt::ControlModifier);
  // For the list the click goes to its viewport, a child that is destroyed together with the list.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(freed, 2);
  EXPECT_TRUE(button.isNull());
  EXPECT_TRUE(list.isNull());
  // One more click on the window checks that nothing still refers to the freed controls.
  QTest::mouseClick(&window, Qt::LeftButton);
}

TEST(TZLanguageLinkTest, EditWithoutAHandlerLeavesNoFlagSet) {
  TZLanguageLink link;
  TMemoryLanguageSource source;
  // No OnEditText is assigned, so there is nobody to open an editor. The flags that mark an edit
  // in progress must be clear again when the call returns.
  link.Edit(nullptr);
  EXPECT_FALSE(source.EditorShown());
  EXPECT_FALSE(LanguageEditorBusy());
}

// ---------------------------------------------------------------------------------------------

TEST(TZCaptionTest, HintDropsItsFirstAmpersandAndAColumnTitleEveryOne) {
  TCaptionWindow window;
  TZCtrlHint* hint = window.ButtonLink->Hint();
  hint->SetDefCaption("&Open &File");
  // One ampersand is dropped on storing and one more on applying: "&Open &File" is stored as "Open
  // &File" and shown as "Open File". A text from the source passes only the second step, so "&Save
  // &As" below is shown as "Save &As".
  EXPECT_EQ(hint->DefCaption(), "Open &File");
  EXPECT_EQ(ControlHint(window.Button), "Open File");

  std::string title;
  QObject column;
  // A column has no caption the link could set directly, so it hands the finished title to this
  // function, with every ampersand removed.
  TZColumnCaption columnLink(&column, [&](const std::string& caption) { title = caption; });
  columnLink.SetDefCaption("&Open &File");
  EXPECT_EQ(title, "Open File");

  TMemoryLanguageSource source;
  source.Put(40, {"&Save &As"});
  source.SetLanguageIndex(0);
  hint->SetLanguageID(40);
  columnLink.SetLanguageID(40);
  EXPECT_EQ(ControlHint(window.Button), "Save &As");
  EXPECT_EQ(title, "Save As");
  EXPECT_EQ(Text(window.Button), "&Save");  // the caption link keeps its own text
}

TEST(TZCaptionTest, MenuLinkAppliesOnlyWithAnIdAndFiresNoNotification) {
  QAction item("&File");
  TZLangMenu link(&item);
  int notified = 0;
  link.OnChange = [&](QObject*) { ++notified; };
  // Without an identifier the default is stored but not applied, so the action keeps its own text.
  link.SetDefCaption("&Datei");
  EXPECT_EQ(item.text(), "&File");
  TMemoryLanguageSource source;
  source.Put(50, {"&Archive"});
  source.SetLanguageIndex(0);
  link.SetLanguageID(50);
  EXPECT_EQ(item.text(), "&Archive");
  EXPECT_EQ(link.Text(), "&Archive");
  // Neither the new default nor the text taken from the source may raise OnChange on a menu link.
  EXPECT_EQ(notified, 0);
}

TEST(TZFormCaptionTest, CaptionCarriesTheFormPrefixAndTheLibraryText) {
  SetLibraryCaptionText(" [Zemlo]");
  TApplication application;
  TZForm form;
  form.SetCaptionPrefix(" - Test");
  TZFormCaption* link = form.Language();
  // Despite its name the prefix follows the text: the title is the bare text, then " - Test", then
  // " [Zemlo]". Both endings are taken off when a caption is stored and put back when it is read,
  // so they do not pile up.
  link->SetDefCaption("Orders - Test [Zemlo]");
  EXPECT_EQ(link->GetDefCaption(), "Orders - Test [Zemlo]");
  EXPECT_EQ(form.windowTitle(), "Orders - Test [Zemlo]");

  TMemoryLanguageSource source({"English", "Deutsch"});
  source.Put(60, {"Orders", "Bestellungen"});
  link->SetLanguageID(60);
  source.SetLanguageIndex(1);
  EXPECT_EQ(form.windowTitle(), "Bestellungen - Test [Zemlo]");
  // The endings are removed before the text reaches the source, so the stored translation stays
  // bare.
  link->SetText("Aufträge - Test [Zemlo]");
  EXPECT_EQ(source.Texts[60][1], "Aufträge");

  form.SetUseCaptionPrefix(false);
  // With the prefix switched off, the library text is left out as well, here and in Text().
  EXPECT_EQ(link->GetDefCaption(), "Orders");
  EXPECT_EQ(link->Text(), "Aufträge");
  // The library text is process-wide and would otherwise appear in the form captions of later
  // tests.
  SetLibraryCaptionText("");
}

// ---------------------------------------------------------------------------------------------

TEST(TZSepStringListTest, TextFormSplitsAtTheSeparatorAndEndsEveryItemWithIt) {
  struct TCase {
    std::string Text;
    std::vector<std::string> Items;
    std::string ReadBack;
  };
  // The separator ends an item rather than standing between two, so "a,b," holds two items and ","
  // holds one empty item. Reading back adds the closing separator: "a,b,c" returns as "a,b,c,",
  // which splits into the same three items again. Line breaks are ordinary characters.
  const TCase cases[] = {
      {"a,b,c", {"a", "b", "c"}, "a,b,c,"},
      {"a,,b", {"a", "", "b"}, "a,,b,"},
      {"", {}, ""},
      {"a,b,", {"a", "b"}, "a,b,"},
      {",", {""}, ","},
      {"a\r\nb,c\n", {"a\r\nb", "c\n"}, "a\r\nb,c\n,"},
  };
  for (const TCase& c : cases) {
    TZSepStringList list;
    list.SetText(c.Text);
    EXPECT_EQ(list.Items(), c.Items) << c.Text;
    EXPECT_EQ(list.Text(), c.ReadBack) << c.Text;
  }
  TZSepStringList commas;
  commas.SetText(std::string(100000, ','));
  // Each comma closes one empty item, so 100000 commas give 100000 items, the last at index 99999.
  EXPECT_EQ(commas.Count(), 100000);
  EXPECT_EQ(commas.Strings(99999), "");
}

TEST(TZSepStringListTest, ReadingPastTheEndGivesERRORAndOneReportWindow) {
  TZSepStringList alone;
  EXPECT_EQ(alone.Strings(0), "ERROR");  // no source: nothing to report to

  TDialogWatcher watcher;
  TMemoryLanguageSource source;
  TZLangStrings link;
  link.SetLanguageID(70);
  link.DefaultItems().SetText("one,two");
  EXPECT_EQ(link.DefaultItems().Strings(1), "two");
  // Indexes past the end and below zero get the text "ERROR" instead of an exception. As the list
  // belongs to a link and a source exists, both are also reported in one window.
  EXPECT_EQ(link.DefaultItems().Strings(2), "ERROR");
  EXPECT_EQ(link.DefaultItems().Strings(-1), "ERROR");
  QWidget* window = source.BadIndexWindow();
  ASSERT_NE(window, nullptr);
  // What sets this window apart from the one for missing identifiers: it does not stay on top, and
  // the other window is not opened.
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(source.MissingIdWindow(), nullptr);
}

// ---------------------------------------------------------------------------------------------

struct TListWindow {
  // Gives the link the defaults red and green, which the tests below expect to see again whenever
  // no language text applies.
  TListWindow() {
    List = new QListWidget(&Window);
    Link = new TZCtrlStrings(List);
    TZSepStringList defaults;
    defaults.SetText("red,green");
    Link->SetDefaultItems(defaults);
  }
  // Reads the rows of the widget itself, so it shows what the link has applied and not what the
  // link holds.
  std::vector<std::string> Shown() const {
    std::vector<std::string> items;
    for (int row = 0; row < List->count(); ++row)
      items.push_back(List->item(row)->text().toStdString());
    return items;
  }
  QWidget Window;
  QListWidget* List;
  TZCtrlStrings* Link;
};

TEST(TZCtrlStringsTest, ListShowsTheLanguageItemsWhenLinkedElseTheDefaults) {
  TListWindow window;
  TMemoryLanguageSource source;
  source.Put(80, {"red,green", "rot;grün"});
  // Linked, but with no language selected yet, so the defaults are shown.
  window.Link->SetLanguageID(80);
  EXPECT_EQ(window.Shown(), (std::vector<std::string>{"red", "green"}));
  // Has to come before the German text is read: with a comma as separator "rot;grün" would be a
  // single item. The list of defaults takes over the new separator too.
  window.Link->SetItemSeparator(';');
  EXPECT_EQ(window.Link->DefaultItems().Separator(), ';');
  source.SetLanguageIndex(1);
  EXPECT_EQ(window.Shown(), (std::vector<std::string>{"rot", "grün"}));

  TZSepStringList edited;
  edited.SetSeparator(';');
  edited.SetText("rot;grün;blau");
  window.Link->SetLangItems(edited);
  // The source receives the text form of the list, which ends with the separator.
  EXPECT_EQ(source.Texts[80][1], "rot;grün;blau;");

  source.SetLanguageIndex(-1);
  EXPECT_EQ(window.Shown(), (std::vector<std::string>{"red", "green"}));
}

TEST(TZCtrlStringsTest, TheItemListsArePublishedAndWrittenThroughTheirWriters) {
  TListWindow window;
  // The property hands the list over as a QStringList, so no separator shows in it.
  EXPECT_EQ(GetPublishedProperty(window.Link, "DefaultItems").toStringList(),
            (QStringList{"red", "green"}));
  TMemoryLanguageSource source;
  source.Put(82, {"red;green", "rot;grün"});
  window.Link->SetItemSeparator(';');
  window.Link->SetLanguageID(82);
  source.SetLanguageIndex(1);
  EXPECT_EQ(GetPublishedProperty(window.Link, "LangItems").toStringList(),
            (QStringList{"rot", "grün"}));
  EXPECT_TRUE(SetPublishedProperty(window.Link, "LangItems", QStringList{"rot", "grün", "blau"}));
  EXPECT_EQ(source.Texts[82][1], "rot;grün;blau;");

  window.Link->SetReadOnly(true);
  // The result says that the property was found and written, not that the value was taken: the
  // link is read-only and keeps its defaults.
  EXPECT_TRUE(SetPublishedProperty(window.Link, "DefaultItems", QStringList{"black"}));
  EXPECT_EQ(window.Link->DefaultItems().Items(), (std::vector<std::string>{"red", "green"}));
  window.Link->SetReadOnly(false);
  EXPECT_TRUE(SetPublishedProperty(window.Link, "DefaultItems", QStringList{"black"}));
  EXPECT_EQ(window.Link->DefaultItems().Items(), std::vector<std::string>{"black"});
}

// ReadOnly is copied before the items, as for a caption link's default text. Writing the
// language items of a link that is not linked writes its default items, whether read-only or
// not, so a link made read-only ends with the other's language items as its defaults.
TEST(TZCtrlStringsTest, AssignCopiesIdAndReadOnlyThenTheItems) {
  struct TCase {
    bool FromReadOnly;
    bool ToReadOnly;
    std::vector<std::string> Defaults;
  };
  // The expected defaults of the target after Assign. Its own "blue" is in none of them, so a
  // target that took nothing over would fail in each case.
  const TCase cases[] = {{false, false, {"red", "green"}},
                         {false, true, {"red", "green"}},
                         {true, false, {"rot", "grün"}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.FromReadOnly << " onto " << c.ToReadOnly);
    TListWindow from;
    from.Link->SetLanguageID(83);
    from.Link->SetReadOnly(c.FromReadOnly);
    from.Link->LangItems().SetText("rot,grün");  // after the changes above, which apply
    TListWindow to;
    TZSepStringList blue;
    blue.SetText("blue");
    to.Link->SetDefaultItems(blue);
    to.Link->SetReadOnly(c.ToReadOnly);
    to.Link->Assign(from.Link);
    EXPECT_EQ(to.Link->LanguageID(), 83);
    EXPECT_EQ(to.Link->ReadOnly(), c.FromReadOnly);
    EXPECT_EQ(to.Link->DefaultItems().Items(), c.Defaults);
  }
}

TEST(TZCtrlStringsTest, MissingTextShowsAModalBoxAndTheDefaults) {
  TDialogWatcher watcher;
  TListWindow window;
  TMemoryLanguageSource source;
  window.Link->SetLanguageID(81);
  source.SetLanguageIndex(0);
  // Selecting the language makes the list ask for its text. For a list the miss is announced by a
  // modal box, counted by the watcher, and not by the window that caption links share.
  EXPECT_EQ(watcher.ModalShown, 1);
  EXPECT_EQ(window.Shown(), (std::vector<std::string>{"red", "green"}));
  // After the miss the language items hold a copy of the defaults, so reading them gives usable
  // items.
  EXPECT_EQ(window.Link->LangItems().Text(), "red,green,");
  EXPECT_EQ(source.MissingIdWindow(), nullptr);

  source.Failing.insert(81);
  // A failure other than a missing text is not covered by the defaults and leaves
  // SetLanguageIndex, as it does for caption links.
  EXPECT_THROW(source.SetLanguageIndex(1), EConvertError);
}

}  // namespace
}  // namespace zemlo
