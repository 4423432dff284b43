/*
 * Checks Format and FormatBuf against tables of format texts, arguments and expected results. A
 * table row goes through FormatOf into Format, and ExpectAll compares the text and turns an
 * unexpected EConvertError into a failure of that row. Expectations with separators pass through
 * Localised, so they follow the format settings in force during the run. FormatBuf is measured
 * against what Format returns for the same input, and the error table compares the exact message
 * text.
 */
#include "foundation/urformat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace zemlo {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Format is a view, so the text behind it must outlive the case; the tables here use literals.
// Rows whose format is built at run time use TErrorCase, which owns its string.
struct TFormatCase {
  std::string_view Format;
  std::vector<TVarRec> Args;
  std::string Expected;
};

std::string FormatOf(const TFormatCase& c) { return Format(c.Format, TVarRecs(c.Args)); }

void ExpectAll(const std::vector<TFormatCase>& cases) {
  for (const TFormatCase& c : cases) {
    try {
      // The try sits inside the loop and EXPECT_EQ is not fatal, so one bad row does not hide the
      // results of the rows after it.
      EXPECT_EQ(FormatOf(c), c.Expected) << "format: " << c.Format;
    } catch (const EConvertError& e) {
      ADD_FAILURE() << "format: " << c.Format << " raised: " << e.Message();
    }
  }
}

// Writes an expectation in the user's number conventions: '.' stands for the decimal
// separator and ',' for the thousands separator.
std::string Localised(std::string_view text) {
  // Any '.' or ',' in the text is replaced, so pass text here only where these characters are
  // separators. A '.' that Format copies through as plain text would be expected wrongly.
  const platform::TFormatSettings& settings = platform::FormatSettings();
  std::string result;
  for (char c : text) {
    if (c == '.') {
      result += settings.DecimalSeparator;
    } else if (c == ',') {
      result += settings.ThousandSeparator;
    } else {
      result += c;
    }
  }
  return result;
}

TEST(FormatTest, WithoutArgumentsOnlyLowercasePercentBIsReplaced) {
  // Per cent signs do not pair up in this mode: "100%%" stays as it is, and in "%%b" the first
  // sign is kept while the "%b" behind it becomes the line break.
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"50% done", "50% done"},
      {"a%bb", "a\r\nb"},
      {"a%Bb", "a%Bb"},
      {"%s and %d", "%s and %d"},
      {"100%%", "100%%"},
      {"%%b", "%\r\n"},
      {"%b%b", "\r\n\r\n"},
      {"ends with %", "ends with %"},
      {"", ""},
  };
  for (const auto& [format, expected] : cases) {
    EXPECT_EQ(Format(format, {}), expected) << format;
  }
}

TEST(FormatTest, WithoutArgumentsLineBreaksAreFoundAtEveryPosition) {
  // Long texts are scanned in blocks: a directive may sit anywhere, also across a block's end.
  for (std::size_t offset = 0; offset < 40; ++offset) {
    // The first "%b" starts at offset and the "%%b" at 2 * offset + 2, so the text grows from 6 to
    // 84 bytes and the directives move through a wide range of positions. The last '%' checks a
    // lone sign at the very end.
    const std::string padding(offset, 'x');
    EXPECT_EQ(Format(padding + "%b" + padding + "%%b%", {}), padding + "\r\n" + padding + "%\r\n%")
        << offset;
  }
}

TEST(FormatTest, LineBreaksPerCentSignsAndIndexes) {
  // An explicit index also moves the position for the next directive: "%2:s%0:s%s" takes c, then
  // a, then continues at index 1 with b. In "%*:s" the asterisk reads 2 from the list, and that
  // index counts the asterisk's own argument too, so it selects "b".
  ExpectAll({
      {"%s%b", {"line"sv}, "line\r\n"},
      {"%s%B", {"line"sv}, "line\r\n"},
      {"%d%%", {50}, "50%"},
      {"Version: %s %bChannel: %s", {"1.5"sv, "default"sv}, "Version: 1.5 \r\nChannel: default"},
      {"%1:s %0:s", {"a"sv, "b"sv}, "b a"},
      {"%1:s%s", {"a"sv, "b"sv, "c"sv}, "bc"},
      {"%2:s%0:s%s", {"a"sv, "b"sv, "c"sv}, "cab"},
      {"%*:s", {2, "a"sv, "b"sv}, "b"},
      {"%d files", {3}, "3 files"},
  });
}

TEST(FormatTest, UnfinishedDirectiveEndsTheText) {
  // A directive cut off by the end of the text is dropped without an error, and the output before
  // it is kept.
  ExpectAll({
      {"ab%", {1}, "ab"},
      {"ab%5", {1}, "ab"},
      {"ab%1:", {1}, "ab"},
      {"ab%-", {1}, "ab"},
      {"ab%.", {1}, "ab"},
      {"ab%.5", {1}, "ab"},
      {"ab%*", {1}, "ab"},
      {"%d%", {1}, "1"},
  });
}

TEST(FormatTest, Integers) {
  // Precision counts digits without the sign: -5 with "%8.3d" becomes "-005", then four blanks
  // fill it to eight. A precision of 16 still pads, while 17 is ignored. For %u and %x the
  // argument's own size decides the result, so -1 gives 32 bits and std::int64_t{-1} gives 64.
  ExpectAll({
      {"%5d", {42}, "   42"},
      {"%-5d|", {42}, "42   |"},
      {"%.4d", {-7}, "-0007"},
      {"%8.3d", {-5}, "    -005"},
      {"%.0d", {0}, "0"},
      {"%.d", {12}, "12"},
      {"%.16d", {1}, "0000000000000001"},
      {"%.17d", {1}, "1"},
      {"%d", {std::numeric_limits<std::int32_t>::min()}, "-2147483648"},
      {"%d", {std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
      {"%d", {std::numeric_limits<std::int64_t>::max()}, "9223372036854775807"},
      {"%u", {-1}, "4294967295"},
      {"%u", {std::int64_t{-1}}, "18446744073709551615"},
      {"%u", {std::numeric_limits<std::uint32_t>::max()}, "4294967295"},
      {"%x", {255}, "FF"},
      {"%.3x", {10}, "00A"},
      {"%x", {-1}, "FFFFFFFF"},
      {"%x", {std::int64_t{-1}}, "FFFFFFFFFFFFFFFF"},
      {"%X|%D|%U", {171, 5, 6}, "AB|5|6"},
      {"%2d", {12345}, "12345"},
  });
}

TEST(FormatTest, AsteriskTakesWidthAndPrecisionFromTheArguments) {
  // An asterisk uses up its argument even when that is no integer: "x" is skipped, no width
  // applies, and 7 is printed. A negative width does not mean left alignment, and a negative
  // precision is ignored.
  ExpectAll({
      {"%*d", {5, 42}, "   42"},
      {"%-*d|", {4, 1}, "1   |"},
      {"%.*s", {2, "abc"sv}, "ab"},
      {"%*.*d", {6, 3, 7}, "   007"},
      {"%*d", {"x"sv, 7}, "7"},
      {"%*d", {-5, 42}, "42"},
      {"%.*d", {-3, 42}, "42"},
  });
}

TEST(FormatTest, StringsOfEveryKind) {
  // The first byte is the length, so 'z' lies behind the end of the string and must not appear in
  // the output.
  static const unsigned char kShort[] = {3, 'a', 'b', 'c', 'z'};
  const TVariant number(42), empty, null(platform::TNull{}), text("var");
  // Covers a character of two UTF-8 bytes and one that UTF-16 stores as a surrogate pair and UTF-8
  // in four bytes. The unpaired halves in the table below become U+FFFD instead.
  const std::u16string wide = u"h\u00e9 \U0001F600";
  // String precision counts bytes but does not split a character: two bytes of "h\xC3\xA9llo"
  // would end inside the second character, so "h" is left, while three bytes hold both. Null
  // pointers and empty or null variants give empty text.
  ExpectAll({
      {"%s", {'c'}, "c"},
      {"%s", {TShortString{kShort}}, "abc"},
      {"%s", {"std"s}, "std"},
      {"%s", {"pchar"}, "pchar"},
      {"[%s]", {static_cast<const char*>(nullptr)}, "[]"},
      {"%s", {wide}, "h\xC3\xA9 \xF0\x9F\x98\x80"},
      {"%s", {u"p\u00e9"}, "p\xC3\xA9"},
      {"[%s]", {static_cast<const char16_t*>(nullptr)}, "[]"},
      {"%s", {std::u16string(u"\xD800x\xDC00")}, "\xEF\xBF\xBDx\xEF\xBF\xBD"},
      {"%s|%s|%s|%s", {number, empty, null, text}, "42|||var"},
      {"%5s|%-5s|", {"ab"sv, "cd"sv}, "   ab|cd   |"},
      {"%2s", {"abcdef"sv}, "abcdef"},
      {"%.3s", {"abcdef"sv}, "abc"},
      {"%.2s", {"h\xC3\xA9llo"sv}, "h"},
      {"%.3s", {"h\xC3\xA9llo"sv}, "h\xC3\xA9"},
      {"%.0s|", {"abc"sv}, "|"},
  });
}

TEST(FormatTest, PointerAsFixedWidthHex) {
  const auto* pointer = reinterpret_cast<const void*>(std::uintptr_t{0xAB12});
  // The width follows the pointer size: with 8-byte pointers, 12 zeros come before the four digits
  // AB12.
  std::string expected(2 * sizeof(void*) - 4, '0');
  expected += "AB12";
  ExpectAll({{"%p", {pointer}, expected}, {"%P", {pointer}, expected}});
}

TEST(FormatTest, FloatingPointForms) {
  // For %e and %g the precision counts significant digits, so -0.00012345 with "%.3e" gives
  // -1.23E-004. %f falls back to two decimals when the precision is 19, and changes to the
  // exponent form at 1e20. A value that rounds to zero loses its minus sign, as -0.001 shows.
  ExpectAll({
      {"%f", {1.5}, Localised("1.50")},
      {"%.3f", {2.0}, Localised("2.000")},
      {"%.0f", {2.7}, "3"},
      {"%f", {-0.001}, Localised("0.00")},
      {"%.19f", {1.5}, Localised("1.50")},
      {"%8.2f|%-8.2f|", {3.14159, -3.14159}, Localised("    3.14|-3.14   |")},
      {"%f", {1e20}, Localised("1.00000000000000E+020")},
      {"%e", {1000.0}, Localised("1.00000000000000E+003")},
      {"%.3e", {-0.00012345}, Localised("-1.23E-004")},
      {"%.1e", {5.0}, "5E+000"},
      {"%e", {1e4000L}, Localised("1.00000000000000E+4000")},
      {"%e", {0.0}, Localised("0.00000000000000E+000")},
      {"%g", {1.5}, Localised("1.5")},
      {"%g", {100.0}, "100"},
      {"%g", {0.0001}, Localised("0.0001")},
      {"%g", {1e20}, "1E20"},
      {"%g", {1.5e-7}, Localised("1.5E-7")},
      {"%.3g", {1234.0}, Localised("1.23E3")},
      {"%g", {0.0}, "0"},
      {"%n", {1234567.891}, Localised("1,234,567.89")},
      {"%n", {-1234.5}, Localised("-1,234.50")},
      {"%.0n", {999.0}, "999"},
      {"%f|%e|%g", {NAN, -INFINITY, INFINITY}, "NAN|-INF|INF"},
      {"%5g", {INFINITY}, "  INF"},
  });
}

TEST(FormatTest, CurrencyRoundsItsExactDecimals) {
  // The integer holds ten-thousandths, so 12345 is 1.2345. Halves round away from zero: 1.2345
  // gives 1.235 with three decimals, and -0.5 gives -1 with none. With "%.2e", 9.9999 rounds up to
  // 10, which raises the exponent to 001.
  ExpectAll({
      {"%f", {TCurrency{12345}}, Localised("1.23")},
      {"%.3f", {TCurrency{12345}}, Localised("1.235")},
      {"%.6f", {TCurrency{-12345}}, Localised("-1.234500")},
      {"%.0f", {TCurrency{-5000}}, "-1"},
      {"%f", {TCurrency{-49}}, Localised("0.00")},
      {"%f",
       {TCurrency{std::numeric_limits<std::int64_t>::min()}},
       Localised("-922337203685477.58")},
      {"%n", {TCurrency{123456789012345}}, Localised("12,345,678,901.23")},
      {"%e", {TCurrency{10000000}}, Localised("1.00000000000000E+003")},
      {"%.2e", {TCurrency{99999}}, Localised("1.0E+001")},
      {"%g", {TCurrency{15000}}, Localised("1.5")},
      {"%g", {TCurrency{0}}, "0"},
  });
}

TEST(FormatTest, MoneyPlacesTheCurrencyString) {
  const platform::TFormatSettings& settings = platform::FormatSettings();
  // The sign is passed separately from the number because it stands before the currency string and
  // the number in each of the four layouts.
  const auto placed = [&](std::string sign, std::string number) {
    const std::string& currency = settings.CurrencyString;
    switch (settings.CurrencyFormat) {
      case 1:
        return sign + number + currency;
      case 2:
        return sign + currency + " " + number;
      case 3:
        return sign + number + " " + currency;
      default:
        return sign + currency + number;
    }
  };
  ExpectAll({
      {"%m", {1234.5}, placed("", Localised("1,234.50"))},
      {"%.0m", {TCurrency{-10000}}, placed("-", "1")},
  });
}

// Owns its format, as some rows join digits or raw bytes to it at run time.
struct TErrorCase {
  std::string Format;
  std::vector<TVarRec> Args;
  std::string Message;
};

std::string Invalid(std::string_view directive) {
  return "Format '" + std::string(directive) + "' invalid or incompatible with argument";
}

std::string Missing(std::string_view directive) {
  return "No argument for format '" + std::string(directive) + "'";
}

TEST(FormatTest, MismatchAndMissingArgumentsRaiseConvertErrors) {
  const TObject object;
  const std::string digits29(29, '7');
  const std::string digits40(40, '1');
  // A missing argument is reported before an unknown type: "%y" gives Missing when the arguments
  // are used up and Invalid when one is left. The message quotes at most the per cent sign and 30
  // more characters here, and a multi-byte character that would be cut is left out whole.
  const std::vector<TErrorCase> cases = {
      {"%d %d", {1}, Missing("%d")},
      {"%d %y", {1}, Missing("%y")},
      {"%2:s", {"a"sv}, Missing("%2:s")},
      {"%99999999999:s", {"a"sv}, Missing("%99999999999:s")},
      {"%*:s", {-1, "a"sv}, Missing("%*:s")},
      {"%d", {"abc"sv}, Invalid("%d")},
      {"%-5.2d", {1.5}, Invalid("%-5.2d")},
      {"%s", {1}, Invalid("%s")},
      {"%y", {1}, Invalid("%y")},
      {"%5b", {1}, Invalid("%5b")},
      {"%f", {1}, Invalid("%f")},
      {"%p", {"x"}, Invalid("%p")},
      {"%d", {TCurrency{1}}, Invalid("%d")},
      {"%x", {'c'}, Invalid("%x")},
      {"%s", {true}, Invalid("%s")},
      {"%s", {&object}, Invalid("%s")},
      {"%s", {TObject::StaticClass()}, Invalid("%s")},
      {"%s", {u'x'}, Invalid("%s")},
      {"%s", {TVarRec::Interface(nullptr)}, Invalid("%s")},
      {"%" + digits40 + "d", {"x"sv}, Invalid("%" + digits40.substr(0, 30))},
      {"%\xC3\xA9", {1}, Invalid("%")},
      {"%" + digits29 + "\xC3\xA9", {1}, Invalid("%" + digits29)},
  };
  for (const TErrorCase& c : cases) {
    try {
      Format(c.Format, TVarRecs(c.Args));
      ADD_FAILURE() << "no error for " << c.Format;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.Message) << c.Format;
      EXPECT_EQ(e.ClassName(), "EConvertError");
    }
  }
}

TEST(FormatTest, LongResultsAreReturnedWhole) {
  const std::string long_text(20000, 'x');
  EXPECT_EQ(Format("%s", {long_text}), long_text);
  EXPECT_EQ(Format("<%20000d>", {1}), "<" + std::string(19999, ' ') + "1>");
  std::string many_directives, expected;
  // "%b" takes no argument, so 2000 arguments exactly cover the 2000 "%s" directives; the result
  // has 24000 bytes.
  for (int i = 0; i < 2000; ++i) {
    many_directives += "%s%b";
    expected += "abcdefghij\r\n";
  }
  std::vector<TVarRec> args(2000, TVarRec("abcdefghij"sv));
  EXPECT_EQ(Format(many_directives, TVarRecs(args)), expected);
}

TEST(FormatBufTest, WritesAPrefixOfTheFormattedText) {
  // Expected stays empty because FormatOf supplies the reference. In the second row the index 0
  // makes the next argument "b", which the asterisk uses up without getting a width; %d then
  // prints 3, so the whole text is "ba3".
  const TFormatCase cases[] = {
      {"%s-%5d|%-4x|%.2f %b%%", {"abc"sv, 42, 255, 1.25}, ""},
      {"%1:s%0:s%*d", {"a"sv, "b"sv, 3, 7}, ""},
  };
  for (const TFormatCase& c : cases) {
    const std::string whole = FormatOf(c);
    // Runs from an empty buffer past an exact fit to two spare bytes, so the cut falls once at
    // each position, including inside padding and the line break.
    for (std::size_t length = 0; length <= whole.size() + 2; ++length) {
      std::string buffer(length, '#');
      const std::size_t written = FormatBuf(buffer.data(), length, c.Format, TVarRecs(c.Args));
      ASSERT_EQ(written, std::min(length, whole.size()));
      EXPECT_EQ(buffer.substr(0, written), whole.substr(0, written));
    }
  }
  const TVarRec text[] = {"abc"sv};
  EXPECT_EQ(FormatBuf(nullptr, 0, "%s", text), 0u);
}

TEST(FormatBufTest, ClipsHugeWidthsAndRaisesErrorsBeyondTheBuffer) {
  char buffer[8];
  const TVarRec one[] = {1};
  // The number is right-aligned far behind the buffer, so the eight bytes that fit are all blanks.
  // The returned count is what was written, not the full length.
  EXPECT_EQ(FormatBuf(buffer, sizeof buffer, "%99999999999999999999d", one), sizeof buffer);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(8, ' '));
  const TVarRec hugeWidth[] = {std::int64_t{1} << 40, 1};  // clamped to the largest int
  EXPECT_EQ(FormatBuf(buffer, sizeof buffer, "%*d", hugeWidth), sizeof buffer);
  // The buffer is full before "%s" is reached, yet the integer argument still raises, so
  // formatting errors do not depend on the buffer size.
  EXPECT_THROW(FormatBuf(buffer, 2, "abcdef %s", one), EConvertError);
}

TEST(FormatBufTest, EmptyArgumentListStillFormats) {
  char buffer[32];
  // Unlike Format with no arguments, FormatBuf handles the directives in full: "%%" becomes one
  // sign, and "%s" raises for the missing argument.
  const std::size_t written = FormatBuf(buffer, sizeof buffer, "50%% done%b", {});
  EXPECT_EQ(std::string(buffer, written), "50% done\r\n");
  EXPECT_THROW(FormatBuf(buffer, sizeof buffer, "%s", {}), EConvertError);
}

TEST(FormatTest, ConcurrentCallsAgree) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(4);
  for (std::size_t t = 0; t < results.size(); ++t) {
    // Each thread writes to its own element and the vector is not resized while they run, so no
    // lock is needed. The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&results, t] {
      for (int i = 0; i < 200; ++i) {
        results[t] = Format("%s %d %.1f %m", {"thread"sv, 7, 2.25, 3.0});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Results are compared with each other, since the decimal separator and currency layout depend
  // on the settings. The joins above must come first, or this would read strings still being
  // written.
  for (const std::string& result : results) EXPECT_EQ(result, results[0]);
}

}  // namespace
}  // namespace zemlo
