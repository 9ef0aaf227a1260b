// Both light structures over the cluster world in a recording graph: the
// resolve pass of each with its bindings in order (the seven cluster-world
// buffers, mesh, scene and transform slots, the work list, then the six
// targets by name), its push words and its one group per work-list entry; the
// cluster buffers' sizes, the count buffer holding t, the passes that follow
// (none of the CDF passes for t = 0, none of the BVH's for b = 0), the build
// reading the cluster metadata as its leaf input, the stops without a work
// list, and the cluster source's debug dump. The kernel itself is checked on
// the GPU in tests/gpu.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_light_sampling/cdf_hierarchy.hpp"
#include "tavik_light_sampling/light_bvh.hpp"
#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_light_sampling {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace mb = tavik_scene_runtime_api::mesh_bindings;

// Work-list length that each resolve is expected to dispatch over. It differs from the light
// counts used below (100, 65, 0), so a dispatch sized by lights instead of entries fails the group
// checks.
constexpr std::uint32_t kWorkItems = 3;
// The two layout words differ from each other, so a swap shows in the push words, where they come
// second and third.
constexpr EmissiveMaterialLayout kMaterial{.record_words = 12, .radiance_word = 5};
constexpr std::uint32_t kSliceShift = 3;

// The fixture only records: the graph is neither compiled nor run here, and the tests read its
// pass records and resource table. All inputs are fixture members, because the builds take them by
// pointer.
class ClusterLightRecordingTest : public ::testing::Test {
 protected:
  // The toggle is global to the process and some tests set it to 64. Resetting it in the
  // destructor also covers a test that ended early on a failed ASSERT, so later tests build with
  // the default again.
  ~ClusterLightRecordingTest() override {
    kMaxTrianglesPerCdf.set(tavik_feature_toggles::Usize{kDefaultMaxTrianglesPerCdf});
  }

  // Only the name matters to the checks, since slots() reports bindings by resource name. Buffers
  // that share a name cannot be told apart there.
  rg::RenderGraphBuffer buffer(const char* name) {
    return graph.create_buffer(name, 64, {.usage = api::BufferUsage::Storage});
  }

  // The number of work items stays at 3 whatever t is, and also without a work list, so t = 0
  // shows what depends on triangles and what depends on entries.
  CdfHierarchy build_cdf(std::uint64_t t, bool with_work_list = true) {
    CdfHierarchyInputs inputs{.mesh_bindings = &mesh,
                              .scene_bindings = &scene,
                              .scene_buffers = &transforms,
                              .num_triangles = t,
                              .cluster_world = &cluster_world,
                              .num_work_items = kWorkItems,
                              .random_seed = 9,
                              .material = kMaterial,
                              .slice_shift = kSliceShift};
    // The list is left unset rather than replaced by an empty one, which is the condition the
    // death test needs.
    if (with_work_list) inputs.emissive_work_list = buffer("Emissive Cluster Work List");
    return CdfHierarchy::build(graph, pipelines, inputs);
  }
  // The flags choose the light source: the cluster world by default, or a light list when the
  // cluster world is null. Both can be given at once, which the death test uses.
  LightBvh build_bvh(std::uint64_t b, bool with_work_list = true, bool with_light_list = false,
                     bool with_cluster_world = true) {
    LightBvhInputs inputs{.mesh_bindings = &mesh,
                          .scene_bindings = &scene,
                          .num_lights = b,
                          .mesh_light_bindings = &mesh,
                          .cluster_world = with_cluster_world ? &cluster_world : nullptr,
                          .num_work_items = kWorkItems,
                          .scene_buffers = &transforms,
                          .material = kMaterial,
                          .slice_shift = kSliceShift};
    if (with_work_list) inputs.emissive_work_list = buffer("Emissive Cluster Work List");
    if (with_light_list) inputs.light_list = buffer("light list");
    return LightBvh::build(graph, pipelines, std::move(inputs));
  }

  // Names come in recorded order and with repeats, so comparing the whole vector checks order and
  // count as well as presence.
  std::vector<std::string> pass_names() const {
    std::vector<std::string> names;
    for (const rg::PassRecord& record : graph.passes()) names.emplace_back(record.name.view());
    return names;
  }
  // Returns the first record of that name. The CDF build records some names three times, so a
  // lookup of "CDF Tree Generation" gives the first of them.
  const rg::PassRecord& pass(std::string_view name) const {
    for (const rg::PassRecord& record : graph.passes()) {
      if (record.name.view() == name) return record;
    }
    // A missing pass is a non-fatal failure, and the first record stands in so that a reference
    // can still be returned. This relies on at least one pass having been recorded.
    ADD_FAILURE() << "no pass " << name;
    return graph.passes().front();
  }
  std::string resource_name(std::uint32_t index) const {
    std::string name;
    // The requires test picks out the variant alternatives that have a name; for the others the
    // name stays empty instead of failing to compile. The entry at this index must be filled, as
    // it is dereferenced unchecked.
    std::visit(
        [&](const auto& entry) {
          if constexpr (requires { entry.name; }) name = std::string(entry.name.view());
        },
        *graph.resources().at(index));
    return name;
  }
  // Each slot as r/w plus its resource's name, or "c<bytes>" and "e".
  std::vector<std::string> slots(const rg::PassRecord& record) const {
    // One string per binding in binding order, so a slot's index here is its position in the pass.
    // Constants show their byte size only, not their value.
    std::vector<std::string> out;
    for (const rg::Binding& binding : record.bindings) {
      if (const auto* read = std::get_if<rg::binding::Read>(&binding)) {
        out.push_back("r " + resource_name(read->handle.index));
      } else if (const auto* write = std::get_if<rg::binding::ReadWrite>(&binding)) {
        out.push_back("w " + resource_name(write->handle.index));
      } else if (const auto* constants = std::get_if<rg::binding::Constants>(&binding)) {
        out.push_back("c" + std::to_string(constants->bytes.size()));
      } else {
        // Any other kind of binding counts as empty. It still gets an entry, because dropping it
        // would shift the index of every slot behind it.
        out.push_back("e");
      }
    }
    return out;
  }
  // The slots every resolve binds before the work list: 7 + 8 + 39 + 3.
  static std::vector<std::string> source_slots() {
    // Positions add up as 7 + 8 + 39 + 3 = 57, so the work list is slot 57 and the six targets a
    // test appends are slots 58 to 63.
    std::vector<std::string> expected(7, "r cluster world");
    // The mesh block is always eight slots: five buffers the fixture fills and three optionals it
    // leaves out, which are bound as empty.
    for (int i = 0; i < 5; ++i) expected.push_back("r mesh");
    for (int i = 0; i < 3; ++i) expected.push_back("e");
    // The scene block of 39 starts here: one 4-byte constant, an empty slot, the material buffer,
    // then 36 empty slots.
    expected.push_back("c4");
    expected.push_back("e");
    expected.push_back("r scene");
    for (int i = 0; i < 2 + 34; ++i) expected.push_back("e");
    expected.push_back("r transforms");
    expected.push_back("r transforms");
    expected.push_back("r transforms");  // no previous transforms: the current ones again
    expected.push_back("r Emissive Cluster Work List");
    return expected;
  }
  // For direct dispatches only: std::get throws on a pass of another kind, which fails the test.
  static std::array<std::uint32_t, 3> groups_of(const rg::PassRecord& record) {
    const auto& dispatch = std::get<rg::pass_kind::Dispatch>(record.kind);
    return {dispatch.x, dispatch.y, dispatch.z};
  }
  // Takes both direct and indirect dispatches, so a test need not know how a pass gets its group
  // count.
  static std::string pipeline_of(const rg::PassRecord& record) {
    if (const auto* indirect = std::get_if<rg::pass_kind::DispatchIndirect>(&record.kind)) {
      return std::string(indirect->pipeline->name());
    }
    return std::string(std::get<rg::pass_kind::Dispatch>(record.kind).pipeline->name());
  }
  // Copies the words out so that a test can compare the whole list; a word too many fails as
  // surely as a wrong one.
  static std::vector<std::uint32_t> push_of(const rg::PassRecord& record) {
    const auto words = record.push_constants.words();
    return {words.begin(), words.end()};
  }
  // Sees transient buffers only. A buffer created with data gives nullopt even when the name
  // matches, and is checked through buffer_words instead.
  std::optional<std::uint64_t> buffer_size(std::string_view name) const {
    for (const auto& entry : graph.resources()) {
      // Entries of the resource table can be empty, so each is tested before it is dereferenced.
      const auto* b = entry ? std::get_if<rg::TransientBuffer>(&*entry) : nullptr;
      if (b != nullptr && b->name.view() == name) return b->size_in_bytes;
    }
    return std::nullopt;
  }
  // The counterpart for buffers created with data: it reads the contents given at recording time,
  // so nothing has to run.
  std::vector<std::uint32_t> buffer_words(std::string_view name) const {
    for (const auto& entry : graph.resources()) {
      const auto* b = entry ? std::get_if<rg::BufferWithData>(&*entry) : nullptr;
      if (b == nullptr || b->name.view() != name) continue;
      std::vector<std::uint32_t> words(b->contents->size() / 4);
      // The contents are raw bytes; memcpy turns them into words without relying on their
      // alignment or type.
      std::memcpy(words.data(), b->contents->data(), words.size() * 4);
      return words;
    }
    ADD_FAILURE() << "no buffer with data " << name;
    return {};
  }

  // Declaration order matters from here on: the graph's store is made from the device, and the
  // bindings below call buffer(), which needs a constructed graph.
  rg::testing::TestDevice device;
  tavik_mesh_picker::testing::NamedPipelines pipelines;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  ClusterWorldBindings cluster_world{{buffer("cluster world"), buffer("cluster world"), buffer("cluster world"),
                                      buffer("cluster world"), buffer("cluster world"), buffer("cluster world"),
                                      buffer("cluster world")}};
  // Five buffers and three absent optionals, giving the "r mesh" five times and "e" three times
  // that source_slots() expects.
  mb::RenderGraphMeshBindings mesh{.mesh = mb::MeshSlots{.mesh_parts = buffer("mesh"),
                                                         .node_mesh_part_offsets = buffer("mesh"),
                                                         .node_selected_lod = buffer("mesh"),
                                                         .mesh_data = buffer("mesh"),
                                                         .previous_mesh_data = buffer("mesh"),
                                                         .node_aabbs = std::nullopt,
                                                         .particle_system_properties = std::nullopt,
                                                         .mesh_aabbs = std::nullopt}};
  mb::SceneBindings scene{.material_setting = 0,
                          .conductor_coefficients = std::nullopt,
                          .material_data = buffer("scene"),
                          .extra_material = {},
                          .virtual_texturing = std::nullopt};
  // The third entry, the previous transforms, is left out on purpose: the resolve then binds the
  // current ones a second time.
  mb::SceneBufferBindings transforms{buffer("transforms"), buffer("transforms"), std::nullopt};
};

// With 100 triangles and 64 per CDF there are (100 + 63) / 64 = 2 leaves, the smallest number that
// also needs a CDF over the leaves, so the "Hierarchy weight CDF" passes are recorded.
TEST_F(ClusterLightRecordingTest, TheCdfResolvesTheClustersThenBuildsOverTheirTriangleLights) {
  // Must come before the build, whose pass list and leaf count depend on it.
  kMaxTrianglesPerCdf.set(tavik_feature_toggles::Usize{64});
  const CdfHierarchy hierarchy = build_cdf(100);
  EXPECT_EQ(pass_names(), (std::vector<std::string>{
                              "Cluster CDF - Resolve Emissive Lights", "CDF Write Indirect Args", "CDF Tree Generation",
                              "CDF Generation", "CDF Tree Generation", "CDF Generation", "CDF Tree Generation",
                              "CDF Generation", "Hierarchy weight CDF - Normalize", "Hierarchy weight CDF - Build"}));
  const rg::PassRecord& resolve = pass("Cluster CDF - Resolve Emissive Lights");
  std::vector<std::string> expected = source_slots();
  // The order of the targets is part of the check, since the resolve finds them by slot. The BVH
  // test expects the same six roles in the same order.
  for (const char* target : {"Cluster CDF Lights", "Cluster CDF resolve stable id", "Cluster CDF resolve metadata",
                             "Cluster CDF resolve indices", "Cluster CDF resolve bounds", "Cluster CDF resolve aabb"}) {
    expected.push_back(std::string("w ") + target);
  }
  EXPECT_EQ(slots(resolve), expected);
  EXPECT_EQ(pipeline_of(resolve), "resolve_emissive_cluster_lights#0");
  EXPECT_EQ(groups_of(resolve), (std::array<std::uint32_t, 3>{kWorkItems, 1, 1}));
  // In order: the triangle count, the material's two layout words, the slice shift and a closing
  // 0.
  EXPECT_EQ(push_of(resolve), (std::vector<std::uint32_t>{100, 12, 5, kSliceShift, 0}));

  // Divided by the 100 triangles, these are 32, 8, 12, 4 and 60 bytes each.
  for (const auto& [name, size] :
       {std::pair{"Cluster CDF Lights", 3200}, std::pair{"Cluster CDF resolve stable id", 800},
        std::pair{"Cluster CDF resolve metadata", 1200}, std::pair{"Cluster CDF resolve indices", 400},
        std::pair{"Cluster CDF resolve bounds", 6000}}) {
    EXPECT_EQ(buffer_size(name), std::optional<std::uint64_t>(size)) << name;
  }
  // The extent buffer is created with data, so it starts out empty in the sense of
  // kLightBvhEmptyExtent before the resolve writes to it.
  EXPECT_EQ(buffer_words("Cluster CDF resolve aabb"),
            std::vector<std::uint32_t>(kLightBvhEmptyExtent.begin(), kLightBvhEmptyExtent.end()));
  // The count is the t passed in, already known while recording, and not a number the resolve
  // produces.
  EXPECT_EQ(buffer_words("Cluster CDF mesh count"), std::vector<std::uint32_t>{100});

  // The set-up counts one light source and reads the triangle count from the count buffer.
  const rg::PassRecord& setup = pass("CDF Write Indirect Args");
  // The 64 is the toggle set above, and the 2 agrees with the leaf count checked below.
  EXPECT_EQ(push_of(setup), (std::vector<std::uint32_t>{1, 64, 2}));
  EXPECT_EQ(slots(setup).at(5), "r Cluster CDF mesh count");
  const rg::PassRecord& tree = pass("CDF Tree Generation");
  EXPECT_EQ(slots(tree).at(1), "r Cluster CDF Lights");
  EXPECT_EQ(pipeline_of(tree), "tree_generation_triangle_lights#0");
  // The hierarchy hands on the very buffer the resolve wrote, so samplers read the lights the CDF
  // was built over.
  EXPECT_EQ(resource_name(hierarchy.lights.handle.current().index), "Cluster CDF Lights");
  EXPECT_EQ(hierarchy.debug.num_mesh_lights, 1u);
  EXPECT_EQ(hierarchy.debug.leaf_cdf_count, 2u);
  EXPECT_TRUE(hierarchy.debug.debug_weights);
}

// Work-list entries are still dispatched when t is 0, because the resolve is sized by entries;
// what falls away is everything that builds a CDF.
TEST_F(ClusterLightRecordingTest, WithoutTrianglesTheCdfRecordsOnlyTheResolveAndTheSetUp) {
  const CdfHierarchy hierarchy = build_cdf(0);
  EXPECT_EQ(pass_names(),
            (std::vector<std::string>{"Cluster CDF - Resolve Emissive Lights", "CDF Write Indirect Args"}));
  EXPECT_EQ(groups_of(pass("Cluster CDF - Resolve Emissive Lights")), (std::array<std::uint32_t, 3>{kWorkItems, 1, 1}));
  EXPECT_EQ(push_of(pass("CDF Write Indirect Args")).at(0), 0u) << "no light source without triangles";
  // The count buffer exists even here and holds 0, as the set-up pass is still recorded.
  EXPECT_EQ(buffer_words("Cluster CDF mesh count"), std::vector<std::uint32_t>{0});
  EXPECT_EQ(hierarchy.debug.num_mesh_lights, 0u);
  // Weights exist only when CDF passes ran, so users of the debug data must test for them.
  EXPECT_FALSE(hierarchy.debug.debug_weights);
}

// 65 lights are one more than 64, so the node build needs a second group: (65 + 63) / 64 = 2.
TEST_F(ClusterLightRecordingTest, TheBvhResolvesTheClustersAndBuildsFromTheirMetadata) {
  const LightBvh bvh = build_bvh(65);
  std::vector<std::string> bvh_passes;
  for (const std::string& name : pass_names()) {
    // Only passes with this prefix are compared; passes the build records under other names do not
    // affect the list.
    if (name.starts_with("LiBVH")) bvh_passes.push_back(name);
  }
  EXPECT_EQ(bvh_passes, (std::vector<std::string>{"LiBVH Hash Table Zero", "LiBVH - Resolve Emissive Cluster Lights",
                                                  "LiBVH - Generate Morton Codes", "LiBVH - Build Node Hierarchy",
                                                  "LiBVH - Refit Node Hierarchy"}));
  const rg::PassRecord& resolve = pass("LiBVH - Resolve Emissive Cluster Lights");
  std::vector<std::string> expected = source_slots();
  for (const char* target : {"LiBVH Lights", "LiBVH Light Stable IDs", "LiBVH Cluster Metadata", "LiBVH Light Indices",
                             "LiBVH Light Bounds", "LiBVH Scene Extent"}) {
    expected.push_back(std::string("w ") + target);
  }
  EXPECT_EQ(slots(resolve), expected);
  EXPECT_EQ(pipeline_of(resolve), "resolve_emissive_cluster_lights#0");
  EXPECT_EQ(groups_of(resolve), (std::array<std::uint32_t, 3>{kWorkItems, 1, 1}));
  EXPECT_EQ(push_of(resolve), (std::vector<std::uint32_t>{65, 12, 5, kSliceShift, 0}));
  // 12 bytes of metadata per light, as in the CDF's 1200 bytes for 100 triangles.
  EXPECT_EQ(buffer_size("LiBVH Cluster Metadata"), std::optional<std::uint64_t>(65 * 12));

  const rg::PassRecord& build = pass("LiBVH - Build Node Hierarchy");
  EXPECT_EQ(slots(build).at(1), "r LiBVH Cluster Metadata");
  // The push word is 1 for the cluster source and 0 for a light list, as the next test shows.
  EXPECT_EQ(push_of(build), std::vector<std::uint32_t>{1}) << "stable ids come from the metadata";
  EXPECT_EQ(groups_of(build), (std::array<std::uint32_t, 3>{2, 1, 1}));
  EXPECT_EQ(resource_name(bvh.lights.handle.current().index), "LiBVH Lights");
  EXPECT_EQ(resource_name(bvh.stable_ids.handle.current().index), "LiBVH Light Stable IDs");
  // Four hash slots per light: 4 x 65 = 260.
  EXPECT_EQ(bvh.hash_capacity, 260u);
}

TEST_F(ClusterLightRecordingTest, AListedBvhKeepsItsStableIdsFromTheList) {
  (void)build_bvh(5, false, true, false);
  // Without a cluster world the flag must be 0, so that the node build does not take stable ids
  // from cluster metadata.
  EXPECT_EQ(push_of(pass("LiBVH - Build Node Hierarchy")), std::vector<std::uint32_t>{0});
}

// Unlike the CDF, the BVH drops the resolve too when there are no lights, although the work list
// has 3 entries. The hash table pass stays, and the lights handle names a placeholder, so it can
// still be bound.
TEST_F(ClusterLightRecordingTest, AClusterWorldWithoutLightsBuildsTheEmptyBvh) {
  const LightBvh bvh = build_bvh(0);
  EXPECT_EQ(pass_names(), std::vector<std::string>{"LiBVH Hash Table Zero"});
  EXPECT_EQ(bvh.hash_capacity, 0u);
  EXPECT_EQ(resource_name(bvh.lights.handle.current().index), "LiBVH Lights (empty)");
}

// The graph is never run, so collect() has no GPU results to draw on; it must still succeed and
// write the heading.
TEST_F(ClusterLightRecordingTest, ADumpOfTheClusterSourceIsItsHeadingAlone) {
  kMaxTrianglesPerCdf.set(tavik_feature_toggles::Usize{64});
  CdfHierarchy hierarchy = build_cdf(100);
  hierarchy.debug.dump_requested = true;
  const tavik_foundation::testing::TempDir dir("tavik-cluster-cdf-dump");
  const auto path = dir / "cdf_debug_info.log";
  CdfDumpReadback dump;
  // The request is used up here and not in collect(), so one flag leads to one dump.
  dump.request(hierarchy, graph);
  EXPECT_FALSE(hierarchy.debug.dump_requested);
  rg::RenderGraphPersistentStore store(device);
  ASSERT_TRUE(dump.collect(store, path)) << "nothing to read back";
  std::ifstream in(path);
  // The 192 is 3 x 64, matching two leaf CDFs and one over them. Comparing the whole file proves
  // that nothing follows the heading.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "Debug info for CDF with 1 mesh lights and 32 wave size. Max num triangles: 192.\n\n");
}

using ClusterLightRecordingDeathTest = ClusterLightRecordingTest;

// EXPECT_DEATH runs each build in a child process, so the fixture's own graph is untouched between
// the three checks.
TEST_F(ClusterLightRecordingDeathTest, AClusterWorldWithoutItsWorkListStops) {
  EXPECT_DEATH(build_cdf(10, false), "cluster CDF requires an emissive work list");
  // Zero triangles stop as well: the work list is required before the count is looked at.
  EXPECT_DEATH(build_cdf(0, false), "cluster CDF requires an emissive work list");
  // A light list is supplied here and does not stand in for the work list once a cluster world is
  // given.
  EXPECT_DEATH(build_bvh(10, false, true), "cluster light build requires an emissive work list");
}

}  // namespace
}  // namespace tavik_light_sampling
