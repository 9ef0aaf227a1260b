// Skeletons, animations and meshes loaded onto a real device (lavapipe with the
// validation layer): the buffers each makes, their names, sizes and contents,
// the bytes taken from the budget, and the loads that end failed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "loader_fixture.hpp"
#include "tavik_model_streamer/archive_writers.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_texture_asset/texture_record.hpp"
#include "tavik_texture_asset/upload_layout.hpp"

namespace tavik_model_streamer::testing {

using namespace archive_writers;
namespace {

namespace api = tavik_render_backend_api;
namespace vk_support = tavik_render_backend_vulkan::test_support;
using mesh::MeshType;
using mesh::StreamedMesh;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Joins the loader fixture, which is new for each test, with devices shared by a whole suite.
// Tests store a record with put(), load it through gpu_context(), then look at the store entry,
// the buffers and the bytes taken from the budget.
class GpuLoaderTest : public ::testing::Test, public LoaderFixture {
 public:
  // Runs once for each suite, and so again for the suite of a derived fixture. The vector is owned
  // through a raw pointer until TearDownTestSuite() deletes it.
  static void SetUpTestSuite() { devices_ = vk_support::create_test_devices("tavik-model-streamer-tests"); }
  static void TearDownTestSuite() {
    delete devices_;
    // Leaves no dangling pointer for the next suite that uses this fixture.
    devices_ = nullptr;
  }

 protected:
  // GoogleTest skips the test body after a fatal failure here, so device() can rely on there being
  // a first device.
  void SetUp() override { ASSERT_FALSE(devices_->empty()); }
  void TearDown() override {
    // The toggle is global; a test that turned it off would otherwise change the meshes loaded by
    // later tests.
    mesh::kMeshPhysicsShapes.set(true);
    // Every test therefore also fails on a complaint of the validation layer, even when its own
    // expectations hold.
    vk_support::expect_no_validation_errors();
  }
  static api::Device& device() { return *devices_->at(0); }

  // A context on the device whose loads take their bytes from `budget`.
  tavik_asset_streamer::StreamingContext gpu_context(bool keep_cpu_mesh_data = false, bool meshlet_rendering = false) {
    tavik_asset_streamer::LoadSettings settings;
    settings.resources = devices_->at(0);
    // Shared with the fixture, so a test can read used() and waiting() or start a new frame while
    // loads are using it.
    settings.budget = budget;
    settings.keep_cpu_mesh_data = keep_cpu_mesh_data;
    settings.meshlet_rendering = meshlet_rendering;
    return context(std::move(settings));
  }

  // Bytes taken this frame; large enough that no test waits unless it lowers it.
  std::shared_ptr<tavik_asset_streamer::StreamingBudget> budget =
      std::make_shared<tavik_asset_streamer::StreamingBudget>(std::uint64_t{1} << 30);

  // The buffer's bytes as the GPU holds them.
  std::vector<std::uint8_t> read_back(const std::shared_ptr<api::Buffer>& buffer) {
    // The loaded buffers are GpuOnly and can't be read from here, so their bytes are first copied
    // into a buffer that the CPU can read.
    auto target =
        device().create_buffer("readback", buffer->size_in_bytes(), {.location = api::MemoryLocation::GpuToCpu});
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    auto dma = command_buffer->begin_dma();
    dma->copy_buffer_to_buffer(buffer, target);
    // Has to follow the copy within the same pass, as it prepares the copied bytes for the CPU.
    dma->mark_buffer_for_readback(target);
    // The pass is handed back to its command buffer before that buffer is moved into the list and
    // submitted.
    command_buffer->end_dma(std::move(dma));
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    // Without the wait the contents could be read before the GPU has written them.
    device().graphics_queue()->submit(std::move(list), {})->wait();
    const auto bytes = target->readback_contents();
    EXPECT_TRUE(bytes.has_value());
    // The failure is already recorded; the empty result keeps the code below from reading through
    // a missing value.
    if (!bytes) return {};
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    return std::vector<std::uint8_t>(data, data + bytes->size());
  }

  // T must be trivially copyable, as its bytes are copied as they are. Bytes that don't fill a
  // whole T are dropped: 10 bytes read as 32-bit words give two values.
  template <class T>
  std::vector<T> read_back_as(const std::shared_ptr<api::Buffer>& buffer) {
    const auto bytes = read_back(buffer);
    std::vector<T> values(bytes.size() / sizeof(T));
    // An empty vector may return a null data(), which memcpy doesn't accept even for zero bytes.
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
  }

  // Checks everything but the contents. ASSERT_NE returns from this helper alone, so the calling
  // test carries on after a missing buffer.
  static void expect_buffer(const std::shared_ptr<api::Buffer>& buffer, std::string_view name, std::uint64_t size,
                            api::BufferUsage usage = api::BufferUsage::Storage) {
    ASSERT_NE(buffer, nullptr) << name;
    EXPECT_EQ(buffer->name(), name);
    EXPECT_EQ(buffer->size_in_bytes(), size) << name;
    EXPECT_EQ(buffer->desc(), (api::BufferCreateDesc{api::MemoryLocation::GpuOnly, usage})) << name;
  }

  // Returns a reference, so a missing entry can't be answered with a default. It throws instead,
  // and GoogleTest reports the exception as a failure of the running test.
  template <class T>
  const T& loaded(tavik_asset_streamer::StreamingContext& ctx, const cas::Cid& cid) {
    auto& entries = store<T>();
    EXPECT_EQ(entries.status(ctx.key(cid)), tavik_asset_streamer::AssetStatus::Ready)
        << entries.failure(ctx.key(cid)).value_or("");
    auto guard = entries.try_get(ctx.key(cid));
    if (!guard) throw std::runtime_error("not loaded");
    return **guard;  // the store keeps the value in place while the test runs on this thread
  }

  // Looks in the mesh store only. An entry without a failure gives an empty string, in which no
  // expected message is found.
  std::string failure_of(tavik_asset_streamer::StreamingContext& ctx, const cas::Cid& cid) {
    return store<StreamedMesh>().failure(ctx.key(cid)).value_or("");
  }

 private:
  static inline std::vector<std::shared_ptr<api::Device>>* devices_ = nullptr;
};

// Element i is base + i, so a value read back tells which matrix and which element it came from.
std::array<float, 16> matrix(float base) {
  std::array<float, 16> m{};
  for (std::size_t i = 0; i < 16; ++i) m[i] = base + static_cast<float>(i);
  return m;
}

// The source lists bind poses, inverse bind matrices and parents, in that order. Two bones make 2
// x 64 bytes for each matrix buffer and 2 x 4 for the parents, 264 in total.
TEST_F(GpuLoaderTest, SkeletonBuffersAndParents) {
  auto ctx = gpu_context();
  const auto cid = put(write_skeleton({{matrix(0), matrix(100)}, {matrix(200), matrix(300)}, {std::nullopt, 0}}));
  load<StreamedSkeleton>(ctx, cid);
  const StreamedSkeleton& skeleton = loaded<StreamedSkeleton>(ctx, cid);

  EXPECT_EQ(skeleton.bone_count, 2u);
  EXPECT_EQ(*skeleton.parent_indices, (std::vector<std::uint32_t>{kNoParent, 0}));
  expect_buffer(skeleton.bind_pose_buffer, "skeleton bind pose matrices: None", 128);
  expect_buffer(skeleton.ibm_buffer, "skeleton ibms: None", 128);
  expect_buffer(skeleton.parents_buffer, "Animation parents: None", 8);
  // A bone without a parent is stored as the largest 32-bit value, since 0 is a valid bone index.
  EXPECT_THAT(read_back_as<std::uint32_t>(skeleton.parents_buffer), ElementsAre(0xFFFFFFFFu, 0u));
  // A matrix has 16 floats, so index 16 is the first element of the second bone's matrix, built
  // from base 300.
  EXPECT_EQ(read_back_as<float>(skeleton.ibm_buffer)[16], 300.0f);
  // The CPU's bind pose is the buffer's.
  ASSERT_NE(skeleton.bind_pose, nullptr);
  const std::vector<std::array<float, 16>> bind_pose{matrix(0), matrix(100)};
  EXPECT_EQ(*skeleton.bind_pose, bind_pose);
  EXPECT_EQ((read_back_as<std::array<float, 16>>(skeleton.bind_pose_buffer)), *skeleton.bind_pose);
  EXPECT_EQ(budget->used(), 264u);
}

TEST_F(GpuLoaderTest, BuffersPastTheFrameBudgetWaitForTheNextFrame) {
  // The first buffer of a frame passes whatever its size; the second (128
  // more bytes) does not fit below 200 and waits; the third (8) fits after it.
  budget->set_budget(200);
  auto ctx = gpu_context();
  const auto cid = put(write_skeleton({{matrix(0), matrix(1)}, {matrix(2), matrix(3)}, {std::nullopt, 0}}));
  // Only queues the job. The handle stays in scope for the whole test, so the request remains held
  // while the load waits.
  auto handle = ctx.request_asset<StreamedSkeleton>(cid);
  auto job = job_channel.receiver.try_recv();
  ASSERT_TRUE(job.has_value());
  // The load blocks inside the budget until a new frame begins. Run on the test's own thread it
  // would never return, because that thread is the one to start the frame.
  std::thread loader([&] { (*job)(); });
  // The bound only keeps a broken build from hanging.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (budget->waiting() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  // An expectation and not an assertion: returning early would destroy a thread that hasn't been
  // joined, which ends the whole process.
  EXPECT_EQ(budget->waiting(), 1u);
  EXPECT_EQ(budget->used(), 128u);
  // Must come before join(), as this is what wakes the waiting load.
  budget->new_frame();
  loader.join();
  // The finished load becomes visible in the store with this update.
  database->update();
  EXPECT_EQ(store<StreamedSkeleton>().status(ctx.key(cid)), tavik_asset_streamer::AssetStatus::Ready);
  // The new frame starts counting from zero: 128 bytes for the second matrix buffer and 8 for the
  // parents.
  EXPECT_EQ(budget->used(), 136u);
}

// Covers the path from record to buffers and CPU copies. The first channel rests from 0 to 2 and
// the rotation from 0 to 3, so the static range is 0 to 2 and only target 1 is animated.
TEST_F(GpuLoaderTest, AnimationBuffersAndSummaries) {
  auto ctx = gpu_context();
  AnimationSource source;
  source.duration = 3;
  source.shader_constant = 77;
  source.max_target = 4;
  // Still from 0 s to 2 s, then a jump; a rotation channel that never moves.
  source.channels = {
      {.key_count = 4, .time_offset = 0, .data_offset = 0, .data_count = 4, .output_type = 0, .target = 1},
      {.key_count = 2,
       .time_offset = 4,
       .data_offset = 4,
       .data_count = 8,
       .gpu_param_a = 5,
       .interpolation = 2,
       .output_type = 1,
       .target = 3}};
  // Four single values for the first channel, then two identity quaternions, which start at offset
  // 4.
  source.data = {1, 1, 1, 6, 0, 0, 0, 1, 0, 0, 0, 1};
  // The times are laid out the same way: four for the first channel, then 0 and 3 for the
  // rotation.
  source.time_points = {0, 1, 2, 3, 0, 3};
  const auto cid = put(write_animation(source));
  load<StreamedAnimation>(ctx, cid);
  const StreamedAnimation& animation = loaded<StreamedAnimation>(ctx, cid);

  EXPECT_EQ(animation.static_ranges, (std::vector<TimeRange>{{0, 2}}));
  EXPECT_EQ(animation.animated_targets, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(animation.duration, 3.0f);
  EXPECT_EQ(animation.channel_count, 2u);
  EXPECT_EQ(animation.max_target, 4u);
  // Two channels of nine 32-bit words make 72 bytes. The flags need one word for each target from
  // 0 to 4, hence 20.
  expect_buffer(animation.channel_buffer, "Animation channels: None", 72);
  expect_buffer(animation.data_buffer, "Animation data: None", 48);
  expect_buffer(animation.time_point_buffer, "Animation timepoints: None", 24);
  expect_buffer(animation.constants_buffer, "Animation constants: None", 8);
  expect_buffer(animation.channel_flags_buffer, "Animation channel flags: None", 20);
  // The channel count comes first, then the record's shader constant.
  EXPECT_THAT(read_back_as<std::uint32_t>(animation.constants_buffer), ElementsAre(2u, 77u));
  // Target 1 has output type 0, which is bit 0, and target 3 has type 1, which is bit 1.
  EXPECT_THAT(read_back_as<std::uint32_t>(animation.channel_flags_buffer), ElementsAre(0u, 1u, 0u, 2u, 0u));
  const auto channels = read_back_as<AnimationChannel>(animation.channel_buffer);
  ASSERT_EQ(channels.size(), 2u);
  // Every field differs from its default or its neighbour where possible, so that a swapped or
  // shifted field shows up.
  EXPECT_EQ(channels[1], (AnimationChannel{2, 4, 4, 8, 5, 0, 2, 1, 3}));
  // The CPU's keys are the buffers'.
  ASSERT_NE(animation.keys, nullptr);
  EXPECT_EQ(animation.keys->channels, channels);
  EXPECT_EQ(animation.keys->data, source.data);
  EXPECT_EQ(animation.keys->data, read_back_as<float>(animation.data_buffer));
  EXPECT_EQ(animation.keys->time_points, read_back_as<float>(animation.time_point_buffer));
}

// The first record has a channel for target 2 although its largest target is 1; the second has
// three keys but two time points. Both have to be refused while the budget is still untouched.
TEST_F(GpuLoaderTest, AnimationsThatCannotBeSummarizedFailBeforeAnyBuffer) {
  auto ctx = gpu_context();
  AnimationSource past_max;
  past_max.max_target = 1;
  past_max.channels = {{.key_count = 1, .target = 2}};
  AnimationSource short_times;
  short_times.channels = {{.key_count = 3, .data_count = 3}};
  short_times.data = {0, 0, 0};
  short_times.time_points = {0, 1};
  for (const AnimationSource* source : {&past_max, &short_times}) {
    const auto cid = put(write_animation(*source));
    load<StreamedAnimation>(ctx, cid);
    EXPECT_EQ(store<StreamedAnimation>().status(ctx.key(cid)), tavik_asset_streamer::AssetStatus::Failed);
  }
  EXPECT_EQ(budget->used(), 0u);
  EXPECT_TRUE(ctx.group()->is_complete());
  // Failures are collected in the group without stopping it: the second load ran after the first
  // had failed.
  EXPECT_EQ(ctx.group()->failures().size(), 2u);
}

// The valid mesh that other tests copy and then alter. The name is more than a label, because the
// loader derives the mesh type and the particle heights from it.
MeshSource textured_triangle(std::string name) {
  MeshSource source;
  source.name = std::move(name);
  source.indices = {0, 1, 2};
  source.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  source.normals = {1, 2, 3};
  source.tangents = {4, 5, 6};
  source.texture_coordinates_0 = {{0, 0}, {1, 0}, {0, 1}};
  // Three LODs with 2 + 1 + 3 parts need the six entries made below; the counts and both tables
  // have to agree or the load is refused.
  source.num_mesh_parts_per_lod = {2, 1, 3};
  source.lodded_mesh_parts.resize(6);
  for (std::uint32_t part = 0; part < 6; ++part) source.mesh_part_buffer.push_back({part, 0, 3});
  // Marks the first part of the last LOD, which starts at 2 + 1 = 3, so that a lookup can prove
  // which entry it reached.
  source.lodded_mesh_parts[3].triangle_count = 1;
  source.extra_words = {1, 2, 3, 4};
  source.bounding_box = {0, 0, 0, 1, 1, 0};
  return source;
}

// Loads a mesh by the classic path, without cluster data. Optional arrays left empty in the source
// give no buffer, and micromap tables keep the position of their part, so part 0 has an empty
// entry.
TEST_F(GpuLoaderTest, MeshClassicBuffersAndTables) {
  auto ctx = gpu_context();
  MeshSource source = textured_triangle("Rock");
  source.joints_are_16_bit = true;
  source.mesh_part_omm = {std::nullopt, OmmSource{{0, 0}, {7}, {1, 2, 3}, {{2, 1, 0}}}};
  // Has indices but neither descriptors nor data: its data buffer exists with zero bytes and costs
  // nothing.
  source.meshlet_omm = OmmSource{{0}, {}, {}, {}};
  const auto cid = put(write_mesh(source));
  load<StreamedMesh>(ctx, cid);
  const StreamedMesh& mesh = loaded<StreamedMesh>(ctx, cid);

  expect_buffer(mesh.buffers.index, "Rock index buffer", 12, api::BufferUsage::IndexBuffer);
  expect_buffer(mesh.buffers.positions, "Rock positions", 36);
  expect_buffer(mesh.buffers.normals, "Rock normals", 12);
  expect_buffer(mesh.buffers.tangents, "Rock tangents", 12);
  expect_buffer(mesh.buffers.texture_coordinates_0, "Rock texture coordinates 0", 24);
  EXPECT_EQ(mesh.buffers.texture_coordinates_1, nullptr);
  EXPECT_EQ(mesh.buffers.joints, nullptr);
  EXPECT_EQ(mesh.buffers.weights, nullptr);
  EXPECT_TRUE(mesh.buffers.joints_are_16_bit);
  EXPECT_THAT(read_back_as<std::uint32_t>(mesh.buffers.tangents), ElementsAre(4u, 5u, 6u));

  ASSERT_EQ(mesh.mesh_part_omm.size(), 2u);
  EXPECT_FALSE(mesh.mesh_part_omm[0].has_value());
  ASSERT_TRUE(mesh.mesh_part_omm[1].has_value());
  expect_buffer(mesh.mesh_part_omm[1]->index_buffer, "OMM Index Buffer - Mesh: Rock - Part: 1", 8);
  expect_buffer(mesh.mesh_part_omm[1]->desc_buffer, "OMM Desc Array - Mesh: Rock - Part: 1", 8);
  expect_buffer(mesh.mesh_part_omm[1]->data_buffer, "OMM Array Data - Mesh: Rock - Part: 1", 3);
  EXPECT_EQ(mesh.mesh_part_omm[1]->histogram, (std::vector<mesh::OmmHistogramEntry>{{2, 1, 0}}));
  ASSERT_TRUE(mesh.meshlet_omm.has_value());
  expect_buffer(mesh.meshlet_omm->index_buffer, "Meshlet OMM Index Buffer - Mesh: Rock", 4);
  expect_buffer(mesh.meshlet_omm->data_buffer, "Meshlet OMM Array Data - Mesh: Rock", 0);
  EXPECT_TRUE(mesh.has_opacity_micromaps());

  // One term for each buffer that holds bytes, in the order checked above; the sum is 119.
  EXPECT_EQ(budget->used(), 12u + 36 + 12 + 12 + 24 + 8 + 8 + 3 + 4);
  // Running sums of the counts 2, 1 and 3: a LOD starts where the parts of those before it end.
  EXPECT_EQ(mesh.lod_part_offsets, (std::vector<std::uint32_t>{0, 2, 3}));
  EXPECT_EQ(mesh.max_mesh_parts_per_lod, 3u);
  // LOD 99 doesn't exist and falls back to the last one, whose first part is entry 3, the one with
  // a triangle count of 1.
  EXPECT_EQ(mesh.mesh_part(0, 99).triangle_count, 1u);
  EXPECT_EQ(mesh.extra_words, (std::array<std::uint32_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(mesh.bounding_box.max, (Vec3{1, 1, 0}));
  EXPECT_EQ(mesh.mesh_type, MeshType::Default);
  EXPECT_FALSE(mesh.cpu_data.has_value());
  EXPECT_FALSE(mesh.cluster_metadata.has_value());
  EXPECT_FALSE(mesh.cluster_pages.has_value());
}

// Index, position and tangent buffers exist even for a mesh without vertices, at zero bytes, so
// code may rely on them on the classic path. Texture coordinates are optional and stay null.
TEST_F(GpuLoaderTest, EmptyArraysGiveZeroByteOrNoBuffers) {
  auto ctx = gpu_context();
  MeshSource empty;
  empty.name = "empty";
  const auto cid = put(write_mesh(empty));
  load<StreamedMesh>(ctx, cid);
  const StreamedMesh& mesh = loaded<StreamedMesh>(ctx, cid);
  expect_buffer(mesh.buffers.index, "empty index buffer", 0, api::BufferUsage::IndexBuffer);
  expect_buffer(mesh.buffers.positions, "empty positions", 0);
  expect_buffer(mesh.buffers.tangents, "empty tangents", 0);
  EXPECT_EQ(mesh.buffers.texture_coordinates_0, nullptr);
  EXPECT_EQ(mesh.max_mesh_parts_per_lod, 0u);
  EXPECT_TRUE(mesh.lod_part_offsets.empty());
}

// Cluster data, names and flags decide which buffers a mesh gets.
TEST_F(GpuLoaderTest, ClusterPathAndNameClasses) {
  ClusterMetadataSource with_clusters;
  with_clusters.words = {1, 0, 0, 0};
  with_clusters.roots = {0};
  const cas::Cid clusters_meta = put(write_cluster_metadata(with_clusters));
  const cas::Cid no_clusters_meta = put(write_cluster_metadata({}));
  const cas::Cid bulk = put(tavik_archive::Bytes{1, 2, 3});
  // Takes the mesh by value, so each caller's source stays unchanged. All rows share the same
  // three-byte bulk object.
  const auto with_meta = [&](MeshSource source, const cas::Cid& meta) {
    source.meshlet_data = MeshletSource{bulk, meta, 0, 0, {0}};
    return source;
  };
  MeshSource cloth = with_meta(textured_triangle("flag"), clusters_meta);
  cloth.cloth = true;
  const struct {
    const char* label;
    MeshSource source;
    // Asks for cluster drawing, which replaces the classic buffers only if the metadata holds
    // clusters and the mesh isn't a decal.
    bool meshlet_rendering;
    bool classic;
    // Doesn't simply mirror `classic`: metadata without clusters leaves the mesh with both its
    // pages and its classic buffers.
    bool cluster_pages;
    MeshType type;
    // Cloth keeps its CPU copy although the context doesn't ask for one.
    bool cpu_data;
  } cases[] = {
      {"clusters drawn as clusters", with_meta(textured_triangle("rock"), clusters_meta), true, false, true,
       MeshType::Default, false},
      {"clusters without cluster rendering", with_meta(textured_triangle("rock 2"), clusters_meta), false, true, false,
       MeshType::Default, false},
      {"decal keeps its buffers", with_meta(textured_triangle("Decals_road"), clusters_meta), true, true, false,
       MeshType::Decal, false},
      {"metadata without clusters", with_meta(textured_triangle("rock 3"), no_clusters_meta), true, true, true,
       MeshType::Default, false},
      {"cloth on the cluster path", cloth, true, false, true, MeshType::Cloth, true},
  };
  // Equal records share one store entry, so each row has its own name.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    // The first argument is off for every row, so a CPU copy found below comes from the mesh's own
    // flags.
    auto ctx = gpu_context(false, row.meshlet_rendering);
    const auto cid = put(write_mesh(row.source));
    load<StreamedMesh>(ctx, cid);
    const StreamedMesh& mesh = loaded<StreamedMesh>(ctx, cid);
    EXPECT_EQ(mesh.buffers.index != nullptr, row.classic);
    EXPECT_EQ(mesh.buffers.positions != nullptr, row.classic);
    EXPECT_EQ(mesh.cluster_pages.has_value(), row.cluster_pages);
    if (mesh.cluster_pages) {
      EXPECT_EQ(*mesh.cluster_pages, bulk);
    }
    // A mesh with clusters reads where the bulk object's pages lie; these three bytes are refused, and the mesh
    // loads all the same.
    const bool layout = row.cluster_pages && row.source.meshlet_data->meta == clusters_meta;
    // Two layers: the outer optional tells whether the layout was read at all, the inner result
    // whether that worked. A mesh that doesn't use the pages has no outer value, which is
    // different from an error.
    ASSERT_EQ(mesh.cluster_page_layout.has_value(), layout);
    if (layout) {
      ASSERT_FALSE(mesh.cluster_page_layout->has_value());
      EXPECT_EQ(mesh.cluster_page_layout->error(),
                "the cluster pages object of 3 bytes is too short for packed cluster pages");
    }
    EXPECT_EQ(mesh.mesh_type, row.type);
    EXPECT_EQ(mesh.cpu_data.has_value(), row.cpu_data);
    ASSERT_TRUE(mesh.cluster_metadata.has_value());
    // The metadata is decoded for every row, including those drawn without clusters.
    EXPECT_EQ(mesh.cluster_metadata->word_0, row.source.meshlet_data->meta == clusters_meta ? 1u : 0u);
  }
}

// The context asks for CPU copies here, so an ordinary mesh keeps its arrays. The two numbers
// after the particle prefix become the blend heights, 0.5 and 2, and the prefix is recognized with
// a capital letter too.
TEST_F(GpuLoaderTest, CpuCopiesAndParticleHeights) {
  auto ctx = gpu_context(true, false);
  const auto cid = put(write_mesh(textured_triangle("Particles_0.5_2")));
  load<StreamedMesh>(ctx, cid);
  const StreamedMesh& mesh = loaded<StreamedMesh>(ctx, cid);
  EXPECT_EQ(mesh.name, "Particles_0.5_2");
  EXPECT_EQ(mesh.mesh_type, MeshType::Particle);
  EXPECT_EQ(mesh.particle_blend_heights, (std::array<float, 2>{0.5f, 2}));
  ASSERT_TRUE(mesh.cpu_data.has_value());
  EXPECT_EQ(mesh.cpu_data->positions.size(), 3u);
  EXPECT_EQ(mesh.cpu_data->normals, (std::vector<std::uint32_t>{1, 2, 3}));
}

// A shape needs both the global toggle and the mesh's own option. The garbage row loads because
// the toggle is off and its three bytes are never decoded; with the toggle on, the same bytes fail
// the load in the next test.
TEST_F(GpuLoaderTest, PhysicsShapeFollowsToggleAndOption) {
  MeshSource source = textured_triangle("ground");
  source.physics = true;
  source.physics_mesh = mesh::encode_physics_mesh(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
                                                  std::vector<std::uint32_t>{0, 1, 2});
  MeshSource garbage = source;
  garbage.name = "ground 2";
  garbage.physics_mesh = std::vector<std::uint8_t>{1, 2, 3};
  // May keep the name of `source`: the changed option already makes it a different record.
  MeshSource option_off = source;
  option_off.physics = false;
  // Equal records share one store entry, so each row has its own name.
  MeshSource toggle_off = source;
  toggle_off.name = "ground 3";
  const struct {
    const char* label;
    const MeshSource& source;
    bool toggle;
    bool shape;
  } cases[] = {
      {"on", source, true, true},
      {"toggle off", toggle_off, false, false},
      {"option off", option_off, true, false},
      {"toggle off, bytes never read", garbage, false, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    // Set before the load, as the loader decides then whether to build a shape. TearDown() turns
    // it on again.
    mesh::kMeshPhysicsShapes.set(row.toggle);
    auto ctx = gpu_context();
    const auto cid = put(write_mesh(row.source));
    load<StreamedMesh>(ctx, cid);
    const StreamedMesh& mesh = loaded<StreamedMesh>(ctx, cid);
    EXPECT_EQ(mesh.physics_shape != nullptr, row.shape);
  }
}

// Each row breaks one thing in a mesh that would otherwise load, and the message shows which check
// caught it.
TEST_F(GpuLoaderTest, MeshesThatCannotLoadEndFailed) {
  MeshSource missing_meta = textured_triangle("rock");
  // The default reference names an object that was never put into the store.
  missing_meta.meshlet_data = MeshletSource{};
  MeshSource not_metadata = textured_triangle("rock");
  not_metadata.meshlet_data = MeshletSource{{}, put(tavik_archive::Bytes{1, 2, 3}), 0, 0, {}};
  MeshSource physics_garbage = textured_triangle("rock");
  physics_garbage.physics = true;
  physics_garbage.physics_mesh = std::vector<std::uint8_t>{1, 2, 3};
  MeshSource too_many_parts = textured_triangle("rock");
  // One LOD with seven parts, against six entries in the mesh.
  too_many_parts.num_mesh_parts_per_lod = {7};
  // One part record for three LODs: LODs 1 and 2 would read the records of whatever mesh follows.
  MeshSource one_record_for_every_lod = textured_triangle("rock");
  one_record_for_every_lod.num_mesh_parts_per_lod = {1, 1, 1};
  // The six LOD entries stay, so this row gets past the check on them and is stopped by the count
  // of part records.
  one_record_for_every_lod.mesh_part_buffer.resize(1);
  MeshSource index_past_the_vertices = textured_triangle("rock");
  // The first triangle is valid; the sixth index, at position 5, names vertex 3, while the
  // vertices are 0 to 2.
  index_past_the_vertices.indices = {0, 1, 2, 2, 1, 3};
  MeshSource indices_without_vertices = textured_triangle("rock");
  indices_without_vertices.positions.clear();
  const struct {
    const char* label;
    MeshSource source;
    const char* message;
  } cases[] = {
      {"metadata missing", missing_meta, "Cluster metadata asset missing from the CAS"},
      {"metadata unreadable", not_metadata, "Cluster metadata asset is not a `ClusterMetadata`"},
      {"particle name with one height", textured_triangle("particles_7"),
       "blend heights must come in a pair of two ,separated by an underscore"},
      {"particle height empty", textured_triangle("tavik-particles-1.5_"), "ParseFloatError { kind: Empty }"},
      {"physics bytes", physics_garbage, "called `Result::unwrap()` on an `Err` value: a physics mesh of 3 bytes"},
      {"LODs naming missing parts", too_many_parts, "mesh rock: the LODs name 7 mesh parts but the mesh holds 6"},
      {"LODs naming missing part records", one_record_for_every_lod,
       "mesh rock: the LODs name 3 mesh parts but the mesh holds 1 part records"},
      {"index past the vertices", index_past_the_vertices, "mesh rock: index 5 names vertex 3, past its 3 vertices"},
      {"indices without vertices", indices_without_vertices, "mesh rock: index 0 names vertex 0, past its 0 vertices"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    auto ctx = gpu_context();
    const auto cid = put(write_mesh(row.source));
    load<StreamedMesh>(ctx, cid);
    EXPECT_EQ(store<StreamedMesh>().status(ctx.key(cid)), tavik_asset_streamer::AssetStatus::Failed);
    EXPECT_THAT(failure_of(ctx, cid), HasSubstr(row.message));
  }
  // The budget is shared by all rows and no frame starts in between, so zero here means that none
  // of them created a buffer with bytes.
  EXPECT_EQ(budget->used(), 0u) << "a refused mesh took bytes from the budget";

  // The fixture's plain context carries no device. The mesh is the unaltered triangle, which none
  // of the rows stored, so it can't meet an earlier failed entry.
  auto no_device = context();
  const auto cid = put(write_mesh(textured_triangle("rock")));
  load<StreamedMesh>(no_device, cid);
  EXPECT_THAT(failure_of(no_device, cid), HasSubstr("no device"));
}

}  // namespace
}  // namespace tavik_model_streamer::testing

namespace tavik_model_streamer::testing {

using namespace archive_writers;
namespace {

using model::StreamedModel;

// Builds a model that refers to every kind of dependency and steps through its loads one job at a
// time. The shared devices, the budget and the checks after each test come from the base fixture.
class GpuModelTest : public GpuLoaderTest {
 protected:
  // A skinned model: one mesh, one skeleton, one animation bound to it, and a
  // camera whose animation moves it.
  tavik_model_api::ModelAsset skinned_model(const std::string& mesh_name) {
    // Built from the leaves up: put() returns the reference that the enclosing record needs, so an
    // object has to be stored before whatever names it.
    tavik_model_api::ModelAsset asset;
    // The 7 is the key under which the loaded model lists this mesh, not an index.
    asset.meshes = {{7, put(write_mesh(textured_triangle(mesh_name)))}};
    asset.skeleton_assets = {put(write_skeleton({{matrix(0)}, {matrix(1)}, {std::nullopt}}))};
    AnimationSource animation;
    animation.channels = {{.key_count = 2, .data_count = 2, .target = 0}};
    animation.data = {0, 1};
    animation.time_points = {0, 1};
    asset.animation_assets = {put(write_animation(animation))};
    // Entry 0 ties animation 0 to skeleton 0, which the loaded model shows as the link {0, 0}.
    asset.skeleton_animation_mappings = {0};
    CameraAnimationSource camera_animation;
    // The last key lies at 8 s and sets the duration; the empty tracks add nothing.
    camera_animation.nodes.push_back({.translation = {{{0, 0, 0, 0}, {8, 1, 1, 1}}, 0}, .rotation = {}, .scale = {}});
    tavik_model_api::NodeAsset camera_node;
    // The translation is in the last four elements: (1, 2, 3) becomes (1, 2, -3) in the engine's
    // frame.
    camera_node.transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    asset.model_hierarchy_asset.node_assets = {camera_node};
    tavik_model_api::CameraAsset camera;
    camera.name = "egg-pan-sequence";
    camera.animation = put(write_camera_animation(camera_animation));
    asset.cameras = {camera};
    // One material whose base colour is a 2 x 2 RGBA texture.
    tavik_texture_asset::TextureAssetRecord texture;
    texture.name = "arm albedo";
    texture.width = texture.height = 2;
    texture.mip_levels = 1;
    texture.format = tavik_render_backend_api_types::TextureFormat::R8g8b8a8Unorm;
    // 2 x 2 pixels of four bytes are the 16 bytes given here. The format is read from the record,
    // so it has to be set before this call.
    texture.bulk = put(tavik_texture_asset::write_texture_bulk(
        tavik_texture_asset::prepare_data_for_upload(std::vector<std::uint8_t>(16, 200), 2, 2, 1, texture.format)));
    tavik_material_streamer::MaterialAssetList materials;
    materials.material_assets.resize(1);
    materials.material_assets[0].name = "skin";
    materials.material_assets[0].layers[0].base_color_asset_ref =
        put(tavik_texture_asset::write_texture_asset(texture));
    asset.material_assets = put(tavik_material_streamer::write_material_asset_list(materials));
    return asset;
  }

  // Runs queued jobs one at a time, updating the stores after each.
  int run_one_job() {
    // An empty queue gives 0 and ends the caller's loop. The update after a job publishes its
    // result and lets the next test step see it.
    auto job = job_channel.receiver.try_recv();
    if (!job) return 0;
    (*job)();
    database->update();
    return 1;
  }
};

// The first job reads the model record alone. The model must then stay hidden until the last thing
// it depends on, directly or through the material list, has arrived.
TEST_F(GpuModelTest, ModelShowsOnlyWithEverythingItNeeds) {
  auto ctx = gpu_context();
  const auto cid = put(tavik_model_api::serialize(skinned_model("arm")));
  auto handle = ctx.request_asset<StreamedModel>(cid);
  ASSERT_EQ(run_one_job(), 1);
  auto& models = store<StreamedModel>();
  EXPECT_FALSE(models.try_get(ctx.key(cid)).has_value()) << "visible before its meshes and animations arrived";
  EXPECT_EQ(models.status(ctx.key(cid)), tavik_asset_streamer::AssetStatus::Pending);

  int dependencies = 0;
  // Jobs queued by an earlier job are picked up too: the texture is requested only once the
  // material list has been read.
  while (run_one_job() == 1) {
    ++dependencies;
    // After the last job the group is complete and the model may be visible, so the check applies
    // to the steps before it.
    if (!ctx.group()->is_complete()) {
      EXPECT_FALSE(models.try_get(ctx.key(cid)).has_value()) << "visible after " << dependencies << " dependencies";
    }
  }
  // Animation, skeleton, mesh, material list, camera animation, then the list's texture.
  EXPECT_EQ(dependencies, 6);
  ASSERT_TRUE(ctx.group()->is_complete());
  EXPECT_TRUE(ctx.group()->failures().empty());
  auto loaded = models.try_get(ctx.key(cid));
  ASSERT_TRUE(loaded.has_value());
  const StreamedModel& model = **loaded;
  ASSERT_EQ(model.meshes.size(), 1u);
  EXPECT_EQ(model.meshes.begin()->first, 7u);
  EXPECT_EQ(model.animation_skeletons, (std::vector<model::AnimationSkeletonLink>{{0, 0}}));
  ASSERT_EQ(model.cameras.size(), 1u);
  EXPECT_EQ(model.cameras[0].name, "egg-pan-sequence");
  EXPECT_EQ(model.cameras[0].translation, (Vec3{1, 2, -3}));
  ASSERT_TRUE(model.cameras[0].animation.has_value());

  ASSERT_TRUE(model.material_list.has_value());
  // Follows the model's handle to the list and from there to the texture, to show that the nested
  // dependency is ready as well.
  auto materials = store<tavik_material_streamer::StreamedMaterialListAsset>().try_get(model.material_list->key());
  ASSERT_TRUE(materials.has_value());
  ASSERT_EQ((*materials)->materials.size(), 1u);
  const auto& albedo = (*materials)->materials[0].layers[0].base_color_texture;
  ASSERT_TRUE(albedo.has_value());
  EXPECT_TRUE(store<tavik_texture_streamer::StreamedTextureAsset>().try_get(albedo->key()).has_value());
  const auto& mesh_key = model.meshes.begin()->second.key();
  EXPECT_TRUE(store<mesh::StreamedMesh>().try_get(mesh_key).has_value());
  auto camera_animation = store<camera::StreamedCameraAnimation>().try_get(model.cameras[0].animation->key());
  ASSERT_TRUE(camera_animation.has_value());
  EXPECT_EQ((*camera_animation)->duration, (Duration{8, 0}));
}

// The mesh name has one height instead of two, so the mesh fails. A failed dependency counts as
// settled: the model appears without it, and the group keeps the single failure for whoever asks.
TEST_F(GpuModelTest, FailedDependencyLeavesTheModelLoaded) {
  auto ctx = gpu_context();
  const auto cid = put(tavik_model_api::serialize(skinned_model("particles_7")));
  load<StreamedModel>(ctx, cid);
  ASSERT_TRUE(ctx.group()->is_complete());
  ASSERT_EQ(ctx.group()->failures().size(), 1u);
  EXPECT_THAT(ctx.group()->failures()[0], HasSubstr("blend heights"));
  EXPECT_TRUE(store<StreamedModel>().try_get(ctx.key(cid)).has_value());
}

}  // namespace
}  // namespace tavik_model_streamer::testing
