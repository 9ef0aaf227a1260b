// The sort's dispatch arithmetic and pass list, and sorts run through a render
// graph on lavapipe checked against std::stable_sort of (key, payload) pairs.
#include "tavik_gpu_sort/gpu_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_gpu_sort {
namespace {

namespace api = tavik_render_backend_api;
using W = GpuSortWidth;

// The cases sit on both sides of each threshold. 2049 keys fill 5 blocks, hence 5 * 64 = 320
// scratch bytes; 262145 keys reach block 513, which doubles the reduce groups to 32; 409089 keys
// are the first to need 800 blocks.
TEST(GpuSortDispatch, ChoosesThePathAndGroupCountsFromTheKeyCount) {
  struct Case {
    std::uint64_t count;
    W keys;
    std::optional<W> payload;
    GpuSortDispatch expected;
  };
  const std::vector<Case> cases = {
      {2048, W::U32, std::nullopt, {.count = 2048, .single_workgroup = true}},
      {2048, W::U32, W::U32, {.count = 2048, .single_workgroup = true}},
      {2049, W::U32, std::nullopt, {2049, false, 5, 5, 1, 0, 16, 320, 64}},
      {1024, W::U64, W::U64, {.count = 1024, .single_workgroup = true}},
      {1025, W::U64, W::U64, {1025, false, 3, 3, 1, 0, 16, 192, 64}},
      {1025, W::U32, W::U64, {1025, false, 3, 3, 1, 0, 16, 192, 64}},
      {262144, W::U32, std::nullopt, {262144, false, 512, 512, 1, 0, 16, 32768, 64}},
      {262145, W::U32, std::nullopt, {262145, false, 513, 513, 1, 0, 32, 32832, 128}},
      {409088, W::U32, std::nullopt, {409088, false, 799, 799, 1, 0, 32, 51136, 128}},
      {409089, W::U32, std::nullopt, {409089, false, 800, 800, 1, 0, 32, 51200, 128}},
      {1000000, W::U64, W::U32, {1000000, false, 1954, 800, 2, 354, 32, 125056, 256}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plan_gpu_sort(c.count * size_of(c.keys), c.keys, c.payload), c.expected) << c.count;
  }
  // Trailing bytes short of a whole key are not sorted.
  EXPECT_EQ(plan_gpu_sort(4 * 2049 + 3, W::U32, std::nullopt).count, 2049u);
  // There is no payload here, yet the block split matches the last case above: the payload width
  // affects only the choice of path.
  EXPECT_EQ(plan_gpu_sort(8ull * 1000000, W::U64, std::nullopt).constants(),
            (std::array<std::uint32_t, 6>{1000000, 2, 800, 354, 2, 32}));
}

TEST(GpuSortPasses, RadixPassesRepeatPerDigitAndEndInTheCallersBuffers) {
  const auto dispatch = plan_gpu_sort(8ull * 5000, W::U64, W::U32);
  const auto passes = gpu_sort_passes(dispatch, W::U64, W::U32);
  // 16 digits of 4 bits times 5 passes make 80; 32-bit keys have 8 digits and make 40.
  ASSERT_EQ(passes.size(), 80u);
  EXPECT_EQ(gpu_sort_passes(plan_gpu_sort(4ull * 5000, W::U32, std::nullopt), W::U32, std::nullopt).size(), 40u);
  const std::vector<std::string_view> names = {"GPU Sort: Count Pass", "GPU Sort: Reduce Pass", "GPU Sort: Scan Pass",
                                               "GPU Sort: Scan Add Pass", "GPU Sort: Scatter Pass"};
  for (std::size_t i = 0; i < passes.size(); ++i) EXPECT_EQ(passes[i].name, names[i % 5]);
  EXPECT_EQ(passes[0].pipeline, "ffx-sort-count64");
  EXPECT_EQ(passes[4].pipeline, "ffx-sort-scatter64-payload32");
  using B = SortBuffer;
  const auto read = [](B b) { return SortBinding{b, false}; };
  const auto write = [](B b) { return SortBinding{b, true}; };
  EXPECT_EQ(passes[4].bindings, (std::vector<SortBinding>{read(B::Constants), read(B::Scratch), read(B::KeysA),
                                                          write(B::KeysB), read(B::PayloadA), write(B::PayloadB)}));
  // Pass 9 is the scatter of the second round, so it reads what the first round wrote to KeysB.
  // Pass 79 ends the sixteenth round, with shift 15 * 4 = 60.
  EXPECT_EQ(passes[9].bindings[2], read(B::KeysB));
  EXPECT_EQ(passes[79].bindings[3], write(B::KeysA));
  EXPECT_EQ(passes[79].bindings[5], write(B::PayloadA));
  EXPECT_EQ(passes[79].push_constant, 60u);
  // 5000 keys fill 10 blocks, which still need a full set of 16 reduce groups.
  EXPECT_EQ(passes[1].groups, 16u);
  EXPECT_EQ(passes[2].groups, 1u);
}

TEST(GpuSortPasses, MissingPayloadKeepsItsSlotsAsEmptyBindings) {
  // 3000 keys exceed the limit of 2048 and take the radix path, while the 100 keys below stay in
  // the single pass.
  const auto radix = gpu_sort_passes(plan_gpu_sort(4ull * 3000, W::U32, std::nullopt), W::U32, std::nullopt);
  EXPECT_EQ(radix[4].bindings.size(), 6u);
  EXPECT_EQ(radix[4].bindings[4].buffer, SortBuffer::Empty);
  EXPECT_EQ(radix[4].bindings[5].buffer, SortBuffer::Empty);
  const auto single = gpu_sort_passes(plan_gpu_sort(4ull * 100, W::U32, std::nullopt), W::U32, std::nullopt);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].name, "GPU Sort: Single Workgroup");
  EXPECT_EQ(single[0].pipeline, "sort-single-workgroup-32");
  EXPECT_EQ(single[0].bindings, (std::vector<SortBinding>{{SortBuffer::KeysA, true}, {SortBuffer::Empty, false}}));
  EXPECT_EQ(single[0].push_constant, 100u);
}

struct SortCase {
  W keys;
  std::optional<W> payload;
};

// The result becomes part of the test name, for example Keys64PayloadNone, so it must be unique
// per case and hold only letters, digits or underscores.
std::string case_name(const ::testing::TestParamInfo<SortCase>& info) {
  const auto width = [](W w) { return w == W::U32 ? "32" : "64"; };
  return fmt::format("Keys{}Payload{}", width(info.param.keys),
                     info.param.payload ? width(*info.param.payload) : "None");
}

class GpuSortTest : public tavik_render_graph::gpu_testing::GpuFrameTest,
                    public ::testing::WithParamInterface<SortCase> {
 protected:
  // Keys drawn from a pool a quarter the size of the input, so equal keys are
  // common and a sort that is not stable shows in the payloads.
  void check_sort(std::size_t n, W key_width, std::optional<W> payload_width, std::uint32_t seed) {
    std::mt19937_64 rng(seed);
    // At least one entry, since n = 1 would give 1 / 4 = 0 and the modulo below would divide by
    // zero.
    std::vector<std::uint64_t> pool(std::max<std::size_t>(n / 4, 1));
    // Keys are cut to their width before the expected order is computed; otherwise the CPU would
    // sort by upper bits that are never uploaded.
    const std::uint64_t mask = key_width == W::U32 ? 0xFFFFFFFFull : ~0ull;
    for (auto& k : pool) k = rng() & mask;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t payload_mask = payload_width == W::U64 ? ~0ull : 0xFFFFFFFFull;
      // The shift clears the low 24 bits, so these hold exactly i while n stays below 2^24.
      // Payloads are therefore distinct even when cut to 32 bits, and two swapped equal keys
      // cannot go unnoticed.
      pairs[i] = {pool[rng() % pool.size()], ((rng() << 24) ^ i) & payload_mask};
    }
    const auto keys = upload(pairs, key_width, true, "sort keys");
    const auto payload = payload_width ? upload(pairs, *payload_width, false, "sort payload") : nullptr;

    tavik_render_graph::RenderGraph graph = new_graph();
    std::optional<GpuSortPayload> payload_arg;
    if (payload) payload_arg = GpuSortPayload{graph.import_buffer(payload), *payload_width};
    GpuSortResult result = GpuSort::sort_keys_with_payload(graph, shaders(), {graph.import_buffer(keys), key_width},
                                                           std::move(payload_arg));
    ASSERT_EQ(result.payload.has_value(), payload != nullptr);
    std::vector<tavik_render_graph::RenderGraphBuffer> sorted;
    sorted.push_back(std::move(result.keys));
    if (result.payload) sorted.push_back(std::move(*result.payload));
    // The readback has to be requested before the graph is compiled. The returned number is
    // redeemed from the following graph, which is why a second one is created after the run.
    const std::uint64_t readback = graph.enqueue_readback(sorted, {});
    run(tavik_render_graph::compile(std::move(graph)), [&](tavik_render_graph::ExecutedRenderGraph& executed) {
      // Compares buffer identity, not contents: a result left in the scratch partner would fail
      // here even if it were sorted correctly.
      EXPECT_EQ(executed.get_buffer(sorted[0]), keys) << "the keys end in the caller's buffer";
      if (payload) {
        EXPECT_EQ(executed.get_buffer(sorted[1]), payload) << "the payload ends in the caller's buffer";
      }
    });
    tavik_render_graph::RenderGraph next = new_graph();
    const auto contents = next.take_readback(readback);
    // The second graph is never compiled or run, so its store is handed back to the fixture here.
    // This comes before the asserts, which leave the function on failure.
    store_.emplace(std::move(next.store()));
    ASSERT_TRUE(contents.has_value());
    ASSERT_EQ(contents->buffers.size(), sorted.size());

    // Only the keys are compared, so pairs with equal keys keep their input order. Comparing whole
    // pairs would order them by payload and expect something a stable sort does not produce.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto sorted_keys = values_of(contents->buffers[0]->mapped_contents(), key_width);
    ASSERT_EQ(sorted_keys.size(), n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(sorted_keys[i], pairs[i].first) << "key " << i << " of " << n;
    if (payload) {
      const auto sorted_payload = values_of(contents->buffers[1]->mapped_contents(), *payload_width);
      ASSERT_EQ(sorted_payload.size(), n);
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(sorted_payload[i], pairs[i].second) << "payload " << i << " of " << n;
    }
  }

 private:
  // first selects the keys, otherwise the payloads are packed.
  static std::shared_ptr<api::Buffer> upload(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs, W width,
                                             bool first, std::string_view name) {
    std::vector<std::byte> bytes(pairs.size() * size_of(width));
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const std::uint64_t value = first ? pairs[i].first : pairs[i].second;
      // Copies the low bytes of the 64-bit value, which for a 4-byte width relies on a
      // little-endian host.
      std::memcpy(bytes.data() + i * size_of(width), &value, size_of(width));
    }
    return device().create_buffer_with_data(
        name, {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage}, bytes);
  }
  static std::vector<std::uint64_t> values_of(std::span<const std::byte> bytes, W width) {
    // The values start at zero, so a 4-byte copy leaves the upper half clear and the result
    // compares directly with the 64-bit expectation.
    std::vector<std::uint64_t> values(bytes.size() / size_of(width));
    for (std::size_t i = 0; i < values.size(); ++i)
      std::memcpy(&values[i], bytes.data() + i * size_of(width), size_of(width));
    return values;
  }
};

TEST_P(GpuSortTest, EqualsStableSortOfKeyPayloadPairs) {
  // For elements of up to 8 bytes, 2048 is the last size of the single pass and 2049 the first of
  // the radix path; larger elements already take the radix path at 2048. 262145 keys make 513
  // blocks, one more than a single reduce unit of 512 covers.
  for (const std::size_t n : {std::size_t{1}, std::size_t{2048}, std::size_t{2049}, std::size_t{262145}}) {
    // A failed assert leaves only check_sort, so the remaining sizes still run. The size doubles
    // as the seed, which keeps the data repeatable.
    check_sort(n, GetParam().keys, GetParam().payload, static_cast<std::uint32_t>(n));
  }
}

INSTANTIATE_TEST_SUITE_P(AllWidths, GpuSortTest,
                         ::testing::Values(SortCase{W::U32, std::nullopt}, SortCase{W::U32, W::U32},
                                           SortCase{W::U32, W::U64}, SortCase{W::U64, std::nullopt},
                                           SortCase{W::U64, W::U32}, SortCase{W::U64, W::U64}),
                         case_name);

// A TEST_F has no parameter to read, which is why check_sort takes the widths as arguments instead
// of calling GetParam.
class GpuSortMillionTest : public GpuSortTest {};

TEST_F(GpuSortMillionTest, MillionKeysOncePerKeyWidth) {
  // A million keys make 1954 blocks, beyond the cap of 800 thread groups, so groups handle two or
  // three blocks each. The parameterized sizes stop at 513 blocks and do not reach that split.
  check_sort(1000000, W::U32, W::U32, 77);
  check_sort(1000000, W::U64, W::U32, 78);
}

}  // namespace
}  // namespace tavik_gpu_sort
