// The luminance histogram's host side: the extraction constants per output,
// the luminance coefficients, the texture format a device's filtering picks,
// and the window's empty message against its plot.
#include "tavik_temporal_accumulation/luminance_histogram.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_render_backend_api/testing/fake_device.hpp"

namespace tavik_temporal_accumulation {
namespace {

namespace api = tavik_render_backend_api;

TEST(LuminanceHistogram, ExtractionConstantsFollowTheOutputAndItsHdrFlag) {
  const LuminanceHistogram histogram;
  const struct {
    OutputPrimaries primaries;
    bool hdr;
    float scale;
    std::array<float, 3> coefficients;
  } cases[] = {
      {OutputPrimaries::Bt2020, true, 0.1f, {0.2627f, 0.6780f, 0.0593f}},
      {OutputPrimaries::Bt709, false, 0.01f, {0.2126f, 0.7152f, 0.0722f}},
      {OutputPrimaries::DisplayP3, false, 0.01f, {0.2290f, 0.6917f, 0.0793f}},
      {OutputPrimaries::Bt709, true, 0.1f, {0.2126f, 0.7152f, 0.0722f}},
  };
  for (const auto& c : cases) {
    const auto primaries = static_cast<std::uint32_t>(c.primaries);
    SCOPED_TRACE(primaries);
    const LuminanceExtractionConstants constants = histogram.extraction_constants(c.primaries, c.hdr);
    EXPECT_FLOAT_EQ(constants.scale, c.scale);
    EXPECT_FLOAT_EQ(constants.inverse_exponent, 1.0f / 7.0f);
    EXPECT_EQ(constants.color_space, primaries);
    const std::array<float, 3> coefficients = luminance_coefficients(c.primaries);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(coefficients[i], c.coefficients[i], 1e-4f) << i;
    // White has luminance 1 in every output.
    EXPECT_NEAR(coefficients[0] + coefficients[1] + coefficients[2], 1.0f, 1e-5f);
  }
}

TEST(LuminanceHistogram, LuminanceDataIs32BitOnlyWhereTheDeviceFiltersItLinearly) {
  const struct {
    api::TextureFormatSupport support;
    api::TextureFormat expected;
  } cases[] = {
      {api::TextureFormatSupport::SAMPLING | api::TextureFormatSupport::SAMPLING_LINEAR |
           api::TextureFormatSupport::STORAGE,
       api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat)},
      {api::TextureFormatSupport::SAMPLING | api::TextureFormatSupport::STORAGE, api::TextureFormat::R16Sfloat},
  };
  for (const auto& c : cases) {
    api::fakes::FakeDevice device;
    device.format_support.insert(api::MustQuerySupportFormat::R32Sfloat, c.support);
    EXPECT_EQ(LuminanceHistogram::luminance_format(device), c.expected);
  }
}

TEST(LuminanceHistogram, TheWindowSaysSoWithoutATextureAndPlotsWithOne) {
  tavik_interface::testing::HeadlessUi ui;
  const LuminanceHistogram histogram;
  bool open = true;
  for (const bool has_texture : {false, true}) {
    SCOPED_TRACE(has_texture);
    bool plotted = false;
    const std::string text = ui.frame(
        [&] { histogram.window(ui.context(), &open, has_texture, [&](tavik_interface::PlotUi&) { plotted = true; }); });
    EXPECT_EQ(text.find(kEmptyHistogramText) != std::string::npos, !has_texture) << text;
    EXPECT_EQ(plotted, has_texture);
  }
  open = false;
  bool plotted = false;
  const std::string text =
      ui.frame([&] { histogram.window(ui.context(), &open, true, [&](tavik_interface::PlotUi&) { plotted = true; }); });
  EXPECT_FALSE(plotted) << "a closed window plots nothing";
}

}  // namespace
}  // namespace tavik_temporal_accumulation
