// Forms from .ui files: the checked-in form of every control kind, built by uic and loaded at
// run time, must come out alike (the library's classes, their properties, the names as written
// and the language texts), and bad descriptions must fail with an error naming the problem.
#include "ui/uZFormLoader.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "language_test_support.h"
#include "ui/uZButtons.h"
#include "ui/uZComCtrls.h"
#include "ui/uZDBGrids.h"
#include "ui/uZForms.h"
#include "ui/uZLanguageSource.h"
#include "ui/uZStdCtrls.h"
#include "ui_allcontrols.h"

namespace zemlo {
namespace {

using test_support::TMemoryLanguageSource;

// UI_FORMS_DIR has to be a string literal: it is joined to the file name as adjacent literals at
// compile time, and a macro holding anything else would not build.
const QString AllControlsFile = QStringLiteral(UI_FORMS_DIR "/allcontrols.ui");

// Fills a bare form through the class uic generated. The Ui object may end with this function,
// since it holds plain pointers only and the controls belong to the form as its children.
std::unique_ptr<QWidget> BuiltByUic() {
  auto form = std::make_unique<TZForm>(nullptr, TZForm::TCreateNew());
  Ui::AllControlsForm ui;
  SetupForm(ui, form.get());
  return form;
}

// Goes through the overload that takes a file path and opens it; the tests of bad descriptions
// further down hand over bytes and a name instead.
std::unique_ptr<QWidget> LoadedAtRunTime() { return LoadForm(AllControlsFile); }

// One way of making the form, the parameter of the tests below. Both ways return a QWidget, so the
// tests cast back to TZForm where they need the form's own methods.
struct TFormBuild {
  const char* Name;
  std::function<std::unique_ptr<QWidget>()> Build;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TFormBuild. Without it a failure message would show the parameter as raw bytes.
void PrintTo(const TFormBuild& build, std::ostream* out) { *out << build.Name; }

class FormBuildTest : public ::testing::TestWithParam<TFormBuild> {
 protected:
  // The texts and the language are set before the form is built, so the controls are made under
  // language 1 and have to show the second text of their entry at once, "Baum" rather than "Tree"
  // for entry 3.
  void SetUp() override {
    FSource.Put(3, {"Tree", "Baum"});
    FSource.Put(4, {"&Name:", "&Name (de):"});
    FSource.Put(8, {"Hungary,Germany", "Ungarn,Deutschland"});
    FSource.Put(9, {"&Save", "&Speichern"});
    FSource.Put(11, {"Invoice address", "Rechnungsadresse"});
    FSource.SetLanguageIndex(1);
    FForm = GetParam().Build();
  }

  // The search goes down through the pages, the group and the scroll box, so the name alone is
  // enough. The result is null when no child has both this name and this class.
  template <class TControl>
  TControl* Find(const char* name) const {
    return FForm->findChild<TControl*>(QLatin1String(name));
  }

  // Declared before the form: members are destroyed in reverse order, so the form and its controls
  // go while the source they take their texts from still exists.
  TMemoryLanguageSource FSource;
  std::unique_ptr<QWidget> FForm;
};

TEST_P(FormBuildTest, MakesTheLibraryClassesUnderTheNamesWritten) {
  // An ASSERT, since the cast pointer is used unchecked in the next test and a form of another
  // class would make the checks below pointless.
  ASSERT_TRUE(qobject_cast<TZForm*>(FForm.get()));
  EXPECT_EQ(FForm->objectName(), "AllControlsForm");
  const struct {
    const char* Name;
    const QMetaObject& Class;
  } controls[] = {
      {"NameLabel", TZLabel::staticMetaObject},       {"NameEdit", TZEdit::staticMetaObject},
      {"KindCombo", TZComboBox::staticMetaObject},    {"CountryList", TZListBox::staticMetaObject},
      {"ZButton1", TZButton::staticMetaObject},       {"StatusPanel", TZPanel::staticMetaObject},
      {"InvoiceGroup", TZGroupBox::staticMetaObject}, {"StreetEdit", TZEdit::staticMetaObject},
      {"Pages", TZPageControl::staticMetaObject},     {"TreeSheet", TZTabSheet::staticMetaObject},
      {"Tree", TZTreeView::staticMetaObject},         {"GridSheet", TZTabSheet::staticMetaObject},
      {"Grid", TZDBGrid::staticMetaObject},           {"Scroller", TZScrollBox::staticMetaObject},
      {"ScrolledEdit", TZEdit::staticMetaObject},
  };
  for (const auto& control : controls) {
    // Looked up as a plain QObject, by name alone, so that an object of the wrong class shows up
    // as a class mismatch and not as a missing object.
    const QObject* found = FForm->findChild<QObject*>(QLatin1String(control.Name));
    ASSERT_TRUE(found) << control.Name;
    // Compares the exact class. A qobject_cast would also accept a class derived from the expected
    // one.
    EXPECT_STREQ(found->metaObject()->className(), control.Class.className()) << control.Name;
  }
}

TEST_P(FormBuildTest, SetsTheDesignerProperties) {
  auto* form = qobject_cast<TZForm*>(FForm.get());
  EXPECT_TRUE(form->ExtendedKeys());
  EXPECT_EQ(form->Topic(), "customer-form") << "a std::string property takes the file's text";
  auto* name = Find<TZEdit>("NameEdit");
  EXPECT_TRUE(name->Required()->Required());
  EXPECT_EQ(name->Required()->EmptyColor(), 0x008080FFu);
  EXPECT_EQ(name->Color(), 0x008080FFu) << "an empty required edit shows its empty colour";
  EXPECT_EQ(name->Topic(), "customer-name");
  // The label's buddy is its focus control, and so the label is the edit's highlight.
  EXPECT_EQ(Find<TZLabel>("NameLabel")->FocusControl(), name);
  EXPECT_EQ(name->Highlite()->Control(), Find<TZLabel>("NameLabel"));
  EXPECT_TRUE(name->Highlite()->Enabled());
  // ParentExtKeys follows the form once the form is built, also inside containers.
  EXPECT_TRUE(name->ExtendedKeys());
  EXPECT_TRUE(Find<TZEdit>("ScrolledEdit")->ExtendedKeys());
  EXPECT_TRUE(Find<TZEdit>("StreetEdit")->ParentExtKeys());
  // The group's soft disabling reached the edit the description made after it.
  EXPECT_TRUE(Find<TZEdit>("StreetEdit")->SoftDisabled());
  auto* kind = Find<TZComboBox>("KindCombo");
  EXPECT_TRUE(kind->Required()->Recommended());
  // Read through the property name, the way a description sets it, and not through a getter of the
  // class.
  EXPECT_TRUE(GetPublishedProperty(kind, "ExtEnabled").toBool());
  EXPECT_TRUE(Find<TZListBox>("CountryList")->Required()->Required());
  EXPECT_EQ(Find<TZLabel>("NameLabel")->PrefixColor(), 0x00FF0000u);
  EXPECT_EQ(Find<TZButton>("ZButton1")->HighliteColor(), 0x0000FFFFu);
  EXPECT_TRUE(Find<TZPanel>("StatusPanel")->SoftDisabled());
  EXPECT_EQ(Find<TZPanel>("StatusPanel")->Text(), "Ready");
  EXPECT_EQ(Find<TZPageControl>("Pages")->ActiveColor(), 0x00008000u);
  EXPECT_EQ(Find<TZTreeView>("Tree")->Topic(), "tree");
  EXPECT_EQ(Find<TZDBGrid>("Grid")->HighlightColor1(), 0x00FFDCC8u);
}

// Runs in two stages on the same controls: first under language 1, then with no language chosen.
// The pointers are taken once, so the second stage shows that existing controls change their texts
// without the form being built again.
TEST_P(FormBuildTest, ShowsTheLanguageTextsAndKeepsTheDescriptionsAsDefaults) {
  auto* label = Find<TZLabel>("NameLabel");
  auto* pages = Find<TZPageControl>("Pages");
  auto* list = Find<TZListBox>("CountryList");
  EXPECT_EQ(label->text(), "&Name (de):");
  EXPECT_EQ(Find<TZButton>("ZButton1")->text(), "&Speichern");
  EXPECT_EQ(Find<TZGroupBox>("InvoiceGroup")->title(), "Rechnungsadresse");
  EXPECT_EQ(pages->tabText(0), "Baum");
  // None of the entries put into the source has a text for this tab, so it shows the description's
  // own text under language 1 too.
  EXPECT_EQ(pages->tabText(1), "Grid");
  // The list's items come from one text split at the comma: "Ungarn,Deutschland" gives two items,
  // and item 1 is "Deutschland". The count is asserted first because item() returns null past the
  // end.
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(1)->text(), "Deutschland");
  // Loading wrote nothing into the source.
  EXPECT_EQ(FSource.Texts.at(4), (std::vector<std::string>{"&Name:", "&Name (de):"}));

  // -1 is no position in an entry, so the controls fall back to the texts that came with the
  // description.
  FSource.SetLanguageIndex(-1);
  EXPECT_EQ(label->text(), "&Name:");
  EXPECT_EQ(pages->tabText(0), "Tree");
  EXPECT_EQ(list->item(0)->text(), "Hungary");
}

INSTANTIATE_TEST_SUITE_P(UicAndLoader, FormBuildTest,
                         ::testing::Values(TFormBuild{"Uic", BuiltByUic},
                                           TFormBuild{"Loader", LoadedAtRunTime}),
                         [](const auto& info) { return std::string(info.param.Name); });

// --- Bad descriptions ---

QByteArray FormOf(const QByteArray& widgets, const QByteArray& extra = {}) {
  // The widgets land inside the root widget, the extra part behind it, directly under the ui
  // element, where declarations of custom classes and a second class element belong. Both are
  // pasted in as they are, so a case can bring malformed XML.
  return "<?xml version=\"1.0\"?><ui version=\"4.0\"><class>Bad</class>"
         "<widget class=\"QWidget\" name=\"Bad\">" +
         widgets + "</widget>" + extra + "</ui>";
}

// Builds panels one inside the other, with as many end tags as start tags and the names P0, P1 and
// so on. The XML is well formed and no name repeats, which leaves the depth as the one thing to
// refuse.
QByteArray Nested(int levels) {
  QByteArray widgets;
  for (int level = 0; level < levels; ++level)
    widgets += "<widget class=\"zemlo::TZPanel\" name=\"P" + QByteArray::number(level) + "\">";
  for (int level = 0; level < levels; ++level) widgets += "</widget>";
  return FormOf(widgets);
}

// The edit is called NameEdit because the expected messages name the object the property belongs
// to.
QByteArray EditWith(const QByteArray& property) {
  return FormOf("<widget class=\"zemlo::TZEdit\" name=\"NameEdit\">" + property + "</widget>");
}

// Turns the outcome into a string for the table test. "loaded" lacks the prefix "Form bad.ui: ",
// so a description that is accepted by mistake fails the first check there. An exception of
// another type is not caught and fails the test itself.
std::string LoadError(const QByteArray& bytes) {
  try {
    LoadForm(bytes, QStringLiteral("bad.ui"));
  } catch (const EZFormLoadError& error) {
    return error.Message();
  }
  return "loaded";
}

TEST(FormLoaderTest, RefusesBadDescriptionsSayingWhy) {
  const struct {
    const char* Title;
    // Two cases depend on exact sizes. "cut short" keeps 60 bytes: the XML declaration, the ui tag
    // and the class element take 21 + 18 + 18 = 57, so the text breaks off after "<wi". "more than
    // the size limit" is a single byte over the limit, which the message gives as 4194304.
    QByteArray Bytes;
    const char* Problem;
  } cases[] = {
      {"unknown class", FormOf("<widget class=\"zemlo::TZNoSuchEdit\" name=\"E\"/>"),
       "unknown class zemlo::TZNoSuchEdit (object \"E\")"},
      {"custom class Qt would replace by its base",
       FormOf("<widget class=\"QFancyEdit\" name=\"E\"/>",
              "<customwidgets><customwidget><class>QFancyEdit</class><extends>QLineEdit"
              "</extends></customwidget></customwidgets>"),
       "unknown class QFancyEdit"},
      {"unknown layout", FormOf("<layout class=\"QNoSuchLayout\" name=\"L\"/>"),
       "unknown layout QNoSuchLayout"},
      {"not XML", "this is not a form", "not a well-formed form description (line 1"},
      {"cut short", FormOf("").left(60), "not a well-formed form description"},
      {"empty", "", "not a well-formed form description"},
      {"not a form", "<html><body/></html>", "the root element is <html>, not <ui>"},
      {"10,000 levels", Nested(10000), "elements nested deeper than 64 levels"},
      {"more than the size limit", QByteArray(MaxFormDescriptionSize + 1, ' '),
       "larger than 4194304 bytes"},
      {"the form's class named twice", FormOf("", "<class>Again</class>"),
       "the form's class is named twice"},
      {"a custom class declared twice",
       FormOf("",
              "<customwidgets><customwidget><class>zemlo::TZEdit</class></customwidget>"
              "<customwidget><class>zemlo::TZEdit</class></customwidget></customwidgets>"),
       "the class zemlo::TZEdit is declared twice"},
      {"a class attribute twice",
       FormOf("<widget class=\"zemlo::TZEdit\" class=\"zemlo::TZLabel\" name=\"E\"/>"),
       "not a well-formed form description"},
      {"two objects of one name",
       FormOf("<widget class=\"zemlo::TZEdit\" name=\"E\"/><widget class=\"zemlo::TZLabel\" "
              "name=\"E\"/>"),
       "two objects are named \"E\""},
      {"a property of another type",
       EditWith("<property name=\"IsRequired\" stdset=\"0\"><string>yes</string></property>"),
       "property IsRequired of NameEdit is a bool, not a string"},
      {"a value that is not its kind",
       EditWith("<property name=\"IsRequired\" stdset=\"0\"><bool>maybe</bool></property>"),
       "property IsRequired of NameEdit: \"maybe\" is not a bool"},
      {"a colour for a text",
       EditWith("<property name=\"Topic\" stdset=\"0\"><color><red>1</red>"
                "</color></property>"),
       "property Topic of NameEdit is a QString, not a color"},
      {"a property the class lacks",
       EditWith("<property name=\"NoSuchProperty\"><bool>true</bool></property>"),
       "NameEdit (zemlo::TZEdit) has no property NoSuchProperty"},
  };
  // The second time round the loader has read the descriptions that read well before.
  for (int pass = 1; pass <= 2; ++pass) {
    for (const auto& c : cases) {
      const std::string error = LoadError(c.Bytes);
      // Searching backwards from position 0 can match only at the start, so this is a test for the
      // prefix.
      EXPECT_EQ(error.rfind("Form bad.ui: ", 0), 0u) << pass << ' ' << c.Title << ": " << error;
      EXPECT_NE(error.find(c.Problem), std::string::npos)
          << pass << ' ' << c.Title << ": " << error;
    }
  }
}

TEST(FormLoaderTest, RefusesFilesItCannotOrNeedNotRead) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString huge = folder.filePath("huge.ui");
  QFile file(huge);
  // resize() sets the length to 50 MiB, or 52428800 bytes, without the test writing any content.
  // That is far over the limit of 4194304.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(50 * 1024 * 1024));
  file.close();
  // Only the path is made up here; no file is created under it.
  const QString missing = folder.filePath("missing.ui");
  const struct {
    QString File;
    std::string Problem;
  } cases[] = {
      {huge, "larger than 4194304 bytes"},
      {missing, "cannot be read"},
  };
  for (const auto& c : cases) {
    try {
      LoadForm(c.File);
      // ADD_FAILURE records the failure and goes on, so the second file is still tried. FAIL would
      // leave the test here.
      ADD_FAILURE() << c.File.toStdString() << " loaded";
    } catch (const EZFormLoadError& error) {
      // The message has to begin with this text but may continue after it.
      const std::string expected = "Form " + c.File.toStdString() + ": " + c.Problem;
      EXPECT_EQ(error.Message().rfind(expected, 0), 0u) << error.Message();
    }
  }
}

// The edit class has no property Note, and stdset="0" makes the difference: with it the value is
// kept as a dynamic property, while NoSuchProperty in the table above, written without it, is
// refused.
TEST(FormLoaderTest, KeepsADynamicPropertyOfTheDescription) {
  const std::unique_ptr<QWidget> form =
      LoadForm(EditWith("<property name=\"Note\" stdset=\"0\"><string>kept</string></property>"),
               QStringLiteral("dynamic.ui"));
  // property() gives an invalid value for an unknown name, which reads as an empty string, so a
  // dropped property fails the comparison.
  EXPECT_EQ(form->findChild<TZEdit*>("NameEdit")->property("Note").toString(), "kept");
}

}  // namespace
}  // namespace zemlo
