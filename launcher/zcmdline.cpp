#include "launcher/zcmdline.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <span>
#include <system_error>
#include <utility>

#include "foundation/urformat.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/process.h"

namespace zemlo {

namespace {

constexpr char Blank = ' ';
// How much of the text after a syntax error the message quotes; the exception keeps it all.
constexpr int ShownRestLength = 100;

char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerChar(c);
  return lower;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

// True with the rest after the prefix when `text` starts with `prefix` in any case.
bool StripPrefixText(std::string_view text, std::string_view prefix, std::string_view& rest) {
  if (text.size() < prefix.size() || !SameText(text.substr(0, prefix.size()), prefix)) return false;
  rest = text.substr(prefix.size());
  return true;
}

// from_chars takes a minus sign but no plus sign; a command line may carry either.
std::string_view WithoutPlusSign(std::string_view text) {
  return text.size() > 1 && text[0] == '+' && text[1] != '-' ? text.substr(1) : text;
}

// A decimal integer with an optional sign, nothing else, in the 32-bit range.
bool TryStrToInt(std::string_view text, std::int32_t& value) {
  text = WithoutPlusSign(text);
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end;
}

// A finite decimal number with an optional sign and exponent; "." is the decimal separator
// whatever the locale, so a command line means the same on every machine.
bool TryStrToFloat(std::string_view text, long double& value) {
  text = WithoutPlusSign(text);
  const char* end = text.data() + text.size();
  long double parsed = 0;
  auto [stop, error] = std::from_chars(text.data(), end, parsed);
  if (error != std::errc() || stop != end || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

void ConvertQuoted(TProperty& option) {
  if (option.Kind == TPropertyKind::Integer && !TryStrToInt(option.Value, option.IntValue)) {
    throw EConvertError(Format("'%s' is not a valid integer value", {option.Value}));
  }
  if (option.Kind == TPropertyKind::Float && !TryStrToFloat(option.Value, option.FloatValue)) {
    throw EConvertError(Format("'%s' is not a valid floating point value", {option.Value}));
  }
}

bool ConvertPlain(TProperty& option) {
  switch (option.Kind) {
    case TPropertyKind::Integer:
      return TryStrToInt(option.Value, option.IntValue);
    case TPropertyKind::Float:
      return TryStrToFloat(option.Value, option.FloatValue);
    default:
      return true;
  }
}

// The text after the program name: a quoted name ends at the next quote, a plain one at the
// first blank; without that end the whole line is the name.
std::string_view AfterProgramName(std::string_view line) {
  std::size_t nameEnd = line[0] == '"' ? line.find('"', 1) : line.find(Blank);
  return nameEnd == std::string_view::npos ? std::string_view() : line.substr(nameEnd + 1);
}

}  // namespace

// What each token does to the options and positional arguments, however the tokens were found:
// in one text, or as the separate arguments the system handed over.
class TCommandLineReader::TTokenReader {
 public:
  explicit TTokenReader(TCommandLineReader& reader) : FReader(reader) {}

  // "--name" or "/name" without its prefix; false when no option has that name.
  bool LongOption(std::string_view name) {
    FPending = nullptr;
    std::string_view flagName;
    if (StripPrefixText(name, "enable-", flagName)) {
      SwitchFlag(flagName, true);
    } else if (StripPrefixText(name, "disable-", flagName)) {
      SwitchFlag(flagName, false);
    } else {
      return NameOption(name);
    }
    return true;
  }

  // The letters after a single "-".
  void ShortFlags(std::string_view letters) {
    for (char letter : letters) {
      for (TProperty& option : FReader.FOptions) {
        if (option.Kind == TPropertyKind::Flag && option.Abbreviation != '\0' &&
            option.Abbreviation == letter) {
          option.FlagValue = !option.FlagDefault;
          option.Found = true;
        }
      }
    }
  }

  void QuotedValue(std::string_view value) {
    TProperty* option = std::exchange(FPending, nullptr);
    if (option == nullptr) {
      FReader.FPositional.emplace_back(value);
      return;
    }
    option->Value = value;
    ConvertQuoted(*option);
  }

  // False when the waiting option's number does not convert.
  bool PlainValue(std::string_view value) {
    TProperty* option = std::exchange(FPending, nullptr);
    if (option == nullptr) {
      FReader.FPositional.emplace_back(value);
      return true;
    }
    option->Value = value;
    return ConvertPlain(*option);
  }

  bool FileOptionWaits() const {
    return FPending != nullptr && FPending->Kind == TPropertyKind::File;
  }

 private:
  // An unknown flag is let pass: the switch may be meant for a later version of the program.
  void SwitchFlag(std::string_view name, bool on) {
    TProperty* flag = FReader.FindFlag(name);
    if (flag == nullptr) return;
    flag->FlagValue = on;
    flag->Found = true;
  }

  bool NameOption(std::string_view name) {
    TProperty* option = FReader.FindAnyOption(name);
    if (option == nullptr) return false;
    option->Found = true;
    if (option->Kind == TPropertyKind::Flag) {
      option->FlagValue = !option->FlagDefault;
    } else {
      FPending = option;
    }
    return true;
  }

  TCommandLineReader& FReader;
  TProperty* FPending = nullptr;  // the option that waits for its value
};

// One walk over a text. Each token leaves the position on the character that ended it (or at
// the end), and the walk steps over that character.
class TCommandLineReader::TTextParser {
 public:
  TTextParser(TCommandLineReader& reader, std::string_view text)
      : FReader(reader), FTokens(reader), FText(text) {}

  void Run() {
    while (FPos < FText.size()) {
      ReadToken();
      if (FPos < FText.size()) ++FPos;
    }
  }

 private:
  bool At(std::size_t pos, char c) const { return pos < FText.size() && FText[pos] == c; }
  bool AtBlankOrEnd(std::size_t pos) const { return pos >= FText.size() || FText[pos] == Blank; }

  std::size_t NextBlank(std::size_t from) const {
    return std::min(FText.find(Blank, from), FText.size());
  }

  void ReadToken() {
    char c = FText[FPos];
    if ((c == '-' && At(FPos + 1, '-')) || (c == '/' && FReader.AllowSlashOptions)) {
      ReadLongOption();
    } else if (c == '-') {
      if (AtBlankOrEnd(FPos + 1)) FReader.RaiseSyntaxError(FText.substr(FPos));
      ReadShortFlags();
    } else if (c == '"' || c == '\'') {
      ReadQuotedValue(c);
    } else if (c != Blank) {
      ReadPlainValue();
    }
  }

  void ReadLongOption() {
    std::size_t nameStart = FPos + (FText[FPos] == '/' ? 1 : 2);
    FPos = std::min(FText.find_first_of(" =", nameStart), FText.size());
    if (!FTokens.LongOption(FText.substr(nameStart, FPos - nameStart))) {
      FReader.RaiseSyntaxError(FText.substr(FPos));
    }
  }

  void ReadShortFlags() {
    std::size_t end = NextBlank(FPos + 1);
    FTokens.ShortFlags(FText.substr(FPos + 1, end - FPos - 1));
    FPos = end;
  }

  void ReadQuotedValue(char quote) {
    std::size_t start = FPos + 1;
    FPos = std::min(FText.find(quote, start), FText.size());
    FTokens.QuotedValue(FText.substr(start, FPos - start));
  }

  void ReadPlainValue() {
    std::size_t start = FPos;
    FPos = NextBlank(start);
    if (FTokens.FileOptionWaits()) FPos = ExtendToExistingFile(start, FPos);
    if (!FTokens.PlainValue(FText.substr(start, FPos - start))) {
      FReader.RaiseSyntaxError(FText.substr(FPos));
    }
  }

  // An unquoted path with blanks arrives in pieces: take in the following tokens, blanks and
  // all, until the text names an existing file or the text ends.
  std::size_t ExtendToExistingFile(std::size_t start, std::size_t end) const {
    while (end < FText.size() &&
           !platform::FileExists(std::string(FText.substr(start, end - start)))) {
      std::size_t next = FText.find_first_not_of(Blank, end);
      end = next == std::string_view::npos ? FText.size() : NextBlank(next);
    }
    return end;
  }

  TCommandLineReader& FReader;
  TTokenReader FTokens;
  std::string_view FText;
  std::size_t FPos = 0;
};

// One walk over arguments the system has already split: every argument is one token, whatever
// blanks and quotes it holds, and a value is taken exactly as it stands.
class TCommandLineReader::TArgumentParser {
 public:
  TArgumentParser(TCommandLineReader& reader, std::span<const std::string> arguments)
      : FReader(reader), FTokens(reader), FArguments(arguments) {}

  void Run() {
    for (FIndex = 0; FIndex < FArguments.size(); ++FIndex) ReadArgument(FArguments[FIndex]);
  }

 private:
  void ReadArgument(std::string_view argument) {
    if (argument.starts_with("--") || (argument.starts_with('/') && FReader.AllowSlashOptions)) {
      ReadLongOption(argument);
    } else if (argument == "-") {
      RaiseSyntaxErrorAt(0);
    } else if (argument.starts_with('-')) {
      FTokens.ShortFlags(argument.substr(1));
    } else if (!FTokens.PlainValue(argument)) {
      RaiseSyntaxErrorAt(argument.size());
    }
  }

  // "--name=value" is the option and its value in one argument; the value may be empty and may
  // start with "-".
  void ReadLongOption(std::string_view argument) {
    const std::size_t nameStart = argument[0] == '/' ? 1 : 2;
    const std::size_t nameEnd = std::min(argument.find('=', nameStart), argument.size());
    if (!FTokens.LongOption(argument.substr(nameStart, nameEnd - nameStart))) {
      RaiseSyntaxErrorAt(nameEnd);
    }
    if (nameEnd == argument.size()) return;
    const std::string_view value = argument.substr(nameEnd + 1);
    if (!FTokens.PlainValue(value)) RaiseSyntaxErrorAt(argument.size());
  }

  // The rest is told as the text it would be on one line: the current argument from `offset`,
  // then each later argument after a blank.
  [[noreturn]] void RaiseSyntaxErrorAt(std::size_t offset) {
    std::string rest = FArguments[FIndex].substr(offset);
    for (std::size_t i = FIndex + 1; i < FArguments.size(); ++i) rest += Blank + FArguments[i];
    FReader.RaiseSyntaxError(rest);
  }

  TCommandLineReader& FReader;
  TTokenReader FTokens;
  std::span<const std::string> FArguments;
  std::size_t FIndex = 0;
};

TProperty& TCommandLineReader::AddOption(const std::string& name, const std::string& description,
                                         TPropertyKind kind, const std::string& defaultValue) {
  TProperty& option = FOptions.emplace_back();
  option.Name = LowerCase(name);
  option.Description = description;
  option.Value = defaultValue;
  option.Kind = kind;
  return option;
}

TProperty& TCommandLineReader::AddStringOption(const std::string& name,
                                               const std::string& description,
                                               const std::string& defaultValue) {
  return AddOption(name, description, TPropertyKind::String, defaultValue);
}

TProperty& TCommandLineReader::AddFlagOption(const std::string& name,
                                             const std::string& description, bool defaultValue,
                                             char abbreviation) {
  TProperty& option = AddOption(name, description, TPropertyKind::Flag, {});
  option.FlagDefault = defaultValue;
  option.FlagValue = defaultValue;
  option.Abbreviation = abbreviation;
  return option;
}

void TCommandLineReader::ParseCommandLine() {
  if (const auto arguments = platform::GetProcessArguments()) {
    if (!arguments->empty()) ParseArguments(std::span(*arguments).subspan(1));
    return;
  }
  std::string line = platform::GetProcessCommandLine();
  if (line.empty()) return;
  ParseText(AfterProgramName(line));
}

void TCommandLineReader::ParseText(std::string_view text) {
  StartParse();
  TTextParser(*this, text).Run();
  FParsed = true;
}

void TCommandLineReader::ParseArguments(std::span<const std::string> arguments) {
  StartParse();
  TArgumentParser(*this, arguments).Run();
  FParsed = true;
}

void TCommandLineReader::StartParse() {
  FPositional.clear();
  for (TProperty& option : FOptions) option.Found = false;
}

std::string TCommandLineReader::OptionValue(const std::string& name) {
  ParseIfNeeded();
  return FindOption(name).Value;
}

bool TCommandLineReader::HasOption(const std::string& name) {
  ParseIfNeeded();
  return FindOption(name).Found;
}

TProperty& TCommandLineReader::FindOption(const std::string& name) {
  std::string lowerName = LowerCase(name);
  for (TProperty& option : FOptions) {
    if (option.Name == lowerName) return option;
  }
  throw ECommandLineParseException("Property not found: " + lowerName);
}

std::string TCommandLineReader::OptionsHelp() const {
  std::string help;
  for (const TProperty& option : FOptions) {
    std::string form;
    if (option.Kind != TPropertyKind::Flag) {
      form = "=";
    } else if (option.Abbreviation != '\0') {
      form = Format(" or -%s", {option.Abbreviation});
    }
    help += Format("--%s%s\t%s%b", {option.Name, form, option.Description});
  }
  return help;
}

TProperty* TCommandLineReader::FindFlag(std::string_view name) {
  for (TProperty& option : FOptions) {
    if (option.Kind == TPropertyKind::Flag && SameText(option.Name, name)) return &option;
  }
  return nullptr;
}

TProperty* TCommandLineReader::FindAnyOption(std::string_view name) {
  for (TProperty& option : FOptions) {
    if (SameText(option.Name, name)) return &option;
  }
  return nullptr;
}

void TCommandLineReader::ParseIfNeeded() {
  if (!FParsed) ParseCommandLine();
}

void TCommandLineReader::RaiseSyntaxError(std::string_view rest) {
  if (OnParseError || AutoShowErrors) {
    std::string message = SyntaxErrorMessage(rest);
    if (OnParseError) OnParseError(message);
    if (AutoShowErrors) ShowSyntaxError(message);
  }
  throw ECommandLineParseException(Format("Error before %s", {rest}));
}

std::string TCommandLineReader::SyntaxErrorMessage(std::string_view rest) const {
  std::string message = Format("Parse error at this position: %.*s%b", {ShownRestLength, rest});
  if (FOptions.empty()) {
    return message + "you are not allowed to use command line options starting with -";
  }
  return message + Format("The following command line options are valid: %b", {}) + OptionsHelp();
}

void TCommandLineReader::ShowSyntaxError(const std::string& message) const {
  if (!ConsoleProgram) {
    platform::ShowMessage(message);
    return;
  }
  std::string line = message + '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace zemlo
