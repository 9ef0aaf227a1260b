// Runs a fuzz target (a `LLVMFuzzerTestOneInput` function, as libFuzzer
// expects it) where libFuzzer is not available: every seed input once, then a
// fixed number of inputs mutated from the seeds with a seeded generator, so a
// run is repeatable. A crash or panic ends the process as usual; the input
// that caused it is written to "fuzz-crash.bin" in the working directory first.
// An input that runs longer than the time-out (seconds of the process's CPU
// time, so that a machine busy with other work does not fail a slow input)
// counts as a crash.
//
// Usage: <fuzzer> [seed file or directory...] [-runs=N] [-seed=S] [-max_len=L] [-timeout=S]

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes* g_current = nullptr;

void save_current_input() {
  if (g_current == nullptr) return;
  if (std::FILE* file = std::fopen("fuzz-crash.bin", "wb")) {
    std::fwrite(g_current->data(), 1, g_current->size(), file);
    std::fclose(file);
    std::fputs("fuzz driver: the failing input is in fuzz-crash.bin\n", stderr);
  }
}

void on_timeout(int) {
  static constexpr char kMessage[] = "fuzz driver: an input ran longer than the time-out\n";
  (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  save_current_input();
  std::abort();
}

void on_abort(int signal) {
  save_current_input();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Bytes> read_seeds(const std::vector<std::filesystem::path>& paths) {
  std::vector<Bytes> seeds;
  for (const auto& path : paths) {
    if (std::filesystem::is_directory(path)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());  // repeatable order
      for (const auto& file : files) seeds.push_back(read_file(file));
    } else if (std::filesystem::is_regular_file(path)) {
      seeds.push_back(read_file(path));
    } else {
      // A corpus that is not there would otherwise leave only a run of
      // mutations of nothing, which looks like a pass.
      std::fprintf(stderr, "fuzz driver: no seed file or directory %s\n", path.c_str());
      std::exit(2);
    }
  }
  return seeds;
}

class Mutator {
 public:
  Mutator(std::uint64_t seed, std::size_t max_len, const std::vector<Bytes>& seeds)
      : random_(seed), max_len_(max_len), seeds_(seeds) {}

  Bytes next() {
    Bytes input = seeds_.empty() ? Bytes{} : seeds_[pick(seeds_.size())];
    const std::size_t mutations = 1 + pick(4);
    for (std::size_t i = 0; i < mutations; ++i) mutate(input);
    if (input.size() > max_len_) input.resize(max_len_);
    return input;
  }

 private:
  std::size_t pick(std::size_t bound) { return bound == 0 ? 0 : static_cast<std::size_t>(random_() % bound); }

  void mutate(Bytes& input) {
    switch (pick(6)) {
      case 0:  // flip one bit
        if (!input.empty()) input[pick(input.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
        break;
      case 1:  // overwrite one byte, favouring bytes that matter to text formats
        if (!input.empty()) input[pick(input.size())] = interesting_byte();
        break;
      case 2:  // insert bytes
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)), 1 + pick(8),
                     interesting_byte());
        break;
      case 3: {  // erase a range
        if (input.empty()) break;
        const std::size_t at = pick(input.size());
        const std::size_t count = 1 + pick(std::min<std::size_t>(16, input.size() - at));
        input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                    input.begin() + static_cast<std::ptrdiff_t>(at + count));
        break;
      }
      case 4: {  // duplicate a range
        if (input.empty()) break;
        const std::size_t at = pick(input.size());
        const std::size_t count = 1 + pick(std::min<std::size_t>(32, input.size() - at));
        const Bytes piece(input.begin() + static_cast<std::ptrdiff_t>(at),
                          input.begin() + static_cast<std::ptrdiff_t>(at + count));
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)), piece.begin(), piece.end());
        break;
      }
      default: {  // splice in a piece of another seed
        if (seeds_.empty()) break;
        const Bytes& other = seeds_[pick(seeds_.size())];
        if (other.empty()) break;
        const std::size_t at = pick(other.size());
        const std::size_t count = 1 + pick(std::min<std::size_t>(64, other.size() - at));
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)),
                     other.begin() + static_cast<std::ptrdiff_t>(at),
                     other.begin() + static_cast<std::ptrdiff_t>(at + count));
        break;
      }
    }
  }

  std::uint8_t interesting_byte() {
    static constexpr std::string_view kBytes = "\0\x01\x7f\x80\xff{}[]\"':,-#&*!|>\\\n\t ~0.9eE%";
    return pick(3) == 0 ? static_cast<std::uint8_t>(random_()) : static_cast<std::uint8_t>(kBytes[pick(kBytes.size())]);
  }

  std::mt19937_64 random_;
  std::size_t max_len_;
  const std::vector<Bytes>& seeds_;
};

unsigned g_timeout_seconds = 10;

// Arms (or, with 0, disarms) the CPU-time limit of one input.
void arm_timeout(unsigned seconds) {
  const itimerval limit{{0, 0}, {static_cast<time_t>(seconds), 0}};
  ::setitimer(ITIMER_PROF, &limit, nullptr);
}

void run_one(const Bytes& input) {
  g_current = &input;
  arm_timeout(g_timeout_seconds);
  LLVMFuzzerTestOneInput(input.data(), input.size());
  arm_timeout(0);
  g_current = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t runs = 10000;
  std::uint64_t seed = 1;
  std::size_t max_len = 4096;
  std::vector<std::filesystem::path> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("-runs=")) {
      runs = std::strtoull(argv[i] + 6, nullptr, 10);
    } else if (arg.starts_with("-seed=")) {
      seed = std::strtoull(argv[i] + 6, nullptr, 10);
    } else if (arg.starts_with("-max_len=")) {
      max_len = std::strtoull(argv[i] + 9, nullptr, 10);
    } else if (arg.starts_with("-timeout=")) {
      g_timeout_seconds = static_cast<unsigned>(std::strtoul(argv[i] + 9, nullptr, 10));
    } else if (arg.starts_with("-")) {
      std::fprintf(stderr, "fuzz driver: unknown option %s\n", argv[i]);
      return 2;
    } else {
      paths.emplace_back(arg);
    }
  }

  std::signal(SIGABRT, on_abort);
  std::signal(SIGSEGV, on_abort);
  std::signal(SIGPROF, on_timeout);
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(save_current_input);

  const std::vector<Bytes> seeds = read_seeds(paths);
  for (const Bytes& input : seeds) run_one(input);
  Mutator mutator(seed, max_len, seeds);
  for (std::uint64_t i = 0; i < runs; ++i) run_one(mutator.next());
  std::printf("fuzz driver: %zu seed inputs and %llu mutated inputs ran\n", seeds.size(),
              static_cast<unsigned long long>(runs));
  return 0;
}
