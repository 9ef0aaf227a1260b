// Peak memory and time of writing a 112 MiB file into a zip entry (stored and
// deflated at level 6) and of hashing a 1 GiB file with SHA-256, each done in
// a child process whose peak resident size the kernel reports (wait4's
// ru_maxrss, the process's own accounting). The baseline is the whole-input
// call (`ZipWriter::add`, `content_digest`) on the file read whole, as callers
// did before entries and digests could be streamed; the streamed rows feed the
// same file a MiB at a time. The peers run in the same run: `zip -0`/`zip -6`
// for the entry and `openssl dgst -sha256` for the digest. `above_output_mib`
// is the peak past the child's starting size and the archive it builds (the
// output buffer, zero for a digest); `ratio_vs_whole` is the row's time over
// the whole-input row's.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tavik_hash/hash.hpp"
#include "tavik_zip/writer.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kEntryBytes = std::size_t{112} << 20;
constexpr std::size_t kHashBytes = std::size_t{1} << 30;
constexpr std::size_t kBlock = std::size_t{1} << 20;

struct Files {
  fs::path folder;
  fs::path entry;
  fs::path hashed;
  ~Files() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

// Run-like text with some noise, so deflate has work of the usual kind.
void write_file(const fs::path& path, std::size_t size) {
  std::vector<char> block(kBlock);
  std::uint32_t state = 0x2545f491;
  std::ofstream out(path, std::ios::binary);
  for (std::size_t written = 0; written < size; written += block.size()) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      state = state * 1664525u + 1013904223u;
      block[i] = (i % 61) < 40 ? static_cast<char>('a' + ((written + i) / 61) % 26) : static_cast<char>(state >> 24);
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
  }
}

const Files& files() {
  static const Files made = [] {
    Files f;
    f.folder = fs::temp_directory_path() / ("zip-write-bench-" + std::to_string(::getpid()));
    fs::create_directories(f.folder);
    f.entry = f.folder / "entry.bin";
    f.hashed = f.folder / "hashed.bin";
    write_file(f.entry, kEntryBytes);
    write_file(f.hashed, kHashBytes);
    return f;
  }();
  return made;
}

struct ChildRun {
  double peak_mib = 0;
  double wall_ms = 0;
  bool succeeded = false;
};

ChildRun measured(pid_t pid, std::chrono::steady_clock::time_point start) {
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return {};
  const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
  return {static_cast<double>(usage.ru_maxrss) / 1024.0, wall.count(), WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// `work` in a forked child; its exit status is whether the work succeeded.
ChildRun in_child(const std::function<bool()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(work() ? 0 : 1);
  return measured(pid, start);
}

ChildRun program(const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::freopen("/dev/null", "w", stdout);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return measured(pid, start);
}

std::vector<std::uint8_t> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Calls `take` with each MiB of the file in turn.
bool read_blocks(const fs::path& path, const std::function<bool(std::span<const std::uint8_t>)>& take) {
  std::vector<std::uint8_t> block(kBlock);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bool ok = true;
  for (std::size_t got = 0; ok && (got = std::fread(block.data(), 1, block.size(), file)) > 0;) {
    ok = take(std::span(block).first(got));
  }
  std::fclose(file);
  return ok;
}

// The size of the archive a child builds, its output buffer; only the child's
// status comes back, so the archive is built once more here.
std::size_t archive_bytes(const tavik_zip::EntryOptions& options) {
  tavik_zip::ZipWriter writer;
  auto entry = writer.begin_entry("entry.bin", options, kEntryBytes);
  if (!entry || !read_blocks(files().entry, [&](auto block) { return entry->write(block).has_value(); }) ||
      !entry->close()) {
    return 0;
  }
  return writer.finish().size();
}

ChildRun& baseline() {
  static ChildRun idle = in_child([] { return true; });
  return idle;
}

enum class Way { Whole, Streamed, Peer };

void report(benchmark::State& state, const ChildRun& run, double output_bytes, std::optional<double> whole_ms) {
  if (!run.succeeded) {
    state.SkipWithError("the measured process failed (a peer missing?)");
    return;
  }
  state.counters["peak_mib"] = run.peak_mib;
  state.counters["above_output_mib"] = run.peak_mib - baseline().peak_mib - output_bytes / (1 << 20);
  state.counters["ms"] = run.wall_ms;
  if (whole_ms) state.counters["ratio_vs_whole"] = run.wall_ms / *whole_ms;
}

std::map<std::string, double>& whole_times() {
  static std::map<std::string, double> times;
  return times;
}

void BM_ZipEntry(benchmark::State& state) {
  const auto way = static_cast<Way>(state.range(0));
  const int level = static_cast<int>(state.range(1));
  const tavik_zip::EntryOptions options =
      level == 0 ? tavik_zip::EntryOptions{.method = tavik_zip::Method::Stored} : tavik_zip::EntryOptions{};
  const Files& f = files();
  const std::string key = "zip" + std::to_string(level);
  ChildRun run;
  for (auto _ : state) {
    if (way == Way::Whole) {
      run = in_child([&] {
        const auto input = read_whole(f.entry);
        tavik_zip::ZipWriter writer;
        if (!writer.add("entry.bin", input, options)) return false;
        const auto archive = writer.finish();
        benchmark::DoNotOptimize(archive.data());
        return true;
      });
    } else if (way == Way::Streamed) {
      run = in_child([&] {
        tavik_zip::ZipWriter writer;
        auto entry = writer.begin_entry("entry.bin", options, kEntryBytes);
        if (!entry || !read_blocks(f.entry, [&](auto block) { return entry->write(block).has_value(); }) ||
            !entry->close()) {
          return false;
        }
        const auto archive = writer.finish();
        benchmark::DoNotOptimize(archive.data());
        return true;
      });
    } else {
      const fs::path out = f.folder / "peer.zip";
      fs::remove(out);
      run = program({"zip", "-q", "-" + std::to_string(level), out.string(), f.entry.string()});
    }
  }
  if (way == Way::Whole) whole_times()[key] = run.wall_ms;
  const auto whole = whole_times().find(key);
  // zip writes to a file, not a buffer: its whole peak is above its output.
  const double output = way == Way::Peer ? 0.0 : static_cast<double>(archive_bytes(options));
  report(state, run, output,
         whole != whole_times().end() && way != Way::Whole ? std::optional(whole->second) : std::nullopt);
  state.SetLabel(way == Way::Whole ? "whole input" : way == Way::Streamed ? "streamed" : "zip tool");
}
BENCHMARK(BM_ZipEntry)
    ->ArgsProduct({{static_cast<int>(Way::Whole), static_cast<int>(Way::Streamed), static_cast<int>(Way::Peer)},
                   {0, 6}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_Sha256(benchmark::State& state) {
  const auto way = static_cast<Way>(state.range(0));
  const Files& f = files();
  ChildRun run;
  for (auto _ : state) {
    if (way == Way::Whole) {
      run = in_child([&] {
        const auto input = read_whole(f.hashed);
        const auto digest = tavik_hash::content_digest(std::as_bytes(std::span(input)));
        benchmark::DoNotOptimize(digest.data());
        return true;
      });
    } else if (way == Way::Streamed) {
      run = in_child([&] {
        tavik_hash::ContentDigester digester;
        if (!read_blocks(f.hashed, [&](auto block) {
              digester.update(std::as_bytes(block));
              return true;
            })) {
          return false;
        }
        const auto digest = digester.finish();
        benchmark::DoNotOptimize(digest.data());
        return true;
      });
    } else {
      run = program({"openssl", "dgst", "-sha256", f.hashed.string()});
    }
  }
  if (way == Way::Whole) whole_times()["sha256"] = run.wall_ms;
  const auto whole = whole_times().find("sha256");
  report(state, run, 0,
         whole != whole_times().end() && way != Way::Whole ? std::optional(whole->second) : std::nullopt);
  state.SetLabel(way == Way::Whole ? "whole input" : way == Way::Streamed ? "streamed" : "openssl dgst");
}
BENCHMARK(BM_Sha256)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
