// Decoding a large zstd entry (128 MiB of run-like text, one frame that
// declares its size, as the zstd tool writes it), against `zstd -t` testing
// the same file in the same run. `zstd -t` decodes into a ring buffer and
// checks the checksum without keeping the output, so it is the floor for any
// decoder that must hand the whole content back; `ratio_vs_zstd_t` is our
// time over its time (process start included, a few milliseconds).
// `page_faults_per_decode` is this process's own count of minor faults over
// the decodes, per decode: the cost of first touching the output's pages.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <tavik_foundation/testing/subprocess.hpp>
#include <tavik_zip/zstd_frame.hpp>

namespace {

constexpr std::size_t kContentBytes = std::size_t{128} << 20;

struct Fixture {
  std::filesystem::path folder;
  std::filesystem::path compressed_path;
  std::vector<std::uint8_t> compressed;
};

// Frame-time-like text: compresses about as well as real run documents.
std::string content() {
  std::string text;
  text.reserve(kContentBytes + 128);
  for (std::uint64_t frame = 0; text.size() < kContentBytes; ++frame) {
    text += "{\"frame\":" + std::to_string(frame) +
            ",\"gpu_ns\":" + std::to_string(16'000'000 + (frame * 7919) % 900'000) +
            ",\"cpu_ns\":" + std::to_string(4'000'000 + (frame * 104'729) % 700'000) + "}\n";
  }
  text.resize(kContentBytes);
  return text;
}

const std::optional<Fixture>& fixture() {
  static const std::optional<Fixture> made = []() -> std::optional<Fixture> {
    Fixture f;
    f.folder = std::filesystem::temp_directory_path() / ("zstd-read-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(f.folder);
    const auto plain = f.folder / "content.json";
    f.compressed_path = f.folder / "content.json.zst";
    {
      const std::string text = content();
      std::ofstream(plain, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const auto compressed =
        tavik_foundation::testing::run_process({"zstd", "-q", "-3", plain.string(), "-o", f.compressed_path.string()});
    std::filesystem::remove(plain);
    if (!compressed.succeeded()) return std::nullopt;
    std::ifstream in(f.compressed_path, std::ios::binary);
    f.compressed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return f;
  }();
  return made;
}

long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The median of `zstd -t` over a few runs, in milliseconds.
std::optional<double> zstd_test_ms(const std::filesystem::path& file) {
  std::vector<double> times;
  for (int run = 0; run < 7; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const auto tested = tavik_foundation::testing::run_process({"zstd", "-q", "-t", file.string()});
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    if (!tested.succeeded()) return std::nullopt;
    times.push_back(elapsed.count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void BM_DecompressLargeZstdEntry(benchmark::State& state) {
  const auto& f = fixture();
  if (!f) {
    state.SkipWithError("the zstd tool is missing");
    return;
  }
  const long faults_before = minor_faults();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto content = tavik_zip::decompress_zstd(f->compressed, std::uint64_t{1} << 30);
    if (!content || content->size() != kContentBytes) {
      state.SkipWithError("decoding failed");
      return;
    }
    benchmark::DoNotOptimize(content->data());
  }
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  const double ours_ms = elapsed.count() / static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours_ms;
  state.counters["page_faults_per_decode"] =
      static_cast<double>(minor_faults() - faults_before) / static_cast<double>(state.iterations());
  state.counters["compressed_bytes"] = static_cast<double>(f->compressed.size());
  if (const auto peer = zstd_test_ms(f->compressed_path)) {
    state.counters["zstd_t_ms"] = *peer;
    state.counters["ratio_vs_zstd_t"] = ours_ms / *peer;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kContentBytes));
  std::filesystem::remove_all(f->folder);
}
BENCHMARK(BM_DecompressLargeZstdEntry)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
