// The instance upload on lavapipe (validation and its synchronization checks
// on) against the CPU reference of its two kernels. A world of five ranges:
// static instances without tiers, tiered ones far and near the camera, some
// of them off screen or scaled and turned, a range whose demand does not fit
// its record, and static and skinned instances sharing the last range. The
// first frame patches everything; the second moves only the camera, so range
// selection picks ranges and the indirect patch revisits those alone. A
// second world has static instances only and is patched in its mirrors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tavik_meshlet_rt_world/instance_patch.hpp"
#include "tavik_meshlet_rt_world/instance_upload.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_meshlet_rt_world {
namespace {

namespace vk_support = tavik_render_backend_vulkan::test_support;

constexpr api::BufferCreateDesc kStorage{.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage};
constexpr std::uint32_t kDemandWords = 64;

template <typename T>
std::shared_ptr<api::Buffer> buffer_of(const char* name, std::span<const T> values) {
  return tavik_render_graph::gpu_testing::GpuFrameTest::device().create_buffer_with_data(name, kStorage,
                                                                                         std::as_bytes(values));
}

template <typename T>
std::vector<T> read(const std::shared_ptr<api::Buffer>& buffer, std::size_t count) {
  std::vector<T> all = vk_support::read_back_buffer<T>(tavik_render_graph::gpu_testing::GpuFrameTest::device(), buffer);
  EXPECT_GE(all.size(), count);
  all.resize(std::min(all.size(), count));
  return all;
}

NodeTransform translated(std::array<float, 3> at, float scale = 1.0f, bool turned = false) {
  NodeTransform m{};
  // A quarter turn about z maps x to y.
  m[0] = turned ? std::array<float, 4>{0, scale, 0, 0} : std::array<float, 4>{scale, 0, 0, 0};
  m[1] = turned ? std::array<float, 4>{-scale, 0, 0, 0} : std::array<float, 4>{0, scale, 0, 0};
  m[2] = {0, 0, scale, 0};
  m[3] = {at[0], at[1], at[2], 1};
  return m;
}

// Frustum plane 0 puts everything left of x = -2 off screen; the other five hold everything.
TlasLodView view_from(std::array<float, 3> camera) {
  TlasLodView view;
  view.camera_position = camera;
  view.frustum_planes[0] = {1, 0, 0, 2};
  for (std::size_t p = 1; p < 6; ++p) view.frustum_planes[p] = {0, 0, 0, 1};
  view.lod_scale = 1.0f;
  return view;
}

struct World {
  RetainedStaticStaging staging;
  std::vector<NodeTransform> transforms;
  std::vector<StagedTlasInstance> instances;
  std::vector<InstanceLodRecord> lods;
  std::vector<InstancePatchInput> patch_inputs;
  std::uint32_t skinned = 0;

  // A static instance whose tier measure is `measure` from a camera at the
  // origin: its sphere's surface lies `measure` x scale away along `direction`.
  void place(std::uint32_t mesh, const TierList& list, std::int32_t base, float measure, std::array<float, 3> direction,
             float scale = 1.0f, bool turned = false) {
    const auto node = static_cast<std::uint32_t>(transforms.size());
    const float radius = 0.5f;
    const float reach = measure * scale + radius * scale;
    transforms.push_back(translated({direction[0] * reach, direction[1] * reach, direction[2] * reach}, scale, turned));
    staging.stage({.instance = node,
                   .mesh = mesh,
                   .node_index = node,
                   .mask = 0xFF,
                   .with_tiers = list.tiers.size() > 1,
                   .finest_exponent = base,
                   .center = {0, 0, 0},
                   .radius = radius},
                  list);
  }
  void add_skinned(std::uint32_t count) {
    for (std::uint32_t k = 0; k < count; ++k) {
      const auto node = static_cast<std::uint32_t>(transforms.size());
      transforms.push_back(translated({1.0f * k, 2, 3}));
      skinned_nodes.push_back(node);
    }
    skinned = count;
  }
  void assemble() {
    instances.assign(staging.tlas_records().begin(), staging.tlas_records().end());
    lods.assign(staging.lod_records().begin(), staging.lod_records().end());
    patch_inputs.assign(staging.patch_inputs().begin(), staging.patch_inputs().end());
    for (std::uint32_t k = 0; k < skinned; ++k) {
      instances.push_back({.id_and_mask = (5000 + k) | 0xFFu << 24});
      lods.push_back({});
      patch_inputs.push_back({.node_index = skinned_nodes[k], .first_slot = k | kSkinnedPatchBit});
    }
  }
  std::vector<std::uint32_t> skinned_nodes;
};

TierList untiered(std::uint32_t mesh) { return {0x10000 + 0x100 * mesh, {{0, 16}}}; }
TierList four_tiers() { return {0x90000, {{0, 64}, {64, 32}, {96, 16}, {112, 8}}}; }
TierList three_tiers() { return {0xA0000, {{0, 40}, {40, 20}, {60, 10}}}; }

class InstanceUploadGpuTest : public tavik_render_graph::gpu_testing::GpuFrameTest {
 protected:
  // The GPU's buffers and the reference's copy of them, from the same initial contents.
  void create_tier_buffers(std::uint64_t n) {
    const std::uint32_t ranges = instance_range_count(n);
    expected.tier_state.assign(n, kNoTier);
    expected.offscreen_state.assign(n, 0);
    expected.world_bounds.assign(n, {});
    expected.range_records.assign(ranges, RangeRecord{});
    expected.range_list.assign(ranges, 0);
    // Demand left over from an earlier frame: the reset must clear it.
    expected.tier_demand.assign(kDemandWords, 0);
    tiers = {.tier_state = buffer_of<std::uint32_t>("tier state", expected.tier_state),
             .offscreen_state = buffer_of<std::uint32_t>("off-screen state", expected.offscreen_state),
             .world_bounds = buffer_of<std::array<float, 4>>("world bounds", expected.world_bounds),
             .range_records = buffer_of<RangeRecord>("range records", expected.range_records),
             .range_list = buffer_of<std::uint32_t>("range list", expected.range_list),
             .tier_demand = buffer_of<std::uint32_t>("tier demand", expected.tier_demand)};
    std::ranges::fill(expected.tier_demand, 0xFFFFFFFFu);
  }
  void create_addresses(std::uint32_t skinned) {
    static_addresses.clear();
    for (std::uint32_t slot = 0; slot < 32; ++slot) static_addresses.push_back(0xA1'0000'0000ull + 0x1000ull * slot);
    for (std::uint32_t k = 0; k < std::max(skinned, 1u); ++k)
      skinned_addresses.push_back(0xB2'0000'0000ull + 0x40ull * k);
    static_buffer = buffer_of<std::uint64_t>("static dst_addresses", static_addresses);
    skinned_buffer = buffer_of<std::uint64_t>("skinned dst_addresses", skinned_addresses);
  }

  InstanceUploadResult frame(World& world, const std::optional<TlasLodView>& view) {
    if (transforms_buffer == nullptr)
      transforms_buffer = buffer_of<NodeTransform>("world transforms", world.transforms);
    InstanceUploadResult result;
    vk_support::submit_and_wait(device(), [&](api::CommandBuffer& command_buffer) {
      result = upload.upload_and_patch_instances(device(), command_buffer, shaders(),
                                                 {.staging = &world.staging,
                                                  .instances = world.instances,
                                                  .lods = world.lods,
                                                  .patch_inputs = world.patch_inputs,
                                                  .static_count = world.staging.staged_count(),
                                                  .static_batches_built = 1,
                                                  .transforms = transforms_buffer,
                                                  .tiers = tiers,
                                                  .static_blas_addresses = static_buffer,
                                                  .skinned_blas_addresses = skinned_buffer,
                                                  .view = view,
                                                  .lod_tiers = view.has_value()});
    });
    return result;
  }

  // The reference's frame: range selection when the patch is partial, then the patch.
  std::vector<std::uint32_t> expect_frame(const World& world, const std::optional<TlasLodView>& view) {
    const std::uint32_t flags = upload.lod_patch_flags();
    const TlasLodConstants constants = make_lod_constants(view, view.has_value(), flags);
    const auto n = static_cast<std::uint32_t>(world.instances.size());
    const std::uint32_t ranges = instance_range_count(n);
    std::ranges::fill(expected.tier_demand, 0xFFFFFFFFu);
    expected.range_args = {0, 1, 1};
    std::vector<std::uint32_t> patched;
    if ((flags & kPatchFull) != 0) {
      expected.instances = world.instances;
      for (std::uint32_t r = 0; r < ranges; ++r) patched.push_back(r);
    } else {
      select_ranges_reference(constants, ranges, expected);
      // Records that crossed from the CPU this frame.
      for (std::size_t i = world.staging.staged_count(); i < n; ++i) expected.instances[i] = world.instances[i];
      patched.assign(expected.range_list.begin(), expected.range_list.begin() + expected.range_args[0]);
    }
    patch_instances_reference(constants,
                              {.transforms = world.transforms,
                               .static_addresses = static_addresses,
                               .skinned_addresses = skinned_addresses,
                               .lods = world.lods,
                               .patch_inputs = world.patch_inputs,
                               .view = view},
                              n, patched, expected);
    return patched;
  }

  void compare(const InstanceUploadResult& result, std::size_t n) {
    const auto instances = read<StagedTlasInstance>(result.instances, n);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(std::memcmp(&instances[i], &expected.instances[i], sizeof(StagedTlasInstance)), 0) << "instance " << i;
    }
    const auto first_n = [n](const std::vector<std::uint32_t>& v) {
      return std::vector<std::uint32_t>(v.begin(), v.begin() + n);
    };
    EXPECT_EQ(read<std::uint32_t>(tiers.tier_state, n), first_n(expected.tier_state));
    EXPECT_EQ(read<std::uint32_t>(tiers.offscreen_state, n), first_n(expected.offscreen_state));
    const auto bounds = read<std::array<float, 4>>(tiers.world_bounds, n);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t c = 0; c < 4; ++c) {
        ASSERT_NEAR(bounds[i][c], expected.world_bounds[i][c], 1e-5f) << "bounds of " << i;
      }
    }
    EXPECT_EQ(read<std::uint32_t>(tiers.tier_demand, kDemandWords), expected.tier_demand);
    const auto records = read<RangeRecord>(tiers.range_records, expected.range_records.size());
    for (std::size_t r = 0; r < records.size(); ++r) {
      RangeRecord gpu = records[r], cpu = expected.range_records[r];
      const float gpu_tolerance = std::bit_cast<float>(gpu[4]), cpu_tolerance = std::bit_cast<float>(cpu[4]);
      if (std::isinf(cpu_tolerance)) {
        EXPECT_EQ(gpu_tolerance, cpu_tolerance) << "tolerance of range " << r;
      } else {
        EXPECT_NEAR(gpu_tolerance, cpu_tolerance, 1e-4f * cpu_tolerance) << "tolerance of range " << r;
      }
      gpu[4] = cpu[4] = 0;
      EXPECT_EQ(gpu, cpu) << "range " << r;
    }
  }

  InstanceUpload upload{4096};
  TierBuffers tiers;
  InstancePatchBuffers expected;
  std::vector<std::uint64_t> static_addresses, skinned_addresses;
  std::shared_ptr<api::Buffer> static_buffer, skinned_buffer, transforms_buffer;
};

TEST_F(InstanceUploadGpuTest, FullAndIndirectPatchesEqualTheReference) {
  World world;
  // Range 0: six meshes without tiers.
  for (std::uint32_t i = 0; i < 256; ++i) world.place(i % 6, untiered(i % 6), 0, 5.0f + i % 7, {0, 1, 0});
  // Range 1: tiered, far from the camera (tier 4, well inside its band), half
  // of them off screen at half the distance, some scaled and turned.
  for (std::uint32_t i = 0; i < 256; ++i) {
    const bool four = i % 2 == 0;
    const bool off = i % 3 == 0;
    const float measure = (off ? 10.0f : 20.0f) + static_cast<float>(i % 4);
    world.place(four ? 6 : 7, four ? four_tiers() : three_tiers(), four ? 1 : -1, measure,
                off ? std::array<float, 3>{-1, 0, 0} : std::array<float, 3>{0, 0, 1}, i % 5 == 0 ? 2.0f : 1.0f,
                i % 5 == 0);
  }
  // Range 2: tiered, near (tiers 1 and 3, one of them 0.93 inside its band's edge).
  for (std::uint32_t i = 0; i < 256; ++i) {
    world.place(6, four_tiers(), 1, i == 100 ? 8.2f : 2.5f + 0.25f * static_cast<float>(i % 4), {0, 1, 0});
  }
  // Range 3: ten meshes without tiers, more than a range record holds.
  for (std::uint32_t i = 0; i < 256; ++i) world.place(8 + i % 10, untiered(8 + i % 10), 0, 6.0f, {0, 0, -1});
  // Range 4: static and skinned instances.
  for (std::uint32_t i = 0; i < 150; ++i) world.place(0, untiered(0), 0, 7.0f, {0, 1, 0});
  world.add_skinned(56);
  world.assemble();
  const std::size_t n = world.instances.size();
  ASSERT_EQ(n, 1230u);
  create_tier_buffers(n);
  create_addresses(world.skinned);

  const TlasLodView first = view_from({0, 0, 0});
  const InstanceUploadResult full = frame(world, first);
  EXPECT_EQ(upload.lod_patch_flags(), kPatchFull + kPatchFrustumChanged);
  expect_frame(world, first);
  compare(full, n);
  // The tier rule reached both ends of the tier lists and put off-screen instances one tier coarser.
  EXPECT_EQ(expected.tier_state[256], 4u);
  EXPECT_EQ(expected.tier_state[256 + 3], 4u);  // off screen: 2 x 13 = 26
  EXPECT_EQ(expected.offscreen_state[256 + 3], 1u);
  EXPECT_EQ(expected.tier_state[512 + 100], 3u);
  EXPECT_EQ(expected.tier_state[512], 1u);
  EXPECT_EQ(expected.instances[512].blas_address, static_addresses[6]);        // tier 1 = index 0 of base 1
  EXPECT_EQ(expected.instances[513].blas_address, static_addresses[6]);        // 2.75: tier 1
  EXPECT_EQ(expected.instances[512 + 100].blas_address, static_addresses[8]);  // tier 3 = index 2
  EXPECT_EQ(expected.instances[n - 1].blas_address, skinned_addresses[55]);
  EXPECT_EQ(expected.range_records[3][0], kRangeDemandOverflow);

  // Only the camera moves, by one unit: less than the far ranges' margins,
  // more than the near one's.
  const TlasLodView second = view_from({0, 0, 1});
  const InstanceUploadResult partial = frame(world, second);
  EXPECT_EQ(upload.lod_patch_flags(), kPatchSelectedRanges);
  const std::vector<std::uint32_t> patched = expect_frame(world, second);
  const auto args = read<std::uint32_t>(upload.lod_range_args(), 3);
  EXPECT_EQ(args, (std::vector<std::uint32_t>{expected.range_args[0], 1, 1}));
  std::vector<std::uint32_t> listed = read<std::uint32_t>(tiers.range_list, args[0]);
  std::ranges::sort(listed);
  EXPECT_EQ(listed, (std::vector<std::uint32_t>{2, 3, 4}));
  EXPECT_EQ(patched, listed);
  compare(partial, n);
  EXPECT_EQ(expected.range_records[0][5], 1u);  // one selection since its patch
}

TEST_F(InstanceUploadGpuTest, StaticOnlyWorldIsPatchedInItsMirrorsAfterAMove) {
  World world;
  for (std::uint32_t i = 0; i < 40; ++i) {
    if (i % 2 == 0) {
      world.place(i % 3, untiered(i % 3), 0, 4.0f, {0, 1, 0});
    } else {
      world.place(6, four_tiers(), 1, 3.0f + static_cast<float>(i), {0, 0, 1}, 1.0f, i % 3 == 0);
    }
  }
  world.assemble();
  create_tier_buffers(world.instances.size());
  create_addresses(0);
  const TlasLodView view = view_from({0, 0, 0});
  const InstanceUploadResult first = frame(world, view);
  EXPECT_EQ(first.instances, upload.static_instances_buffer());
  expect_frame(world, view);
  compare(first, world.instances.size());

  // Removing instance 3 moves the last staged slot into its place; the flush
  // copies it and the patch, full after a staging change, rewrites it.
  world.staging.remove(3);
  world.assemble();
  const InstanceUploadResult second = frame(world, view);
  EXPECT_EQ(upload.lod_patch_flags(), kPatchFull);
  expect_frame(world, view);
  compare(second, world.instances.size());
  EXPECT_EQ(read<InstanceLodRecord>(upload.static_lods_buffer(), 39)[3].tier_descriptor,
            world.staging.lod_records()[3].tier_descriptor);
  EXPECT_EQ(read<InstancePatchInput>(upload.static_patch_inputs_buffer(), 39)[3].node_index, 39u);
}

}  // namespace
}  // namespace tavik_meshlet_rt_world
