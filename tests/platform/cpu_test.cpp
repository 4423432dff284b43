#include "platform/cpu.h"

#include <gtest/gtest.h>

#include <string>

namespace zemlo::platform {
namespace {

// Every length, start alignment and position of the byte, on both sides of a 16-byte block;
// a second occurrence at the last place and one just past the end must not be the answer.
TEST(CpuTest, FindByteFindsTheFirstOccurrenceOrTheEnd) {
  const std::string text(80, 'a');
  for (std::size_t start = 0; start < 16; ++start) {
    for (std::size_t length = 0; start + length <= 48; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string copy = text;
        if (at + 1 < length) copy[start + length - 1] = '%';
        if (at < length) copy[start + at] = '%';
        copy[start + length] = '%';
        const char* first = copy.data() + start;
        const char* last = first + length;
        ASSERT_EQ(FindByte(first, last, '%') - first, static_cast<std::ptrdiff_t>(at))
            << "start " << start << ", length " << length;
      }
    }
  }
}

}  // namespace
}  // namespace zemlo::platform
