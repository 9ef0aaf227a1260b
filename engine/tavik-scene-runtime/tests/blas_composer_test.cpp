// The BLAS composer's requests to its acceleration-structure builder, recorded
// by a builder double on a fake device: the micromap arrays of LOD 0 built
// before the structures that read them, and the name of a compacted copy on a
// back end that keeps no buffer names. The device lavapipe gives the GPU tests
// has no micromaps, so these requests are checked here and not built.
#include "tavik_scene_runtime/blas_composer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tavik_render_backend_api/opacity_micromap.hpp"
#include "tavik_render_backend_api/testing/fake_device.hpp"
#include "tavik_render_backend_api/testing/recording_fakes.hpp"
#include "tavik_scene_runtime/testing/posed_skeletons.hpp"

namespace tavik_scene_runtime::blas_composer {
namespace {

namespace fakes = tavik_render_backend_api::fakes;
using tavik_acceleration_structures::AccelerationStructureBuilder;
using tavik_acceleration_structures::BuildArguments;

// Fills the overrides the composer is not expected to reach. A call to one panics with the
// operation's name instead of returning a made-up result that a test might accept.
#define TAVIK_BUILDER_UNUSED(op) TAVIK_PANIC("recording builder: {} is not used by these tests", #op)

constexpr std::uint64_t kGeometryBytes = 256;
// Smaller than the size of even one geometry, so a structure's buffer size tells whether it is the
// original or the compacted copy.
constexpr std::uint64_t kCompactedBytes = 64;

// A triangle geometry that tells whether a micromap array was attached to it.
class RecordedGeometry final : public api::Geometry {
 public:
  // A null array means that the geometry was created without micromaps; RecordedBuildInfo reads
  // this to pick its text.
  explicit RecordedGeometry(std::shared_ptr<api::OpacityMicromapArray> micromaps) : micromaps(std::move(micromaps)) {}
  std::string debug_text() const override { return "RecordedGeometry"; }
  const api::GeometryDesc& desc() const override { return desc_; }
  std::shared_ptr<api::OpacityMicromapArray> micromaps;

 private:
  api::GeometryDesc desc_;
};

// Its text is the name it was created with, which RecordingBuilder writes into the call log, as in
// "build_opacity_micromap_array rock blas".
class RecordedMicromaps final : public api::OpacityMicromapArray {
 public:
  explicit RecordedMicromaps(std::string name) : name(std::move(name)) {}
  std::string debug_text() const override { return name; }
  void set_debug_name(std::string_view) override {}
  std::string name;
};

class RecordedMicromapInfo final : public api::OpacityMicromapBuildInfo {
 public:
  std::string debug_text() const override { return "RecordedMicromapInfo"; }
  // Fixed sizes are enough, since the tests check the micromap input that the builder recorded and
  // not the sizes.
  api::AccelerationStructureSizeInfo build_sizes() const override { return {128, 0, 0}; }
};

// "plain" or "micromaps": whether any of its geometries carries micromaps.
class RecordedBuildInfo final : public api::BottomLevelBuildInfo {
 public:
  RecordedBuildInfo(std::vector<std::shared_ptr<api::Geometry>> geometries, std::uint64_t size)
      : geometries_(std::move(geometries)), size_(size) {}
  std::string debug_text() const override {
    const bool micromaps = std::ranges::any_of(geometries_, [](const auto& geometry) {
      // The cast holds because MicromapDevice, the device of these tests, creates its triangle
      // geometries as RecordedGeometry.
      return static_cast<const RecordedGeometry&>(*geometry).micromaps != nullptr;
    });
    return micromaps ? "micromaps" : "plain";
  }
  api::AccelerationStructureSizeInfo build_sizes() const override { return {size_, 0, 0}; }
  std::vector<std::shared_ptr<api::Geometry>> geometries() const override { return geometries_; }
  bool is_host_build() const override { return false; }
  // The copy shares the same geometries and changes the size alone, so its text stays "micromaps"
  // or "plain".
  std::shared_ptr<api::BottomLevelBuildInfo> with_value(std::uint64_t size_in_bytes) const override {
    return std::make_shared<RecordedBuildInfo>(geometries_, size_in_bytes);
  }

 private:
  std::vector<std::shared_ptr<api::Geometry>> geometries_;
  std::uint64_t size_;
};

// Keeps the buffer it was created over, so a test can read from its size whether the compacted
// copy has been swapped in.
class RecordedBlas final : public api::BottomLevelAccelerationStructure {
 public:
  RecordedBlas(std::shared_ptr<api::Buffer> buffer, std::uint64_t address)
      : buffer_(std::move(buffer)), address_(address) {}
  std::string debug_text() const override { return "RecordedBlas"; }
  void set_debug_name(std::string_view) override {}
  std::uint64_t gpu_address(bool) const override { return address_; }
  std::shared_ptr<api::Buffer> buffer() const override { return buffer_; }

 private:
  std::shared_ptr<api::Buffer> buffer_;
  std::uint64_t address_;
};

// A buffer that reads back `count` compacted sizes at once.
class SizesBuffer final : public api::Buffer {
 public:
  // Each size takes eight bytes, all holding kCompactedBytes: a count of 2 gives 16 bytes with the
  // value 64 twice.
  explicit SizesBuffer(std::uint32_t count) : bytes_(8 * count) {
    for (std::uint32_t i = 0; i < count; ++i) std::memcpy(bytes_.data() + 8 * i, &kCompactedBytes, 8);
  }
  std::string debug_text() const override { return "SizesBuffer"; }
  api::RenderResourceHandle render_handle() const override { return {}; }
  std::string_view name() const override { return "compacted sizes"; }
  // The fence is ignored and the contents below are present from the start, so no GPU progress has
  // to be simulated for a readback to finish.
  void set_readback_sync_point(const std::shared_ptr<api::Fence>&) override {}
  std::optional<std::span<const std::byte>> readback_contents() const override { return bytes_; }
  std::optional<std::span<const std::byte>> readback_contents_unchecked() const override { return bytes_; }
  void set_debug_name(std::string_view) override {}
  api::BufferCreateDesc desc() const override { return {}; }
  std::uint64_t size_in_bytes() const override { return bytes_.size(); }
  std::span<std::byte> mapped_contents() override { return bytes_; }
  std::span<std::byte> mapped_contents_unchecked() override { return bytes_; }
  std::uint64_t gpu_va() const override { return 0; }

 private:
  std::vector<std::byte> bytes_;
};

class RecordedReadback final : public api::AccelerationStructurePropertiesReadback {
 public:
  explicit RecordedReadback(std::uint32_t count) : count_(count) {}
  std::string debug_text() const override { return "RecordedReadback"; }
  std::uint32_t count() const override { return count_; }
  // Records nothing into the encoder; the returned buffer already holds one size per structure.
  std::shared_ptr<api::Buffer> record_readback(api::Device&, api::DmaCommandEncoder&) override {
    return std::make_shared<SizesBuffer>(count_);
  }

 private:
  std::uint32_t count_;
};

// A device with micromaps (or without) whose buffers keep their names (or
// not); it lists the name asked for each buffer.
class MicromapDevice final : public fakes::FakeDevice {
 public:
  MicromapDevice(bool micromaps, bool keeps_names) : keeps_names_(keeps_names) {
    // Inline ray tracing is on in every case, so the micromap capability is the one difference
    // between the devices built here.
    capabilities_.supports_inline_ray_tracing = true;
    capabilities_.supports_inline_opacity_micromaps = micromaps;
  }
  const api::DeviceCapabilities& capabilities() const override { return capabilities_; }
  std::shared_ptr<api::Buffer> create_buffer(std::string_view name, std::uint64_t size,
                                             const api::BufferCreateDesc& desc) override {
    // The name is noted before the next line may drop it, so asked_names shows what the composer
    // requested even on a device that keeps no names.
    asked_names.emplace_back(name);
    return FakeDevice::create_buffer(keeps_names_ ? name : std::string_view(), size, desc);
  }
  std::shared_ptr<api::Geometry> create_triangle_geometry(std::string_view, std::shared_ptr<api::Buffer>,
                                                          std::shared_ptr<api::Buffer>, std::shared_ptr<api::Buffer>,
                                                          const api::TriangleGeometryCreateDesc&,
                                                          const api::OpacityMicromapAttachment* micromaps) override {
    // Keeps the attached array and drops the buffers and the description, since attachment is all
    // the call log reports about a geometry.
    return std::make_shared<RecordedGeometry>(micromaps ? micromaps->omm_array : nullptr);
  }
  std::shared_ptr<api::AccelerationStructurePropertiesReadback> create_acceleration_structure_properties_readback(
      std::uint32_t count, api::DmaCommandEncoder&) override {
    return std::make_shared<RecordedReadback>(count);
  }
  std::vector<std::string> asked_names;

 private:
  bool keeps_names_;
  api::DeviceCapabilities capabilities_;
};

// One line per build call: the call, then each request's build ("plain" or "micromaps") or micromap array.
class RecordingBuilder final : public AccelerationStructureBuilder {
 public:
  std::string debug_text() const override { return "RecordingBuilder"; }
  bool builds_on_host() const override { return false; }
  api::MemoryLocation acceleration_structure_memory_location() const override { return api::MemoryLocation::GpuOnly; }
  bool needs_cpu_instances() const override { return false; }
  void end_frame() const override {}

  std::shared_ptr<api::OpacityMicromapBuildInfo> opacity_micromap_build_info(
      api::Device&, api::BuildFlags, const api::OpacityMicromapInputDesc& input) const override {
    // Kept so that a test can check which histogram and buffers the composer passed for a part.
    micromap_inputs.push_back(input);
    return std::make_shared<RecordedMicromapInfo>();
  }
  std::shared_ptr<api::BottomLevelBuildInfo> bottom_level_build_info(
      api::Device&, api::BuildFlags, std::span<const std::shared_ptr<api::Geometry>> geometries) const override {
    // Copies the list out of the span, which does not own it. The size grows with the geometry
    // count: the two parts of the rock's LOD 0 give 512, its LOD 1 gives 256.
    return std::make_shared<RecordedBuildInfo>(std::vector(geometries.begin(), geometries.end()),
                                               kGeometryBytes * geometries.size());
  }
  std::shared_ptr<api::TopLevelBuildInfo> top_level_build_info(api::Device&, api::BuildFlags,
                                                               std::shared_ptr<api::Buffer>,
                                                               std::uint32_t) const override {
    TAVIK_BUILDER_UNUSED(top_level_build_info);
  }
  std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> cluster_build_info(
      api::Device&, api::BuildFlags, const std::vector<api::ClusterInput>&) const override {
    TAVIK_BUILDER_UNUSED(cluster_build_info);
  }
  std::shared_ptr<api::ClusterBottomLevelBuildInfo> cluster_bottom_level_build_info(api::Device&, api::BuildFlags,
                                                                                    std::uint32_t) const override {
    TAVIK_BUILDER_UNUSED(cluster_bottom_level_build_info);
  }
  std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> cluster_template_build_info(
      api::Device&, api::BuildFlags, const std::vector<api::ClusterInput>&) const override {
    TAVIK_BUILDER_UNUSED(cluster_template_build_info);
  }
  std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> cluster_instantiate_build_info(
      api::Device&, api::BuildFlags, const std::vector<api::ClusterInput>&) const override {
    TAVIK_BUILDER_UNUSED(cluster_instantiate_build_info);
  }
  std::shared_ptr<api::OpacityMicromapArray> create_opacity_micromap_array(
      api::Device&, std::string_view name, std::shared_ptr<api::Buffer>) const override {
    return std::make_shared<RecordedMicromaps>(std::string(name));
  }
  std::shared_ptr<api::BottomLevelAccelerationStructure> create_bottom_level(
      api::Device&, std::string_view, std::shared_ptr<api::Buffer> buffer) const override {
    // The increment comes first, so addresses run 0x1000, 0x2000 and so on: none is zero and no
    // two structures of one builder share one.
    return std::make_shared<RecordedBlas>(std::move(buffer), 0x1000 * ++structures_);
  }
  std::shared_ptr<api::TopLevelAccelerationStructure> create_top_level(api::Device&, std::string_view,
                                                                       std::shared_ptr<api::Buffer>) const override {
    TAVIK_BUILDER_UNUSED(create_top_level);
  }
  std::shared_ptr<api::ClusterAccelerationStructure> create_cluster_acceleration_structure(
      api::Device&, std::string_view, std::shared_ptr<api::Buffer>) const override {
    TAVIK_BUILDER_UNUSED(create_cluster_acceleration_structure);
  }
  std::shared_ptr<api::ClusterBottomLevelAccelerationStructure> create_cluster_bottom_level(
      api::Device&, std::string_view, std::shared_ptr<api::Buffer>) const override {
    TAVIK_BUILDER_UNUSED(create_cluster_bottom_level);
  }

  void build_opacity_micromap_array(const BuildArguments&,
                                    std::span<const api::OpacityMicromapArrayBuildRequest> requests) const override {
    std::string line = "build_opacity_micromap_array";
    // Names the array of each request, so the log shows which micromaps were built as well as how
    // many calls were made.
    for (const auto& request : requests) line += " " + request.omm->debug_text();
    calls.push_back(line);
  }
  void build_bottom_level(const BuildArguments&,
                          std::span<const api::BottomLevelBuildRequest> requests) const override {
    record("build_bottom_level", requests);
  }
  void refit_bottom_level(const BuildArguments&,
                          std::span<const api::BottomLevelBuildRequest> requests) const override {
    record("refit_bottom_level", requests);
  }
  void build_top_level(const BuildArguments&, const api::TopLevelBuildRequest&) const override {
    TAVIK_BUILDER_UNUSED(build_top_level);
  }
  void build_cluster_acceleration_structures(const BuildArguments&,
                                             std::span<const api::ClasBuildRequest>) const override {
    TAVIK_BUILDER_UNUSED(build_cluster_acceleration_structures);
  }
  void build_cluster_bottom_level(const BuildArguments&, const api::ClusterBlasBuildRequest&) const override {
    TAVIK_BUILDER_UNUSED(build_cluster_bottom_level);
  }
  void build_cluster_template_acceleration_structures(const BuildArguments&,
                                                      std::span<const api::ClasTemplateBuildRequest>) const override {
    TAVIK_BUILDER_UNUSED(build_cluster_template_acceleration_structures);
  }
  void instantiate_cluster_acceleration_structures(const BuildArguments&,
                                                   std::span<const api::ClasInstantiateBuildRequest>) const override {
    TAVIK_BUILDER_UNUSED(instantiate_cluster_acceleration_structures);
  }

  // Mutable, because the builder interface is const throughout while the double has to log its
  // calls. Tests clear this list between updates to see the calls of one frame.
  mutable std::vector<std::string> calls;
  mutable std::vector<api::OpacityMicromapInputDesc> micromap_inputs;

 private:
  // Takes the call's name by value and appends one word per request. A call for both LODs of the
  // rock, with micromaps on the first, gives "build_bottom_level micromaps plain".
  void record(std::string line, std::span<const api::BottomLevelBuildRequest> requests) const {
    for (const auto& request : requests) line += " " + request.build_info->debug_text();
    calls.push_back(line);
  }
  mutable std::uint64_t structures_ = 0;
};

#undef TAVIK_BUILDER_UNUSED

// "rock" with two LODs: LOD 0 of two parts, the first with baked micromaps, LOD 1 of one part.
std::shared_ptr<const StreamedMesh> rock(api::Device& device, std::string name = "rock") {
  auto mesh = std::make_shared<StreamedMesh>();
  mesh->name = std::move(name);
  mesh->num_mesh_parts_per_lod = {2, 1};
  // Parts lie in one list, LOD after LOD: parts 0 and 1 belong to LOD 0 and part 2 to LOD 1.
  mesh->lod_part_offsets = {0, 2};
  // Two LODs have one screen size between them, so this list is one shorter than the LOD count.
  mesh->lod_activation_screen_sizes = {0.5F};
  for (std::uint32_t part = 0; part < 3; ++part) {
    tavik_model_streamer::mesh::LoddedMeshPart lodded;
    // A triangle takes three four-byte indices, so the parts start at bytes 0, 12 and 24 and fill
    // the 36-byte index buffer created below.
    lodded.index_byte_offset = 12 * part;
    lodded.triangle_count = 1;
    mesh->lodded_mesh_parts.push_back(lodded);
    mesh->mesh_part_buffer.push_back({});
  }
  tavik_model_streamer::mesh::OpacityMicromap baked;
  // The micromap test expects these values to reach the builder, with format 2 turned into
  // Oc1_4State.
  baked.histogram = {{.count = 1, .subdivision_level = 2, .format = 2}};
  // The three buffers have distinct names because the test tells them apart by name when it checks
  // which one went to which input.
  baked.index_buffer = device.create_buffer("rock omm indices", 4, {});
  baked.desc_buffer = device.create_buffer("rock omm descs", 8, {});
  baked.data_buffer = device.create_buffer("rock omm data", 16, {});
  // One entry per part, in the order of the part list; the empty entries are the parts without
  // micromaps.
  mesh->mesh_part_omm = {baked, std::nullopt, std::nullopt};
  mesh->buffers.positions = device.create_buffer("rock positions", 9 * 12, {});
  mesh->buffers.index = device.create_buffer("rock indices", 9 * 4, {});
  return mesh;
}

// Members are constructed in declaration order, so the device exists before the composer that
// receives it. The settings hold a raw pointer to the builder member, so a fixture must stay where
// it was built and not be copied or moved.
struct Fixture {
  Fixture(bool micromaps, bool keeps_names)
      : device(std::make_shared<MicromapDevice>(micromaps, keeps_names)), composer(std::nullopt, device, nullptr) {
    settings.builder = &builder;
  }
  // Runs one frame of the composer. The command buffer is new each time and dropped afterwards,
  // because the tests look at the builder's log and not at recorded commands.
  void update(std::uint64_t frame) {
    fakes::ReplayLogCommandBuffer commands;
    composer.update(settings, commands, skeletons, frame);
  }
  std::shared_ptr<MicromapDevice> device;
  RecordingBuilder builder;
  BlasComposer composer;
  BlasUpdateSettings settings;
  tavik_scene_runtime::testing::PosedSkeletons skeletons;
};

TEST(BlasComposerMicromaps, LodZeroBuildsItsMicromapsFirstAndReadsThemOnlyWithTheSwitchOn) {
  struct Case {
    bool device_micromaps;
    bool use_micromaps;
    std::vector<std::string> calls;
  };
  // Each call list is what the first update must log, in order. Micromaps need both the device and
  // the switch, and the two words after build_bottom_level stand for LOD 0 and LOD 1.
  const Case cases[] = {
      {true, true, {"build_opacity_micromap_array rock blas", "build_bottom_level micromaps plain"}},
      {true, false, {"build_bottom_level plain plain"}},
      {false, true, {"build_bottom_level plain plain"}},  // a device without micromaps makes none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "device micromaps " << c.device_micromaps << ", switch " << c.use_micromaps);
    Fixture fixture(c.device_micromaps, true);
    fixture.settings.use_opacity_micromaps = c.use_micromaps;
    // Composing creates the buffers and build infos checked below; the builds themselves wait for
    // the first update.
    const BlasKey key =
        fixture.composer.compose_blas(fixture.builder, {.mesh = rock(*fixture.device), .geometry_flags = {}});
    const Blas* blas = fixture.composer.get(key);
    ASSERT_NE(blas, nullptr);
    // Follows the device and not the switch: the build infos are there with the switch off too, so
    // it can be turned on later without composing again.
    EXPECT_EQ(blas->lods[0].omm_build_infos.has_value(), c.device_micromaps);
    EXPECT_FALSE(blas->lods[1].omm_build_infos.has_value()) << "micromaps on LOD 0 only";
    const auto& names = fixture.device->asked_names;
    // The number at the end of the name is the part's index. Part 0 has baked data and part 1 does
    // not, so one backing buffer is expected at most.
    EXPECT_EQ(std::count(names.begin(), names.end(), "rock blas - OMM backing buffer 0"), c.device_micromaps ? 1 : 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "rock blas - OMM backing buffer 1"), 0) << "part 1 has none";
    if (c.device_micromaps) {
      // One input for three parts: the two parts without baked data ask for none. Stopping here on
      // another count also protects the indexing below.
      ASSERT_EQ(fixture.builder.micromap_inputs.size(), 1u);
      const auto& input = fixture.builder.micromap_inputs[0];
      ASSERT_EQ(input.histogram_entries.size(), 1u);
      EXPECT_EQ(input.histogram_entries[0].subdivision_level, 2u);
      EXPECT_EQ(input.histogram_entries[0].format, api::OpacityMicromapFormat::Oc1_4State);
      EXPECT_EQ(input.input_buffer->name(), "rock omm data");
      EXPECT_EQ(input.per_omm_descs_buffer->name(), "rock omm descs");
    }

    fixture.update(10);
    EXPECT_EQ(fixture.builder.calls, c.calls);
    // Leaves the refit as the sole content of the log for the next comparison.
    fixture.builder.calls.clear();
    // Only queues the request; the builder is called by the update that follows.
    fixture.composer.refit(key);
    fixture.update(11);
    // The expected refit must read the same geometries as the build did, so its words are taken
    // from the last call of the case. A single expected line also shows that the micromap array is
    // not built again.
    EXPECT_EQ(fixture.builder.calls, std::vector<std::string>{c.calls.back() == "build_bottom_level micromaps plain"
                                                                  ? "refit_bottom_level micromaps plain"
                                                                  : "refit_bottom_level plain plain"})
        << "a refit builds no micromaps";
  }
}

TEST(BlasComposerMicromaps, ChangingTheSwitchRebuildsEveryStructureWithItsMicromaps) {
  // The switch is left at its default, which is off: the change made further down is what sets off
  // the rebuild.
  Fixture fixture(true, true);
  const BlasKey key =
      fixture.composer.compose_blas(fixture.builder, {.mesh = rock(*fixture.device), .geometry_flags = {}});
  fixture.update(10);
  fixture.builder.calls.clear();
  // A quiet frame first, so that the calls seen at frame 12 can come from the switch and not from
  // work left over from frame 10.
  fixture.update(11);
  EXPECT_TRUE(fixture.builder.calls.empty()) << "nothing queued: no builder call";
  fixture.settings.use_opacity_micromaps = true;
  fixture.update(12);
  // The micromap array is built here for the first time, as the build of frame 10 ran with the
  // switch off, and it must precede the structures that read it.
  EXPECT_EQ(fixture.builder.calls,
            (std::vector<std::string>{"build_opacity_micromap_array rock blas", "build_bottom_level micromaps plain"}));
}

// A compacted copy takes the name of its structure's buffer; a back end that
// keeps no buffer names gives it "Unnamed Blas".
TEST(BlasComposerCompaction, TheCopyIsNamedAfterTheBufferOrUnnamedBlas) {
  const std::pair<bool, std::string> cases[] = {
      {true, "rock blas backing buffer - Compacted"},
      {false, "Unnamed Blas - Compacted"},
  };
  for (const auto& [keeps_names, expected] : cases) {
    SCOPED_TRACE(expected);
    Fixture fixture(false, keeps_names);
    const BlasKey key = fixture.composer.compose_blas(
        fixture.builder, {.mesh = rock(*fixture.device), .geometry_flags = {}, .requires_compaction = true});
    // Compaction takes several frames: build, read back the sizes, then copy. After these five
    // updates the copies have been requested but not yet put in place.
    for (std::uint64_t frame = 10; frame <= 14; ++frame) fixture.update(frame);
    const auto& names = fixture.device->asked_names;
    EXPECT_EQ(std::count(names.begin(), names.end(), expected), 2) << "one copy per LOD";
    // One entry covers the whole BLAS, although a copy was made for each of its two LODs.
    EXPECT_EQ(fixture.composer.swap_queue_length(), 1u);
    // Three more updates let the queued swap happen; the checks below then see the copies in place
    // of the originals.
    for (std::uint64_t frame = 15; frame <= 17; ++frame) fixture.update(frame);
    const Blas* blas = fixture.composer.get(key);
    ASSERT_TRUE(blas->lods[0].compacted);
    // LOD 0 was built with 512 bytes for its two parts, so 64 shows that the buffer now in use is
    // the copy's.
    EXPECT_EQ(blas->lods[0].bottom_level->buffer()->size_in_bytes(), kCompactedBytes);
  }
}

// The builds of an animated instance's structures in frames 10 to 13; the
// skeleton is unposed until the update of frame 12 finds a pose of frame 11:
// a refit with the first build and one after the pose. A refit taken as a
// rebuild, or asked for again by a deforming system, names each structure once
// per call, since one build may not write a structure twice.
TEST(BlasComposerRefits, AnAnimatedInstanceIsRefittedWithItsFirstBuildAndAfterLaterPoses) {
  const std::string build = "build_bottom_level plain plain";
  const std::string refit = "refit_bottom_level plain plain";
  struct Case {
    const char* name;
    bool rebuild_instead_of_refit;
    bool requested_refits;
    // The outer list is indexed by frame less 10, and the inner one holds that frame's calls in
    // order; an empty inner list means that the builder must not be called.
    std::vector<std::vector<std::string>> calls_of_frames;  // frames 10 to 13
  };
  // In frame 10 a refit follows the build, but with refits taken as rebuilds the two merge into
  // one build. In frame 12 of the last case the pose and the request both ask for a refit, and
  // still one call is expected. Frame 13 is empty in the first two cases because the pose of frame
  // 11 has been used already.
  const Case cases[] = {
      {"skeleton alone", false, false, {{build, refit}, {}, {refit}, {}}},
      {"refits as rebuilds", true, false, {{build}, {}, {build}, {}}},
      {"requested every frame", false, true, {{build, refit}, {refit}, {refit}, {refit}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture(false, true);
    fixture.settings.rebuild_instead_of_refit = c.rebuild_instead_of_refit;
    // The instance number 5 ties the structures to skeleton 5, whose pose frame is set in the
    // loop.
    const BlasKey key = fixture.composer.compose_blas(
        fixture.builder, {.mesh = rock(*fixture.device), .geometry_flags = {}, .animated_instance = 5});
    for (std::uint64_t frame = 10; frame <= 13; ++frame) {
      // Set just before the update of frame 12, so the composer meets a pose one frame old, and
      // left unchanged for frame 13.
      if (frame == 12) fixture.skeletons.skeleton(5).pose_frame = 11;
      // Asked for ahead of the update, as a deforming system would; in frame 10 the request meets
      // the first build, which already brings a refit of its own.
      if (c.requested_refits) fixture.composer.refit(key);
      fixture.builder.calls.clear();
      fixture.update(frame);
      EXPECT_EQ(fixture.builder.calls, c.calls_of_frames[frame - 10]) << "frame " << frame;
    }
  }
}

}  // namespace
}  // namespace tavik_scene_runtime::blas_composer
