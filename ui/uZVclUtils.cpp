#include "ui/uZVclUtils.h"

#include <QString>
#include <memory>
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

}  // namespace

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
