/*
 * Answers Qt Designer's questions about the library's controls from one constant table. Each
 * TZDesignerWidget refers to a row and converts its C strings on demand, so adding or changing a
 * control is a matter of its row. FindDesignerControl searches the same table, which lets the
 * naming hooks tell the plugin's classes from others. The first initialize call in a form editor
 * also sets up those hooks. The table has static storage, so the pointers, references and span
 * handed out need no owner.
 */
#include "ui/designer/uZDesignerControls.h"

#include <QIcon>
#include <algorithm>

#include "ui/designer/uZDesignerHooks.h"
#include "ui/uZButtons.h"
#include "ui/uZComCtrls.h"
#include "ui/uZDBGrids.h"
#include "ui/uZForms.h"
#include "ui/uZStdCtrls.h"

namespace zemlo {
namespace {

// A constructor has no address to store, so each row points to an instance of this template
// instead. The parent, if there is one, owns the new widget.
template <class TControl>
QWidget* Create(QWidget* parent) {
  return new TControl(parent);
}

// Sizes are the controls' usual sizes on a form: an edit or a combo box as tall as the
// library makes it (21), a button 75 by 25.
constexpr TZDesignerControl Controls[] = {
    {"zemlo::TZEdit", "ui/uZStdCtrls.h", "QLineEdit", "edit.png",
     "Edit: required and recommended colouring, soft disabling, Enter to the next field", false,
     R"(<property name="geometry"><rect><x>0</x><y>0</y><width>121</width><height>21</height></rect></property>)",
     Create<TZEdit>},
    {"zemlo::TZLabel", "ui/uZStdCtrls.h", "QLabel", "label.png",
     "Label: translated caption, highlighted while its focus control has the focus", false,
     R"(<property name="geometry"><rect><x>0</x><y>0</y><width>65</width><height>16</height></rect></property>
<property name="text"><string>Label</string></property>)",
     Create<TZLabel>},
    {"zemlo::TZButton", "ui/uZButtons.h", "QPushButton", "button.png",
     "Button: translated caption, optional flat look that rises under the mouse", false,
     R"(<property name="geometry"><rect><x>0</x><y>0</y><width>75</width><height>25</height></rect></property>
<property name="text"><string>Button</string></property>)",
     Create<TZButton>},
    {"zemlo::TZComboBox", "ui/uZStdCtrls.h", "QComboBox", "combobox.png",
     "Combo box: required colouring, read-only and soft-disabled states", false,
     R"(<property name="geometry"><rect><x>0</x><y>0</y><width>145</width><height>21</height></rect></property>)",
     Create<TZComboBox>},
    {"zemlo::TZListBox", "ui/uZStdCtrls.h", "QListWidget", "listbox.png",
     "List box: translated items, required colouring, read-only and soft-disabled states", false,
     R"(<property name="geometry"><rect><x>0</x><y>0</y><width>121</width><height>97</height></rect></property>)",
     Create<TZListBox>},
    {"zemlo::TZPanel", "ui/uZStdCtrls.h", "QFrame", "panel.png",
     "Panel: a frame with a translated caption that soft-disables its controls", true,
     R"(<property name="geometry"><rect><x>0</x><y>0</y><width>185</width><height>41</height></rect></property>
<property name="text"><string>Panel</string></property>)",
     Create<TZPanel>},
    {"zemlo::TZGroupBox", "ui/uZStdCtrls.h", "QGroupBox", "groupbox.png",
     "Group box: translated title, soft-disables its controls", true,
     R"(<property name="geometry"><rect><x>0</x><y>0</y><width>185</width><height>105</height></rect></property>
<property name="title"><string>Group</string></property>)",
     Create<TZGroupBox>},
    {"zemlo::TZPageControl", "ui/uZComCtrls.h", "QTabWidget", "pagecontrol.png",
     "Page control: tab sheets with translated captions; right-click to add or remove pages", true,
     R"(<property name="geometry"><rect><x>0</x><y>0</y><width>289</width><height>193</height></rect></property>
<widget class="zemlo::TZTabSheet" name="ZTabSheet1"><property name="text"><string>Page 1</string></property><attribute name="title"><string>Page 1</string></attribute></widget>
<widget class="zemlo::TZTabSheet" name="ZTabSheet2"><property name="text"><string>Page 2</string></property><attribute name="title"><string>Page 2</string></attribute></widget>)",
     Create<TZPageControl>},
    {"zemlo::TZTabSheet", "ui/uZComCtrls.h", "QWidget", "tabsheet.png",
     "Tab sheet: a page of a page control, captioned through its language link", true,
     R"(<property name="geometry"><rect><x>0</x><y>0</y><width>185</width><height>105</height></rect></property>
<property name="text"><string>Page</string></property>)",
     Create<TZTabSheet>},
    {"zemlo::TZTreeView", "ui/uZComCtrls.h", "QTreeWidget", "treeview.png",
     "Tree view: keeps showing its items while soft-disabled", false,
     R"(<property name="geometry"><rect><x>0</x><y>0</y><width>121</width><height>97</height></rect></property>)",
     Create<TZTreeView>},
    {"zemlo::TZScrollBox", "ui/uZForms.h", "QScrollArea", "scrollbox.png",
     "Scroll box: its controls follow its soft disabling", true,
     R"(<property name="geometry"><rect><x>0</x><y>0</y><width>185</width><height>105</height></rect></property>
<widget class="QWidget" name="scrollAreaWidgetContents"/>)",
     Create<TZScrollBox>},
    {"zemlo::TZDBGrid", "ui/uZDBGrids.h", "QTableView", "dbgrid.png",
     "Data grid: a data set's records with sorting by title click and record numbers", false,
     R"(<property name="geometry"><rect><x>0</x><y>0</y><width>320</width><height>120</height></rect></property>)",
     Create<TZDBGrid>},
};

QString ShortClassName(const TZDesignerControl& control) {
  const QString name = QString::fromLatin1(control.ClassName);
  // Without a colon lastIndexOf gives -1, and -1 + 1 keeps the whole name; "zemlo::TZEdit" gives
  // "TZEdit".
  return name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
}

}  // namespace

// The array converts to a span over the table itself, so its length follows the rows.
std::span<const TZDesignerControl> DesignerControls() noexcept { return Controls; }

// Matches the full name exactly and with case: "zemlo::TZEdit" is found, "TZEdit" gives null. A
// class derived from a control, with a meta-object of its own, is not found either.
const TZDesignerControl* FindDesignerControl(const QString& className) noexcept {
  const auto found = std::ranges::find_if(Controls, [&](const TZDesignerControl& c) {
    return className == QLatin1String(c.ClassName);
  });
  return found == std::end(Controls) ? nullptr : &*found;
}

QString DesignerProposedName(const TZDesignerControl& control) {
  // Drops the first letter whatever it is: "TZEdit" becomes "ZEdit1". DesignerDefaultName
  // recognises a proposed name by this same start, so the two rules must change together.
  return ShortClassName(control).mid(1) + QLatin1Char('1');
}

// Keeps a reference and copies nothing, so the control passed in must outlive this object, as a
// row of the table does.
TZDesignerWidget::TZDesignerWidget(const TZDesignerControl& control, QObject* parent)
    : QObject(parent), FControl(control) {}

QString TZDesignerWidget::name() const { return QString::fromLatin1(FControl.ClassName); }

QString TZDesignerWidget::group() const { return QStringLiteral("Zemlo"); }

// Tool tips and properties are read as UTF-8 and may hold text beyond ASCII; class names and paths
// are read as Latin-1.
QString TZDesignerWidget::toolTip() const { return QString::fromUtf8(FControl.ToolTip); }

QString TZDesignerWidget::whatsThis() const { return toolTip(); }

QString TZDesignerWidget::includeFile() const { return QString::fromLatin1(FControl.IncludeFile); }

QIcon TZDesignerWidget::icon() const {
  return QIcon(QStringLiteral(":/zemlo/designer/") + QString::fromLatin1(FControl.Icon));
}

bool TZDesignerWidget::isContainer() const { return FControl.Container; }

QWidget* TZDesignerWidget::createWidget(QWidget* parent) { return FControl.Create(parent); }

// The flag covers this one object, while Designer initialises each control's object in turn.
// InstallDesignerHooks therefore gets repeated calls for the same core and does its own check for
// an existing watch.
void TZDesignerWidget::initialize(QDesignerFormEditorInterface* core) {
  if (FInitialized) return;
  InstallDesignerHooks(core);
  FInitialized = true;
}

// The four values go in with a single arg call, so a percent sign and digit inside the properties
// would not be taken for a place to fill. For the edit, %1 is zemlo::TZEdit in both places, %2 is
// ZEdit1 and %4 is QLineEdit.
QString TZDesignerWidget::domXml() const {
  return QStringLiteral(
             "<ui language=\"c++\">\n"
             "<widget class=\"%1\" name=\"%2\">\n%3\n</widget>\n"
             "<customwidgets><customwidget><class>%1</class><extends>%4</extends>"
             "</customwidget></customwidgets>\n"
             "</ui>\n")
      .arg(name(), DesignerProposedName(FControl), QString::fromUtf8(FControl.Properties),
           QString::fromLatin1(FControl.Extends));
}

}  // namespace zemlo
