/*
 * Checks the conversions between 32-bit floats and 16-bit halves by comparing bit patterns. A
 * table fixes the expected result for the edge classes, a second test takes every half to float
 * and back, and a threaded sweep compares the bulk, portable and F16C conversions over the float
 * range. The portable functions serve as the reference, and F16C is used only after
 * has_hardware_half_conversion() says it is there. A last test covers a bulk length that fills no
 * whole number of vectors.
 */
#include "tavik_foundation/half.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using tavik_foundation::float_from_half;
using tavik_foundation::half_from_float;
using tavik_foundation::halves_from_floats;
namespace detail = tavik_foundation::detail;

// Sanitizer and unoptimised builds check every 256th float plus the edge
// classes; the optimised build checks all 2^32 of them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
constexpr std::uint32_t kStride = 256;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The __has_feature test sits in its own nested #if because a preprocessor without that operator
// could not parse the call. Any stride has to divide kChunk in the sweep below, or the expected
// count kCount / kStride no longer holds.
constexpr std::uint32_t kStride = 256;
#else
constexpr std::uint32_t kStride = 1;
#endif
#else
constexpr std::uint32_t kStride = 1;
#endif

// Bit patterns can name NaN payloads, signed zeros and subnormals that are awkward or impossible
// to write as float literals.
float from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

TEST(HalfTest, ConvertsEachEdgeClassToItsIeeeHalf) {
  // Input and expected result are both raw bits, so the sign of a zero and the payload of a NaN
  // are compared too; float equality would miss them.
  struct Case {
    const char* name;
    std::uint32_t float_bits;
    std::uint16_t half;
  };
  // Narrowing drops 13 of the 23 mantissa bits and rounds to nearest, ties to even. For 65520
  // (0x477FF000) the mantissa 0x7FF000 leaves 0x3FF with remainder 0x1000, exactly half of 0x2000;
  // 0x3FF is odd, so it rounds up, carries into the exponent and gives 0x7C00, infinity.
  const Case cases[] = {
      {"positive zero", 0x00000000, 0x0000},
      {"negative zero", 0x80000000, 0x8000},
      {"one", 0x3F800000, 0x3C00},
      {"minus two", 0xC0000000, 0xC000},
      {"largest half 65504", 0x477FE000, 0x7BFF},
      {"65519 rounds down to 65504", 0x477FEF00, 0x7BFF},
      {"65520 rounds to infinity", 0x477FF000, 0x7C00},
      {"-65520 rounds to minus infinity", 0xC77FF000, 0xFC00},
      {"float max overflows", 0x7F7FFFFF, 0x7C00},
      {"infinity kept", 0x7F800000, 0x7C00},
      {"minus infinity kept", 0xFF800000, 0xFC00},
      {"quiet NaN kept quiet", 0x7FC00000, 0x7E00},
      {"negative NaN keeps its sign", 0xFFC00000, 0xFE00},
      {"signalling NaN becomes quiet, payload top bits kept", 0x7F802000, 0x7E01},
      {"signalling NaN whose payload is below the half's stays NaN", 0x7F800001, 0x7E00},
      {"smallest normal half 2^-14", 0x38800000, 0x0400},
      {"largest subnormal half", 0x387FC000, 0x03FF},
      {"smallest subnormal half 2^-24", 0x33800000, 0x0001},
      {"half of 2^-24 ties to even zero", 0x33000000, 0x0000},
      {"just above half of 2^-24 rounds up", 0x33000001, 0x0001},
      {"1.5 * 2^-24 ties to even 2", 0x33C00000, 0x0002},
      {"float subnormal flushes to zero", 0x00000001, 0x0000},
      {"negative float subnormal keeps its sign", 0x807FFFFF, 0x8000},
      {"tie between 1 and next half rounds to even 1", 0x3F801000, 0x3C00},
      {"tie above odd mantissa rounds up", 0x3F803000, 0x3C02},
      {"just above a tie rounds up", 0x3F801001, 0x3C01},
      {"mantissa carry bumps the exponent", 0x3FFFF000, 0x4000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::half_from_float_portable(from_bits(c.float_bits)), c.half) << c.name;
    EXPECT_EQ(half_from_float(from_bits(c.float_bits)), c.half) << c.name;
    // Running an F16C instruction on a processor without it would end the test with an
    // illegal-instruction fault, so the query comes first.
    if (detail::has_hardware_half_conversion()) {
      EXPECT_EQ(detail::half_from_float_hardware(from_bits(c.float_bits)), c.half) << c.name << " (F16C)";
    }
  }
}

TEST(HalfTest, EveryHalfWidensExactlyAndNarrowsBackToItself) {
  // The counter is wider than a half because a 16-bit one would wrap from 0xFFFF to 0 and the loop
  // would never end.
  for (std::uint32_t half = 0; half <= 0xFFFF; ++half) {
    const auto bits = static_cast<std::uint16_t>(half);
    const float value = detail::float_from_half_portable(bits);
    // Compared as bits because a NaN is unequal to itself as a float, which would fail the check
    // for every NaN half.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(float_from_half(bits)), std::bit_cast<std::uint32_t>(value))
        << fmt::format("half {:#06x}", half);
    // With the sign masked off, 0x7C00 is infinity and anything above it is a NaN. Setting the
    // quiet bit 0x0200 turns 0x7C01 into 0x7E01 and leaves 0x7E01 as it is.
    const bool is_nan = (bits & 0x7FFF) > 0x7C00;
    // A signalling NaN comes back quiet; every other half comes back as it was.
    const std::uint16_t back = is_nan ? static_cast<std::uint16_t>(bits | 0x0200) : bits;
    ASSERT_EQ(detail::half_from_float_portable(value), back) << fmt::format("half {:#06x}", half);
    if (detail::has_hardware_half_conversion()) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(detail::float_from_half_hardware(bits)),
                std::bit_cast<std::uint32_t>(value))
          << fmt::format("half {:#06x}", half);
    }
  }
  EXPECT_EQ(float_from_half(0x0001), 0x1p-24f);
  EXPECT_EQ(float_from_half(0x7BFF), 65504.0f);
}

// The software conversion against the processor's F16C instruction for every
// float (every kStride-th under instrumentation), split over threads.
TEST(HalfTest, SoftwareConversionEqualsF16cForEveryFloat) {
  if (!detail::has_hardware_half_conversion()) GTEST_SKIP() << "this processor has no F16C";
  // 2^32 does not fit in 32 bits, so counts and loop variables here are 64-bit. The range splits
  // into 2^32 / 2^20 = 4096 chunks.
  constexpr std::uint64_t kCount = std::uint64_t{1} << 32;
  constexpr std::uint64_t kChunk = std::uint64_t{1} << 20;
  // hardware_concurrency() may return 0 when the count is unknown; the lower limit of 1 keeps the
  // sweep from running no worker at all.
  const unsigned threads = std::max(1u, std::min(std::thread::hardware_concurrency(), 64u));
  std::atomic<std::uint64_t> next_chunk{0};
  std::atomic<std::uint64_t> mismatches{0};
  // Starts at kCount, one past the largest float pattern, so any real mismatch is lower and
  // replaces it.
  std::atomic<std::uint64_t> first_mismatch{kCount};
  std::atomic<std::uint64_t> checked{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      std::vector<float> values;
      std::vector<std::uint16_t> halves;
      // The atomic increment hands each chunk to exactly one worker, with no fixed split between
      // fast and slow threads. Chunk 4096 would start at 2^32, so a worker that draws it or a
      // later one stops.
      for (std::uint64_t chunk = next_chunk++; chunk * kChunk < kCount; chunk = next_chunk++) {
        values.clear();
        for (std::uint64_t bits = chunk * kChunk; bits < (chunk + 1) * kChunk; bits += kStride) {
          values.push_back(from_bits(static_cast<std::uint32_t>(bits)));
        }
        halves.resize(values.size());
        halves_from_floats(values, halves);
        std::uint64_t local = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
          const std::uint16_t portable = detail::half_from_float_portable(values[i]);
          if (portable != halves[i] || portable != detail::half_from_float_hardware(values[i])) {
            ++local;
            std::uint64_t bits = std::bit_cast<std::uint32_t>(values[i]);
            std::uint64_t seen = first_mismatch.load();
            // Keeps the lowest mismatch across threads. A failed exchange reloads seen, so the
            // loop ends once this value is stored or another thread has recorded one at least as
            // low.
            while (bits < seen && !first_mismatch.compare_exchange_weak(seen, bits)) {
            }
          }
        }
        mismatches += local;
        checked += values.size();
      }
    });
  }
  // The workers capture the locals above by reference, so they must all be joined before the
  // totals are read and those locals go away.
  for (std::thread& worker : workers) worker.join();
  // Guards against a sweep that passes because it skipped values: with a stride of 256 the total
  // must be 2^24 = 16777216.
  EXPECT_EQ(checked.load(), kCount / kStride);
  EXPECT_EQ(mismatches.load(), 0u) << fmt::format(
      "first mismatch at float bits {:#010x}: software {:#06x}, F16C {:#06x}", first_mismatch.load(),
      detail::half_from_float_portable(from_bits(static_cast<std::uint32_t>(first_mismatch.load()))),
      detail::half_from_float_hardware(from_bits(static_cast<std::uint32_t>(first_mismatch.load()))));
}

TEST(HalfTest, BulkConversionCoversTheTailPastTheLastFullVector) {
  std::vector<float> values;
  // Thirteen is a multiple of neither 4 nor 8, so vectors of either width leave a remainder.
  for (int i = 0; i < 13; ++i) values.push_back(static_cast<float>(i) * 0.3f - 1.0f);
  // The fill value is a half of about -427, while the inputs run from -1.0 to 2.6, so an element
  // the conversion failed to write shows up as a mismatch.
  std::vector<std::uint16_t> halves(values.size(), 0xDEAD);
  halves_from_floats(values, halves);
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(halves[i], detail::half_from_float_portable(values[i])) << "element " << i;
  }
}

}  // namespace
