/*
 * Tests the lists of range and table operators that describe colour transforms, without a GPU. The
 * built-in lists are checked for shape and archive size, a small list is written and read back,
 * and damaged copies of its bytes must be refused with an error naming the bad field. The
 * remaining tests run colours through the CPU model of these lists and compare it with OpenColorIO
 * on the same tables, with the unbaked output transforms and with the formulas behind the looks.
 * Random inputs use fixed seeds, so failures repeat.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ocio_transforms.hpp"
#include "tavik_color_space/aces_table_sources.hpp"
#include "tavik_color_space/process_list.hpp"
#include "tavik_color_space/testing/reference.hpp"

namespace tavik_color_space {
namespace {

using tavik_color_space_api::LmtVariant;
using testing::Rgb;

constexpr DisplayColorSpace kDisplays[] = {DisplayColorSpace::Srgb, DisplayColorSpace::DisplayP3,
                                           DisplayColorSpace::Hdr10};
constexpr LmtVariant kLooks[] = {LmtVariant::Arri, LmtVariant::Red, LmtVariant::Sony};

std::vector<std::byte> floats(std::initializer_list<float> values) {
  std::vector<std::byte> bytes(values.size() * sizeof(float));
  std::memcpy(bytes.data(), std::data(values), bytes.size());
  return bytes;
}

// A range, a one-channel 1D table and a 2³ cube: the shape of a look, small.
ProcessList small_list() {
  ProcessedLutOperator cube{LutType::Lut3d, {2, 2, 2}, {}};
  // The bits of the index choose the colour, red changing slowest and blue fastest: texel 5,
  // binary 101, holds (0.5, 0, 1, 0). Each texel is 16 bytes, so the cube takes 128.
  for (int texel = 0; texel < 8; ++texel) {
    const std::vector<std::byte> rgba =
        floats({(texel >> 2) * 0.5f, ((texel >> 1) & 1) * 0.25f, (texel & 1) * 1.0f, 0.0f});
    cube.data.insert(cube.data.end(), rgba.begin(), rgba.end());
  }
  // The 1D table bends, with 0.8 in the middle where a straight line would have 0.5, so leaving it
  // out changes the result.
  return {RangeOperator{0.5f, 0.25f}, ProcessedLutOperator{LutType::Lut1d, {3, 1, 1}, floats({0.0f, 0.8f, 1.0f})},
          std::move(cube)};
}

// Byte position of an operator record. The root is the last kRootSize bytes and begins with a
// signed offset, counted from the root's own start, to the first record. Records lie before the
// root, so the offset is negative and the unsigned sum wraps round to the right position. In the
// small list the root is at 230 and the records at 140, 170 and 200, an offset of -90.
std::size_t record_of(const std::vector<std::byte>& table, std::size_t index) {
  std::int64_t offset;
  std::memcpy(&offset, table.data() + table.size() - kRootSize, sizeof offset);
  return table.size() - kRootSize + offset + index * kOperatorRecordSize;
}

TEST(ProcessList, BuiltinTablesHaveTheirShapesAndArchiveSizes) {
  struct Case {
    std::expected<ProcessList, std::string> list;
    std::size_t archive_size;
    std::vector<std::string> shape;
  };
  // Scales are written as their bits, so a difference too small for decimal output still shows. In
  // the table shapes lut0 is a 1D table, with its channel count as the second extent, and lut1 is
  // a cube.
  const auto shape_of = [](const ProcessList& list) {
    std::vector<std::string> shape;
    for (const ProcessedOperator& op : list) {
      if (const auto* range = std::get_if<RangeOperator>(&op)) {
        shape.push_back(fmt::format("range {:08x} {}", std::bit_cast<std::uint32_t>(range->scale), range->offset));
      } else {
        const auto& lut = std::get<ProcessedLutOperator>(op);
        shape.push_back(
            fmt::format("lut{} {}x{}x{}", static_cast<int>(lut.lut_type), lut.size[0], lut.size[1], lut.size[2]));
      }
    }
    return shape;
  };
  // 0.6812006 and 0.90909094 as the float bits the shaders read.
  const std::string first_range = fmt::format("range {:08x} 0", std::bit_cast<std::uint32_t>(0.6812006f));
  const std::string second_range = fmt::format("range {:08x} 0", std::bit_cast<std::uint32_t>(0.90909094f));
  // The sizes add up from the parts: a cube is 65 * 65 * 65 * 16 = 4,394,000 bytes, a record 30
  // and the root 16, which gives 4,394,046 for one operator. Arri adds 4096 * 4 = 16,384 table
  // bytes and has four records: 4,394,000 + 16,384 + 120 + 16 = 4,410,520. Sony's three channels
  // take 49,152 table bytes instead.
  Case cases[] = {
      {output_transform_process_list(DisplayColorSpace::Srgb), 4'394'046, {"lut1 65x65x65"}},
      {output_transform_process_list(DisplayColorSpace::DisplayP3), 4'394'046, {"lut1 65x65x65"}},
      {output_transform_process_list(DisplayColorSpace::Hdr10), 4'394'046, {"lut1 65x65x65"}},
      {lmt_process_list(LmtVariant::Arri), 4'410'520, {first_range, "lut0 4096x1x1", second_range, "lut1 65x65x65"}},
      {lmt_process_list(LmtVariant::Red), 4'410'520, {first_range, "lut0 4096x1x1", second_range, "lut1 65x65x65"}},
      {lmt_process_list(LmtVariant::Sony), 4'443'288, {first_range, "lut0 4096x3x1", second_range, "lut1 65x65x65"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.list.has_value()) << c.list.error();
    EXPECT_EQ(shape_of(*c.list), c.shape);
    EXPECT_EQ(write_process_list(*c.list).size(), c.archive_size);
  }
}

TEST(ProcessList, WrittenListsReadBackEqual) {
  const ProcessList list = small_list();
  const std::vector<std::byte> table = write_process_list(list);
  // Table bytes from offset 0, then three records, then the root.
  ASSERT_EQ(table.size(), 12 + 128 + 3 * kOperatorRecordSize + kRootSize);
  const auto read = read_process_list(table);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, list);
  // No alignment is needed: the same table one byte into a buffer reads the same.
  std::vector<std::byte> shifted(1);
  // Offsets inside the table are relative, so moving it as a whole leaves them valid.
  shifted.insert(shifted.end(), table.begin(), table.end());
  const auto read_shifted = read_process_list(std::span(shifted).subspan(1));
  ASSERT_TRUE(read_shifted.has_value()) << read_shifted.error();
  EXPECT_EQ(*read_shifted, list);
}

TEST(ProcessList, DamagedTablesAreRefusedNamingTheField) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<std::byte>&);
    const char* named;
  };
  // The pokes rely on the record layout: the tag at byte 0, the data offset at 1 to 8, the data
  // size at 9 to 16 and lut_type at 29. The root holds the records' offset and then their count.
  // Numbers are little-endian, so 0xf0 at byte 13 makes the size enormous, and 4 in the first
  // count byte claims one record more than the three present.
  const Case cases[] = {
      {"lut_type 2 in the last record", [](std::vector<std::byte>& t) { t[record_of(t, 2) + 29] = std::byte{2}; },
       "lut_type"},
      {"a tag that is neither range nor table", [](std::vector<std::byte>& t) { t[record_of(t, 1)] = std::byte{7}; },
       "ArchivedProcessedOperator"},
      {"a root counting more records than the table holds",
       [](std::vector<std::byte>& t) { t[t.size() - 8] = std::byte{4}; }, "records"},
      {"a root counting so many records that their size overflows",
       [](std::vector<std::byte>& t) { std::memset(t.data() + t.size() - 8, 0xff, 8); }, "records"},
      {"a root pointing before the table",
       [](std::vector<std::byte>& t) { std::memset(t.data() + t.size() - 16, 0x80, 8); }, "records"},
      {"table bytes reaching past the end",
       [](std::vector<std::byte>& t) { t[record_of(t, 1) + 13] = std::byte{0xf0}; }, "data"},
      {"table bytes before the table",
       [](std::vector<std::byte>& t) { std::memset(t.data() + record_of(t, 1) + 1, 0x80, 8); }, "data"},
      {"two tables sharing more bytes than the table holds",
       [](std::vector<std::byte>& t) {
         // Record 1 points at the cube's 128 bytes too: 256 bytes out of 246.
         std::int64_t cube_offset;
         std::memcpy(&cube_offset, t.data() + record_of(t, 2) + 1, sizeof cube_offset);
         // A data offset counts from the position of the offset field itself, one byte into its
         // record.
         const std::int64_t cube_start = static_cast<std::int64_t>(record_of(t, 2) + 1) + cube_offset;
         // Record 1 lies 30 bytes before record 2, so its offset to the same bytes is larger by
         // 30. Each range is within bounds by itself; it is the sum of the sizes that gives the
         // damage away.
         const std::int64_t offset = cube_start - static_cast<std::int64_t>(record_of(t, 1) + 1);
         const std::uint64_t size = 128;
         std::memcpy(t.data() + record_of(t, 1) + 1, &offset, sizeof offset);
         std::memcpy(t.data() + record_of(t, 1) + 9, &size, sizeof size);
       },
       "more than the table"},
      {"a table shorter than its root", [](std::vector<std::byte>& t) { t.resize(15); }, "root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written afresh for each case, since the damage is done in place.
    std::vector<std::byte> table = write_process_list(small_list());
    c.damage(table);
    const auto read = read_process_list(table);
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().starts_with(kProcessListValidationPrefix)) << read.error();
    // The prefix alone would also match a refusal for some other reason; the field name ties the
    // error to the damage done.
    EXPECT_NE(read.error().find(c.named), std::string::npos) << read.error();
  }
}

// Returns the colours interleaved, three floats each, the layout that ocio::apply works on in
// these tests.
std::vector<float> random_colors(std::size_t count, float low, float high) {
  std::mt19937 random(1234);
  std::uniform_real_distribution<float> value(low, high);
  std::vector<float> rgb(count * 3);
  for (float& v : rgb) v = value(random);
  return rgb;
}

// The CPU model the GPU tests compare against, held to OpenColorIO's own
// range, 1D and tetrahedral 3D table operators over the same lists.
TEST(ProcessList, CpuModelMatchesOpenColorIoOnTheBuiltinTables) {
  // The index in a failure trace follows this order: 0 to 2 are the displays, 3 to 5 the looks and
  // 6 the small list.
  std::vector<ProcessList> lists;
  for (DisplayColorSpace space : kDisplays) lists.push_back(*output_transform_process_list(space));
  for (LmtVariant look : kLooks) lists.push_back(*lmt_process_list(look));
  lists.push_back(small_list());
  for (std::size_t index = 0; index < lists.size(); ++index) {
    SCOPED_TRACE(index);
    // Beyond 0..1 on both sides, so the clamps are exercised.
    std::vector<float> rgb = random_colors(1000, -0.1f, 1.6f);
    // ocio::apply overwrites its argument, so the untouched colours are kept for the CPU model.
    const std::vector<float> input = rgb;
    ocio::apply(ocio::process_list_transform(lists[index]), rgb);
    for (std::size_t i = 0; i < 1000; ++i) {
      const Rgb ours = testing::apply_process_list(lists[index], {input[i * 3], input[i * 3 + 1], input[i * 3 + 2]});
      for (std::size_t c = 0; c < 3; ++c) {
        // Absolute up to 1 and relative beyond, so a result of 4 may differ by 8e-5.
        ASSERT_NEAR(ours[c], rgb[i * 3 + c], 2e-5 * std::max(1.0, std::abs(ours[c]))) << "colour " << i;
      }
    }
  }
}

// Colours within `spread` of a grey in 0.2 .. 0.7 (ACEScct, linear ACEScg of
// about 0.005 to 5): away from the gamut edges, where a 65³ grid cannot follow
// the output transforms' clipping or the looks' clamps.
std::vector<float> near_grey_colors(std::size_t count, float spread) {
  std::mt19937 random(99);
  std::uniform_real_distribution<float> grey(0.2f, 0.7f), offset(-spread, spread);
  std::vector<float> rgb;
  for (std::size_t i = 0; i < count; ++i) {
    // One grey is drawn per colour and a separate offset per channel. With a spread of 0.03 the
    // channels stay between about 0.17 and 0.73.
    const float g = grey(random);
    for (int c = 0; c < 3; ++c) rgb.push_back(g + offset(random));
  }
  return rgb;
}

// The baked cubes against the unbaked OpenColorIO output transforms: what a
// 65³ grid gives up. Over saturated colours only the mean is close.
TEST(ProcessList, BakedOutputTransformsFollowTheUnbakedOnes) {
  struct Case {
    const char* colors;
    std::vector<float> input;
    double worst_allowed;
    double mean_allowed;
  };
  // Near grey even the worst channel has to stay within 1.5e-2. Over the wider range single
  // channels may miss by up to 0.25, so the mean is what really tests the cube there.
  const Case cases[] = {
      {"near grey", near_grey_colors(1000, 0.03f), 1.5e-2, 1e-3},
      {"anywhere in 0.1 .. 0.75", random_colors(1000, 0.1f, 0.75f), 0.25, 3e-3},
  };
  for (DisplayColorSpace space : kDisplays) {
    const ProcessList list = *output_transform_process_list(space);
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} {}", debug_name(space), c.colors));
      std::vector<float> rgb = c.input;
      ocio::apply(ocio::output_transform(space), rgb);
      double worst = 0, sum = 0;
      for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
        const Rgb ours = testing::apply_process_list(list, {c.input[i * 3], c.input[i * 3 + 1], c.input[i * 3 + 2]});
        for (std::size_t ch = 0; ch < 3; ++ch) {
          worst = std::max(worst, std::abs(ours[ch] - rgb[i * 3 + ch]));
          sum += std::abs(ours[ch] - rgb[i * 3 + ch]);
        }
      }
      EXPECT_LT(worst, c.worst_allowed);
      // rgb.size() counts channels, 3000 for 1000 colours, so this is the mean error per channel.
      EXPECT_LT(sum / rgb.size(), c.mean_allowed);
    }
  }
}

// The looks' tables against their formulas, away from the grid points.
TEST(ProcessList, LookTablesFollowTheirFormulas) {
  const std::vector<float> input = near_grey_colors(500, 0.03f);
  for (LmtVariant variant : kLooks) {
    SCOPED_TRACE(tavik_color_space_api::debug_name(variant));
    const aces_tables::Look look = aces_tables::look(variant);
    const ProcessList list = *lmt_process_list(variant);
    for (std::size_t i = 0; i < 500; ++i) {
      std::array<double, 3> u{};
      for (unsigned c = 0; c < 3; ++c) {
        // Follows the first three operators of the list by formula: the input scale, the shaper
        // curve of this channel and the division that brings the shaper's range to the cube's
        // input. The shaper takes the channel because a look may have a curve for each.
        u[c] = aces_tables::shaper(look, c, input[i * 3 + c] * aces_tables::kLookInputScale) / aces_tables::kShaperTop;
      }
      // Evaluated at `u` itself, while the list interpolates between the cube's grid points, so
      // the 2e-3 below covers the interpolation error of both tables.
      const std::array<double, 3> expected = aces_tables::look_cube(look, u);
      const Rgb ours = testing::apply_process_list(list, {input[i * 3], input[i * 3 + 1], input[i * 3 + 2]});
      for (std::size_t c = 0; c < 3; ++c) ASSERT_NEAR(ours[c], expected[c], 2e-3) << "colour " << i;
    }
  }
}

}  // namespace
}  // namespace tavik_color_space
