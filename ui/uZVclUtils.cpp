#include "ui/uZVclUtils.h"

#include <QChildEvent>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/sysutils.h"

namespace zemlo {

namespace {

int KeyboardDelayValue = 0;
bool DebuggerAttachedValue = false;
std::unique_ptr<std::vector<TCursor>> CursorStack;

// The library's cursors in the order they are loaded, with their numbers.
constexpr std::pair<TCursor, const char*> LibraryCursors[] = {
    {crNetWait, "NETWAIT"}, {crFormCreate, "FORMCREATE"}, {crNetWait2, "NETWAIT2"},
    {crSQLGet, "SQLGET"},   {crSQLWait, "SQLWAIT_ZEMLO"}, {crSQLLoc, "SQLLOC"}};

// Each step widens one field, the result feeding the next: "M" and "MMMM" become "mm", "yy"
// becomes "yyyy", and so on. Only whole fields are touched, and only the first of each.
constexpr std::pair<const char*, const char*> ShortDateSteps[] = {
    {"m", "mm"}, {"mmm", "mm"}, {"mmmm", "mm"}, {"y", "yyyy"},   {"yy", "yyyy"},  {"yyy", "yyyy"},
    {"d", "dd"}, {"ddd", "dd"}, {"dddd", "dd"}, {"ddddd", "dd"}, {"dddddd", "dd"}};

constexpr char16_t CarriageReturn = 13;

// The word delimiters of the ANSI code page: controls, space and punctuation; digits, letters,
// "[" to "`" and the accented letters from 192 on are word characters.
bool IsWordDelimiter(char16_t c) noexcept {
  return c <= 47 || (c >= 58 && c <= 64) || (c >= 123 && c <= 191);
}

// Upper-cases character by character, so positions in the result are positions in the text.
QString UpperCasedInPlace(const QString& text) {
  QString upper = text;
  for (QChar& c : upper) c = c.toUpper();
  return upper;
}

bool IsWholeWordAt(const QString& text, qsizetype at, qsizetype length) {
  const char16_t before = at == 0 ? CarriageReturn : text[at - 1].unicode();
  const char16_t after = at + length >= text.size() ? CarriageReturn : text[at + length].unicode();
  return IsWordDelimiter(before) && IsWordDelimiter(after);
}

// Packed by hand: one pair a line would make the table 159 lines long.
// clang-format off
constexpr TComponentPrefix ComponentPrefixes[] = {
    {"TZForm", "frm"}, {"TZMainMenu", "mmn"}, {"TZPopupMenu", "pmn"}, {"TZLabel", "l"},
    {"TZEdit", "e"}, {"TZMemo", "mem"}, {"TZButton", "btn"}, {"TZCheckBox", "chk"},
    {"TZRadioButton", "rbtn"}, {"TZListBox", "lbox"}, {"TZComboBox", "cbox"},
    {"TZScrollBar", "scr"}, {"TZGroupBox", "grp"}, {"TZRadioGroup", "rgrp"}, {"TZPanel", "pan"},
    {"TZActionList", "ac"}, {"TZBitBtn", "bbtn"}, {"TZSpeedButton", "sbtn"}, {"TZMaskEdit", "me"},
    {"TZStringGrid", "sgrd"}, {"TZDrawGrid", "dgrd"}, {"TZImage", "img"}, {"TZShape", "sh"},
    {"TZBevel", "bev"}, {"TZScrollBox", "scrbox"}, {"TZCheckListBox", "chkbox"},
    {"TZSplitter", "spt"}, {"TZStaticText", "stext"}, {"TZControlBar", "ctrl"},
    {"TZAppEvents", "appev"}, {"TZTextListBox", "tlst"}, {"TZPageControl", "pctrl"},
    {"TZTabControl", "tctrl"}, {"TZImageList", "imgl"}, {"TZRichEdit", "re"},
    {"TZTrackBar", "trck"}, {"TZProgressBar", "prgbar"}, {"TZUpDown", "updnw"},
    {"TZHotKey", "hotk"}, {"TZAnimate", "anim"}, {"TZDateTimePicker", "datetime"},
    {"TZMonthCalendar", "month"}, {"TZTreeView", "tree"}, {"TZListView", "list"},
    {"TZHeaderControl", "head"}, {"TZStatusBar", "status"}, {"TZToolBar", "tbar"},
    {"TZCoolBar", "cbar"}, {"TZPageScroller", "pscr"}, {"TZTimer", "time"}, {"TZPaintBox", "paint"},
    {"TZMediaPlayer", "media"}, {"TZVersionInfo", "ver"}, {"TZSysInfo", "sys"},
    {"TZProcessComm", "comm"}, {"TZExceptionTrap", "exp"}, {"TZSysMenu", "sysmnu"},
    {"TZOpenDialog", "opdiag"}, {"TZSaveDialog", "sadiag"}, {"TZOpenPictureDialog", "opicdiag"},
    {"TZSavePictureDialog", "spicdiag"}, {"TZFontDialog", "fontdiag"},
    {"TZColorDialog", "colordiag"}, {"TZPrintDialog", "prntdiag"},
    {"TZPrinterSetupDialog", "prntdiag"}, {"TZFindDialog", "finddiag"},
    {"TZReplaceDialog", "repldiag"}, {"TZDualListDialog", "dlistdiag"},
    {"TZCalculatorDialog", "calcdiag"}, {"TZBrowseFolderDlg", "folddiag"}, {"TZCsvDataSet", "csv"},
    {"TZMemTable", "mem"}, {"TZDataSource", "ds"}, {"TZDBGrid", "dbgrd"},
    {"TZDBNavigator", "dbnav"}, {"TZDBText", "dbtxt"}, {"TZDBEdit", "dbe"}, {"TZDBMemo", "dbmem"},
    {"TZDBImage", "dbimg"}, {"TZDBListBox", "dblbox"}, {"TZDBComboBox", "dbcbox"},
    {"TZDBCheckBox", "dbchkbox"}, {"TZDBRadioGroup", "dbrgrp"}, {"TZDBLookupListBox", "dbllbox"},
    {"TZDBLookupComboBox", "dblcbox"}, {"TZDBRichEdit", "dbre"}, {"TZDBCheckListBox", "dbclbox"},
    {"TZDBCheckComboBox", "dbccbox"}, {"TZTreeSearch", "treesrc"}, {"TZGauge", "gaug"},
    {"TZLangData", "lang"}, {"TZTrayIcon", "tray"}, {"TZProgramInfo", "proginf"},
    {"TZGlobalData", "global"}, {"TZComboEdit", "comboe"}, {"TZCalcEdit", "calce"},
    {"TZCurrencyEdit", "curre"}, {"TZFilenameEdit", "filee"}, {"TZDirectoryEdit", "dire"},
    {"TZDateEdit", "datee"}, {"TZCalendar", "cal"}, {"TZSmartEdit", "smrte"},
    {"TZSpinEdit", "spine"}, {"TZMonthCalendar2", "month2"}, {"TZScanCodeEdit", "scodee"},
    {"TZSortGrid", "srtgrd"}, {"TZNMSMTP", "nm"}, {"TZNMDayTime", "nm"}, {"TZNMMsg", "nm"},
    {"TZNMMSGServ", "nm"}, {"TZNMEcho", "nm"}, {"TZNMFtp", "nm"}, {"TZNMHttp", "nm"},
    {"TZNMNNtp", "nm"}, {"TZNMStrm", "nm"}, {"TZNMStrmServ", "nm"}, {"TZNMPOP3", "nm"},
    {"TZNMTime", "nm"}, {"TZNMUDP", "nm"}, {"TZNMURL", "nm"}, {"TZNMUUProcessor", "nm"},
    {"TZPowerSock", "nm"}, {"TZNMGeneralServer", "nm"}, {"TZNMFinger", "nm"},
    {"TCorbaSession", "sess"}, {"TCorbaStoredProc", "st"}, {"TCorbaQuery", "qr"},
    {"TQuickRep", "q"}, {"TQuickAbstractRep", "q"}, {"TQRSubDetail", "q"}, {"TQRLoopBand", "q"},
    {"TQRStringsBand", "q"}, {"TQRBand", "q"}, {"TQRChildBand", "q"}, {"TQRGroup", "q"},
    {"TQRBackGroundLabel", "q"}, {"TQRLabel", "q"}, {"TQRDBText", "q"}, {"TQRExpr", "q"},
    {"TQRSysData", "q"}, {"TQRMemo", "q"}, {"TQRExprMemo", "q"}, {"TQRRichText", "q"},
    {"TQRDBRichText", "q"}, {"TQRShape", "q"}, {"TQRImage", "q"}, {"TQRDBImage", "q"},
    {"TQRCompositeReport", "q"}, {"TQRPreview", "q"}, {"TQRTextFilter", "q"}, {"TQRCSVFilter", "q"},
    {"TQRHTMLFilter", "q"}, {"TQRExcelFilter", "q"}, {"TQRRTFFilter", "q"}, {"TQRWMFFilter", "q"},
    {"TQREditor", "q"}, {"TZCopy", "rc"}, {"TDBCtrlGrid", "dbctrlgrid"}, {"TZSecurity", "sec"},
};
// clang-format on

constexpr auto ComponentPrefixesByClassName = [] {
  std::array<TComponentPrefix, std::size(ComponentPrefixes)> sorted{};
  std::ranges::copy(ComponentPrefixes, sorted.begin());
  std::ranges::sort(sorted, {}, &TComponentPrefix::ClassName);
  return sorted;
}();
// With every class listed once, the sorted copy finds the same entry as a walk in order would.
static_assert(std::ranges::adjacent_find(ComponentPrefixesByClassName, {},
                                         &TComponentPrefix::ClassName) ==
              ComponentPrefixesByClassName.end());

int ComponentLoadingDepth = 0;

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

using TNameNumber = std::uint64_t;

// A name the library gives: its stem (prefix and marker) and its number.
struct TNumberedName {
  QString Stem;
  TNameNumber Number;
};

// Only numbers written as the library writes them: "01" or "+1" is another name than "1", and
// so does not take 1.
std::optional<TNameNumber> CanonicalNumber(QStringView digits) {
  if (digits.isEmpty() || digits.front() == u'0') return std::nullopt;
  const bool allDigits =
      std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
  bool fits = false;
  const TNameNumber number = allDigits ? digits.toULongLong(&fits) : 0;
  return fits ? std::optional(number) : std::nullopt;
}

// The digits follow the last marker, so whatever comes before it, marker or not, is the stem.
std::optional<TNumberedName> ParseNumberedName(const QString& name) {
  static const QString marker = FromUtf8(DefaultNameMarker);
  const qsizetype markerAt = name.lastIndexOf(marker);
  if (markerAt < 0) return std::nullopt;
  const qsizetype digitsAt = markerAt + marker.size();
  const std::optional<TNameNumber> number = CanonicalNumber(QStringView(name).mid(digitsAt));
  if (!number) return std::nullopt;
  return TNumberedName{name.left(digitsAt), *number};
}

// The numbers taken under one stem, each with how many children carry it (two may share a
// name), and their maximal runs, so the smallest free number is just past the run from 1.
class TTakenNumbers {
 public:
  void Take(TNameNumber number);
  void Release(TNameNumber number);
  TNameNumber SmallestFree() const noexcept;
  bool Empty() const noexcept { return FCounts.empty(); }

 private:
  std::unordered_map<TNameNumber, unsigned> FCounts;
  std::map<TNameNumber, TNameNumber> FRuns;  // first -> last, both taken
};

void TTakenNumbers::Take(TNameNumber number) {
  if (FCounts[number]++ > 0) return;
  TNameNumber first = number;
  TNameNumber last = number;
  auto next = FRuns.upper_bound(number);
  if (next != FRuns.begin()) {
    const auto previous = std::prev(next);
    if (previous->second + 1 == number) {
      first = previous->first;
      FRuns.erase(previous);
    }
  }
  if (next != FRuns.end() && next->first == number + 1) {
    last = next->second;
    next = FRuns.erase(next);
  }
  FRuns.emplace_hint(next, first, last);
}

void TTakenNumbers::Release(TNameNumber number) {
  const auto count = FCounts.find(number);
  if (--count->second > 0) return;
  FCounts.erase(count);
  const auto run = std::prev(FRuns.upper_bound(number));
  const TNameNumber last = run->second;
  if (run->first == number) {
    FRuns.erase(run);
  } else {
    run->second = number - 1;
  }
  if (number < last) FRuns.emplace(number + 1, last);
}

// Zero never counts as taken, so a run from 1 is the first run when there is one.
TNameNumber TTakenNumbers::SmallestFree() const noexcept {
  if (FRuns.empty() || FRuns.begin()->first != 1) return 1;
  return FRuns.begin()->second + 1;
}

// The numbered names among one owner's children, kept up to date from the owner's child
// events and each child's renames, so naming the next component never scans the children. Qt
// says nothing of a rename made while the child's signals are blocked: that one goes unseen.
class TOwnerNames : public QObject {
 public:
  explicit TOwnerNames(QObject* owner);
  TNameNumber SmallestFree(const QString& stem) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TChild {
    QMetaObject::Connection RenameWatch;
    std::optional<TNumberedName> Counted;
  };
  void Watch(QObject* child);
  void Forget(const QObject* child);
  void Recount(TChild& child, const QString& name);
  void Release(const TNumberedName& name);

  // By address only: a destroyed child announces its removal when it is half gone.
  std::unordered_map<const QObject*, TChild> FChildren;
  std::unordered_map<QString, TTakenNumbers> FTaken;
};

// Neither the scan nor the watching runs code of others, so no child can come, go or be renamed
// unseen between the two.
TOwnerNames::TOwnerNames(QObject* owner) {
  owner->installEventFilter(this);
  for (QObject* child : owner->children()) Watch(child);
}

TNameNumber TOwnerNames::SmallestFree(const QString& stem) const {
  const auto taken = FTaken.find(stem);
  return taken == FTaken.end() ? 1 : taken->second.SmallestFree();
}

bool TOwnerNames::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ChildAdded) {
    Watch(static_cast<QChildEvent*>(event)->child());
  } else if (event->type() == QEvent::ChildRemoved) {
    Forget(static_cast<QChildEvent*>(event)->child());
  }
  return QObject::eventFilter(watched, event);
}

// A child already known is one whose removal went unannounced (its owner was deleting its
// children) at an address used again: its old watch died with it.
void TOwnerNames::Watch(QObject* child) {
  TChild& watched = FChildren[child];
  if (!watched.RenameWatch) {
    watched.RenameWatch =
        connect(child, &QObject::objectNameChanged, this,
                [this, child](const QString& name) { Recount(FChildren.at(child), name); });
  }
  Recount(watched, child->objectName());
}

void TOwnerNames::Forget(const QObject* child) {
  const auto found = FChildren.find(child);
  if (found == FChildren.end()) return;
  disconnect(found->second.RenameWatch);
  if (found->second.Counted) Release(*found->second.Counted);
  FChildren.erase(found);
}

void TOwnerNames::Recount(TChild& child, const QString& name) {
  if (child.Counted) Release(*child.Counted);
  child.Counted = ParseNumberedName(name);
  if (child.Counted) FTaken[child.Counted->Stem].Take(child.Counted->Number);
}

void TOwnerNames::Release(const TNumberedName& name) {
  const auto taken = FTaken.find(name.Stem);
  taken->second.Release(name.Number);
  if (taken->second.Empty()) FTaken.erase(taken);
}

// Kept beside the owners rather than as their children, since an owner's children are its
// components. Never destroyed, so an owner that outlives static destruction still finds it.
std::unordered_map<const QObject*, std::unique_ptr<TOwnerNames>>& OwnerIndexes() {
  static auto* indexes = new std::unordered_map<const QObject*, std::unique_ptr<TOwnerNames>>;
  return *indexes;
}

// Built on the owner's first default naming and freed as the owner goes, before an object made
// later could take its address.
TOwnerNames& OwnerNames(const QObject* owner) {
  auto& indexes = OwnerIndexes();
  if (const auto found = indexes.find(owner); found != indexes.end()) return *found->second;
  // Watching adds an event filter and connections, nothing the owner's users can see.
  auto index = std::make_unique<TOwnerNames>(const_cast<QObject*>(owner));
  QObject::connect(owner, &QObject::destroyed, [owner] { OwnerIndexes().erase(owner); });
  return *indexes.emplace(owner, std::move(index)).first->second;
}

std::string_view UnqualifiedClassName(const QObject* component) {
  const std::string_view name = component->metaObject()->className();
  const std::size_t scope = name.rfind("::");
  return scope == std::string_view::npos ? name : name.substr(scope + 2);
}

// A form designer proposes the class name without its "T" and a number: "ZButton1".
bool IsDesignerProposal(const QString& name, std::string_view className) {
  return !className.empty() && name.startsWith(FromUtf8(className.substr(1)));
}

}  // namespace

std::span<const TComponentPrefix> ComponentNamePrefixes() noexcept { return ComponentPrefixes; }

std::string_view ComponentNamePrefix(std::string_view className) noexcept {
  const auto found = std::ranges::lower_bound(ComponentPrefixesByClassName, className, {},
                                              &TComponentPrefix::ClassName);
  if (found == ComponentPrefixesByClassName.end() || found->ClassName != className) return {};
  return found->Prefix;
}

TComponentLoading::TComponentLoading() noexcept { ++ComponentLoadingDepth; }

TComponentLoading::~TComponentLoading() { --ComponentLoadingDepth; }

bool ComponentsLoading() noexcept { return ComponentLoadingDepth > 0; }

QString DefaultComponentName(const QObject* component, const QString& newName) {
  const std::string_view className = UnqualifiedClassName(component);
  if (ComponentsLoading() || !IsDesignerProposal(newName, className)) return newName;
  const QString stem = FromUtf8(ComponentNamePrefix(className)) + FromUtf8(DefaultNameMarker);
  const QObject* owner = component->parent();
  return stem + QString::number(owner ? OwnerNames(owner).SmallestFree(stem) : 1);
}

void SetComponentName(QObject* component, const QString& newName) {
  component->setObjectName(DefaultComponentName(component, newName));
}

void PushCursor(TCursor cursor) {
  if (!CursorStack) CursorStack = std::make_unique<std::vector<TCursor>>();
  CursorStack->push_back(Screen().Cursor());
  Screen().SetCursor(cursor);
}

void PopCursor() {
  if (!CursorStack || CursorStack->empty()) return;
  Screen().SetCursor(CursorStack->back());
  CursorStack->pop_back();
}

int KeyboardDelay() noexcept { return KeyboardDelayValue; }

bool DebuggerAttached() noexcept { return DebuggerAttachedValue; }

std::string ZStringReplace(std::string_view text, std::string_view pattern,
                           std::string_view replacement, unsigned flags) {
  const QString source = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const QString find = QString::fromUtf8(pattern.data(), static_cast<qsizetype>(pattern.size()));
  const QString by =
      QString::fromUtf8(replacement.data(), static_cast<qsizetype>(replacement.size()));
  if (find.isEmpty()) return std::string(text);
  const bool ignoreCase = (flags & rfIgnoreCase) != 0;
  const QString searched = ignoreCase ? UpperCasedInPlace(source) : source;
  const QString wanted = ignoreCase ? UpperCasedInPlace(find) : find;

  QString result;
  qsizetype copiedUpTo = 0;
  for (qsizetype at = searched.indexOf(wanted); at >= 0;
       at = searched.indexOf(wanted, at + wanted.size())) {
    if (!(flags & rfWholeWord) || IsWholeWordAt(source, at, find.size())) {
      result += QStringView(source).mid(copiedUpTo, at - copiedUpTo);
      result += by;
      copiedUpTo = at + find.size();
    }
    if (!(flags & rfReplaceAll)) break;
  }
  result += QStringView(source).mid(copiedUpTo);
  return result.toStdString();
}

std::string NormalizeShortDateFormat(std::string format) {
  for (const auto& [find, replacement] : ShortDateSteps) {
    format = ZStringReplace(format, find, replacement, rfIgnoreCase | rfWholeWord);
  }
  return format;
}

void InitializeVclUtils() {
  KeyboardDelayValue = platform::KeyboardRepeatDelay();
  DebuggerAttachedValue = platform::IsDebuggerAttached();
  for (const auto& [number, resource] : LibraryCursors) {
    Screen().SetCursors(number, LoadCursorResource(resource));
  }
  platform::SetShortDateFormat(
      NormalizeShortDateFormat(platform::FormatSettings().ShortDateFormat));
}

void FinalizeVclUtils() noexcept { CursorStack.reset(); }

}  // namespace zemlo
