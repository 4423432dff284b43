// Forms described in Qt Designer's .ui files, built of the library's classes: loaded at run time
// from a file or from bytes, or compiled by uic and set up in code. Either way the controls keep
// the names the description gives them, follow their form's ExtendedKeys, and show their
// language texts once the form is built.
#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <memory>

#include "platform/sysutils.h"
#include "ui/uZVclUtils.h"

namespace zemlo {

// A form description that cannot be loaded; the message names the description and the problem.
class EZFormLoadError : public Exception {
  ZEMLO_CLASS(EZFormLoadError, Exception)
 public:
  using Exception::Exception;
};

// Bounds on what a description may be: a form of a few thousand controls is well inside both
// (MaxFormNesting counts XML elements, three or so a level of widgets in a layout).
inline constexpr qint64 MaxFormDescriptionSize = 4 * 1024 * 1024;
inline constexpr int MaxFormNesting = 64;

// Loads a form description into the library's classes: each class the description names must
// be a library control, a class of the class registry or a Qt widget class, and each property
// must be one the class has, with a value of its type. Raises EZFormLoadError otherwise, and
// for a description that is not a well-formed form, nests deeper than MaxFormNesting, names two
// objects alike or is larger than MaxFormDescriptionSize. `parent` becomes the form's parent.
std::unique_ptr<QWidget> LoadForm(const QString& fileName, QWidget* parent = nullptr);
// The same for a description held in memory; `description` names it in error messages.
std::unique_ptr<QWidget> LoadForm(const QByteArray& bytes, const QString& description,
                                  QWidget* parent = nullptr);

// What follows a form's construction from a description: containers hand their soft-disabled
// and enabled states to the controls made after them, controls with ParentExtKeys on take
// the form's ExtendedKeys (inside a library form), a caption link without a default text takes
// its control's text, a label's buddy becomes its FocusControl, and every language link of the
// form applies its text through the language source.
void FormLoaded(QWidget* form);

// Lets string properties of the library's own string type be set from a description's texts.
// Done once; LoadForm and SetupForm see to it.
void RegisterFormPropertyTypes();

// Sets up a uic-compiled form: `ui.setupUi(form)` inside the form-description scope, so the
// names uic gives stay, then FormLoaded.
template <class TUi, class TForm>
void SetupForm(TUi& ui, TForm* form) {
  RegisterFormPropertyTypes();
  {
    const TComponentLoading loading;
    ui.setupUi(form);
  }
  FormLoaded(form);
}

}  // namespace zemlo
