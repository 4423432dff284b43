/*
 * Checks the variant value type: which kind each constructor gives, how a value of one kind reads
 * as another, when two values are equal, and how string values share their text. The readings are
 * checked by a table with one row per kind or special case. Copying and assignment are checked by
 * address and by value, because a copy must refer to the same text and still keep it alive after
 * the original is gone.
 */
#include "platform/variant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zemlo::platform {
namespace {

TEST(Variant, KindsAndReadings) {
  struct TCase {
    const char* Name;
    TVariant Value;
    bool IsEmpty, IsNull, IsInteger, IsByte, IsString;
    std::int64_t Integer;
    std::string Text;     // AsString
    std::string TextRef;  // AsStringRef: no conversion of numbers
  };
  // -5000000000 does not fit 32 bits, so it shows the full 64-bit storage. A byte is not of the
  // integer kind, yet AsInteger reads it as 255. Text that is no number reads as 0, and a null
  // shared string is still a string, with empty text.
  const TCase cases[] = {
      {"empty", TVariant(), true, false, false, false, false, 0, "", ""},
      {"null", TVariant(TNull{}), false, true, false, false, false, 0, "", ""},
      {"integer", TVariant(std::int64_t{-5000000000}), false, false, true, false, false,
       -5000000000, "-5000000000", ""},
      {"int", TVariant(42), false, false, true, false, false, 42, "42", ""},
      {"byte", TVariant(std::uint8_t{255}), false, false, false, true, false, 255, "255", ""},
      {"string", TVariant("text"), false, false, false, false, true, 0, "text", "text"},
      {"empty string", TVariant(std::string()), false, false, false, false, true, 0, "", ""},
      {"null shared string", TVariant(std::shared_ptr<const std::string>()), false, false, false,
       false, true, 0, "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Value.IsEmpty(), c.IsEmpty);
    EXPECT_EQ(c.Value.IsNull(), c.IsNull);
    EXPECT_EQ(c.Value.IsInteger(), c.IsInteger);
    EXPECT_EQ(c.Value.IsByte(), c.IsByte);
    EXPECT_EQ(c.Value.IsString(), c.IsString);
    EXPECT_EQ(c.Value.AsInteger(), c.Integer);
    EXPECT_EQ(c.Value.AsString(), c.Text);
    EXPECT_EQ(c.Value.AsStringRef(), c.TextRef);
  }
}

TEST(Variant, PointerTravelsAsInteger) {
  int target = 0;
  // There is no pointer kind: the address is kept as an integer and turned back by AsPointer.
  const TVariant value = TVariant::FromPointer(&target);
  EXPECT_TRUE(value.IsInteger());
  EXPECT_EQ(value.AsPointer<int>(), &target);
}

TEST(Variant, EqualityNeedsSameKindAndValue) {
  EXPECT_EQ(TVariant(), TVariant());
  EXPECT_EQ(TVariant(TNull{}), TVariant(TNull{}));
  // Both int and int64 make the integer kind, so they are equal; the byte 7 below is another kind
  // and differs.
  EXPECT_EQ(TVariant(7), TVariant(std::int64_t{7}));
  // Strings compare by text, not by which shared string holds it.
  EXPECT_EQ(TVariant("abc"), TVariant(std::make_shared<const std::string>("abc")));
  EXPECT_EQ(TVariant(std::string()), TVariant(std::shared_ptr<const std::string>()));
  EXPECT_NE(TVariant(), TVariant(TNull{}));
  EXPECT_NE(TVariant(7), TVariant(std::uint8_t{7}));
  EXPECT_NE(TVariant(7), TVariant("7"));
  EXPECT_NE(TVariant(0), TVariant());
  EXPECT_NE(TVariant("abc"), TVariant("abd"));
}

TEST(Variant, CopiesShareTheTextAndOutliveTheOriginal) {
  // Held by pointer so that the original can be destroyed while the copy lives on.
  auto original = std::make_unique<TVariant>(std::string(200, 'x'));
  const TVariant copy = *original;
  // Equal addresses prove that the copy refers to one shared text; equal contents would not.
  EXPECT_EQ(&copy.AsStringRef(), &original->AsStringRef());
  const auto text = std::make_shared<const std::string>("shared");
  const TVariant wrapped(text);
  EXPECT_EQ(&wrapped.AsStringRef(), text.get());
  original.reset();
  EXPECT_EQ(copy.AsStringRef(), std::string(200, 'x'));
}

// Every pair of kinds, assigned by copy and by move, ends with the source's value; the
// sanitizer builds catch a string share that is dropped twice or never.
TEST(Variant, AssignmentBetweenAllKinds) {
  // Two string values with different text are included, so a string is also assigned over another
  // string's share.
  const std::vector<TVariant> values = {TVariant(),        TVariant(TNull{}),
                                        TVariant(-3),      TVariant(std::uint8_t{3}),
                                        TVariant("first"), TVariant(std::string(100, 's'))};
  for (const TVariant& from : values) {
    for (const TVariant& to : values) {
      TVariant copied = to;
      copied = from;
      EXPECT_EQ(copied, from);
      TVariant moved = to;
      // A copy is moved from, since `from` is still needed for the comparison and the later
      // rounds.
      TVariant source = from;
      moved = std::move(source);
      EXPECT_EQ(moved, from);
    }
  }
  TVariant self("self");
  // The reference avoids the compiler warning that a plain self = self can give. An assignment
  // that dropped its old text before taking the new one would lose "self" here.
  const TVariant& alias = self;
  self = alias;
  EXPECT_EQ(self.AsStringRef(), "self");
}

}  // namespace
}  // namespace zemlo::platform
