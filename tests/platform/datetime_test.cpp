/*
 * Checks that dates survive the way into a day number, a packed file date or text and back,
 * including values before the zero day and outside the packed range.
 */
#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zemlo::platform {
namespace {

TEST(DateTimeTest, EncodesDaysSince18991230WithTimeAsFraction) {
  struct Case {
    TDateTimeParts Parts;
    double Value;
  };
  // The fraction is the time of day and counts away from zero before the zero day: 06:00 on
  // 1899-12-29 is day -1 with 0.25, so -1.25 and not -0.75.
  const Case cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
      {{1900, 1, 1, 12, 0, 0, 0}, 2.5},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25},
      {{2000, 2, 29, 18, 0, 0, 0}, 36585.75},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.Parts), c.Value);
    const TDateTimeParts back = DecodeDateTime(c.Value);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", back),
              FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", c.Parts));
  }
}

// One millisecond before midnight, a small rounding error would move the result into the next day.
TEST(DateTimeTest, MillisecondsSurviveARoundTrip) {
  const TDateTimeParts parts{2026, 12, 15, 23, 59, 59, 999};
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", EncodeDateTime(parts)),
            "2026-12-15 23:59:59.999");
  EXPECT_EQ(FormatDateTime("yyyymmdd-hhmmss", parts), "20261215-235959");
}

TEST(DateTimeTest, NowIsTheLocalClock) {
  const TDateTime now = Now();
  EXPECT_GT(now, EncodeDateTime({2020, 1, 1}));
  EXPECT_LT(now, EncodeDateTime({2200, 1, 1}));
}

// Years outside the packed range move to its nearest end: 1970 comes back as 1980, 2200 as 2107.
TEST(DateTimeTest, PackedFileDateOrdersByTimeAndClampsItsRange) {
  const TDateTimeParts earlier{2026, 3, 4, 5, 6, 8, 0};
  const TDateTimeParts later{2026, 3, 4, 5, 6, 10, 0};
  EXPECT_LT(PackFileDate(earlier), PackFileDate(later));
  const TDateTimeParts back = UnpackFileDate(PackFileDate(earlier));
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", back), "2026-03-04 05:06:08");
  EXPECT_EQ(UnpackFileDate(PackFileDate({1970, 1, 1})).Year, 1980);
  EXPECT_EQ(UnpackFileDate(PackFileDate({2200, 1, 1})).Year, 2107);
}

}  // namespace
}  // namespace zemlo::platform
