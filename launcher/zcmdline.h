// The command-line reader: declared options, then one parse of a command line into option
// values and positional arguments.
//
// Tokens, walked left to right:
// - "--name" (or "/name" while AllowSlashOptions holds) names an option; a non-flag option
//   takes the next value token, which may follow after blanks or directly after one "=".
//   "--enable-name" / "--disable-name" set a flag on or off; unknown ones are ignored.
// - "-abc" sets every flag whose abbreviation is among the letters; other letters are ignored.
// - a value in double quotes or apostrophes runs to the same quote again; a plain value runs
//   to the next blank. A value no option waits for is a positional argument.
// - an unknown "--name", a lone "-" or a plain integer or float value that does not convert is
//   a syntax error.
// Names compare without regard to case.
//
// Arguments the system has already split (POSIX hands a program its arguments so) are read
// with the same meanings, but each argument is one token exactly as it stands: "--name=value"
// is an option with its value (which may then start with "-"), "--name", "/name" and "-abc" as
// above, anything else a value, blanks and quotes included.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/object.h"
#include "platform/sysutils.h"

namespace zemlo {

// A command line that cannot be parsed, or a query for an option that was never declared.
class ECommandLineParseException : public Exception {
  ZEMLO_CLASS(ECommandLineParseException, Exception)
 public:
  using Exception::Exception;
};

enum class TPropertyKind : std::uint8_t { String = 0, File = 1, Integer = 2, Float = 3, Flag = 4 };

// One declared option.
struct TProperty {
  std::string Name;  // lower case
  std::string Description;
  // The declared default until a parse gives the option a value.
  std::string Value;
  bool Found = false;  // the option appeared in the last parse
  TPropertyKind Kind = TPropertyKind::String;
  bool FlagValue = false;
  bool FlagDefault = false;
  char Abbreviation = '\0';  // the flag's one-letter form after a single "-"; '\0' for none
  std::int32_t IntValue = 0;
  long double FloatValue = 0;
};

class TCommandLineReader : public TObject {
  ZEMLO_CLASS(TCommandLineReader, TObject)
 public:
  using TParseErrorHandler = std::function<void(const std::string& message)>;

  TCommandLineReader() = default;

  // Appends an option with `Value` := defaultValue and every other field zero; the name is
  // stored in lower case, and a duplicate name is not refused. The returned option stays valid
  // as long as the reader.
  TProperty& AddOption(const std::string& name, const std::string& description, TPropertyKind kind,
                       const std::string& defaultValue);
  TProperty& AddStringOption(const std::string& name, const std::string& description,
                             const std::string& defaultValue);
  // A flag that reads `defaultValue` until the command line names it; `abbreviation` is its
  // one-letter form ('\0' for none).
  TProperty& AddFlagOption(const std::string& name, const std::string& description,
                           bool defaultValue, char abbreviation = '\0');

  // Parses the process's command line after its program name: the arguments as the system
  // handed them over where it splits them (ParseArguments), else the one text (ParseText). An
  // empty command line leaves the reader unparsed.
  void ParseCommandLine();
  // Parses `text`, which holds no program name. Clears the positional arguments and every
  // option's Found, but keeps values the text does not set. A syntax error reports the message
  // (OnParseError, AutoShowErrors) and raises ECommandLineParseException "Error before <rest
  // of the text>"; a quoted integer or float value that does not convert raises EConvertError.
  void ParseText(std::string_view text);
  // Parses arguments already split, without a program name, each one token as it stands; clears
  // and reports as ParseText does, the rest of a syntax error being the arguments from the error
  // position joined by blanks. A number that does not convert is a syntax error.
  void ParseArguments(std::span<const std::string> arguments);

  // Both parse the process's command line first when no parse has completed yet, and raise
  // ECommandLineParseException for a name that was never declared.
  std::string OptionValue(const std::string& name);
  bool HasOption(const std::string& name);
  // The positional arguments of the last parse, in order; never parses.
  const std::vector<std::string>& PositionalArguments() const noexcept { return FPositional; }
  // Raises ECommandLineParseException "Property not found: <lower-case name>".
  TProperty& FindOption(const std::string& name);
  // One line per option in declaration order: "--name=" ("--name" for a flag, followed by
  // " or -x" when it has an abbreviation), a tab, the description and CR LF.
  std::string OptionsHelp() const;

  // Called with the syntax-error message before the reader raises.
  TParseErrorHandler OnParseError;
  // Shows the syntax-error message: on standard output in a console program, in a message
  // box otherwise.
  bool AutoShowErrors = true;
  // "/name" is an option like "--name". Off where "/" starts a path, so that an absolute path
  // stays a value.
  bool AllowSlashOptions = platform::PathDelim != '/';
  // The program runs in a console, so a shown error goes to standard output.
  bool ConsoleProgram = false;

 private:
  class TTokenReader;
  class TTextParser;
  class TArgumentParser;

  TProperty* FindFlag(std::string_view name);
  TProperty* FindAnyOption(std::string_view name);
  void StartParse();
  void ParseIfNeeded();
  [[noreturn]] void RaiseSyntaxError(std::string_view rest);
  std::string SyntaxErrorMessage(std::string_view rest) const;
  void ShowSyntaxError(const std::string& message) const;

  bool FParsed = false;
  // A deque, so options handed out by reference stay where they are when more are added.
  std::deque<TProperty> FOptions;
  std::vector<std::string> FPositional;
};

}  // namespace zemlo
