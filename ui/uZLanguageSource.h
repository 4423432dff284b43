// The language system: one application-wide language source maps text identifiers to one text
// per language, and every text-bearing control carries a language link that fetches its text
// from the source and applies it, or applies its default text while no language is selected.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sysutils.h"
#include "ui/base/application.h"

class QAction;
class QListWidget;

namespace zemlo {

class TZForm;
class TZLangStrings;
class TZLanguageLink;

class EZLanguageError : public Exception {
  ZEMLO_CLASS(EZLanguageError, Exception)
 public:
  using Exception::Exception;
};

// The source has no text for an identifier.
class EZLanguageIdError : public Exception {
  ZEMLO_CLASS(EZLanguageIdError, Exception)
 public:
  using Exception::Exception;
};

// A list of texts whose text form separates the items by one character.
class TZSepStringList {
 public:
  explicit TZSepStringList(TZLangStrings* link = nullptr) noexcept : FLink(link) {}
  // A copy takes the items and the separator; it belongs to no link and fires no events, so it
  // may outlive the list it was taken from.
  TZSepStringList(const TZSepStringList& other)
      : FLink(nullptr), FSeparator(other.FSeparator), FItems(other.FItems) {}
  // Takes the items and the separator, keeping this list's link and events (which fire).
  TZSepStringList& operator=(const TZSepStringList& other);

  char Separator() const noexcept { return FSeparator; }
  // Changing, store, Changed when it differs.
  void SetSeparator(char separator);

  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  const std::vector<std::string>& Items() const noexcept { return FItems; }
  // The item at `index`; outside the list the bad index is reported with the link's
  // identifier and the item reads as "ERROR".
  std::string Strings(int index) const;
  void Add(std::string item);
  void Clear();
  // Every item followed by one separator, the last included.
  std::string Text() const;
  // Splits at each separator; a separator at the very end starts no empty item.
  void SetText(std::string_view text);
  // Takes the other list's items; the separator stays.
  void Assign(const TZSepStringList& other);

  // Fired around every change of the items or the separator.
  std::function<void()> OnChanging;
  std::function<void()> OnChange;

 private:
  void Changing();
  void Changed();

  TZLangStrings* FLink;
  char FSeparator = ',';
  std::vector<std::string> FItems;
};

// The application's one language source. Where its texts live is up to a concrete subclass.
class TZLanguageSource : public QObject {
  Q_OBJECT
 public:
  using TLanguageEvent = std::function<void(QObject* sender, int id)>;
  using TEditTextEvent = std::function<void(TZLanguageLink* link, int id)>;

  // Raises Exception "There can be only one TZLanguageSource" while another source exists.
  explicit TZLanguageSource(QObject* owner = nullptr);
  ~TZLanguageSource() override;

  // The current source, or null.
  static TZLanguageSource* Current() noexcept;

  // The language names; a name's position is its language index.
  std::vector<std::string>& Languages() noexcept { return FLanguages; }
  const std::vector<std::string>& Languages() const noexcept { return FLanguages; }
  int LanguageIndex() const noexcept { return FLanguageIndex; }
  bool AllowEdit() const noexcept { return FAllowEdit; }
  void SetAllowEdit(bool allow) noexcept { FAllowEdit = allow; }
  bool EditLocked() const noexcept { return FEditLocked; }
  void SetEditLocked(bool locked) noexcept { FEditLocked = locked; }
  bool EditorShown() const noexcept { return FEditorShown; }
  void SetEditorShown(bool shown) noexcept { FEditorShown = shown; }

  TLanguageEvent OnLanguageChanging;
  TLanguageEvent OnLanguageChange;
  TEditTextEvent OnEditText;
  TNotifyEvent OnTextsSaved;

  // Raises EZLanguageIdError when there is no text for the identifier.
  virtual std::string GetText(int id) = 0;
  // Stores the identifier's text for the selected language.
  virtual void SetText(int id, const std::string& text) = 0;
  // Id 0: every link; another id: the first registered link with that identifier.
  virtual void NotifyChanging(int id);
  virtual void NotifyChanged(int id);
  // -1 selects no language; below -1 or past the languages raises EZLanguageError.
  virtual void SetLanguageIndex(int index);
  virtual std::vector<int> GetLanguageIds() = 0;
  // Fills `list` with the identifier's texts, one per language in language-index order.
  virtual void GetTexts(int id, std::vector<std::string>& list) = 0;
  virtual void SetTexts(int id, const std::vector<std::string>& list) = 0;
  virtual bool IsActive() const noexcept { return FLanguageIndex != -1; }
  virtual bool IdExists(int id) = 0;

  // The open report windows (null while none is open).
  QWidget* MissingIdWindow() const noexcept { return FMissingIdWindow; }
  QWidget* BadIndexWindow() const noexcept { return FBadIndexWindow; }
  // Reports an identifier without a text / an item index outside a strings list in the one
  // non-modal window of its kind, opening it or adding a line to it.
  void ReportMissingId(int id);
  void ReportBadIndex(int id, int index);

 private:
  std::vector<std::string> FLanguages;
  int FLanguageIndex = -1;
  bool FAllowEdit = false;
  bool FEditLocked = false;
  bool FEditorShown = false;
  QPointer<QWidget> FMissingIdWindow;
  QPointer<QWidget> FBadIndexWindow;
};

// Called with the source after the selected language changed.
using TLanguageChangeCallback = std::function<void(TZLanguageSource* source)>;
void AddLanguageChangeCallback(TLanguageChangeCallback callback);
void ClearLanguageChangeCallbacks() noexcept;

// What a link's Edit asks of the language editor. The editor lives in a module above this one,
// which registers how to make it at start-up, so this module does not depend on it.
class TZLanguageEditor {
 public:
  virtual ~TZLanguageEditor() = default;
  virtual void SetEditable(bool editable) = 0;
  virtual void Fill() = 0;
  virtual void SelectId(int id) = 0;
  virtual void ShowControl(QWidget* control) = 0;
  virtual void ShowId(int id) = 0;
  // Shows the editor modally; returns its modal result.
  virtual int ShowEditor() = 0;
  // Fired after each save.
  virtual void SetOnSaved(TNotifyEvent onSaved) = 0;
};

// Makes the language editor form, which must be a TZLanguageEditor. Empty: links have no
// built-in editor and Edit does nothing without OnEditText.
using TLanguageEditorFactory = std::function<std::unique_ptr<QWidget>()>;
void SetLanguageEditorFactory(TLanguageEditorFactory factory);

// The single language editor form, created on demand and kept for the process (null while
// none exists). Setting another one frees the one held.
QWidget* LanguageEditorForm() noexcept;
void SetLanguageEditorForm(std::unique_ptr<QWidget> form);
// Set while the editor is being filled for a link: no link may be edited meanwhile.
bool LanguageEditorBusy() noexcept;
void SetLanguageEditorBusy(bool busy) noexcept;

// Start-up: no editor form, editor not busy. Shut-down: frees the editor form and forgets every
// language-change callback.
void InitializeLanguageSourceUnit();
void FinalizeLanguageSourceUnit() noexcept;

// A control's link to its text in the language source. Owned by its control (its QObject
// parent), which frees it.
class TZLanguageLink : public QObject {
  Q_OBJECT
  Q_PROPERTY(int LanguageID READ LanguageID WRITE SetLanguageID)
  Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
 public:
  explicit TZLanguageLink(QObject* owner = nullptr);
  ~TZLanguageLink() override;

  // 0 and -1 mean not linked.
  int LanguageID() const noexcept { return FLanguageID; }
  void SetLanguageID(int id);
  bool ReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool readOnly);
  // The identifiers of the reference list the last GetText resolved (empty for a plain text).
  const std::vector<std::string>& ReferencedIds() const noexcept { return FReferencedIds; }

  // Set by the owning control.
  TNotifyEvent OnChanging;
  TNotifyEvent OnChange;

  virtual void Changing();
  virtual void Changed();
  // The source's text, with a reference list ("12,15") resolved one level; "" when not linked.
  virtual std::string GetText();
  virtual void SetText(const std::string& text);
  virtual bool IsLinked() const noexcept;
  // Copies LanguageID and ReadOnly (and what each subclass adds) through their writers.
  virtual void Assign(const TZLanguageLink* other);

  // Ctrl+click editing: whether the text may be edited now, and the editing itself.
  virtual bool CanEdit();
  virtual void Edit(QWidget* control);
  // The control a click passes to Edit: a control caption link's own control, none for the
  // other links.
  virtual QWidget* EditControl() const noexcept { return nullptr; }
  // A click's editing: when CanEdit, Edit with EditControl; true when it edited, and the click
  // must then do nothing else.
  bool EditOnClick();

  // Every live link, in registration order.
  static const std::vector<TZLanguageLink*>& Links() noexcept;

 protected:
  // The base rule of CanEdit, without the Ctrl key.
  bool CanEditNow() const noexcept;
  static bool CtrlKeyDown() noexcept;
  // Makes a left click on `widget` itself (not one a child passes on) edit the link instead of
  // doing the widget's own click, when CanEdit allows it as the button goes down: the control
  // then sees neither the press nor the release, so a button is not pressed and a list does
  // not select.
  void WatchClicks(QWidget* widget);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What the release of a watched press does: nothing special, edit, or only go unseen (the
  // second press of a double click, whose first click edited already).
  enum class TClickEdit { None, Edit, Swallow };

  int FLanguageID = 0;
  bool FReadOnly = false;
  std::vector<std::string> FReferencedIds;
  TClickEdit FClickEdit = TClickEdit::None;
};

// A link with a default text, shown while not linked and when the source lacks the identifier.
class TZCaption : public TZLanguageLink {
  Q_OBJECT
 public:
  explicit TZCaption(QObject* owner = nullptr, std::string removalText = {});

  std::string GetText() override;
  void SetText(const std::string& text) override;
  void Assign(const TZLanguageLink* other) override;
  virtual void SetDefCaption(const std::string& text);
  virtual std::string GetDefCaption() const;
  std::string DefCaption() const { return GetDefCaption(); }

  const std::string& RemovalText() const noexcept { return FRemovalText; }
  // True while the link writes into its control.
  bool Applying() const noexcept { return FApplying; }
  void SetApplying(bool applying) noexcept { FApplying = applying; }

 protected:
  // The text to apply: the linked text, or the default one.
  std::string TextToApply();
  std::string FDefCaption;

 private:
  std::string FRemovalText;
  bool FApplying = false;
};

// The hint of a control.
class TZCtrlHint : public TZCaption {
  Q_OBJECT
  Q_PROPERTY(std::string DefCaption READ DefCaption WRITE SetDefCaption)
 public:
  explicit TZCtrlHint(QWidget* control);
  void Changed() override;
  bool CanEdit() override;

 private:
  QPointer<QWidget> FControl;
};

// The text of a control, with a link for its hint (which this link owns).
class TZCustomCtrlCaption : public TZCaption {
  Q_OBJECT
 public:
  TZCustomCtrlCaption(QWidget* control, std::string initialText);

  QWidget* Control() const noexcept { return FControl; }
  TZCtrlHint* Hint() const noexcept { return FHint; }
  bool CopyControlCaption() const noexcept { return FCopyControlCaption; }
  // True copies the control's current text into Text (linked) or DefCaption (not linked).
  void SetCopyControlCaption(bool copy);
  // Text: the link's text as the class reads it.
  std::string Text() { return GetText(); }
  void Changed() override;
  void Assign(const TZLanguageLink* other) override;
  bool CanEdit() override;
  QWidget* EditControl() const noexcept override { return FControl; }
  // A control whose text changed calls this: while not applying and with CopyControlCaption on,
  // the text goes through SetText.
  void ControlTextChanged(const std::string& text);

 private:
  QPointer<QWidget> FControl;
  TZCtrlHint* FHint;
  bool FCopyControlCaption = true;
};

class TZCtrlCaption : public TZCustomCtrlCaption {
  Q_OBJECT
  Q_PROPERTY(bool CopyControlCaption READ CopyControlCaption WRITE SetCopyControlCaption)
  Q_PROPERTY(std::string DefCaption READ DefCaption WRITE SetDefCaption)
  Q_PROPERTY(zemlo::TZCtrlHint* Hint READ Hint)
  Q_PROPERTY(std::string Text READ Text WRITE SetText)
 public:
  using TZCustomCtrlCaption::TZCustomCtrlCaption;
};

// A library form's caption, with the form's caption prefix and the library-wide caption text.
class TZFormCaption : public TZCustomCtrlCaption {
  Q_OBJECT
  Q_PROPERTY(std::string DefCaption READ DefCaption WRITE SetDefCaption)
  Q_PROPERTY(zemlo::TZCtrlHint* Hint READ Hint)
  Q_PROPERTY(std::string Text READ Text WRITE SetText)
 public:
  TZFormCaption(TZForm* form, std::string initialText);

  std::string GetText() override;
  void SetText(const std::string& text) override;
  std::string GetDefCaption() const override;
  void SetDefCaption(const std::string& text) override;

 private:
  std::string WithPrefixes(std::string text) const;
  std::string WithoutPrefixes(std::string text) const;
  TZForm* FForm;
};

// A menu item's caption (an action's text).
class TZLangMenu : public TZCaption {
  Q_OBJECT
  Q_PROPERTY(std::string DefCaption READ DefCaption WRITE SetDefCaption)
  Q_PROPERTY(std::string Text READ Text WRITE SetText)
 public:
  explicit TZLangMenu(QAction* item);
  std::string Text() { return GetText(); }
  void Changed() override;
  bool CanEdit() override;

 private:
  QPointer<QAction> FItem;
};

// A grid column's title caption.
class TZColumnCaption : public TZCaption {
  Q_OBJECT
  Q_PROPERTY(std::string DefCaption READ DefCaption WRITE SetDefCaption)
 public:
  using TTitleWriter = std::function<void(const std::string& caption)>;
  TZColumnCaption(QObject* column, TTitleWriter writeTitle);
  void Changed() override;
  bool CanEdit() override;

 private:
  TTitleWriter FWriteTitle;
};

// A list of items stored as one text, split by the separator.
class TZLangStrings : public TZLanguageLink {
  Q_OBJECT
 public:
  explicit TZLangStrings(QObject* owner = nullptr);

  TZSepStringList& LangItems() noexcept { return FLangItems; }
  TZSepStringList& DefaultItems() noexcept { return FDefaultItems; }
  // The items a control shows: LangItems when linked, DefaultItems otherwise.
  const TZSepStringList& Items() const noexcept;
  void SetLangItems(const TZSepStringList& items);
  void SetDefaultItems(const TZSepStringList& items);
  // The two lists as their published properties read and write them: the items, written
  // through the writers above with this link's separator.
  QStringList LangItemList() const;
  void SetLangItemList(const QStringList& items);
  QStringList DefaultItemList() const;
  void SetDefaultItemList(const QStringList& items);
  char ItemSeparator() const noexcept { return FLangItems.Separator(); }
  void SetItemSeparator(char separator);

  void Changed() override;
  void Assign(const TZLanguageLink* other) override;
  bool CanEdit() override;

 protected:
  // Whether the apply step may run now; TZCtrlStrings adds its own flag.
  virtual bool MayApply() const noexcept;
  // Shows the items in the control, once they are applied.
  virtual void ShowItems() {}
  bool FApplying = false;

 private:
  void Apply();
  void LangItemsChanged();

  TZSepStringList FLangItems{this};
  TZSepStringList FDefaultItems{this};
};

// The items of a list box.
class TZCtrlStrings : public TZLangStrings {
  Q_OBJECT
  Q_PROPERTY(QStringList DefaultItems READ DefaultItemList WRITE SetDefaultItemList)
  Q_PROPERTY(QStringList LangItems READ LangItemList WRITE SetLangItemList)
  Q_PROPERTY(int LanguageID READ LanguageID WRITE SetLanguageID)
  Q_PROPERTY(char ItemSeparator READ ItemSeparator WRITE SetItemSeparator)
 public:
  explicit TZCtrlStrings(QListWidget* listBox);
  void Changed() override;

 protected:
  bool MayApply() const noexcept override;
  void ShowItems() override;

 private:
  QPointer<QListWidget> FListBox;
  bool FCtrlApplying = false;
};

}  // namespace zemlo
