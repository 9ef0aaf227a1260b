#include "orsane_ui/thumbnails.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

namespace orsane_ui {
namespace {

using orsane_core::BenchmarkKind;
using tavik_interface::Picture;

TEST(Thumbnails, EachKindHasItsPictureWhichDecodesAt440By248) {
  using K = BenchmarkKind;
  const std::string_view ray = "bytes://../../assets/thumbnails/raytracing.png";
  const std::string_view path = "bytes://../../assets/thumbnails/pathtracing.png";
  const std::string_view upscaling = "bytes://../../assets/thumbnails/upscaling.png";
  const std::pair<K, std::string_view> cases[] = {
      {K::RayTracingInline, ray},
      {K::RayTracingPipeline, ray},
      {K::PathTracingInline, path},
      {K::PathTracingPipeline, path},
      {K::PathTracingWorkGraph, path},
      {K::Nrc, ray},
      {K::Upscaling, upscaling},
      {K::UpscalingBrenholdToggleMode, upscaling},
      {K::UpscalingBrenholdBackToBack, ray},
      {K::UpscalingBrenholdPowerEfficiency, path},
      {K::UpscalingBrenholdImageQuality, upscaling},
  };
  std::set<const std::uint8_t*> pictures;
  for (const auto& [kind, uri] : cases) {
    SCOPED_TRACE(uri);
    const Thumbnail thumbnail = thumbnail_of(kind);
    EXPECT_EQ(thumbnail.uri, uri);
    const auto picture = decode_png(thumbnail.png);
    ASSERT_TRUE(picture.has_value()) << picture.error();
    EXPECT_EQ(picture->width, 440u);
    EXPECT_EQ(picture->height, 248u);
    // A lit picture of the scene, not a flat fill or a nearly black frame:
    // the middle 90 % of its texels span a quarter of the luma range.
    std::vector<float> luma;
    for (std::size_t i = 0; i + 3 < picture->rgba.size(); i += 4) {
      luma.push_back(0.299F * picture->rgba[i] + 0.587F * picture->rgba[i + 1] + 0.114F * picture->rgba[i + 2]);
    }
    std::sort(luma.begin(), luma.end());
    EXPECT_GT(luma[luma.size() * 95 / 100] - luma[luma.size() * 5 / 100], 64.0F);
    pictures.insert(thumbnail.png.data());
  }
  EXPECT_EQ(pictures.size(), 3u);
}

TEST(Thumbnails, BytesThatAreNoPngAreRefusedWithAReason) {
  const std::vector<std::uint8_t> cases[] = {{}, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}};
  for (const auto& bytes : cases) {
    const auto picture = decode_png(bytes);
    ASSERT_FALSE(picture.has_value());
    EXPECT_FALSE(picture.error().empty());
  }
  // A whole PNG cut short.
  const Thumbnail thumbnail = thumbnail_of(BenchmarkKind::Upscaling);
  EXPECT_FALSE(decode_png(thumbnail.png.first(thumbnail.png.size() / 2)).has_value());
}

// Single-precision luma and truncation, as the grey look is defined: some grey
// levels come out one lower.
TEST(Thumbnails, DesaturationMovesEachChannelTowardsTheLuma) {
  struct Case {
    std::array<std::uint8_t, 4> in, out;
  };
  const Case cases[] = {
      {{255, 0, 0, 255}, {111, 60, 60, 255}},   {{0, 0, 0, 255}, {0, 0, 0, 255}},
      {{255, 255, 255, 9}, {255, 255, 255, 9}}, {{100, 100, 100, 255}, {100, 100, 100, 255}},
      {{200, 10, 10, 0}, {200, 10, 10, 0}},  // fully transparent: untouched
  };
  for (const Case& c : cases) {
    const Picture out = desaturated(Picture{1, 1, {c.in.begin(), c.in.end()}});
    EXPECT_EQ(out.rgba, std::vector<std::uint8_t>(c.out.begin(), c.out.end())) << int(c.in[0]) << "," << int(c.in[1]);
  }
  const std::set<int> one_lower{37, 74, 93, 148, 186, 215};
  for (int grey = 0; grey < 256; ++grey) {
    const auto g = static_cast<std::uint8_t>(grey);
    const Picture out = desaturated(Picture{1, 1, {g, g, g, 255}});
    EXPECT_EQ(out.rgba[0], one_lower.contains(grey) ? grey - 1 : grey) << grey;
  }
}

}  // namespace
}  // namespace orsane_ui
