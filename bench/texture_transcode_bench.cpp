// UASTC 4x4 to BC7: a 512 x 512 image whose blocks are the basisu-made
// fixture's level 0 repeated, transcoded as the texture streamer does (decode,
// encode, upload layout). Figures: megapixels per second, and the baseline of
// copying the same number of output bytes in the same run;
// `ratio_vs_copy` is our time over the copy's time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tavik_source_root.hpp"
#include "tavik_texture_transcode/testing/basis_writer.hpp"
#include "tavik_texture_transcode/transcode.hpp"

namespace {

using tavik_render_backend_api_types::CompressedFormat;
using tavik_render_backend_api_types::SuperCompressedFormat;
using tavik_texture_transcode::TextureFormat;
using tavik_texture_transcode::TextureImage;

constexpr std::uint32_t kSide = 512;

TextureImage uastc_image() {
  const auto path =
      std::filesystem::path(TAVIK_SOURCE_ROOT) / "engine/tavik-texture-transcode/testing/fixtures/uastc.basis";
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Level 0 of the fixture: 9 x 7 blocks right after the 77-byte header and six 23-byte slice entries.
  const std::size_t level0 = 77 + 6 * 23;
  std::vector<std::uint8_t> blocks;
  const std::size_t fixture_blocks = 9 * 7;
  for (std::size_t i = 0; i < (kSide / 4) * (kSide / 4); ++i) {
    const std::size_t at = level0 + (i % fixture_blocks) * 16;
    blocks.insert(blocks.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                  file.begin() + static_cast<std::ptrdiff_t>(at + 16));
  }
  const tavik_texture_transcode::testing::UastcLevel level{kSide, kSide, std::move(blocks)};
  return TextureImage{"bench",
                      tavik_texture_transcode::testing::write_uastc_basis_file({&level, 1}),
                      TextureFormat::super_compressed(SuperCompressedFormat::Uastc4x4),
                      kSide,
                      kSide,
                      1};
}

void BM_TranscodeUastcToBc7(benchmark::State& state) {
  const TextureImage image = uastc_image();
  const TextureFormat target = TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb);
  std::size_t output_bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto result = tavik_texture_transcode::transcode(image, target);
    if (!result) {
      state.SkipWithError("transcoding failed");
      return;
    }
    output_bytes = result->image().data.size();
    benchmark::DoNotOptimize(result->image().data.data());
  }
  const std::chrono::duration<double> ours = std::chrono::steady_clock::now() - start;
  const double ours_s = ours.count() / static_cast<double>(state.iterations());

  // The peer: copying the output bytes, best of many rounds.
  std::vector<std::uint8_t> source(output_bytes, 1), copy(output_bytes);
  double copy_s = 1e9;
  for (int round = 0; round < 50; ++round) {
    const auto copy_start = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), source.data(), output_bytes);
    benchmark::ClobberMemory();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - copy_start;
    copy_s = std::min(copy_s, elapsed.count());
  }
  const double megapixels = double(kSide) * kSide / 1e6;
  state.counters["megapixels_per_second"] = megapixels / ours_s;
  state.counters["copy_megapixels_per_second"] = megapixels / copy_s;
  state.counters["ratio_vs_copy"] = ours_s / copy_s;
}
BENCHMARK(BM_TranscodeUastcToBc7)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
