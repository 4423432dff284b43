/*
 * Extends Qt's edit, combo box, list box, label, panel and group box with translation,
 * required-field marking, soft disabling and Enter-as-Tab. In the three input controls, changes of
 * text or selection refresh the required-field object, losing the focus runs its exit check, and
 * key presses first go to TZExtendedKeys, which may move the focus instead. Caption setters store
 * the new text and then report it to the control's language object. Labels share one
 * application-wide watch of the Alt key, which repaints them when their accelerators must appear
 * or vanish.
 */
#include "ui/uZStdCtrls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "ui/uZLanguageSource.h"

namespace zemlo {

namespace {

// Delivers the event at once although the enabled state has not changed. The receiver's
// changeEvent then drops the required state again if the control is disabled.
void NotifyEnabledChanged(QWidget* control) {
  QEvent enabledChanged(QEvent::EnabledChange);
  QCoreApplication::sendEvent(control, &enabledChanged);
}

bool IsEnterKey(const QKeyEvent* key) {
  // The Enter key of the numeric pad carries KeypadModifier, so that bit is masked out.
  // Shift+Enter or Ctrl+Enter does not count.
  return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
         (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// A soft-disabled field is no tab stop but can still be clicked into and read.
void SetTabStop(QWidget* control, bool tabStop) {
  // ClickFocus lacks the Tab bit that MovedOnEnter tests, so Enter skips such a field just as Tab
  // does.
  control->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
}

// Soft disabling as an input field shows it: no tab stop and the button face while it lasts,
// the field's own state again once it ends.
template <class TField>
void ShowSoftDisabled(TField& field, bool softDisabled) {
  SetTabStop(&field, !softDisabled);
  if (softDisabled) {
    field.SetColor(clBtnFace);
    return;
  }
  // The plain colour goes first, so that it cannot overwrite what Refresh decides about the
  // required state.
  field.SetColor(field.Required()->NonEmptyColor());
  field.Required()->Refresh();
}

// A field that is disabled shows no required state.
void NoteEnabledChange(const QWidget& field, TZCustomRequiredField& required, const QEvent* event) {
  // Disabling a parent also sends this event to its children and makes isEnabled() false, so that
  // case is covered too.
  if (event->type() == QEvent::EnabledChange && !field.isEnabled()) required.ApplyState(false);
}

// Watches the Alt key for every label of the process, since a label shows its accelerator
// only while Alt is down.
class TAltKeyWatch : public QObject {
 public:
  // One per Qt application, which frees it.
  static TAltKeyWatch& Instance() {
    // The pointer clears itself when the application frees the watch, so a later application gets
    // a new one instead of a dangling reference.
    static QPointer<TAltKeyWatch> watch;
    if (!watch) watch = new TAltKeyWatch(qApp);
    return *watch;
  }
  bool Down() const noexcept { return FDown; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Alt) {
      SetDown(type == QEvent::KeyPress);
    } else if (type == QEvent::ApplicationDeactivate) {
      // After Alt+Tab the release of Alt may go to another program. Without this reset the
      // accelerators would stay visible.
      SetDown(false);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  explicit TAltKeyWatch(QObject* application) : QObject(application) {
    // A filter on the application object sees key events whichever widget has the focus. It only
    // observes, and passes them on.
    application->installEventFilter(this);
  }
  void SetDown(bool down) {
    // A held Alt key repeats, and one press can pass the filter several times on its way up the
    // parents. Only a real change repaints the labels.
    if (down == FDown) return;
    // Set before the repaint is requested, because the labels' paintEvent reads it through
    // AcceleratorsShown.
    FDown = down;
    for (QWidget* widget : QApplication::allWidgets()) {
      if (qobject_cast<TZLabel*>(widget)) widget->update();
    }
  }

  bool FDown = false;
};

QFont Underlined(QFont font) {
  font.setUnderline(true);
  return font;
}

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  // tolower is undefined for negative values, so the characters pass through unsigned char.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// A link names a scheme of its own when a scheme ("https", "ftp") is followed by "//" (or the
// shell's "\\"), or when it is one of the schemes that go without ("mailto:"). A host and port
// ("localhost:8080") read alike up to the colon but have neither, and a single letter before the
// colon is a drive.
bool HasScheme(const std::string& link) {
  static constexpr std::string_view SchemesWithoutSlashes[] = {"mailto", "news", "tel", "urn"};
  const std::size_t colon = link.find(':');
  // A colon at position 0 leaves no scheme, and one at position 1 follows a drive letter.
  if (colon == std::string::npos || colon < 2) return false;
  const std::string_view scheme(link.data(), colon);
  // A slash before the colon, as in "host/a:b", fails this test, and so does a leading digit, as
  // in a numeric address with a port.
  if (!std::isalpha(static_cast<unsigned char>(scheme.front())) ||
      !std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      }))
    return false;
  const std::string_view rest = std::string_view(link).substr(colon + 1);
  if (rest.starts_with("//") || rest.starts_with("\\\\")) return true;
  // "localhost:8080" arrives here with the scheme "localhost", is not in the list and yields
  // false. "MAILTO:" matches because it is lowered first.
  return std::ranges::find(SchemesWithoutSlashes, Lowered(scheme)) !=
         std::end(SchemesWithoutSlashes);
}

}  // namespace

// The watch needs an application as its parent, so without one the answer is false and no watch is
// made.
bool AcceleratorsShown() noexcept { return qApp && TAltKeyWatch::Instance().Down(); }

// --- TZExtendedKeys ---

void TZExtendedKeys::SetExtendedKeys(bool extendedKeys) {
  // Assigning the value already held also leaves the link to the form as it is.
  if (extendedKeys == FExtendedKeys) return;
  FExtendedKeys = extendedKeys;
  // A form description sets both, in either order; its ParentExtKeys stands.
  if (!ComponentsLoading()) FParentExtKeys = false;
}

void TZExtendedKeys::SetParentExtKeys(const QWidget* control, bool parentExtKeys) {
  const auto* form = qobject_cast<const TZForm*>(control->window());
  // Following needs a TZForm as the control's window. In any other window the link stays off, even
  // when it was asked for.
  FParentExtKeys = parentExtKeys && form;
  // During loading the control keeps its own value, since the form's setting may not have been
  // read yet.
  if (FParentExtKeys && !ComponentsLoading()) FExtendedKeys = form->ExtendedKeys();
}

void TZExtendedKeys::FollowFormFromStart(const QWidget* control) {
  // Unlike SetParentExtKeys, this keeps the link even when the control is not yet on a TZForm.
  FParentExtKeys = true;
  const auto* form = qobject_cast<const TZForm*>(control->window());
  if (form && !ComponentsLoading()) FExtendedKeys = form->ExtendedKeys();
}

bool TZExtendedKeys::MovedOnEnter(QWidget* control, const QKeyEvent* key) const {
  if (!FExtendedKeys || !IsEnterKey(key)) return false;
  const QWidget* window = control->window();
  QWidget* next = control->nextInFocusChain();
  // The focus chain is a ring, so the walk ends at the control itself when nothing else qualifies.
  // Controls of other windows and those without the Tab bit are passed over.
  while (next != control &&
         (next->window() != window || !(next->focusPolicy() & Qt::TabFocus) || !CanTakeFocus(next)))
    next = next->nextInFocusChain();
  if (next != control) next->setFocus(Qt::TabFocusReason);
  // Enter counts as handled even when no other control could take the focus, so the caller does
  // not process it further.
  return true;
}

// --- TZEdit ---

TZEdit::TZEdit(QWidget* parent) : QLineEdit(parent), FHighlite(new TZHighlite(this)) {
  FRequired = new TZEditRequiredField(this);
  FKeys.FollowFormFromStart(this);
  resize(width(), 21);
  // Qt emits textChanged for typing and for setText alike, so text set by code is cased and
  // checked too.
  connect(this, &QLineEdit::textChanged, this, [this] { TextChanged(); });
}

void TZEdit::SetCharCase2(int charCase) {
  if (charCase == FCharCase2) return;
  FCharCase2 = charCase;
  // Text already in the edit takes the new case at once, not at the next keystroke.
  TextChanged();
}

void TZEdit::TextChanged() {
  // The setText below emits textChanged again. The flag turns that nested call away, and the outer
  // call finishes the work once.
  if (!parentWidget() || FInChange) return;
  FInChange = true;
  if (FCharCase2 == ccUpperCase || FCharCase2 == ccLowerCase) {
    const QLocale locale;
    const QString cased =
        FCharCase2 == ccUpperCase ? locale.toUpper(text()) : locale.toLower(text());
    if (cased != text()) {
      // setText puts the caret at the end, so it is put back. Typing "b" between "A" and "C" gives
      // "AbC" with the caret at 2, and "ABC" keeps it at 2. The limit covers casing that shortens
      // the text.
      const int caret = cursorPosition();
      setText(cased);
      setCursorPosition(std::min(caret, static_cast<int>(cased.size())));
    }
  }
  FRequired->Refresh();
  // Must follow Refresh: changeEvent then clears any required state that Refresh has set on a
  // disabled edit.
  NotifyEnabledChanged(this);
  FInChange = false;
}

void TZEdit::SetColor(TColor color) {
  FColor = color;
  zemlo::SetControlColor(this, color);
}

// Two independent reasons make the edit read-only, and both must be gone before it can be typed in
// again.
void TZEdit::ApplyReadOnly() { setReadOnly(FSoftDisabled || (FExtEnabled && !FEnabled)); }

void TZEdit::SetSoftDisabled(bool softDisabled) {
  // Stored first, because ApplyReadOnly and ShowEnabledState both read it.
  FSoftDisabled = softDisabled;
  ApplyReadOnly();
  SetTabStop(this, !softDisabled);
  if (softDisabled) {
    SetColor(clBtnFace);
  } else {
    // The edit may still be disabled in the extended way, in which case it keeps the button face.
    ShowEnabledState();
  }
}

// The colour of an enabled edit, or the button face of one that is disabled but kept usable.
void TZEdit::ShowEnabledState() {
  // Soft disabling outranks the enabled state. The colour is worked out again when it ends.
  if (FSoftDisabled) return;
  SetColor(FExtEnabled && !FEnabled ? clBtnFace : FRequired->NonEmptyColor());
  FRequired->Refresh();
}

void TZEdit::SetEnabled(bool enabled) {
  FEnabled = enabled;
  if (FExtEnabled) {
    // With FExtEnabled the Qt widget stays enabled, so its text can still be selected and copied.
    // Being read-only and grey stands in for disabling, and FEnabled holds the state that was
    // asked for.
    QLineEdit::setEnabled(true);
    ApplyReadOnly();
    ShowEnabledState();
  } else {
    QLineEdit::setEnabled(enabled);
  }
}

void TZEdit::SetExtEnabled(bool extEnabled) {
  if (extEnabled == FExtEnabled) return;
  FExtEnabled = extEnabled;
  if (extEnabled) {
    // Shows the remembered state again in the new way: a widget Qt had disabled becomes enabled
    // but read-only.
    SetEnabled(FEnabled);
    return;
  }
  // FExtEnabled is already false here, so the read-only state it caused is lifted and Qt's own
  // disabling takes over.
  ApplyReadOnly();
  QLineEdit::setEnabled(FEnabled);
  ShowEnabledState();
}

void TZEdit::changeEvent(QEvent* event) {
  NoteEnabledChange(*this, *FRequired, event);
  QLineEdit::changeEvent(event);
}

void TZEdit::focusOutEvent(QFocusEvent* event) {
  FRequired->ExitCheck();
  QLineEdit::focusOutEvent(event);
}

void TZEdit::keyPressEvent(QKeyEvent* event) {
  // A handled Enter never reaches QLineEdit, so returnPressed is not emitted for it.
  if (FKeys.MovedOnEnter(this, event)) return event->accept();
  QLineEdit::keyPressEvent(event);
}

// --- TZComboBox ---

TZComboBox::TZComboBox(QWidget* parent) : QComboBox(parent), FHighlite(new TZHighlite(this)) {
  FRequired = new TZComboBoxRequiredField(this);
  FKeys.SetParentExtKeys(this, true);
  // This signal covers choosing an entry and the next one typing. Typing in an editable box can
  // raise both, so Refresh may run twice for one change.
  connect(this, &QComboBox::currentTextChanged, this, [this] { FRequired->Refresh(); });
  connect(this, &QComboBox::editTextChanged, this, [this] { FRequired->Refresh(); });
}

void TZComboBox::SetReadOnly(bool readOnly) {
  FReadOnly = readOnly;
  // Only an editable box has a line edit. For the others the popup, key and wheel handlers below
  // enforce the flag.
  if (lineEdit()) lineEdit()->setReadOnly(readOnly);
}

void TZComboBox::SetColor(TColor color) {
  FColor = color;
  zemlo::SetControlColor(this, color);
}

void TZComboBox::SetSoftDisabled(bool softDisabled) {
  FSoftDisabled = softDisabled;
  SetReadOnly(softDisabled);
  ShowSoftDisabled(*this, softDisabled);
}

void TZComboBox::showPopup() {
  if (!FReadOnly) QComboBox::showPopup();
}

void TZComboBox::changeEvent(QEvent* event) {
  NoteEnabledChange(*this, *FRequired, event);
  QComboBox::changeEvent(event);
}

void TZComboBox::focusOutEvent(QFocusEvent* event) {
  FRequired->ExitCheck();
  QComboBox::focusOutEvent(event);
}

void TZComboBox::keyPressEvent(QKeyEvent* event) {
  // Tested before the read-only state, so Enter moves on from a read-only box too.
  if (FKeys.MovedOnEnter(this, event)) return event->accept();
  // A read-only box still passes Tab and the form's keys on.
  if (FReadOnly && !lineEdit()) return event->ignore();
  QComboBox::keyPressEvent(event);
}

void TZComboBox::wheelEvent(QWheelEvent* event) {
  // Ignoring the event hands it to the parent, so a scrolling form moves instead of the selection.
  if (FReadOnly) return event->ignore();
  QComboBox::wheelEvent(event);
}

// --- TZListBox ---

TZListBox::TZListBox(QWidget* parent)
    : QListWidget(parent), FLanguage(new TZCtrlStrings(this)), FHighlite(new TZHighlite(this)) {
  FRequired = new TZListBoxRequiredField(this);
  FKeys.SetParentExtKeys(this, true);
  // The selection and the current row can change separately, so both signals refresh the required
  // state.
  connect(this, &QListWidget::itemSelectionChanged, this, [this] { FRequired->Refresh(); });
  connect(this, &QListWidget::currentRowChanged, this, [this] { FRequired->Refresh(); });
}

void TZListBox::SetColor(TColor color) {
  FColor = color;
  zemlo::SetControlColor(this, color);
}

void TZListBox::SetSoftDisabled(bool softDisabled) {
  FSoftDisabled = softDisabled;
  SetReadOnly(softDisabled);
  ShowSoftDisabled(*this, softDisabled);
}

void TZListBox::changeEvent(QEvent* event) {
  NoteEnabledChange(*this, *FRequired, event);
  QListWidget::changeEvent(event);
}

void TZListBox::focusOutEvent(QFocusEvent* event) {
  FRequired->ExitCheck();
  QListWidget::focusOutEvent(event);
}

void TZListBox::keyPressEvent(QKeyEvent* event) {
  if (FKeys.MovedOnEnter(this, event)) return event->accept();
  // Ignored keys travel up to the parent, which keeps the form's own keys working while the rows
  // stay as they are.
  if (FReadOnly && event->key() != Qt::Key_Tab && event->key() != Qt::Key_Backtab)
    return event->ignore();
  QListWidget::keyPressEvent(event);
}

void TZListBox::mousePressEvent(QMouseEvent* event) {
  if (FReadOnly) {
    // A read-only list still takes the focus on a click, but the press does not reach QListWidget
    // and so selects no row.
    setFocus(Qt::MouseFocusReason);
    return event->accept();
  }
  QListWidget::mousePressEvent(event);
}

void TZListBox::mouseMoveEvent(QMouseEvent* event) {
  // QListWidget could otherwise change the selection while the mouse is dragged.
  if (FReadOnly) return event->accept();
  QListWidget::mouseMoveEvent(event);
}

// --- TZLabel ---

TZLabel::TZLabel(QWidget* parent) : QLabel(parent) { Construct(); }

TZLabel::TZLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { Construct(); }

void TZLabel::Construct() {
  // Both constructors have set the QLabel text by now, so the language object starts with the
  // initial caption.
  FLanguage = new TZCtrlCaption(this, text().toStdString());
  FLinkFont = Underlined(font());
  FLinkColor = Qt::blue;
  // Started here so that Alt is already being watched before the first label is painted.
  TAltKeyWatch::Instance();
}

void TZLabel::SetText(const QString& text) {
  // An unchanged caption is not reported to the language object.
  if (text == QLabel::text()) return;
  QLabel::setText(text);
  FLanguage->ControlTextChanged(text.toStdString());
}

void TZLabel::SetFocusControl(QWidget* control) {
  if (control == FFocusControl) return;
  FFocusControl = control;
  // Qt moves the focus to the buddy when the label's accelerator is pressed.
  setBuddy(control);
  // A control that publishes a "Highlite" object also gets this label as the one that object works
  // on.
  if (TZHighlite* highlite = GetPublishedObject<TZHighlite>(control, "Highlite"))
    highlite->SetControl(this);
}

void TZLabel::SetUseLink(bool useLink) {
  if (useLink == FUseLink) return;
  // The pointer may be over the label now. Once FUseLink is false, leaveEvent no longer swaps, so
  // the label would keep the link's look.
  if (!useLink && FShowingLinkFont) SwapLinkFont();
  FUseLink = useLink;
  if (useLink) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
}

std::string TZLabel::LinkTarget() const {
  if (FLink.empty()) return {};
  // "localhost:8080" gets the prefix, while a link starting with "mailto:" stays as it is.
  // HasScheme accepts backslashes too, so it also recognises a prefixed target.
  return HasScheme(FLink) ? FLink : "http:\\\\" + FLink;
}

void TZLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // Releasing the button outside the label cancels the click. A link takes precedence over
  // OnClick.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  // A Ctrl+click that edits the caption never gets here: the link takes it first.
  if (FUseLink) {
    ShellOpen(LinkTarget());
  } else if (OnClick) {
    OnClick(this);
  }
}

// The label's font and colour trade places with the link's.
void TZLabel::SwapLinkFont() {
  const QFont font = this->font();
  const QColor color = palette().color(QPalette::WindowText);
  setFont(FLinkFont);
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, FLinkColor);
  setPalette(palette);
  // While the link look shows, these two fields hold the label's own font and colour, so a second
  // call restores them.
  FLinkFont = font;
  FLinkColor = color;
  FShowingLinkFont = !FShowingLinkFont;
}

void TZLabel::enterEvent(QEnterEvent* event) {
  // SwapLinkFont is a toggle, so the flag is tested to keep a repeated enter event from undoing
  // the swap.
  if (FUseLink && !FShowingLinkFont) SwapLinkFont();
  QLabel::enterEvent(event);
}

void TZLabel::leaveEvent(QEvent* event) {
  if (FUseLink && FShowingLinkFont) SwapLinkFont();
  QLabel::leaveEvent(event);
}

// Qt underlines the accelerator always; the label shows it only while Alt is down.
void TZLabel::paintEvent(QPaintEvent* event) {
  // Qt paints the label itself when the underline is wanted, when the text is rich, or when there
  // is no accelerator mark to hide.
  if (AcceleratorsShown() || textFormat() == Qt::RichText || !text().contains(QLatin1Char('&'))) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  drawFrame(&painter);
  // visualAlignment mirrors left and right for right-to-left layouts, and TextHideMnemonic removes
  // the mark without drawing the underline.
  const int flags = static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())) |
                    (wordWrap() ? Qt::TextWordWrap : 0) | Qt::TextHideMnemonic;
  // A negative indent means that none was set and counts as 0: margin 2 with indent -1 gives 2,
  // with indent 4 it gives 6.
  const int inset = margin() + std::max(indent(), 0);
  style()->drawItemText(&painter, contentsRect().adjusted(inset, margin(), -inset, -margin()),
                        flags, palette(), isEnabled(), text(), foregroundRole());
}

// --- TZPanel ---

TZPanel::TZPanel(QWidget* parent)
    : QFrame(parent), FLanguage(new TZCtrlCaption(this, std::string())) {
  setFrameStyle(QFrame::Panel | QFrame::Raised);
}

void TZPanel::SetText(const QString& text) {
  if (text == FText) return;
  // QFrame has no caption of its own, so the text is kept here and paintEvent draws it.
  FText = text;
  update();
  FLanguage->ControlTextChanged(text.toStdString());
}

void TZPanel::paintEvent(QPaintEvent* event) {
  // The frame is painted first so that the caption lies on top of it.
  QFrame::paintEvent(event);
  if (FText.isEmpty()) return;
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(), Qt::AlignCenter, palette(), isEnabled(), FText,
                        foregroundRole());
}

// --- TZGroupBox ---

TZGroupBox::TZGroupBox(QWidget* parent)
    : QGroupBox(parent), FLanguage(new TZCtrlCaption(this, std::string())), FHighliteFont(font()) {
  // Starts as a bold copy of the font the box has at construction.
  FHighliteFont.setBold(true);
}

void TZGroupBox::SetTitle(const QString& title) {
  // The parameter hides the method of the same name, hence this->. An equal title is not reported
  // to the language object.
  if (title == this->title()) return;
  setTitle(title);
  FLanguage->ControlTextChanged(title.toStdString());
}

}  // namespace zemlo
