// Processor-specific helpers: the one place of intrinsics and assembly, each with a plain C++
// fallback, so that everything above builds for any processor.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define ZEMLO_CPU_SSE2 1
#include <emmintrin.h>
#endif
#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace zemlo::platform {

// Tells the processor that this thread is waiting in a spin loop, so it can lend the core to its
// sibling thread and leave the loop without a pipeline flush. Does nothing where the processor
// has no such hint.
inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(_M_X64) || defined(_M_IX86)
  _mm_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#elif defined(_M_ARM64)
  __yield();
#endif
}

// The first `byte` in [position, end), or end. Sixteen bytes are compared at once where the
// processor allows: the texts searched (between format directives) are short, and an inline
// scan beats a memchr call for each of them.
inline const char* FindByte(const char* position, const char* end, char byte) noexcept {
#if defined(ZEMLO_CPU_SSE2)
  const __m128i wanted = _mm_set1_epi8(byte);
  for (; end - position >= 16; position += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(position));
    const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
    if (found != 0) return position + std::countr_zero(found);
  }
#endif
  return std::find(position, end, byte);
}

}  // namespace zemlo::platform
