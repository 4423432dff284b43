/*
 * Drives the library's edits, labels, panels and buttons through Qt focus, key and mouse events
 * and checks what the widgets then report or paint. The tests usually parent the controls to a
 * TZForm, because extended keys, soft disabling and extended enabling flow from the form down to
 * them. Where the focus matters, the form is shown and activated first. Labels and edits are also
 * checked as a linked pair, in which highlighting, enabling and destruction on one side must reach
 * the other.
 */
#include "ui/uZStdCtrls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <memory>

#include "tests/ui/language_test_support.h"
#include "ui/uZButtons.h"
#include "ui/uZComCtrls.h"
#include "ui/uZDBGrids.h"
#include "ui/uZDb.h"
#include "ui/uZForms.h"
#include "ui/uZMemDataSet.h"

namespace zemlo {
namespace {

// Base is the background role of text fields, so comparing it with ButtonFace tells a greyed edit
// from a normal one.
QColor Face(const QWidget* control) { return control->palette().color(QPalette::Base); }
QColor ButtonFace() { return QApplication::palette().color(QPalette::Button); }

// Qt gives the keyboard focus to widgets of the active window, so the form is activated explicitly
// instead of relying on show() to do it.
void ShowActive(QWidget& form) {
  form.show();
  QApplication::setActiveWindow(&form);
}

TEST(TZEditTest, CharCase2MapsTheTextByTheLocaleAndKeepsTheCaret) {
  TZForm form(nullptr, TZForm::TCreateNew());
  auto* edit = new TZEdit(&form);
  edit->SetCharCase2(ccUpperCase);
  ShowActive(form);
  edit->setFocus();
  QTest::keyClicks(edit, "gasse");
  edit->setCursorPosition(1);
  // Typing r and ß after the G gives GRßASSE with the caret at 3. The upper case of ß is SS, so
  // the text grows by one to GRSSASSE while the caret stays at 3, between the two new letters.
  QTest::keyClicks(edit, "r\u00df");
  EXPECT_EQ(edit->text(), "GRSSASSE");
  EXPECT_EQ(edit->cursorPosition(), 3);

  // Changing the setting converts the text already there, not just later typing. The lower case of
  // SS is ss, so the ß does not come back.
  edit->SetCharCase2(ccLowerCase);
  EXPECT_EQ(edit->text(), "grssasse");
  // Without a parent the edit is not yet in a form, and its text is left as given.
  TZEdit loose;
  loose.SetCharCase2(ccUpperCase);
  loose.setText("abc");
  EXPECT_EQ(loose.text(), "abc");
}

TEST(TZEditTest, ExtEnabledKeepsADisabledEditFocusableButReadOnly) {
  TZForm form(nullptr, TZForm::TCreateNew());
  auto* edit = new TZEdit(&form);
  ShowActive(form);
  edit->SetExtEnabled(true);
  // With ExtEnabled on, the Qt window stays enabled. The disabled state shows as a read-only edit
  // in the button colour, which can still take the focus.
  edit->SetEnabled(false);
  EXPECT_TRUE(edit->isEnabled());
  EXPECT_TRUE(edit->isReadOnly());
  EXPECT_EQ(Face(edit), ButtonFace());
  EXPECT_TRUE(CanTakeFocus(edit));

  // Enabling must undo both signs of the disabled state, the read-only flag and the grey face.
  edit->SetEnabled(true);
  EXPECT_FALSE(edit->isReadOnly());
  EXPECT_EQ(Face(edit), QApplication::palette().color(QPalette::Base));

  // Switching ExtEnabled off hands the state to the window itself.
  edit->SetEnabled(false);
  edit->SetExtEnabled(false);
  EXPECT_FALSE(edit->isEnabled());
  EXPECT_FALSE(edit->isReadOnly());
  EXPECT_FALSE(CanTakeFocus(edit));

  // The form's extended enabling reaches the edit through its published Enabled.
  edit->SetEnabled(true);
  edit->SetExtEnabled(true);
  form.SetExtEnabled(true);
  form.SetEnabled(false);
  // The two answers differ on purpose: Enabled() gives the published state the form has changed,
  // isEnabled() the Qt window's, which extended enabling leaves on.
  EXPECT_FALSE(edit->Enabled());
  EXPECT_TRUE(edit->isEnabled());
}

TEST(TZEditTest, CanTakeFocusLooksAtEveryParentUpToTheForm) {
  TZForm form(nullptr, TZForm::TCreateNew());
  auto* outer = new TZPanel(&form);
  auto* inner = new TZPanel(outer);
  auto* edit = new TZEdit(inner);
  EXPECT_FALSE(CanTakeFocus(edit));  // the form is not shown yet
  ShowActive(form);
  EXPECT_TRUE(CanTakeFocus(edit));
  // One hidden or disabled parent anywhere in the chain is enough for a false answer, although the
  // edit itself has not changed.
  inner->hide();
  EXPECT_FALSE(CanTakeFocus(edit));
  inner->show();
  outer->SetEnabled(false);
  EXPECT_FALSE(CanTakeFocus(edit));
  // Switching ExtEnabled on for a panel that is already disabled reopens the chain, without a call
  // to SetEnabled(true).
  outer->SetExtEnabled(true);
  EXPECT_TRUE(CanTakeFocus(edit));
}

TEST(TZEditTest, EnterMovesToTheNextFieldWhenExtendedKeysAreOn) {
  TZForm form(nullptr, TZForm::TCreateNew());
  auto* first = new TZEdit(&form);
  auto* skipped = new TZEdit(&form);
  auto* next = new TZEdit(&form);
  // Disabled through Qt itself, so this edit cannot take the focus and Enter must pass over it to
  // the third one.
  skipped->setEnabled(false);
  EXPECT_FALSE(first->ParentExtKeys() && first->ExtendedKeys());
  // The edits still follow the form here, so one call on the form switches their extended keys on
  // as well.
  form.SetExtendedKeys(true);
  EXPECT_TRUE(first->ParentExtKeys());
  EXPECT_TRUE(first->ExtendedKeys());
  ShowActive(form);
  first->setFocus();
  QTest::keyClick(first, Qt::Key_Return);
  EXPECT_TRUE(next->hasFocus());

  // A control's own choice ends following the form.
  next->SetExtendedKeys(false);
  EXPECT_FALSE(next->ParentExtKeys());
  QTest::keyClick(next, Qt::Key_Return);
  EXPECT_TRUE(next->hasFocus());
  // Outside a library form ParentExtKeys stays off.
  TZEdit loose;
  loose.SetParentExtKeys(true);
  EXPECT_FALSE(loose.ParentExtKeys());
}

// A new edit has ParentExtKeys on even with no library form to follow, unlike after a later
// SetParentExtKeys(true), which has no effect there. ExtendedKeys then takes the form's value
// where there is one: true in the third case, false in the first two.
TEST(TZEditTest, ParentExtKeysIsOnAfterConstructionWhereverTheEditIsMade) {
  TZForm form(nullptr, TZForm::TCreateNew());
  form.SetExtendedKeys(true);
  QWidget plain;
  const struct {
    const char* Title;
    QWidget* Parent;
    bool ExtendedKeys;
  } cases[] = {
      {"no parent", nullptr, false},
      {"a plain window", &plain, false},
      {"a library form", &form, true},
  };
  for (const auto& made : cases) {
    SCOPED_TRACE(made.Title);
    // Destroyed at the end of each pass, while its parent is still alive, so the edit leaves the
    // parent's child list and is not deleted a second time.
    const auto edit = std::make_unique<TZEdit>(made.Parent);
    EXPECT_TRUE(edit->ParentExtKeys());
    EXPECT_EQ(edit->ExtendedKeys(), made.ExtendedKeys);
  }
}

TEST(TZEditTest, ALoadedFormDescriptionKeepsBothKeySettingsAsWritten) {
  TZForm form(nullptr, TZForm::TCreateNew());
  form.SetExtendedKeys(true);
  TZEdit* edit;
  {
    // While this object lives, the setters store what they are given without acting on each other.
    // Outside it, SetExtendedKeys(false) ends following the form, and an edit that follows this
    // form reports true, so the pair written below could not stand.
    const TComponentLoading loading;
    edit = new TZEdit(&form);
    edit->SetExtendedKeys(false);
    edit->SetParentExtKeys(true);
  }
  EXPECT_FALSE(edit->ExtendedKeys());
  EXPECT_TRUE(edit->ParentExtKeys());
}

TEST(TZControlsTest, NamesTheDesignerProposesBecomeDefaultNames) {
  TZForm form(nullptr, TZForm::TCreateNew());
  auto* first = new TZButton(&form);
  first->SetName("ZButton1");
  auto* second = new TZButton(&form);
  // The same name is proposed again, this time through the published property. Number 1 belongs to
  // the first button by now, so this one gets 2.
  SetPublishedProperty(second, "Name", QStringLiteral("ZButton1"));
  auto* named = new TZButton(&form);
  // SaveButton does not begin with ZButton, the class name without its T, so it is taken as a
  // chosen name and kept.
  named->SetName("SaveButton");
  auto* edit = new TZEdit(&form);
  // The proposed 3 is dropped. Numbers are counted for each prefix separately, and no other name
  // with the prefix e exists yet, so the edit gets 1.
  edit->SetName("ZEdit3");
  EXPECT_EQ(first->objectName(), "btn_10_Ezer_Forintot_Fizetek_1");
  EXPECT_EQ(second->objectName(), "btn_10_Ezer_Forintot_Fizetek_2");
  EXPECT_EQ(named->objectName(), "SaveButton");
  EXPECT_EQ(edit->objectName(), "e_10_Ezer_Forintot_Fizetek_1");
  form.SetName("ZForm1");
  EXPECT_EQ(form.objectName(), "frm_10_Ezer_Forintot_Fizetek_1");
}

// Each class must route its published Name through the naming rule, so ten classes, visual and
// not, are tried in turn. Their prefixes differ, so each gets number 1 although they are all made
// with the same form.
TEST(TZControlsTest, EveryComponentsNameWriterAppliesTheDefaultNameRule) {
  TZForm form(nullptr, TZForm::TCreateNew());
  const struct {
    QObject* Component;
    const char* Proposed;
    const char* Prefix;
  } cases[] = {
      {new TZButton(&form), "ZButton1", "btn"},
      {new TZEdit(&form), "ZEdit1", "e"},
      {new TZLabel(&form), "ZLabel1", "l"},
      {new TZListBox(&form), "ZListBox1", "lbox"},
      {new TZComboBox(&form), "ZComboBox1", "cbox"},
      {new TZPanel(&form), "ZPanel1", "pan"},
      {new TZGroupBox(&form), "ZGroupBox1", "grp"},
      {new TZDBGrid(&form), "ZDBGrid1", "dbgrd"},
      {new TZDataSource(nullptr, &form), "ZDataSource1", "ds"},
      {new TZMemTable(&form), "ZMemTable1", "mem"},
  };
  for (const auto& named : cases) {
    SCOPED_TRACE(named.Proposed);
    EXPECT_TRUE(SetPublishedProperty(named.Component, "Name", QString(named.Proposed)));
    EXPECT_EQ(named.Component->objectName().toStdString(),
              std::string(named.Prefix) + "_10_Ezer_Forintot_Fizetek_1");
    EXPECT_TRUE(SetPublishedProperty(named.Component, "Name", QStringLiteral("Chosen")));
    EXPECT_EQ(named.Component->objectName(), "Chosen");
  }
}

TEST(TZPanelTest, SoftDisablingPassesThroughPanelsOfPanels) {
  TZForm form(nullptr, TZForm::TCreateNew());
  auto* outer = new TZPanel(&form);
  auto* inner = new TZGroupBox(outer);
  auto* edit = new TZEdit(inner);
  auto* button = new QPushButton(inner);
  auto* list = new TZListBox(outer);
  auto* manual = new TZEdit(inner);
  // This edit opts out of being controlled by its container, so the state passed down must skip it
  // while its neighbour in the same group box receives it.
  SetPublishedProperty(manual, "SoftDisabledAutoControl", false);

  form.SetSoftDisabled(true);
  EXPECT_TRUE(outer->SoftDisabled());
  EXPECT_TRUE(inner->SoftDisabled());
  EXPECT_TRUE(edit->SoftDisabled());
  EXPECT_TRUE(edit->isReadOnly());
  // ClickFocus takes the edit out of the Tab order but still lets the mouse put the focus in it.
  EXPECT_EQ(edit->focusPolicy(), Qt::ClickFocus);
  EXPECT_EQ(Face(edit), ButtonFace());
  // A plain Qt button has no soft-disabled state, so the panel disables it outright.
  EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(list->SoftDisabled());
  EXPECT_FALSE(manual->SoftDisabled());
  // The panel must stay enabled as a Qt window, since disabling it would disable everything inside
  // it, the edits included.
  EXPECT_TRUE(outer->isEnabled());

  form.SetSoftDisabled(false);
  EXPECT_FALSE(edit->SoftDisabled());
  EXPECT_FALSE(edit->isReadOnly());
  EXPECT_EQ(edit->focusPolicy(), Qt::StrongFocus);
  EXPECT_TRUE(button->isEnabled());
  EXPECT_FALSE(list->SoftDisabled());
}

TEST(TZPanelTest, PageControlsAndScrollBoxesHandSoftDisablingToTheirControls) {
  TZPageControl pages;
  auto* page = new TZTabSheet;
  // The caption is set before the page is added, so AddPage has to take it from the sheet. The
  // second SetText then has to update a tab that already exists.
  page->SetText("First");
  pages.AddPage(page);
  auto* onPage = new TZEdit(page);
  EXPECT_EQ(pages.tabText(0), "First");
  page->SetText("Erste");
  EXPECT_EQ(pages.tabText(0), "Erste");

  pages.SetSoftDisabled(true);
  EXPECT_TRUE(page->SoftDisabled());
  EXPECT_TRUE(onPage->SoftDisabled());

  TZScrollBox box;
  // The edit's parent is the box's content widget, not the box itself, so the state has to be
  // handed on one level further down.
  auto* inBox = new TZEdit(box.widget());
  box.SetSoftDisabled(true);
  EXPECT_TRUE(inBox->SoftDisabled());
}

TEST(TZHighliteTest, ALabelIsHighlightedWhileItsEditHasTheFocusAndFollowsItsEnabling) {
  TZForm form(nullptr, TZForm::TCreateNew());
  auto* label = new TZLabel("&Name", &form);
  auto* edit = new TZEdit(&form);
  auto* other = new TZEdit(&form);
  // Linking from the label's side sets up both directions: the edit's highlight gets the label as
  // its control, and the label gets the edit as its buddy.
  label->SetFocusControl(edit);
  EXPECT_EQ(edit->Highlite()->Control(), label);
  EXPECT_EQ(label->buddy(), edit);
  edit->Highlite()->SetEnabled(true);
  ShowActive(form);

  edit->setFocus();
  EXPECT_TRUE(label->font().underline());
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::blue));
  other->setFocus();
  EXPECT_FALSE(label->font().underline());
  EXPECT_NE(label->palette().color(QPalette::WindowText), QColor(Qt::blue));

  // Enabling the highlight while its owner has the focus shows it at once.
  edit->Highlite()->SetEnabled(false);
  edit->setFocus();
  EXPECT_FALSE(label->font().underline());
  edit->Highlite()->SetEnabled(true);
  EXPECT_TRUE(label->font().underline());
  // A new font shows at once; a new associated control takes over the highlight.
  QFont bold = edit->Highlite()->Font();
  bold.setBold(true);
  edit->Highlite()->SetFont(bold);
  EXPECT_TRUE(label->font().bold());
  auto* second = new TZLabel("Second", &form);
  // The link can also be moved from the highlight's side. The first label gets its normal font
  // back, and the second has the edit as its FocusControl without a call to SetFocusControl.
  edit->Highlite()->SetControl(second);
  EXPECT_FALSE(label->font().bold());
  EXPECT_TRUE(second->font().bold());
  EXPECT_EQ(second->FocusControl(), edit);

  // Qt's own setEnabled is used here, so the label must follow the window's state change and not
  // just the library's SetEnabled.
  edit->setEnabled(false);
  EXPECT_FALSE(second->isEnabled());
  edit->setEnabled(true);
  EXPECT_TRUE(second->isEnabled());
}

TEST(TZHighliteTest, ControlsDestroyedFirstLeaveNoDanglingReference) {
  TZForm form(nullptr, TZForm::TCreateNew());
  auto* label = new TZLabel("Name", &form);
  auto* edit = new TZEdit(&form);
  auto* other = new TZEdit(&form);
  label->SetFocusControl(edit);
  edit->Highlite()->SetEnabled(true);
  ShowActive(form);
  edit->setFocus();
  delete label;  // the highlighted label goes while it is highlighted
  EXPECT_EQ(edit->Highlite()->Control(), nullptr);
  // Losing the focus and being disabled are both moments at which an edit updates its label, so
  // both are tried with the label already gone.
  other->setFocus();
  edit->setEnabled(false);

  auto* orphan = new TZLabel("Orphan", &form);
  orphan->SetFocusControl(other);
  delete other;  // the label's focus control goes first
  EXPECT_EQ(orphan->FocusControl(), nullptr);
  // Makes the label handle a click with its focus control deleted. Nothing is compared afterwards;
  // the test is that the click does not touch the dead edit.
  QTest::mouseClick(orphan, Qt::LeftButton);
}

// Receives what the label hands to the desktop's program for web addresses.
class TUrlCatcher : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> Urls;
 public slots:
  // Found by its name as a string in setUrlHandler, so it must remain a slot named Open that takes
  // one QUrl.
  void Open(const QUrl& url) { Urls.push_back(url); }
};

TEST(TZLabelTest, ALinkWithoutSchemeOpensAsAWebAddress) {
  TUrlCatcher catcher;
  // Handlers apply to the whole process and replace the desktop's programs, so the clicks below
  // open no browser or mail program. They refer to a local object and are therefore unset at the
  // end of the test.
  QDesktopServices::setUrlHandler("http", &catcher, "Open");
  QDesktopServices::setUrlHandler("https", &catcher, "Open");
  QDesktopServices::setUrlHandler("ftp", &catcher, "Open");
  QDesktopServices::setUrlHandler("mailto", &catcher, "Open");
  TZLabel label("Zemlo", nullptr);
  label.SetUseLink(true);
  EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
  // Target is the text LinkTarget returns, Url what reaches the handler. A link without a scheme
  // gets http: and two backslashes in front; one with a scheme is left as written. In Url the
  // backslashes have become slashes and the scheme is in lower case, so MailTo: stays in Target
  // and arrives as mailto:.
  const struct {
    const char* Link;
    const char* Target;
    const char* Url;
  } cases[] = {
      {"www.example.com/help", "http:\\\\www.example.com/help", "http://www.example.com/help"},
      {"HTTP:\\\\example.com", "HTTP:\\\\example.com", "http://example.com"},
      {"https://example.com/a", "https://example.com/a", "https://example.com/a"},
      // A host and a port are not a scheme.
      {"localhost:8080/app", "http:\\\\localhost:8080/app", "http://localhost:8080/app"},
      {"www.example.com:8080", "http:\\\\www.example.com:8080", "http://www.example.com:8080"},
      {"127.0.0.1:17001/logs/", "http:\\\\127.0.0.1:17001/logs/", "http://127.0.0.1:17001/logs/"},
      // A scheme followed by "//", or one known to go without.
      {"ftp://files.example.com/a", "ftp://files.example.com/a", "ftp://files.example.com/a"},
      {"HTTPS:\\\\example.com", "HTTPS:\\\\example.com", "https://example.com"},
      {"mailto:help@example.com", "mailto:help@example.com", "mailto:help@example.com"},
      {"MailTo:help@example.com", "MailTo:help@example.com", "mailto:help@example.com"},
  };
  for (const auto& link : cases) {
    label.SetLink(link.Link);
    EXPECT_EQ(label.LinkTarget(), link.Target);
    // Emptied for each case, so that the count of one below speaks for this click alone and also
    // catches a link opened twice.
    catcher.Urls.clear();
    QTest::mouseClick(&label, Qt::LeftButton);
    ASSERT_EQ(catcher.Urls.size(), 1u) << link.Link;
    EXPECT_EQ(catcher.Urls[0], QUrl(link.Url)) << link.Link;
  }
  // No link, nothing to open.
  label.SetLink("");
  EXPECT_EQ(label.LinkTarget(), "");
  catcher.Urls.clear();
  QTest::mouseClick(&label, Qt::LeftButton);
  EXPECT_TRUE(catcher.Urls.empty());
  QDesktopServices::unsetUrlHandler("http");
  QDesktopServices::unsetUrlHandler("https");
  QDesktopServices::unsetUrlHandler("ftp");
  QDesktopServices::unsetUrlHandler("mailto");
}

TEST(TZLabelTest, TheMouseOverALinkSwapsInTheLinkFont) {
  TZLabel label("Zemlo", nullptr);
  label.SetUseLink(true);
  label.show();
  // The events are sent by hand, so the test does not depend on where the real pointer is. The
  // three points are the local, scene and global positions.
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(&label, &enter);
  EXPECT_TRUE(label.font().underline());
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(Qt::blue));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&label, &leave);
  EXPECT_FALSE(label.font().underline());
}

TEST(TZLabelTest, TheAcceleratorIsUnderlinedOnlyWhileAltIsDown) {
  TZForm form(nullptr, TZForm::TCreateNew());
  auto* label = new TZLabel("&Name", &form);
  label->resize(80, 20);
  ShowActive(form);
  // The underline is seen only in the painted label, so pictures are compared: before Alt, while
  // it is held and after its release, where the last must equal the first.
  const QImage plain = label->grab().toImage();
  // Alt goes to the form and yet changes how the label is painted; AcceleratorsShown takes no
  // control, so the state is shared between them.
  QTest::keyPress(&form, Qt::Key_Alt);
  EXPECT_TRUE(AcceleratorsShown());
  const QImage accelerated = label->grab().toImage();
  QTest::keyRelease(&form, Qt::Key_Alt);
  EXPECT_FALSE(AcceleratorsShown());
  EXPECT_NE(plain, accelerated);
  EXPECT_EQ(label->grab().toImage(), plain);
}

TEST(TZLabelTest, ChangedCaptionsGoBackThroughTheLanguageLink) {
  // Declared before the form, so it is destroyed after the controls whose language links use it.
  test_support::TMemoryLanguageSource source;
  source.Put(12, {"Name:", "Name:"});
  source.SetLanguageIndex(0);
  TZForm form(nullptr, TZForm::TCreateNew());
  auto* label = new TZLabel(&form);
  auto* button = new TZButton(&form);
  auto* group = new TZGroupBox(&form);
  // Setting the ID pulls the caption out of the source. From then on the link works the other way
  // too: the SetText below writes Kunde: into entry 12.
  label->Language()->SetLanguageID(12);
  EXPECT_EQ(label->text(), "Name:");
  label->SetText("Kunde:");
  EXPECT_EQ(source.GetText(12), "Kunde:");
  // Not linked: the default text takes it.
  button->SetText("Save");
  EXPECT_EQ(button->Language()->DefCaption(), "Save");
  group->SetTitle("Address");
  EXPECT_EQ(group->Language()->DefCaption(), "Address");
}

}  // namespace
}  // namespace zemlo

#include "uZStdCtrls_test.moc"
