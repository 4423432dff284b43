/*
 * Compares the built plugin with the ExpectedControls table: first the whole list of offered
 * classes, then, once per table row, the widget an interface makes and the domXml it gives. The
 * parameterized tests get their interface through OfferedControl, so a class missing from the
 * plugin stops them at their first assertion.
 */
#include <gtest/gtest.h>

#include <QWidget>
#include <QXmlStreamReader>

#include "designer_controls.h"
#include "designer_plugin.h"

namespace zemlo {
namespace {

using designer_test::ExpectedControls;
using designer_test::LoadedPlugin;
using designer_test::OfferedControl;
using designer_test::TExpectedControl;

TEST(DesignerPluginTest, LoadsAsACollectionOfTheLibraryControlsOnly) {
  QDesignerCustomWidgetCollectionInterface* plugin = LoadedPlugin();
  ASSERT_TRUE(plugin);
  QStringList offered;
  for (QDesignerCustomWidgetInterface* widget : plugin->customWidgets()) offered << widget->name();
  QStringList expected;
  for (const TExpectedControl& control : ExpectedControls) expected << control.ClassName;
  // Joined into one string, so that order, duplicates and extra classes count too and a failure
  // prints both lists whole.
  EXPECT_EQ(offered.join(' ').toStdString(), expected.join(' ').toStdString());
}

class DesignerControlTest : public testing::TestWithParam<TExpectedControl> {};

TEST_P(DesignerControlTest, MakesItsClassInTheZemloGroupWithIconAndToolTip) {
  QDesignerCustomWidgetInterface* offered = OfferedControl(GetParam().ClassName);
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->group().toStdString(), "Zemlo");
  EXPECT_FALSE(offered->icon().isNull());
  EXPECT_FALSE(offered->toolTip().isEmpty());
  EXPECT_TRUE(offered->includeFile().startsWith(QLatin1String("ui/uZ")));
  EXPECT_EQ(offered->isContainer(), GetParam().Container);

  // On the stack, and owner of the made widget: it deletes its child when the test ends.
  QWidget parent;
  QWidget* made = offered->createWidget(&parent);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->parentWidget(), &parent);
  // The exact class is compared here; a descendant or the bare Qt base could pass the inherits
  // check below.
  EXPECT_STREQ(made->metaObject()->className(), GetParam().ClassName);
  EXPECT_TRUE(made->inherits(GetParam().QtBase));
}

// Designer takes the first widget of the domXml as the control dropped on a form: its class,
// the name a form designer proposes, and the properties it starts with.
TEST_P(DesignerControlTest, DomXmlIsAWellFormedFormOfTheControl) {
  QDesignerCustomWidgetInterface* offered = OfferedControl(GetParam().ClassName);
  ASSERT_TRUE(offered);
  QXmlStreamReader xml(offered->domXml());
  ASSERT_TRUE(xml.readNextStartElement());
  EXPECT_EQ(xml.name(), QLatin1String("ui"));
  ASSERT_TRUE(xml.readNextStartElement());
  EXPECT_EQ(xml.name(), QLatin1String("widget"));
  EXPECT_EQ(xml.attributes().value("class"), QLatin1String(GetParam().ClassName));
  // The proposed name is the class name without its first eight characters, with a 1 appended.
  const QString shortName = QString::fromLatin1(GetParam().ClassName).mid(8);
  EXPECT_EQ(xml.attributes().value("name").toString().toStdString(),
            (shortName + QLatin1Char('1')).toStdString());
  QString extends;
  // Reading on to the end finds extends wherever it stands after the widget's start, and lets
  // hasError report malformed XML anywhere in the text.
  while (!xml.atEnd()) {
    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("extends"))
      extends = xml.readElementText();
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(extends.toStdString(), GetParam().QtBase);
}

INSTANTIATE_TEST_SUITE_P(LibraryControls, DesignerControlTest, testing::ValuesIn(ExpectedControls),
                         [](const testing::TestParamInfo<TExpectedControl>& info) {
                           // Pointer arithmetic, so a class name must have at least eight
                           // characters; the rest must be unique, as gtest uses it to name the
                           // test.
                           return std::string(info.param.ClassName + 8);
                         });

}  // namespace
}  // namespace zemlo
