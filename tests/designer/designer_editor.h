// Designer's own form editor in this process, set up as the designer program sets it up (its
// private components: they may change with each Qt release), and the widget box's drop.
#pragma once

#include <QString>
#include <QWidget>
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QDesignerFormWindowInterface>
#include <memory>

namespace zemlo::designer_test {

// Made once for the program, with the plugins of QT_PLUGIN_PATH/designer.
QDesignerFormEditorInterface* FormEditor();

// One turn of the event loop, in which Designer and the plugin finish what a step began.
void Settle();

// A form window with `contents`, made in one turn as Designer opens a file.
std::unique_ptr<QDesignerFormWindowInterface> OpenForm(const QString& contents);

// A form of nothing but its top-level widget.
extern const char* const EmptyForm;

// Drops a control of the class on `target` (the form itself when null), as a mouse drop from
// the widget box does, and returns it after the event loop's turn.
QWidget* Drop(QDesignerFormWindowInterface* form, const char* className, QWidget* target = nullptr);

}  // namespace zemlo::designer_test
