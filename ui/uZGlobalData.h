// The library's message dialog, the global data object an application may create for it, the
// library's copy of the system's format settings and the registry of live data grids.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <array>
#include <bitset>
#include <string>
#include <vector>

#include "platform/sysutils.h"
#include "ui/uZForms.h"

#include <QPushButton>

namespace zemlo {

class TZLanguageSource;

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp
};
using TMsgDlgButtons = std::bitset<11>;
inline constexpr int MsgDlgButtonCount = 11;

// A button kind's component name, default caption, caption text id and modal result (0 for
// Help, which does not close the dialog).
struct TMsgDlgButtonKind {
  const char* Name;
  const char* Caption;
  int TextId;
  TModalResult ModalResult;
};
const TMsgDlgButtonKind& MsgDlgButtonKind(TMsgDlgBtn kind);

// What an application's global data object gives the message dialog: the language source for
// translated captions, the scanner's framing and the scan text that presses each button kind.
class TZGlobalData : public QObject {
  Q_OBJECT
 public:
  explicit TZGlobalData(QObject* owner = nullptr);
  ~TZGlobalData() override;

  // The source the dialog translates with: the one set here, or else the current one.
  TZLanguageSource* LanguageSource() const noexcept;
  void SetLanguageSource(TZLanguageSource* source) noexcept;
  const std::string& ScanPrefix() const noexcept { return FScanPrefix; }
  void SetScanPrefix(std::string prefix) { FScanPrefix = std::move(prefix); }
  const std::string& ScanPostfix() const noexcept { return FScanPostfix; }
  void SetScanPostfix(std::string postfix) { FScanPostfix = std::move(postfix); }
  const std::string& ScanText(TMsgDlgBtn kind) const noexcept { return FScanTexts[kind]; }
  void SetScanText(TMsgDlgBtn kind, std::string text) { FScanTexts[kind] = std::move(text); }
  // Record numbers and the record count in the data grids that follow the global settings;
  // changing one re-lays out every live grid.
  bool LineNumbers() const noexcept { return FLineNumbers; }
  void SetLineNumbers(bool value);
  bool LineNumbersTotal() const noexcept { return FLineNumbersTotal; }
  void SetLineNumbersTotal(bool value);

 private:
  // Watched as a QObject, so this header needs no language source class.
  QPointer<QObject> FLanguageSource;
  std::string FScanPrefix;
  std::string FScanPostfix;
  std::array<std::string, MsgDlgButtonCount> FScanTexts;
  bool FLineNumbers = false;
  bool FLineNumbersTotal = false;
};

// The application's global data object: the one made last that is still alive, or null.
TZGlobalData* GlobalData() noexcept;

// The message's label: wraps at word breaks, and inside a word that is wider than a line.
class TZMessageLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The library's message dialog, built in code.
class TMessageForm : public TZForm {
  Q_OBJECT
 public:
  using TZForm::TZForm;

  // The buttons the dialog shows.
  TMsgDlgButtons Buttons() const noexcept { return FButtons; }
  // The button Escape presses, or null.
  QPushButton* CancelButton() const noexcept { return FCancelButton; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend class TMessageDialogBuilder;
  TMsgDlgButtons FButtons;
  QPointer<QPushButton> FCancelButton;
};

// Builds a message dialog (not shown); the caller shows it modally or not. `defaultButton`
// mbOK..: that kind; 2 (mbOK) picks OK, else Yes, else Retry among the shown buttons. What a
// step raises propagates after the half-built dialog is freed.
TMessageForm* CreateMessageDialog(TZGlobalData* globalData, const std::string& message,
                                  TMsgDlgType kind, const std::string& caption, int defaultButton,
                                  TMsgDlgButtons buttons);

// The caption width of a button kind as first measured in this process (0 until a dialog
// showed the kind). Later dialogs reuse it, whatever their language.
int MeasuredButtonWidth(TMsgDlgBtn kind) noexcept;
// Makes the next dialogs measure every kind again (a program that changed its dialog font).
void ForgetMeasuredButtonWidths() noexcept;

// The library's copy of the system's format settings, taken at start-up before the library
// changes the process's short date format (the platform's defaults before start-up).
const platform::TFormatSettings& LibraryFormatSettings() noexcept;

// Every live data grid; each adds itself when made and removes itself when freed.
void RegisterDataGrid(QWidget* grid);
void UnregisterDataGrid(QWidget* grid) noexcept;
std::vector<QWidget*> DataGrids();

// Start-up: re-reads the user's format settings, copies them, makes the empty grid registry.
// Shut-down: frees the registry and the copy.
void InitializeGlobalData();
void FinalizeGlobalData() noexcept;

}  // namespace zemlo
