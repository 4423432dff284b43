/*
 * Drives library forms with synthetic keys, focus changes, activations and window commands, and
 * checks what reaches the controls, the handlers and the application. Small test controls publish
 * the properties a form looks for, and lambdas set as handlers record the calls. Hot keys, the
 * help call, the library caption text and the cursor stack are shared by the whole process, so a
 * test that changes one of them puts it back before it ends. The tests of the application hooks
 * run between InitializeForms and FinalizeForms, and their forms are made after the first of
 * these. A QApplication has to exist before any widget is made. The moc output is included at the
 * end because classes with Q_OBJECT are defined here.
 */
#include "ui/uZForms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/ui/test_language_source.h"
#include "ui/HtmlHelpAPI.h"
#include "ui/uZHotKeys.h"
#include "ui/uZLanguageSource.h"
#include "ui/uZMenus.h"

namespace zemlo {
namespace {

// A library control as the forms see one: a help topic, a highlight, soft disabling and the
// keys and enabling it takes from its form.
class TTestControl : public QLineEdit {
  Q_OBJECT
  Q_PROPERTY(std::string Topic MEMBER Topic)
  Q_PROPERTY(bool UseFormTopic MEMBER UseFormTopic)
  Q_PROPERTY(zemlo::TZHighlite* Highlite READ Highlite)
  Q_PROPERTY(bool SoftDisabledAutoControl MEMBER SoftDisabledAutoControl)
  Q_PROPERTY(bool SoftDisabled MEMBER SoftDisabled)
  Q_PROPERTY(bool ParentExtKeys MEMBER ParentExtKeys)
  Q_PROPERTY(bool ExtEnabled MEMBER ExtEnabled)
 public:
  using QLineEdit::QLineEdit;
  // The highlight is a member of the control, so the pointer is good only as long as the control
  // lives.
  TZHighlite* Highlite() { return &FHighlite; }

  // The forms know nothing of this class and can reach these fields only through the property
  // names declared above. A renamed property would go unnoticed by the compiler. The tests read
  // and write the fields directly.
  std::string Topic;
  bool UseFormTopic = false;
  // True from the start, so that a form's soft disabling sets SoftDisabled here; a test clears it
  // to show a control left alone.
  bool SoftDisabledAutoControl = true;
  bool SoftDisabled = false;
  bool ParentExtKeys = false;
  bool ExtEnabled = false;
  // The keys that got as far as the control, in order. A key consumed on the way is absent.
  std::vector<int> KeysSeen;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // QTest sends a press of Control itself before a key with ControlModifier. Recording it would
    // put an extra entry in front of the F5 of Ctrl+F5 and hide whether the hot key was consumed.
    if (event->key() != Qt::Key_Control) KeysSeen.push_back(event->key());
    QLineEdit::keyPressEvent(event);
  }

 private:
  TZHighlite FHighlite{this};
};

// A panel with a help topic.
class TTestPanel : public QWidget {
  Q_OBJECT
  Q_PROPERTY(std::string Topic MEMBER Topic)
  Q_PROPERTY(bool UseFormTopic MEMBER UseFormTopic)
 public:
  using QWidget::QWidget;
  // Left empty, it means that the panel has no topic, and the search for help goes on to the form.
  std::string Topic;
  bool UseFormTopic = false;
};

// Hands every event of the application to a function, for as long as it lives.
class TEventRecorder : public QObject {
 public:
  explicit TEventRecorder(std::function<void(QObject*, QEvent*)> record)
      : FRecord(std::move(record)) {
    qApp->installEventFilter(this);
  }
  // Runs before FRecord is destroyed, so no event can reach the function once it is going away.
  ~TEventRecorder() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Called before the watched object gets the event, so what is recorded is the order of
    // delivery.
    FRecord(watched, event);
    // False lets the event go on to its receiver, so recording changes nothing in the behaviour
    // under test.
    return false;
  }

 private:
  std::function<void(QObject*, QEvent*)> FRecord;
};

// The order counts: a widget gets the keyboard focus only in an active window, so the form is
// shown and activated before the focus is set. Without a focus widget the form's own choice
// stands.
void ShowActive(QWidget& form, QWidget* focus = nullptr) {
  form.show();
  QApplication::setActiveWindow(&form);
  if (focus) focus->setFocus();
}

// Types each character of a text into the widget as a keyboard would.
void Type(QWidget* widget, const QString& text) {
  for (const QChar character : text) {
    // The key code is unknown on purpose and the character travels as the event's text, so the
    // form has to recognise scanner input by the text. sendEvent delivers at once, and the result
    // can be read without running the event loop.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
    QApplication::sendEvent(widget, &press);
  }
}

// One run of typing. Typed is UTF-8; ReachesControl is what must be left in the edit, and Scans
// what OnScan must have received, in order.
struct TScanCase {
  const char* Prefix;
  const char* Postfix;
  const char* Typed;
  const char* ReachesControl;
  std::vector<std::string> Scans;
};

// The first character of a prefix has already reached the control when the second completes the
// prefix. So "#x#!B!#z" leaves "#x#z" in the edit: both # signs get through, "!B!#" is swallowed,
// and B is delivered as the scan.
TEST(TZFormTest, ScannerInputIsDeliveredOnceAndSwallowed) {
  const TScanCase cases[] = {
      {"#!", "!#", "#!A\u00f61!#", "#", {"A01"}},
      {"#!", "!#", "#!\u00d6\u00fc\u00dcx!#", "#", {"0--x"}},
      {"$$", "$$", "$$X1$$", "$", {"X1"}},
      {"#!", "!#", "#x#!B!#z", "#x#z", {"B"}},
      {"#!", "!#", "#!A!#B#!C!#", "#B#", {"A", "C"}},
      {"#!", "", "#!A!#", "#!A!#", {}},
      {"", "!#", "#!A!#", "#!A!#", {}},
  };
  for (const TScanCase& scan : cases) {
    // A new form for each case, so that no half-read prefix or scan carries over.
    TZForm form;
    auto* edit = new TTestControl(&form);
    form.SetScanPrefix(scan.Prefix);
    form.SetScanPostfix(scan.Postfix);
    std::vector<std::string> scans;
    form.OnScan = [&](QObject* sender, const std::string& text) {
      EXPECT_EQ(sender, &form);
      scans.push_back(text);
    };
    ShowActive(form, edit);
    Type(edit, QString::fromUtf8(scan.Typed));
    EXPECT_EQ(edit->text().toStdString(), scan.ReachesControl) << scan.Typed;
    EXPECT_EQ(scans, scan.Scans) << scan.Typed;
    // Holds for the cases without a scan too: none may leave the form waiting for a postfix.
    EXPECT_FALSE(form.InScan()) << scan.Typed;
  }
}

TEST(TZFormTest, ChangingTheFramingDiscardsAPartialScan) {
  TZForm form;
  auto* edit = new TTestControl(&form);
  form.SetScanPrefix("#!");
  form.SetScanPostfix("!#");
  int scans = 0;
  form.OnScan = [&](QObject*, const std::string&) { ++scans; };
  ShowActive(form, edit);
  Type(edit, "#!AB");
  // Makes sure that a scan is really under way; otherwise the checks below would show nothing
  // about discarding it.
  ASSERT_TRUE(form.InScan());
  // A, B and the scan state are dropped here. The characters typed next are ordinary input, and
  // the "%" ends nothing because no new prefix came before it. The edit then holds the first "#"
  // followed by "C!#%".
  form.SetScanPostfix("%");
  EXPECT_FALSE(form.InScan());
  Type(edit, "C!#%");
  EXPECT_EQ(edit->text(), "#C!#%");
  EXPECT_EQ(scans, 0);
}

// The panel lies between the focused edit and the form; the two topics and the flag decide which
// one F1 shows.
struct THelpCase {
  const char* FormTopic;
  bool UseFormTopic;
  const char* PanelTopic;
  const char* Expected;  // null: no help call
};

TEST(TZFormTest, F1ShowsTheTopicOfTheNearestControlWithOne) {
  // With the flag set and both topics present, the panel's topic becomes an anchor in the form's:
  // "form.htm#panel.htm". If either topic is empty, the other is shown alone, and with neither
  // there is no call.
  const THelpCase cases[] = {
      {"", false, "panel.htm", "zemlo.chm::\\panel.htm"},
      {"form.htm", true, "panel.htm", "zemlo.chm::\\form.htm#panel.htm"},
      {"form.htm", false, "panel.htm", "zemlo.chm::\\panel.htm"},
      {"", true, "panel.htm", "zemlo.chm::\\panel.htm"},
      {"form.htm", true, "", "zemlo.chm::\\form.htm"},
      {"", false, "", nullptr},
  };
  TApplication application;
  application.SetHelpFile("zemlo.chm");
  std::vector<std::string> calls;
  // Takes the place of the real help call for the whole process, so that no help window opens and
  // the file asked for can be compared.
  SetHtmlHelpCall([&](QWidget*, const std::string& file, unsigned command, std::uintptr_t data) {
    EXPECT_EQ(command, HH_DISPLAY_TOPIC);
    EXPECT_EQ(data, 0u);
    calls.push_back(file);
    return std::intptr_t{0};
  });
  for (const THelpCase& help : cases) {
    calls.clear();
    TZForm form;
    form.SetTopic(help.FormTopic);
    auto* panel = new TTestPanel(&form);
    panel->Topic = help.PanelTopic;
    panel->UseFormTopic = help.UseFormTopic;
    // The edit has the focus but no topic of its own, so the search starts with it and has to move
    // up to the panel.
    auto* edit = new TTestControl(panel);
    ShowActive(form, edit);
    QTest::keyClick(edit, Qt::Key_F1);
    const std::vector<std::string> expected =
        help.Expected ? std::vector<std::string>{help.Expected} : std::vector<std::string>{};
    EXPECT_EQ(calls, expected) << help.FormTopic << " " << help.PanelTopic;
  }
  // The lambda refers to local variables, so it must be taken off before the test returns.
  SetHtmlHelpCall(nullptr);
}

TEST(TZFormTest, F1OnAMenuItemShowsTheItemsTopic) {
  TApplication application;
  application.SetHelpFile("zemlo.chm");
  std::vector<std::string> calls;
  SetHtmlHelpCall([&](QWidget*, const std::string& file, unsigned, std::uintptr_t) {
    calls.push_back(file);
    return std::intptr_t{0};
  });
  TZForm form;
  form.SetTopic("form.htm");
  auto* menu = new QMenu(&form);
  auto* withTopic = new TZMenuItem(menu);
  withTopic->setText("Open");
  withTopic->SetTopic("open.htm");
  auto* withoutTopic = new TZMenuItem(menu);
  withoutTopic->setText("Close");
  // addAction does not take ownership; the items belong to the menu because it was given to them
  // as parent.
  menu->addAction(withTopic);
  menu->addAction(withoutTopic);
  ShowActive(form);
  menu->popup(form.mapToGlobal(QPoint(10, 10)));
  // F1 goes by the active item, so that is set before the key is sent to the menu.
  menu->setActiveAction(withTopic);
  QTest::keyClick(menu, Qt::Key_F1);
  menu->setActiveAction(withoutTopic);
  QTest::keyClick(menu, Qt::Key_F1);
  // A single call is expected for two presses: the item without a topic does not fall back to the
  // form's "form.htm".
  EXPECT_EQ(calls, std::vector<std::string>{"zemlo.chm::\\open.htm"});
  SetHtmlHelpCall(nullptr);
}

TEST(TZFormTest, HotKeysRunConsumeTheKeyAndAHandlerThatRaisesIsShown) {
  TApplication application;
  std::vector<std::string> shown;
  // Collects the errors that reach the application, so that the test can see the one the hot key
  // handler throws.
  application.OnException = [&](const std::exception& error) { shown.push_back(error.what()); };
  TZForm form;
  auto* edit = new TTestControl(&form);
  ShowActive(form, edit);
  QWidget* ranFor = nullptr;
  // Bound to the edit, which the handler must get back as its target. F6 below is added with no
  // control and still runs while the edit has the focus.
  AddHotKey(QKeyCombination(Qt::ControlModifier, Qt::Key_F5), edit,
            [&](QWidget* target) { ranFor = target; });
  AddHotKey(QKeyCombination(Qt::Key_F6), nullptr,
            [](QWidget*) { throw std::runtime_error("hot key failed"); });

  QTest::keyClick(edit, Qt::Key_F5, Qt::ControlModifier);
  EXPECT_EQ(ranFor, edit);
  // The handler ran, so the key was consumed and the edit saw nothing.
  EXPECT_TRUE(edit->KeysSeen.empty());

  QTest::keyClick(edit, Qt::Key_F6);
  EXPECT_EQ(shown, std::vector<std::string>{"hot key failed"});
  // A handler that throws does not consume its key: F6 goes on to the edit after the error has
  // been shown.
  EXPECT_EQ(edit->KeysSeen, std::vector<int>{Qt::Key_F6});

  ranFor = nullptr;
  SetHotKeysEnabled(false);
  QTest::keyClick(edit, Qt::Key_F5, Qt::ControlModifier);
  // Switched on again before the checks, so that a failing one cannot leave hot keys off for the
  // tests that follow.
  SetHotKeysEnabled(true);
  EXPECT_EQ(ranFor, nullptr);
  EXPECT_EQ(edit->KeysSeen, (std::vector<int>{Qt::Key_F6, Qt::Key_F5}));
  // The list is shared by the process and its handlers refer to local variables, so it has to be
  // emptied before they go.
  FinalizeHotKeys();
}

TEST(TZFormTest, AHotKeyOfADestroyedControlNoLongerRuns) {
  auto edit = std::make_unique<QLineEdit>();
  bool ran = false;
  AddHotKey(QKeyCombination(Qt::Key_F7), edit.get(), [&](QWidget*) { ran = true; });
  edit.reset();
  // False means that no handler took the key. The control is gone by now, and a call with the old
  // pointer would hand out a dangling one.
  EXPECT_FALSE(RunHotKey(QKeyCombination(Qt::Key_F7)));
  EXPECT_FALSE(ran);
  FinalizeHotKeys();
  EXPECT_TRUE(HotKeys().empty());
}

TEST(TZFormTest, FocusHandsTheHighlightOn) {
  TZForm form;
  auto* firstLabel = new QLabel("First", &form);
  auto* first = new TTestControl(&form);
  auto* secondLabel = new QLabel("Second", &form);
  auto* second = new TTestControl(&form);
  for (auto [control, label] : {std::pair{first, firstLabel}, std::pair{second, secondLabel}}) {
    // The highlight needs to know which label to change as well as being enabled; here both are
    // given before the form is active, so the first focus change finds them ready.
    control->Highlite()->SetControl(label);
    control->Highlite()->SetEnabled(true);
  }
  ShowActive(form, first);
  EXPECT_TRUE(firstLabel->font().underline());
  EXPECT_EQ(firstLabel->palette().color(QPalette::WindowText), QColor(Qt::blue));
  EXPECT_EQ(form.HighlitedControl(), first);

  // The change works on both sides: the old label has to lose its underline and its blue before
  // the new one alone stands out.
  second->setFocus();
  EXPECT_FALSE(firstLabel->font().underline());
  EXPECT_NE(firstLabel->palette().color(QPalette::WindowText), QColor(Qt::blue));
  EXPECT_TRUE(secondLabel->font().underline());

  // The highlighted control dies: its label gets its font back and the form forgets it.
  delete second;
  // The label belongs to the form and outlives the control, which is why its font can still be
  // checked here.
  EXPECT_FALSE(secondLabel->font().underline());
  EXPECT_EQ(form.HighlitedControl(), nullptr);
}

// Three outcomes side by side: a plain widget is really disabled; a control with
// SoftDisabledAutoControl is only marked and stays enabled; one that has cleared it is not marked.
// The control inside the panel is no direct child, so the form does not mark it either.
TEST(TZFormTest, SoftDisablingReachesEachDirectChildByItsKind) {
  TZForm form;
  auto* plain = new QLabel(&form);
  auto* autoControl = new TTestControl(&form);
  auto* manual = new TTestControl(&form);
  manual->SoftDisabledAutoControl = false;
  auto* panel = new TTestPanel(&form);
  auto* nested = new TTestControl(panel);

  form.SetSoftDisabled(true);
  EXPECT_FALSE(plain->isEnabled());
  EXPECT_TRUE(autoControl->SoftDisabled);
  EXPECT_TRUE(autoControl->isEnabled());
  EXPECT_FALSE(manual->SoftDisabled);
  EXPECT_FALSE(nested->SoftDisabled);

  form.SetSoftDisabled(false);
  EXPECT_TRUE(plain->isEnabled());
  EXPECT_FALSE(autoControl->SoftDisabled);
}

TEST(TZFormTest, ExtendedKeysReachEveryOwnedComponent) {
  TZForm form;
  auto* panel = new TTestPanel(&form);
  auto* nested = new TTestControl(panel);
  auto* direct = new TTestControl(&form);
  form.SetExtendedKeys(true);
  // Unlike soft disabling, this goes past the direct children and reaches the control inside the
  // panel.
  EXPECT_TRUE(nested->ParentExtKeys);
  EXPECT_TRUE(direct->ParentExtKeys);
  // Unchanged: a control set apart keeps its own value.
  direct->ParentExtKeys = false;
  form.SetExtendedKeys(true);
  EXPECT_FALSE(direct->ParentExtKeys);
}

TEST(TZFormTest, ExtEnabledKeepsTheFormUsableAndDisablesOnlyTakingPart) {
  TZForm form;
  auto* takingPart = new TTestControl(&form);
  takingPart->ExtEnabled = true;
  auto* other = new TTestControl(&form);
  form.SetExtEnabled(true);
  // With ExtEnabled on, the form's own state stays enabled, and only controls that publish
  // ExtEnabled as true are disabled.
  form.SetEnabled(false);
  EXPECT_TRUE(form.isEnabled());
  EXPECT_FALSE(takingPart->isEnabled());
  EXPECT_TRUE(other->isEnabled());
  form.SetEnabled(true);
  EXPECT_TRUE(takingPart->isEnabled());

  form.SetEnabled(false);
  // Leaving the mode while the form counts as disabled turns this into ordinary disabling. The
  // form itself is now off, and with it the control that took no part before.
  form.SetExtEnabled(false);
  EXPECT_FALSE(form.isEnabled());
  EXPECT_FALSE(other->isEnabled());
}

TEST(TZFormTest, OnShowModalRunsOnceTheModalFormIsShown) {
  TZForm form;
  int calls = 0;
  form.OnShowModal = [&](QObject* sender) {
    EXPECT_EQ(sender, &form);
    EXPECT_TRUE(form.isVisible());
    ++calls;
  };
  // Queued before ShowModal, which returns only when the modal run ends. The timer fires inside
  // that run, and done(7) ends it with 7 as the result.
  QTimer::singleShot(0, &form, [&] { form.done(7); });
  EXPECT_EQ(form.ShowModal(), 7);
  // An ordinary show afterwards must not call the handler again, so the count stays at 1.
  form.show();
  EXPECT_EQ(calls, 1);
}

TEST(TZFormTest, EscapeLeavesTheFormOpenAndClosingItCancels) {
  TZForm form;
  form.show();
  // A plain QDialog would be closed by this key.
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_TRUE(form.isVisible());
  form.close();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), 2);
}

TEST(TZFormTest, TellsTheApplicationWindowOfItsLife) {
  {
    // Lives and ends before any TApplication is made in this test.
    TZForm withoutApplication;  // nothing to tell, nothing fails
  }
  TApplication application;
  std::vector<unsigned> messages;
  application.OnMessage = [&](unsigned message) { messages.push_back(message); };
  { TZForm form; }
  // Making and freeing one form gives exactly these two messages, in this order.
  EXPECT_EQ(messages, (std::vector<unsigned>{0x0401, 0x0402}));
}

// The cursor a derived form's constructor saw, after the library form's part was built.
TCursor CursorWhileDerivedFormBuilt = crDefault;

// A form that makes its own controls in its constructor, as every derived form does.
class TDerivedForm : public TZForm {
 public:
  explicit TDerivedForm(bool fails = false) {
    new QLineEdit(this);
    // The part of TZForm is complete by now, so this reads the cursor in force while the derived
    // constructor is still at work.
    CursorWhileDerivedFormBuilt = Screen().Cursor();
    // Thrown after the base is complete: the destructor of TZForm runs, that of this class does
    // not. The base alone therefore has to take the creation cursor off.
    if (fails) throw std::runtime_error("the derived form's construction failed");
  }
};

TEST(TZFormTest, TheFormCreationCursorLastsThroughTheDerivedFormsConstruction) {
  const struct {
    const char* Title;
    // Takes the pointer by reference, so that one of the cases can free the form itself.
    void (*End)(std::unique_ptr<TDerivedForm>& form);
  } cases[] = {
      {"shown", [](std::unique_ptr<TDerivedForm>& form) { form->show(); }},
      {"the event loop runs",
       [](std::unique_ptr<TDerivedForm>&) { QApplication::processEvents(); }},
      {"freed unseen", [](std::unique_ptr<TDerivedForm>& form) { form.reset(); }},
  };
  // An outer cursor tells a pop too many from the right one.
  PushCursor(crSQLWait);
  for (const auto& end : cases) {
    SCOPED_TRACE(end.Title);
    // Reset in each round, so that the next check cannot pass on a value left from the round
    // before.
    CursorWhileDerivedFormBuilt = crDefault;
    auto form = std::make_unique<TDerivedForm>();
    EXPECT_EQ(CursorWhileDerivedFormBuilt, crFormCreate);
    end.End(form);
    // The creation cursor must be gone after whichever of the three ends came first, leaving the
    // outer cursor in force.
    EXPECT_EQ(Screen().Cursor(), crSQLWait);
    // Frees the form, if it is still there, and lets waiting events run. A second removal of the
    // creation cursor would take the outer one off as well, and the next check would see it.
    form.reset();
    QApplication::processEvents();
    EXPECT_EQ(Screen().Cursor(), crSQLWait);
  }
  EXPECT_THROW(TDerivedForm(true), std::runtime_error);
  EXPECT_EQ(CursorWhileDerivedFormBuilt, crFormCreate);
  // The cursor is back at once after the failed construction, without a turn of the event loop.
  EXPECT_EQ(Screen().Cursor(), crSQLWait);
  {
    // A form built this way is finished when its constructor returns, so it leaves no creation
    // cursor to wait for a show or the event loop.
    const TZForm built(nullptr, TZForm::TCreateNew());
    EXPECT_EQ(Screen().Cursor(), crSQLWait);
  }
  // Matches the push at the start; crDefault after it shows that nothing else was left on the
  // stack.
  PopCursor();
  EXPECT_EQ(Screen().Cursor(), crDefault);
}

TEST(TZFormTest, TheCaptionCarriesThePrefixAndTheLibraryText) {
  // Shared by the forms of the process, so it is set back to empty at the end of the test.
  SetLibraryCaptionText(" (Zemlo)");
  TZForm form;
  form.setWindowTitle("Customers");
  EXPECT_EQ(form.windowTitle(), "Customers (Zemlo)");
  // Applies to the caption already set: "Customers", then the prefix " - Test", then the library
  // text " (Zemlo)".
  form.SetCaptionPrefix(" - Test");
  EXPECT_EQ(form.windowTitle(), "Customers - Test (Zemlo)");
  // A caption written with the prefixes keeps them once.
  form.setWindowTitle("Orders - Test (Zemlo)");
  EXPECT_EQ(form.windowTitle(), "Orders - Test (Zemlo)");
  // Takes off both additions, the form's own and the library's, and leaves the bare caption.
  form.SetUseCaptionPrefix(false);
  EXPECT_EQ(form.windowTitle(), "Orders");

  testing::TMemoryLanguageSource source({{7, "Bestellungen"}});
  form.Language()->SetLanguageID(7);
  // The caption follows the text under ID 7 from here on, without additions, since they were
  // switched off above.
  source.SetLanguageIndex(1);
  EXPECT_EQ(form.windowTitle(), "Bestellungen");
  SetLibraryCaptionText("");
}

TEST(TZFormTest, SystemMenuOffersTheCaptionChangeWhenTheCaptionCanBeEdited) {
  testing::TMemoryLanguageSource source({{9, "Kunden"}});
  source.SetAllowEdit(true);
  source.SetLanguageIndex(0);
  std::vector<int> edited;
  source.OnEditText = [&](TZLanguageLink*, int id) { edited.push_back(id); };
  TZForm form;
  form.Language()->SetLanguageID(9);
  QWidget keyboard;
  // Control is down while the form is shown. The press goes to a separate widget because the form
  // is not visible yet.
  QTest::keyPress(&keyboard, Qt::Key_Control, Qt::ControlModifier);
  form.show();
  // Released again so that later tests do not start with the key held down.
  QTest::keyRelease(&keyboard, Qt::Key_Control);
  ASSERT_EQ(form.SystemMenu()->actions().size(), 1);
  QAction* changeCaption = form.SystemMenu()->actions().front();
  EXPECT_EQ(changeCaption->text(), "Change caption...");
  // The action carries its command ID as data, so the choice can be told apart without its text.
  EXPECT_EQ(changeCaption->data().toUInt(), SC_CHANGE_CAPTION);
  // Choosing the action has to ask the source to edit the text with the form's own ID, 9.
  changeCaption->trigger();
  EXPECT_EQ(edited, std::vector<int>{9});
}

TEST(TZFormTest, SystemMenuOffersNoCaptionChangeWithoutAnEditableSource) {
  TZForm form;
  form.show();
  // The menu exists even with nothing to offer; it is empty, not null.
  ASSERT_NE(form.SystemMenu(), nullptr);
  EXPECT_TRUE(form.SystemMenu()->actions().isEmpty());
}

// --- the application hooks ---

class TZApplicationHooksTest : public ::testing::Test {
 protected:
  // The handlers are set before InitializeForms because the hooks take their place and must go on
  // calling them. Set afterwards, they would replace the hooks instead.
  void SetUp() override {
    Application.OnIdle = [this](QObject*, bool&) { ++PreviousIdle; };
    Application.OnHint = [this](QObject*) { PreviousHints.push_back(Application.Hint()); };
    InitializeForms();
  }
  // Puts the handlers back while Application still exists. The test of finalizing has called this
  // already, so a second call has to do no harm.
  void TearDown() override { FinalizeForms(); }

  TApplication Application;
  int PreviousIdle = 0;
  std::vector<std::string> PreviousHints;
};

TEST_F(TZApplicationHooksTest, IdleUpdateTakesTheHintOfTheNearestControlWithOne) {
  TZForm form;
  form.setGeometry(100, 100, 300, 200);
  auto* panel = new QWidget(&form);
  panel->setGeometry(0, 0, 300, 200);
  // The part behind the bar is the long hint, and that is the one the application gets.
  panel->setToolTip("Panel|The panel's long hint");
  auto* inner = new QWidget(panel);
  inner->setGeometry(10, 10, 100, 50);
  std::vector<std::string> formHints;
  form.OnHint = [&](QObject*) { formHints.push_back(Application.Hint()); };
  form.setWindowTitle("Hints");
  ShowActive(form);
  // The form's OnHint is called only while the form is the active one for hints, so this has to
  // hold before the rest means anything.
  ASSERT_TRUE(form.IsActiveForHints());
  EXPECT_EQ(Application.Title(), "Hints");

  const QPoint overInner = inner->mapToGlobal(QPoint(5, 5));
  // The point lies over both the inner widget and the panel. It must really hit the inner one,
  // which has no tool tip, or the step up to the panel would not be tested.
  ASSERT_EQ(QApplication::widgetAt(overInner), inner);
  ApplicationEvents()->UpdateHint(overInner);
  ApplicationEvents()->UpdateHint(overInner);
  // The same hint twice still reaches the handlers each time: the sentinel comes between.
  const std::vector<std::string> expected{"The panel's long hint", "The panel's long hint"};
  EXPECT_EQ(formHints, expected);
  EXPECT_EQ(PreviousHints, expected);
  EXPECT_EQ(Application.Hint(), "The panel's long hint");
}

TEST_F(TZApplicationHooksTest, NothingUnderTheMouseGivesAnEmptyHint) {
  Application.SetHint("old");
  // Setting a hint calls the handler as well, so the record is cleared before the real check.
  PreviousHints.clear();
  // A point far from the test's windows, so no control is found there.
  ApplicationEvents()->UpdateHint(QPoint(-10000, -10000));
  EXPECT_EQ(Application.Hint(), "");
  EXPECT_EQ(PreviousHints, std::vector<std::string>{""});
  // The handler from before the hooks still gets its idle call.
  Application.Idle();
  EXPECT_EQ(PreviousIdle, 1);
}

TEST_F(TZApplicationHooksTest, AFormFreedWhileActiveGivesTheHintHandlerBack) {
  int before = 0;
  // Set before the form becomes active. The form takes the place of this handler while it is
  // active and has to give it back when it is freed.
  ApplicationEvents()->ActiveFormHint = [&](QObject*) { ++before; };
  auto form = std::make_unique<TZForm>();
  ShowActive(*form);
  ASSERT_TRUE(form->IsActiveForHints());
  form.reset();
  // Calling an empty std::function throws, so its presence is checked before UpdateHint makes use
  // of it.
  ASSERT_TRUE(ApplicationEvents()->ActiveFormHint);
  ApplicationEvents()->UpdateHint(QPoint(-10000, -10000));
  EXPECT_EQ(before, 1);
}

// Qt activates the new window before it deactivates the one that was active. Whatever the order
// of activations, modal runs and forms freed, a hint reaches the active library form, or the
// handler from before when no library form is active.
TEST_F(TZApplicationHooksTest, TheHintsFollowTheActiveFormThroughEveryActivation) {
  using TNames = std::vector<std::string>;
  TNames heard;
  // Stands for whatever handled hints before a library form became active.
  ApplicationEvents()->ActiveFormHint = [&](QObject*) { heard.emplace_back("outside"); };
  const auto makeForm = [&](const char* name) {
    auto form = std::make_unique<TZForm>();
    form->setObjectName(name);
    // The name is captured as a pointer, which holds here because makeForm is called with string
    // literals only.
    form->OnHint = [&heard, name](QObject*) { heard.emplace_back(name); };
    return form;
  };
  // Sends one hint and returns who got it. The list is cleared first, so a result of one name also
  // proves that no second handler was called.
  const auto hearers = [&] {
    heard.clear();
    ApplicationEvents()->UpdateHint(QPoint(-10000, -10000));
    return heard;
  };
  // The name of the form that Qt says is active. It serves where Qt itself picks the next window
  // after one is closed or freed, which the test cannot know beforehand.
  const auto active = [] {
    const auto* form = qobject_cast<const TZForm*>(QApplication::activeWindow());
    return TNames{form ? form->objectName().toStdString() : "outside"};
  };
  // The activations as the forms see them, to show the order the test puts them through.
  TNames seen;
  // Made before the forms, so it is destroyed after them and sees their activations to the end.
  // Objects other than library forms are passed over.
  TEventRecorder recorder([&](QObject* watched, QEvent* event) {
    if (!qobject_cast<TZForm*>(watched)) return;
    if (event->type() == QEvent::WindowActivate)
      seen.push_back("+" + watched->objectName().toStdString());
    if (event->type() == QEvent::WindowDeactivate)
      seen.push_back("-" + watched->objectName().toStdString());
  });

  auto a = makeForm("A");
  auto b = makeForm("B");
  auto c = makeForm("C");
  ShowActive(*a);
  EXPECT_EQ(hearers(), TNames{"A"});
  seen.clear();
  ShowActive(*b);
  // B is activated while A has not yet been told that it lost its place. When A's turn comes, it
  // must not take the handler away from B.
  EXPECT_EQ(seen, (TNames{"+B", "-A"}));
  EXPECT_EQ(hearers(), TNames{"B"});
  ShowActive(*c);
  EXPECT_EQ(hearers(), TNames{"C"});
  ShowActive(*a);
  EXPECT_EQ(hearers(), TNames{"A"});

  // A modal run over A: the modal form hears while it runs, then whichever form Qt activates.
  auto modal = makeForm("M");
  TNames duringModalRun;
  // Queued beforehand, since ShowModal blocks: the check has to run inside the modal run, and
  // done() then ends it.
  QTimer::singleShot(0, modal.get(), [&] {
    QApplication::setActiveWindow(modal.get());
    duringModalRun = hearers();
    modal->done(mrOk);
  });
  modal->ShowModal();
  EXPECT_EQ(duringModalRun, TNames{"M"});
  EXPECT_EQ(hearers(), active());
  QApplication::setActiveWindow(a.get());
  EXPECT_EQ(hearers(), TNames{"A"});

  // Forms freed while active, and while another is.
  ShowActive(*b);
  // B is active at this moment, so its handler must go with it.
  b.reset();
  EXPECT_EQ(hearers(), active());
  ShowActive(*c);
  // The freed form is not the active one here, and C must keep its handler.
  modal.reset();
  EXPECT_EQ(hearers(), TNames{"C"});
  c.reset();
  EXPECT_EQ(hearers(), active());
  ShowActive(*a);
  EXPECT_EQ(hearers(), TNames{"A"});
  a.reset();
  EXPECT_EQ(hearers(), active());
}

TEST_F(TZApplicationHooksTest, FinalizingPutsTheApplicationsHandlersBack) {
  FinalizeForms();
  // The hooks are gone, so this goes straight to the handler that was set before them.
  Application.SetHint("direct");
  EXPECT_EQ(PreviousHints, std::vector<std::string>{"direct"});
  EXPECT_EQ(ApplicationEvents(), nullptr);
}

class TAppHookTest : public TZApplicationHooksTest {
 protected:
  // The base comes first because the modal form must be made after InitializeForms. That is also
  // why it is held by a pointer and not as a plain member like the two ordinary windows; a test
  // can free it early as well.
  void SetUp() override {
    TZApplicationHooksTest::SetUp();
    MainForm.show();
    Application.SetMainForm(&MainForm);
    Other.show();
    Modal = std::make_unique<TZForm>();
    Modal->setWindowModality(Qt::ApplicationModal);
    Modal->show();
  }

  QWidget MainForm;
  QWidget Other;
  std::unique_ptr<TZForm> Modal;
};

TEST_F(TAppHookTest, AModalFormMinimisesTheApplicationAndCloseRestoresIt) {
  // The form is modal, so the command goes to the whole application: the other windows are
  // minimised too, and the form is recorded for the way back.
  Modal->SysCommand(SC_MINIMIZE);
  ASSERT_TRUE(AppHook()->HasRecordedForm());
  EXPECT_EQ(AppHook()->RecordedForm(), Modal.get());
  EXPECT_TRUE(Application.Minimized());
  EXPECT_TRUE(Other.isMinimized());
  EXPECT_TRUE(Modal->isMinimized());

  // With a form recorded, closing means restoring. True says that the command was used up, and the
  // main form stays open.
  EXPECT_TRUE(Application.SysCommand(SC_CLOSE));
  EXPECT_TRUE(MainForm.isVisible());
  EXPECT_FALSE(Application.Minimized());
  EXPECT_FALSE(Other.isMinimized());
  EXPECT_FALSE(Modal->isMinimized());
  EXPECT_FALSE(AppHook()->HasRecordedForm());
  // With nothing recorded the application closes as it would.
  EXPECT_FALSE(Application.SysCommand(SC_CLOSE));
  EXPECT_FALSE(MainForm.isVisible());
}

TEST_F(TAppHookTest, TheWindowSystemsMinimiseOfAModalFormIsHandedOverToo) {
  // Reaches the form as a change of its window state and not as a command, and must lead to the
  // same hand-over.
  Modal->showMinimized();
  EXPECT_EQ(AppHook()->RecordedForm(), Modal.get());
  EXPECT_TRUE(Other.isMinimized());
  // Restoring the main form brings everything back.
  MainForm.showNormal();
  EXPECT_FALSE(AppHook()->HasRecordedForm());
  EXPECT_FALSE(Other.isMinimized());
}

// The form is not modal, so the command stays with it: nothing is recorded and the other window is
// left as it was.
TEST_F(TAppHookTest, AModelessFormMinimisesOnlyItself) {
  TZForm modeless;
  modeless.show();
  modeless.SysCommand(SC_MINIMIZE);
  EXPECT_TRUE(modeless.isMinimized());
  EXPECT_FALSE(AppHook()->HasRecordedForm());
  EXPECT_FALSE(Other.isMinimized());
}

TEST_F(TAppHookTest, RestoreAfterTheRecordedFormWasFreedBringsTheOthersBack) {
  Modal->SysCommand(SC_MINIMIZE);
  Modal.reset();
  // That something was recorded and which form it was are kept apart. The pointer becomes null
  // with the form, but the mark stays, so the restore below still brings the other windows back.
  EXPECT_TRUE(AppHook()->HasRecordedForm());
  EXPECT_EQ(AppHook()->RecordedForm(), nullptr);
  EXPECT_TRUE(Application.SysCommand(SC_RESTORE));
  EXPECT_FALSE(Other.isMinimized());
  EXPECT_FALSE(Application.Minimized());
}

}  // namespace
}  // namespace zemlo

#include "uZForms_test.moc"
