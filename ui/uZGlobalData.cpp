/*
 * Builds the library's message dialog in code and holds the process-wide state around it: the
 * measured button widths, the format settings copy, the grid registry and the current global data
 * object. CreateMessageDialog hands the work to a short-lived builder, which measures captions and
 * text, sizes the form and then places its children. The message is laid out by one routine both
 * when it is measured and when it is painted, so the lines break alike. Handlers that run later
 * hold the form and not the builder, which is gone by then. The format copy and the registry exist
 * between InitializeGlobalData and FinalizeGlobalData; outside that span their users fall back to
 * defaults or do nothing.
 */
#include "ui/uZGlobalData.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTextLayout>
#include <algorithm>
#include <memory>
#include <optional>

#include "platform/dialogs.h"
#include "ui/uZCustomExceptionTrap.h"
#include "ui/uZLanguageSource.h"

namespace zemlo {

namespace {

// Indexed by TMsgDlgBtn, so the rows must keep the order of that enum. The name becomes the
// button's object name, and the caption is used when the language source has no text for the id.
constexpr std::array<TMsgDlgButtonKind, MsgDlgButtonCount> ButtonKinds = {{
    {"Yes", "&Yes", -100, mrYes},
    {"No", "&No", -101, mrNo},
    {"OK", "&OK", -102, mrOk},
    {"Cancel", "&Cancel", -103, mrCancel},
    {"Abort", "&Abort", -104, mrAbort},
    {"Retry", "&Retry", -105, mrRetry},
    {"Ignore", "&Ignore", -106, mrIgnore},
    {"All", "&All", -107, mrAll},
    {"NoToAll", "N&oToAll", -108, mrNoToAll},
    {"YesToAll", "Y&esToAll", -109, mrYesToAll},
    {"Help", "&Help", -110, mrNone},
}};

struct TDialogKind {
  const char* Title;
  int TextId;
  bool HasIcon;
  QStyle::StandardPixmap Icon;
};

// Indexed by TMsgDlgType, so the rows must keep its order. The last row serves mtCustom: it shows
// no icon, and Title() returns before it would read that row's title or id.
constexpr std::array<TDialogKind, 5> DialogKinds = {{
    {"Warning", -111, true, QStyle::SP_MessageBoxWarning},
    {"Error", -112, true, QStyle::SP_MessageBoxCritical},
    {"Information", -113, true, QStyle::SP_MessageBoxInformation},
    {"Confirm", -114, true, QStyle::SP_MessageBoxQuestion},
    {"", 0, false, QStyle::SP_CustomBase},
}};

constexpr const char* ReportCaption = "&Riport...";
constexpr int IconSize = 32;
// Room a button's bevel needs around its caption.
constexpr int ButtonCaptionPadding = 8;

// Widths of button captions, measured the first time a dialog shows the kind.
std::array<int, MsgDlgButtonCount> ButtonWidths{};

// Empty before InitializeGlobalData and after FinalizeGlobalData; LibraryFormatSettings() then
// returns default settings.
std::optional<platform::TFormatSettings> FormatCopy;
// Null outside the start-up and shut-down pair. The entries are QPointers, so a destroyed grid
// turns to null here even if it never unregistered.
std::unique_ptr<std::vector<QPointer<QWidget>>> GridRegistry;
// Not owned: the constructor sets it, and the destructor of the same object clears it.
TZGlobalData* CurrentGlobalData = nullptr;

// The grids are reached by name, so that this module needs none of the grid's.
void RelayoutDataGrids() {
  // RecalcLayout must stay a slot or invokable method under exactly this name, since a mismatch
  // shows up only at run time. The loop runs over a copy of the registry, so a grid may register
  // or unregister meanwhile.
  for (QWidget* grid : DataGrids()) QMetaObject::invokeMethod(grid, "RecalcLayout");
}

// Multiplies, then divides, rounding to the nearest integer.
int MulDiv(int number, int numerator, int denominator) {
  // The product is widened first so that it cannot overflow an int. Half the denominator is added
  // away from zero: 50 * 7 / 4 gives 350 + 2 = 352, and 352 / 4 = 88 for 87.5. The denominator
  // must be positive.
  const long long product = static_cast<long long>(number) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>((product >= 0 ? product + half : product - half) / denominator);
}

// The caption's text as a button shows it: "&" marks the next character, "&&" is one "&".
QString WithoutMnemonic(const QString& caption) {
  QString shown;
  for (qsizetype i = 0; i < caption.size(); ++i) {
    // Skipping the "&" takes the next character as it is, so "N&oToAll" gives "NoToAll" and "&&"
    // gives one "&". A lone "&" at the end has nothing to mark and is kept.
    if (caption[i] == QLatin1Char('&') && i + 1 < caption.size()) ++i;
    shown += caption[i];
  }
  return shown;
}

int CaptionWidth(const QFontMetrics& metrics, const std::string& caption) {
  return metrics.horizontalAdvance(WithoutMnemonic(QString::fromStdString(caption))) +
         ButtonCaptionPadding;
}

// The text of an identifier when the global data's source is active and has it.
std::optional<std::string> TranslatedText(const TZGlobalData* globalData, int id) {
  // Without a global data object nothing is translated, even if a current language source exists.
  // The empty result lets callers fall back to their own default with value_or.
  TZLanguageSource* source = globalData ? globalData->LanguageSource() : nullptr;
  if (!source || !source->IsActive() || !source->IdExists(id)) return std::nullopt;
  return source->GetText(id);
}

QString ForLayout(QString text) {
  // QTextLayout breaks lines at the line separator character, not at "\n". The pair "\r\n" goes
  // first, or it would become two separators and show an empty line.
  text.replace(QStringLiteral("\r\n"), QChar(QChar::LineSeparator));
  text.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator));
  text.replace(QLatin1Char('\r'), QChar(QChar::LineSeparator));
  return text;
}

// Lays the message out in lines of at most `width` pixels: breaks between words, and inside a
// word only when the word alone is wider than a line. Returns the size the lines take.
QSize LayOutMessage(QTextLayout& layout, int width) {
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // Tab stops every eight average characters, as the window system expands them.
  option.setTabStopDistance(8 * QFontMetrics(layout.font()).averageCharWidth());
  layout.setTextOption(option);
  qreal height = 0;
  qreal widest = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // Setting the width is what breaks the line, so it must come before the height and natural
    // width are read.
    line.setLineWidth(width);
    line.setPosition(QPointF(0, height));
    height += line.height();
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout.endLayout();
  // Rounded up, so that a label of this size is never a fraction of a pixel too narrow; painting
  // at that width then keeps the same line breaks.
  return {static_cast<int>(std::ceil(widest)), static_cast<int>(std::ceil(height))};
}

}  // namespace

const TMsgDlgButtonKind& MsgDlgButtonKind(TMsgDlgBtn kind) { return ButtonKinds[kind]; }

int MeasuredButtonWidth(TMsgDlgBtn kind) noexcept { return ButtonWidths[kind]; }

void ForgetMeasuredButtonWidths() noexcept { ButtonWidths.fill(0); }

TZGlobalData::TZGlobalData(QObject* owner) : QObject(owner) { CurrentGlobalData = this; }

TZGlobalData::~TZGlobalData() {
  // Destroying an older object must not clear a pointer that already belongs to a newer one.
  if (CurrentGlobalData == this) CurrentGlobalData = nullptr;
}

TZGlobalData* GlobalData() noexcept { return CurrentGlobalData; }

void TZGlobalData::SetLineNumbers(bool value) {
  // Stored before the relayout, so that a grid reading the setting while it lays itself out gets
  // the new value.
  FLineNumbers = value;
  RelayoutDataGrids();
}

void TZGlobalData::SetLineNumbersTotal(bool value) {
  FLineNumbersTotal = value;
  RelayoutDataGrids();
}

TZLanguageSource* TZGlobalData::LanguageSource() const noexcept {
  // The QPointer turns null when the source is destroyed, which brings back the current source, as
  // does setting null. The downcast holds because the setter accepts only a TZLanguageSource.
  return FLanguageSource ? static_cast<TZLanguageSource*>(FLanguageSource.data())
                         : TZLanguageSource::Current();
}

void TZGlobalData::SetLanguageSource(TZLanguageSource* source) noexcept {
  FLanguageSource = source;
}

// Replaces QLabel's own drawing with the layout that measured the text, so the text is drawn
// plain, without rich text. The label inherits the form's font; a different font here could break
// lines differently from the measured size.
void TZMessageLabel::paintEvent(QPaintEvent*) {
  QTextLayout layout(ForLayout(text()), font());
  LayOutMessage(layout, width());
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  layout.draw(&painter, QPointF(0, 0));
}

void TMessageForm::keyPressEvent(QKeyEvent* event) {
  // Clicking the button runs its normal handler, so Escape ends the dialog with that button's
  // modal result. With no cancel button the key goes on to the base form.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && FCancelButton) {
    FCancelButton->click();
    return;
  }
  TZForm::keyPressEvent(event);
}

// The steps of a message dialog's construction, in dialog units of the dialog's font.
class TMessageDialogBuilder {
 public:
  TMessageDialogBuilder(TZGlobalData* globalData, TMsgDlgType kind, TMsgDlgButtons buttons)
      : FGlobalData(globalData), FKind(kind), FButtons(buttons) {}

  // The order of the steps matters: the font precedes all measuring, the measurements precede
  // SizeForm, and the children are placed from the sizes it computes. The report button comes last
  // because it continues the row. If a step throws, the unique_ptr frees the form with its
  // children. The form is moved out at the end, so a builder makes one dialog.
  std::unique_ptr<TMessageForm> Build(const std::string& message, const std::string& caption,
                                      int defaultButton) {
    // Settled first, because it affects the button width, the button count and the last step. Only
    // error dialogs offer a report, and only with a trap that accepts them.
    FWithReport =
        CurrentExceptionTrap() && FKind == mtError && !CurrentExceptionTrap()->RefusesReports();
    FForm = std::make_unique<TMessageForm>(nullptr, TZForm::TCreateNew{});
    FForm->FButtons = FButtons;
    PrepareForm();
    MeasureButtons();
    LayOutText(message);
    SizeForm();
    FForm->setWindowTitle(QString::fromStdString(Title(caption)));
    AddIcon();
    AddMessage(message);
    AddButtons(defaultButton);
    if (FWithReport) AddReportButton();
    return std::move(FForm);
  }

 private:
  void PrepareForm() {
    // The window system's message font; Qt gives the application's font when it has none.
    FForm->setFont(QApplication::font("QMessageBox"));
    FForm->SetUseCaptionPrefix(false);
    FForm->setLayoutDirection(QApplication::layoutDirection());
    FForm->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    const QFontMetrics metrics(FForm->font());
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // One horizontal dialog unit is a quarter of the average letter width, and one vertical unit
    // an eighth of the font height. With unitX 7 and unitY 16 the margins are 14 and 16, the
    // spacings 18 and 20, and a button is at least 88 by 28 with gaps of 7.
    const int unitX = metrics.horizontalAdvance(letters) / 52;
    const int unitY = metrics.height();
    FHorzMargin = MulDiv(8, unitX, 4);
    FVertMargin = MulDiv(8, unitY, 8);
    FHorzSpacing = MulDiv(10, unitX, 4);
    FVertSpacing = MulDiv(10, unitY, 8);
    FButtonWidth = MulDiv(50, unitX, 4);
    FButtonHeight = MulDiv(14, unitY, 8);
    FButtonSpacing = MulDiv(4, unitX, 4);
    if (FGlobalData) ConnectScan();
  }

  void ConnectScan() {
    FForm->SetScanPrefix(FGlobalData->ScanPrefix());
    FForm->SetScanPostfix(FGlobalData->ScanPostfix());
    // The handler can run after the global data object is gone, so both ends are held as QPointers
    // and checked on each scan.
    FForm->OnScan = [form = QPointer<TMessageForm>(FForm.get()),
                     globalData = QPointer<TZGlobalData>(FGlobalData)](QObject*,
                                                                       const std::string& text) {
      if (form && globalData) PressScannedButton(*form, *globalData, text);
    };
  }

  static void PressScannedButton(TMessageForm& form, const TZGlobalData& globalData,
                                 const std::string& text) {
    // Kinds are tried in enum order, so if two shown buttons share a scan text the earlier one
    // wins. An empty scan text never matches, or an empty scan would press a button that has none
    // set.
    for (int kind = 0; kind < MsgDlgButtonCount; ++kind) {
      const std::string& scanText = globalData.ScanText(static_cast<TMsgDlgBtn>(kind));
      if (!form.Buttons()[kind] || scanText.empty() || scanText != text) continue;
      if (kind == mbHelp) {
        ShowHelp(form);
      } else {
        form.done(ButtonKinds[kind].ModalResult);
      }
      return;
    }
  }

  static void ShowHelp(const TMessageForm& form) {
    if (TApplication::Instance()) TApplication::Instance()->HelpContext(form.HelpContext());
  }

  std::string Caption(int kind) const {
    return TranslatedText(FGlobalData, ButtonKinds[kind].TextId)
        .value_or(ButtonKinds[kind].Caption);
  }

  void MeasureButtons() {
    const QFontMetrics metrics(FForm->font());
    for (int kind = 0; kind < MsgDlgButtonCount; ++kind) {
      if (!FButtons[kind]) continue;
      // Zero means not yet measured. The cache outlives the dialog, while the report caption below
      // is measured each time. All buttons share the widest width: with a minimum of 88 and one
      // caption of 102, each becomes 102 wide.
      if (ButtonWidths[kind] == 0) ButtonWidths[kind] = CaptionWidth(metrics, Caption(kind));
      FButtonWidth = std::max(FButtonWidth, ButtonWidths[kind]);
    }
    if (FWithReport) FButtonWidth = std::max(FButtonWidth, CaptionWidth(metrics, ReportCaption));
  }

  void LayOutText(const std::string& message) {
    QTextLayout layout(ForLayout(QString::fromStdString(message)), FForm->font());
    // Text may take up to half the screen's width. The icon adds its size and one spacing: text of
    // 300 by 40 with a spacing of 18 makes a block 350 wide and 40 high, and shorter text still
    // leaves 32 for the icon.
    FTextSize = LayOutMessage(layout, TScreen::Width() / 2);
    FIconTextWidth = FTextSize.width();
    FIconTextHeight = FTextSize.height();
    if (DialogKinds[FKind].HasIcon) {
      FIconTextWidth += IconSize + FHorzSpacing;
      FIconTextHeight = std::max(FIconTextHeight, IconSize);
    }
  }

  int ButtonCount() const { return static_cast<int>(FButtons.count()) + (FWithReport ? 1 : 0); }

  void SizeForm() {
    const int count = ButtonCount();
    // With the report button this is exactly what the row takes, since the separator uses two
    // extra gaps: for three buttons of 88 and gaps of 7, 264 + 28 = 292.
    FGroupWidth = count * FButtonWidth + (count + 1) * FButtonSpacing;
    FClientWidth = std::max(FIconTextWidth, FGroupWidth) + 2 * FHorzMargin;
    // Must agree with FButtonY in AddButtons. A block 40 high, buttons of 28, spacing 20 and
    // margins of 16 give 120; the buttons start at 76, end at 104 and leave the bottom margin.
    const int clientHeight = FIconTextHeight + FButtonHeight + FVertSpacing + 2 * FVertMargin;
    FForm->setFixedSize(FClientWidth, clientHeight);
    FForm->move(TScreen::Width() / 2 - FClientWidth / 2, TScreen::Height() / 2 - clientHeight / 2);
  }

  std::string Title(const std::string& caption) const {
    // A given caption wins. A custom dialog otherwise takes the application's title, and the other
    // kinds take their translated or default title.
    if (!caption.empty()) return caption;
    if (FKind == mtCustom) {
      return TApplication::Instance() ? TApplication::Instance()->Title()
                                      : platform::ApplicationTitle();
    }
    return TranslatedText(FGlobalData, DialogKinds[FKind].TextId)
        .value_or(DialogKinds[FKind].Title);
  }

  void AddIcon() {
    if (!DialogKinds[FKind].HasIcon) return;
    auto* image = new QLabel(FForm.get());
    image->setObjectName(QStringLiteral("Image"));
    image->setGeometry(FHorzMargin, FVertMargin, IconSize, IconSize);
    image->setPixmap(FForm->style()
                         ->standardIcon(DialogKinds[FKind].Icon, nullptr, FForm.get())
                         .pixmap(IconSize, IconSize));
  }

  void AddMessage(const std::string& message) {
    auto* label = new TZMessageLabel(FForm.get());
    // The report button finds the label by this name; with another name its report would carry an
    // empty message.
    label->setObjectName(QStringLiteral("Message"));
    label->setWordWrap(true);
    label->setText(QString::fromStdString(message));
    // The difference is the room the icon takes, or 0 without one: 350 - 300 + 14 puts the text at
    // 64. Right-to-left layouts mirror that position within the client width.
    int left = FIconTextWidth - FTextSize.width() + FHorzMargin;
    if (FForm->layoutDirection() == Qt::RightToLeft) left = FClientWidth - left - FTextSize.width();
    label->setGeometry(left, FVertMargin, FTextSize.width(), FTextSize.height());
  }

  int DefaultKind(int defaultButton) const {
    // Any other kind is taken as it stands; if it is not among the shown buttons, no button
    // becomes the default.
    if (defaultButton != mbOK) return defaultButton;
    if (FButtons[mbOK]) return mbOK;
    return FButtons[mbYes] ? mbYes : mbRetry;
  }

  int CancelKind() const {
    // A Yes/No dialog is thus cancelled with No, and one with only OK by OK. If none of the three
    // is shown, FCancelButton stays null.
    if (FButtons[mbCancel]) return mbCancel;
    return FButtons[mbNo] ? mbNo : mbOK;
  }

  void AddButtons(int defaultButton) {
    const int defaultKind = DefaultKind(defaultButton);
    const int cancelKind = CancelKind();
    FButtonX = (FClientWidth - FGroupWidth) / 2;
    FButtonY = FIconTextHeight + FVertMargin + FVertSpacing;
    for (int kind = 0; kind < MsgDlgButtonCount; ++kind) {
      if (!FButtons[kind]) continue;
      QPushButton* button = AddButton(ButtonKinds[kind].Name, Caption(kind));
      const TModalResult result = ButtonKinds[kind].ModalResult;
      // The handlers capture the form, not the builder, which is destroyed before the dialog is
      // shown. The form is also the connection's context and the button's parent, so the pointer
      // lives as long as the handler.
      TMessageForm* form = FForm.get();
      if (kind == mbHelp) {
        QObject::connect(button, &QPushButton::clicked, form, [form] { ShowHelp(*form); });
      } else {
        QObject::connect(button, &QPushButton::clicked, form,
                         [form, result] { form->done(result); });
      }
      if (kind == defaultKind) {
        button->setDefault(true);
        button->setFocus();
      }
      if (kind == cancelKind) FForm->FCancelButton = button;
    }
  }

  QPushButton* AddButton(const char* name, const std::string& caption) {
    auto* button = new QPushButton(QString::fromStdString(caption), FForm.get());
    button->setObjectName(QLatin1String(name));
    button->setGeometry(FButtonX, FButtonY, FButtonWidth, FButtonHeight);
    // Moves the row's position past the button and one gap, so the order of calls is the order on
    // screen.
    FButtonX += FButtonWidth + FButtonSpacing;
    return button;
  }

  void AddReportButton() {
    auto* separator = new QFrame(FForm.get());
    separator->setObjectName(QStringLiteral("Separator"));
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    // FButtonX already lies one gap past the last button; the separator fills the next gap, and
    // the report button follows it.
    separator->setGeometry(FButtonX, FButtonY, FButtonSpacing, FButtonHeight);
    FButtonX += 2 * FButtonSpacing;
    QPushButton* report = AddButton("RiportError", ReportCaption);
    TMessageForm* form = FForm.get();
    QObject::connect(report, &QPushButton::clicked, form, [form] {
      const auto* message = form->findChild<QLabel*>(QStringLiteral("Message"));
      const Exception error(message ? message->text().toStdString() : std::string());
      // The trap is looked up again at the click, as it may have gone since the dialog was built.
      // The exception is only passed on, not thrown, and the dialog stays open.
      if (TZCustomExceptionTrap* trap = CurrentExceptionTrap()) trap->ReportException(error);
    });
  }

  // Not owned, and may be null: the dialog then has untranslated captions and no scanner handling.
  TZGlobalData* FGlobalData;
  TMsgDlgType FKind;
  TMsgDlgButtons FButtons;
  bool FWithReport = false;
  std::unique_ptr<TMessageForm> FForm;
  int FHorzMargin = 0;
  int FVertMargin = 0;
  int FHorzSpacing = 0;
  int FVertSpacing = 0;
  int FButtonWidth = 0;
  int FButtonHeight = 0;
  int FButtonSpacing = 0;
  QSize FTextSize;
  int FIconTextWidth = 0;
  int FIconTextHeight = 0;
  int FGroupWidth = 0;
  int FClientWidth = 0;
  int FButtonX = 0;
  int FButtonY = 0;
};

TMessageForm* CreateMessageDialog(TZGlobalData* globalData, const std::string& message,
                                  TMsgDlgType kind, const std::string& caption, int defaultButton,
                                  TMsgDlgButtons buttons) {
  // The kind indexes DialogKinds without a further check, so a value outside the enum must stop
  // here.
  if (kind < mtWarning || kind > mtCustom) throw Exception("Invalid message dialog kind");
  return TMessageDialogBuilder(globalData, kind, buttons)
      .Build(message, caption, defaultButton)
      .release();
}

const platform::TFormatSettings& LibraryFormatSettings() noexcept {
  static const platform::TFormatSettings defaults;
  // The reference into the copy holds only until FinalizeGlobalData; the defaults live until the
  // process ends.
  return FormatCopy ? *FormatCopy : defaults;
}

void RegisterDataGrid(QWidget* grid) {
  if (GridRegistry && grid) GridRegistry->emplace_back(grid);
}

void UnregisterDataGrid(QWidget* grid) noexcept {
  // Grids may be destroyed after shut-down, when there is no registry left. The sweep also drops
  // entries whose widget is already gone.
  if (!GridRegistry) return;
  std::erase_if(*GridRegistry,
                [grid](const QPointer<QWidget>& entry) { return !entry || entry == grid; });
}

std::vector<QWidget*> DataGrids() {
  std::vector<QWidget*> grids;
  if (!GridRegistry) return grids;
  for (const QPointer<QWidget>& grid : *GridRegistry) {
    if (grid) grids.push_back(grid);
  }
  return grids;
}

void InitializeGlobalData() {
  // Reloading must come before the copy, or the copy would hold the settings from before the
  // reload.
  platform::ReloadFormatSettings();
  FormatCopy = platform::FormatSettings();
  GridRegistry = std::make_unique<std::vector<QPointer<QWidget>>>();
}

void FinalizeGlobalData() noexcept {
  GridRegistry.reset();
  FormatCopy.reset();
}

}  // namespace zemlo
