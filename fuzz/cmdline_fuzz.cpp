// Feeds the command-line reader arbitrary text, either as the text to parse or as the process's
// arguments, and checks that every parse ends in a result or in the reader's own errors: the
// syntax error (with a message that quotes the start of the rest of the text and lists the
// options) or, for a quoted number in a text, the conversion error. Positional arguments are
// always pieces of the text; read from arguments, each is a whole argument or the value after
// an option's "=", so no argument is ever split again.
//
// Input: one byte of settings, then the text. Bit 0 allows "/" options, bit 1 picks the reader
// with an option of every kind instead of the launcher's, bit 2 hands the text to the process
// as arguments separated by zero bytes and parses the process's command line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/zcmdline.h"
#include "platform/process.h"

namespace {

using zemlo::TCommandLineReader;
using zemlo::TPropertyKind;

constexpr std::string_view MessageStart = "Parse error at this position: ";
constexpr std::string_view HelpStart = "\r\nThe following command line options are valid: \r\n";
constexpr std::string_view ExceptionStart = "Error before ";
constexpr std::size_t ShownRestLength = 100;
// The longest UTF-8 character: a cut never drops more than its leading bytes.
constexpr std::size_t LongestCharacter = 4;

void Check(bool condition) {
  if (!condition) std::abort();
}

void DeclareLauncherOptions(TCommandLineReader& reader) {
  reader.AddStringOption("server", "Server URL", "");
  reader.AddStringOption("zsys", "Zemlo System File", "");
  reader.AddStringOption("mode", "Custom run mode", "");
  reader.AddStringOption("authtoken", "Authentication token", "");
}

void DeclareEveryKind(TCommandLineReader& reader) {
  reader.AddStringOption("name", "A name", "anon");
  reader.AddOption("file", "A file", TPropertyKind::File, "");
  reader.AddOption("count", "A count", TPropertyKind::Integer, "0");
  reader.AddOption("ratio", "A ratio", TPropertyKind::Float, "0");
  reader.AddFlagOption("verbose", "Say more", false, 'v');
  reader.AddFlagOption("color", "Use colours", true, 'c');
  reader.AddFlagOption("plain", "No abbreviation", false);
}

std::vector<std::string> SplitAtZeros(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = std::min(text.find('\0', start), text.size());
    pieces.emplace_back(text.substr(start, end - start));
    if (end == text.size()) return pieces;
    start = end + 1;
  }
}

// Hands the arguments to the process and returns the command line the reader will see, after
// checking that it splits back into the same arguments (a program name loses its quotes).
std::string SetArguments(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  zemlo::platform::SetProcessArguments(static_cast<int>(argv.size()), argv.data());
  std::string line = zemlo::platform::GetProcessCommandLine();
  std::vector<std::string> expected = arguments;
  std::erase(expected[0], '"');
  Check(zemlo::platform::SplitCommandLine(line) == expected);
  return line;
}

void CheckSyntaxError(const std::string& message, const std::string& exceptionText,
                      const std::string& help) {
  Check(exceptionText.starts_with(ExceptionStart));
  std::string_view rest = std::string_view(exceptionText).substr(ExceptionStart.size());
  Check(message.starts_with(MessageStart));
  std::string tail = std::string(HelpStart) + help;
  Check(message.size() >= MessageStart.size() + tail.size() && message.ends_with(tail));
  std::string_view quoted = std::string_view(message).substr(
      MessageStart.size(), message.size() - MessageStart.size() - tail.size());
  Check(rest.starts_with(quoted) && quoted.size() <= ShownRestLength);
  Check(quoted.size() + LongestCharacter > std::min(rest.size(), ShownRestLength));
}

void CheckPiecesOf(const TCommandLineReader& reader, std::string_view text) {
  for (const std::string& argument : reader.PositionalArguments()) {
    Check(text.find(argument) != std::string_view::npos);
  }
}

bool IsWholeOrValueOf(const std::string& piece, const std::string& argument) {
  if (piece == argument) return true;
  const std::size_t equals = argument.find('=');
  const bool longOption = argument.starts_with("--") || argument.starts_with('/');
  return longOption && equals != std::string::npos &&
         std::string_view(argument).substr(equals + 1) == piece;
}

void CheckWholeArguments(const TCommandLineReader& reader,
                         const std::vector<std::string>& arguments) {
  for (const std::string& positional : reader.PositionalArguments()) {
    Check(std::any_of(arguments.begin() + 1, arguments.end(), [&](const std::string& argument) {
      return IsWholeOrValueOf(positional, argument);
    }));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t settings = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  TCommandLineReader reader;
  reader.AutoShowErrors = false;
  reader.AllowSlashOptions = (settings & 1) != 0;
  std::string message;
  reader.OnParseError = [&message](const std::string& text) { message = text; };
  if ((settings & 2) != 0) {
    DeclareEveryKind(reader);
  } else {
    DeclareLauncherOptions(reader);
  }

  const bool fromProcess = (settings & 4) != 0;
  const std::vector<std::string> arguments =
      fromProcess ? SplitAtZeros(input) : std::vector<std::string>{};
  const std::string text = fromProcess ? SetArguments(arguments) : std::string(input);
  try {
    if (fromProcess) {
      reader.ParseCommandLine();
      CheckWholeArguments(reader, arguments);
    } else {
      reader.ParseText(text);
      CheckPiecesOf(reader, text);
    }
  } catch (const zemlo::ECommandLineParseException& error) {
    CheckSyntaxError(message, error.Message(), reader.OptionsHelp());
  } catch (const zemlo::EConvertError&) {
    // Only a quoted number converts by raising; arguments hold no quotes of their own.
    Check(!fromProcess && (settings & 2) != 0 && message.empty());
  }
  return 0;
}
