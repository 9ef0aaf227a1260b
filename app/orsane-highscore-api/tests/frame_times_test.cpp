// The binary per-frame times: exact bytes of both layouts, the order in which
// the reader tries them, and what it refuses.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "orsane_highscore_api/frame_times.hpp"

namespace orsane_highscore_api {
namespace {

// Spaces are dropped before the digits are paired, so they can be placed freely to group fields.
// "0200 6162" gives the four bytes 02, 00, 61 and 62.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  std::string digits;
  for (const char c : hex) {
    if (c != ' ') digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The first argument is taken by value, so appending to it leaves shared constants such as
// kV1Bytes unchanged.
std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds the smallest record that has something at each nesting level. Its values must match
// kV1Bytes below one for one, so change both together.
HighscoreFrametimesV1 sample_v1() {
  HighscoreFrametimesV1 record;
  GpuScopeFrametimes scope;
  scope.name = "ab";
  scope.results.push_back(std::make_shared<const std::vector<GpuFrametime>>(
      std::vector<GpuFrametime>{GpuFrametime{Duration{1, 500'000'000}, 7}}));
  scope.total_duration = Duration{2, 3};
  record.gpu_results_per_frame.push_back(scope);
  // from_number returns an optional that is empty for 0, so the dereference relies on the id being
  // nonzero. The inner braces mean one frame that holds the single time 9.
  record.cpu_results_per_frame[CpuProfileCategory::Uncategorized].push_back(
      CpuScopeFrametimes{*ScopeId::from_number(5), {{9}}});
  record.number_of_frames = 1;
  return record;
}

// The conversion leaves the lists that the older layout lacks empty; one flip value is then set so
// that the newer part of the layout is not just zeros.
HighscoreFrametimes sample_current() {
  HighscoreFrametimes record = HighscoreFrametimes::from_v1(sample_v1());
  record.flip_error_means = {0.5f};
  return record;
}

// Every value little-endian, no padding: counts and lengths are 8 bytes.
const std::vector<std::uint8_t> kV1Bytes = from_hex(
    "0100000000000000"                            // one GPU scope
    "0200000000000000 6162"                       // name "ab"
    "0100000000000000"                            // one frame
    "0100000000000000"                            // one execution in it
    "002f685900000000 07000000"                   // start 1.5 s as nanoseconds, len 7
    "0200000000000000 03000000"                   // total duration 2 s 3 ns
    "0100000000000000"                            // one category
    "01000000"                                    // Uncategorized
    "0100000000000000 05000000"                   // one scope, id 5
    "0100000000000000 0100000000000000 09000000"  // one frame holding one time
    "01000000");                                  // number of frames
// The current layout is the older one with two lists appended. 0.5 as a 32-bit float is
// 0x3f000000, hence 0000003f in little-endian order. kV1Bytes has to be defined first, because
// objects in one source file are initialised in order.
const std::vector<std::uint8_t> kCurrentBytes =
    concat(kV1Bytes, from_hex("0100000000000000 0000003f"  // flip means: 0.5
                              "0000000000000000"));        // no SSIM means

TEST(Frametimes, GoldenBytesOfBothLayouts) {
  EXPECT_EQ(sample_current().to_bytes(), kCurrentBytes);
  EXPECT_EQ(sample_v1().to_bytes(), kV1Bytes);
}

TEST(Frametimes, ReadsTheCurrentLayoutAndBothOlderForms) {
  const auto current = HighscoreFrametimes::from_bytes(kCurrentBytes);
  ASSERT_TRUE(current.has_value()) << current.error().cause;
  EXPECT_EQ(*current, sample_current());
  const GpuFrametime& first = current->gpu_results_per_frame[0].results[0]->at(0);
  // The stored start is a single nanosecond count: 1500000000 must split into 1 s and 500000000
  // ns.
  EXPECT_EQ(first.start, (Duration{1, 500'000'000}));

  const HighscoreFrametimes converted = HighscoreFrametimes::from_v1(sample_v1());
  EXPECT_TRUE(converted.flip_error_means.empty());
  // Read as the current layout, these bytes run out where the count of flip means should start, so
  // the reader has to go on to the older form.
  const auto bare = HighscoreFrametimes::from_bytes(kV1Bytes);
  ASSERT_TRUE(bare.has_value()) << bare.error().cause;
  EXPECT_EQ(*bare, converted);
  // The third accepted form is the older layout behind four zero bytes.
  const auto tagged = HighscoreFrametimes::from_bytes(concat(from_hex("00000000"), kV1Bytes));
  ASSERT_TRUE(tagged.has_value()) << tagged.error().cause;
  EXPECT_EQ(*tagged, converted);
}

TEST(Frametimes, EmptyRecordIsThirtySixZeroBytes) {
  const std::vector<std::uint8_t> bytes = HighscoreFrametimes{}.to_bytes();
  // The 36 bytes are two 8-byte counts for GPU scopes and categories, the 4-byte number of frames,
  // and two 8-byte counts for the error lists: 8 + 8 + 4 + 8 + 8.
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(36, 0));
  const auto back = HighscoreFrametimes::from_bytes(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, HighscoreFrametimes{});
}

TEST(Frametimes, LaterCategoryEntryReplacesTheEarlier) {
  const auto bytes = from_hex(
      "0000000000000000"  // no GPU scopes
      "0200000000000000"  // two category entries, both DriverApiCall
      "00000000 0100000000000000 03000000 0000000000000000"
      "00000000 0100000000000000 04000000 0000000000000000"
      "00000000 0000000000000000 0000000000000000");
  const auto read = HighscoreFrametimes::from_bytes(bytes);
  ASSERT_TRUE(read.has_value()) << read.error().cause;
  ASSERT_EQ(read->cpu_results_per_frame.size(), 1u);
  // Id 4 comes from the second entry. Had the two entries been merged, the list would start with
  // id 3, so this tells replacing from appending.
  EXPECT_EQ(read->cpu_results_per_frame.at(CpuProfileCategory::DriverApiCall).at(0).scope_id.number(), 4u);
}

TEST(Frametimes, RefusesWhatFitsNoLayout) {
  // Works on a copy, so the golden bytes stay intact for the next case, and at() throws if an
  // offset no longer lies inside the record.
  auto with_byte = [](std::vector<std::uint8_t> bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
  };
  // offsets into kV1Bytes: name bytes 16-17, category index 66, scope id 78
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string cause;
  };
  // In the tagged case the final, untagged attempt takes the four zero bytes as the low half of
  // the GPU scope count and sees 4294967296 scopes, so it runs out of input. The absurd count
  // claims 2^64 - 1 scopes with one byte following and must end in the same ordinary refusal.
  for (const Case& c : std::vector<Case>{
           {"four bytes", from_hex("01020304"), "unexpected end of input"},
           {"nothing", {}, "unexpected end of input"},
           {"trailing byte", concat(kCurrentBytes, {0}), "trailing bytes after the record"},
           // the cause is that of the last attempt, the bare older layout
           {"tagged with trailing byte", concat(concat(from_hex("00000000"), kV1Bytes), {0}),
            "unexpected end of input"},
           {"cut short", std::vector<std::uint8_t>(kV1Bytes.begin(), kV1Bytes.end() - 1), "unexpected end of input"},
           {"category 2", with_byte(kV1Bytes, 66, 2), "invalid CPU profile category 2"},
           {"scope id 0", with_byte(kV1Bytes, 78, 0), "CPU scope id 0"},
           {"name not UTF-8", with_byte(kV1Bytes, 16, 0xFF), "text is not valid UTF-8"},
           {"absurd count", from_hex("ffffffffffffffff 00"), "unexpected end of input"},
       }) {
    const auto read = HighscoreFrametimes::from_bytes(c.bytes);
    ASSERT_FALSE(read.has_value()) << c.name;
    // The message is the same for each refusal; the cause is what tells the cases apart.
    EXPECT_EQ(read.error().message, "Failed to deserialize frametimes in any known format") << c.name;
    EXPECT_EQ(read.error().cause, c.cause) << c.name;
  }
}

// A scope's total duration as stored (seconds, then nanoseconds that may be
// a second or more) reads as the run record reads a duration.
TEST(Frametimes, TotalDurationNanosecondsCarryIntoSeconds) {
  // Emits the lowest byte first: le(1500000000, 4) gives "002f6859".
  const auto le = [](std::uint64_t value, int bytes) {
    std::string hex;
    for (int i = 0; i < bytes; ++i) hex += fmt::format("{:02x}", (value >> (8 * i)) & 0xFF);
    return hex;
  };
  // One GPU scope named "a" without frames, followed by the duration under test. After it come
  // zero categories, zero frames and two empty lists, so the bytes form a complete record in the
  // current layout.
  const auto record = [&](std::uint64_t secs, std::uint32_t nanos) {
    return from_hex("0100000000000000 0100000000000000 61 0000000000000000" + le(secs, 8) + le(nanos, 4) +
                    "0000000000000000 00000000 0000000000000000 0000000000000000");
  };
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t secs;
    std::uint32_t nanos;
    std::optional<Duration> read;  // nothing: refused
  };
  // Carrying moves whole seconds out of the nanoseconds: 4294967295 ns becomes 4 s and 294967295
  // ns. With the seconds already at their maximum, 999999999 ns still fits, but 1000000000 ns
  // would carry one more second and is refused.
  for (const Case& c : std::vector<Case>{
           {3, 999'999'999, Duration{3, 999'999'999}},
           {1, 1'500'000'000, Duration{2, 500'000'000}},
           {0, 0xFFFFFFFF, Duration{4, 294'967'295}},
           {kMax, 999'999'999, Duration{kMax, 999'999'999}},
           {kMax, 1'000'000'000, std::nullopt},
       }) {
    SCOPED_TRACE(::testing::Message() << c.secs << " s " << c.nanos << " ns");
    const auto read = HighscoreFrametimes::from_bytes(record(c.secs, c.nanos));
    if (!c.read) {
      ASSERT_FALSE(read.has_value());
      // The duration lies in the part both layouts share, so the last attempt fails on the same
      // overflow and its cause is the one reported.
      EXPECT_EQ(read.error().cause, "overflow deserializing Duration");
      continue;
    }
    ASSERT_TRUE(read.has_value()) << read.error().cause;
    EXPECT_EQ(read->gpu_results_per_frame.at(0).total_duration, *c.read);
    // Writing uses the carried form: 1 s and 1500000000 ns goes back out as 2 s and 500000000 ns,
    // so the bytes differ from the input in that case.
    EXPECT_EQ(read->to_bytes(), record(c.read->secs, c.read->nanos));
  }
}

TEST(Frametimes, CopiesShareThePerFrameLists) {
  const HighscoreFrametimes original = sample_current();
  const HighscoreFrametimes copy = original;  // the copy is what is under test
  // Compares the addresses, because equal contents would also hold for a deep copy. Sharing works
  // without interference since the lists are const.
  EXPECT_EQ(copy.gpu_results_per_frame[0].results[0].get(), original.gpu_results_per_frame[0].results[0].get());
}

TEST(Frametimes, ScopeIdZeroDoesNotExist) {
  EXPECT_FALSE(ScopeId::from_number(0).has_value());
  EXPECT_EQ(ScopeId::from_number(7)->number(), 7u);
}

}  // namespace
}  // namespace orsane_highscore_api
