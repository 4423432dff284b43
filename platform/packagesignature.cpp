// The trust policy's text, the same on every system (Windows reads the same settings from its
// registry instead).
#include "platform/packagesignature.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

namespace zemlo::platform {
namespace {

// The result is a view into the caller's text, not a copy. Counting '\r' as blank lets lines
// ending in CR LF parse like those ending in LF.
std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool SameText(std::string_view a, std::string_view b) {
  // Sizes are compared first because std::equal reads as many characters of b as a has. The casts
  // keep bytes above 0x7F from reaching tolower as negative values, which is undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::vector<std::string> ListItems(std::string_view value) {
  std::vector<std::string> items;
  std::string item;
  for (const char c : value) {
    if (c == ',' || c == ';' || c == ' ' || c == '\t') {
      // An empty item is dropped, so a run of separators counts as one: "AB, CD;" gives "AB" and
      // "CD".
      if (!item.empty()) items.push_back(std::exchange(item, {}));
    } else {
      item += c;
    }
  }
  // The last item has no separator after it to push it.
  if (!item.empty()) items.push_back(item);
  return items;
}

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Colons may stand anywhere and are not counted; the 64 digits are the 32 bytes of a SHA-256 hash.
bool IsThumbprint(std::string_view text) {
  int digits = 0;
  for (const char c : text) {
    if (IsHexDigit(c)) {
      ++digits;
    } else if (c != ':') {
      return false;
    }
  }
  return digits == 64;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
bool IsProductCode(std::string_view text) {
  // A dot stands for one hex digit of either case; braces and hyphens must match exactly.
  constexpr std::string_view shape = "{........-....-....-....-............}";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '.' ? !IsHexDigit(text[i]) : text[i] != shape[i]) return false;
  }
  return true;
}

[[noreturn]] void Refuse(int line, const std::string& why) {
  throw EPolicyError("policy line " + std::to_string(line) + ": " + why);
}

// The characters of a line as a log may show them: printable ASCII, others as '?'.
std::string Shown(std::string_view text) {
  std::string shown(text.substr(0, 80));
  for (char& c : shown) {
    if (c < ' ' || c > '~') c = '?';
  }
  return shown;
}

}  // namespace

// Takes one line per turn off the front of the text. The first bad line raises, so a caller never
// receives a partly read policy.
TTrustPolicy ParseTrustPolicy(std::string_view text) {
  TTrustPolicy policy;
  bool inSection = false;
  bool seenCaFile = false, seenPublishers = false, seenProducts = false;
  int lineNumber = 0;
  while (!text.empty()) {
    // When no newline is left, find gives npos and min turns it into the rest of the text, so a
    // last line without a newline is still read.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = Trimmed(text.substr(0, end));
    // Removes the newline too, clamped for the last line: "a\nb" loses 2 characters, then 1.
    text.remove_prefix(std::min(end + 1, text.size()));
    ++lineNumber;
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      // A lone "[" fails the first test, so the length minus 2 is computed only for lines of at
      // least two characters. "[ updater ]" is accepted.
      if (line.back() != ']' || !SameText(Trimmed(line.substr(1, line.size() - 2)), "Updater")) {
        Refuse(lineNumber, "unknown section " + Shown(line));
      }
      inSection = true;
      continue;
    }
    // Splitting at the first "=" leaves later ones in the value, as a file path may need.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) Refuse(lineNumber, "not a setting: " + Shown(line));
    if (!inSection) Refuse(lineNumber, "a setting outside the [Updater] section");
    const std::string_view key = Trimmed(line.substr(0, equals));
    const std::string_view value = Trimmed(line.substr(equals + 1));
    const auto once = [&](bool& seen) {
      // The flag is set even when the value is empty, so a second line with the same key is
      // refused regardless.
      if (std::exchange(seen, true)) Refuse(lineNumber, "\"" + std::string(key) + "\" given twice");
    };
    if (SameText(key, "CaFile")) {
      once(seenCaFile);
      policy.Trust.CaFile = std::string(value);
    } else if (SameText(key, "TrustedPublishers")) {
      once(seenPublishers);
      for (std::string& item : ListItems(value)) {
        if (!IsThumbprint(item)) Refuse(lineNumber, "not a SHA-256 thumbprint: " + Shown(item));
        // Stored as written, colons and letter case included.
        policy.Trust.TrustedSigners.push_back(std::move(item));
      }
    } else if (SameText(key, "RemovableProducts")) {
      once(seenProducts);
      for (std::string& item : ListItems(value)) {
        if (!IsProductCode(item)) Refuse(lineNumber, "not a product code: " + Shown(item));
        policy.RemovableProducts.push_back(std::move(item));
      }
    } else {
      Refuse(lineNumber, "unknown setting " + Shown(key));
    }
  }
  // Text with no settings yields an empty policy rather than an error. Source is not filled in
  // here.
  return policy;
}

}  // namespace zemlo::platform
