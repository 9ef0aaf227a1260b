// The skinned refresh: which skinned instances get a CLAS request, with which
// tier, how a tier carries its hysteresis to the next frame, and how the
// build's ranges become the instances' cluster-BLAS inputs.
#include <gtest/gtest.h>

#include <map>

#include "tavik_meshlet_rt_world/skinned_refresh.hpp"
#include "tavik_meshlet_rt_world/toggles.hpp"

namespace tavik_meshlet_rt_world {
namespace {

// The translation sits in the last row, which is why world_transform can move an instance by
// writing element [3][0] alone.
constexpr std::array<std::array<float, 4>, 4> kUnitTransform{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// Meshes 0 to 3: 0 is complete, 1 has no published CLAS, 2 no cluster refs,
// 3 no tier references. Instance i's node is i; its sphere centre lies
// `distance[i]` along x from the camera at the origin.
class Sources final : public SkinnedRefreshSources {
 public:
  // Keyed by node, which equals the instance index here. A node with no entry is placed at
  // distance 1, so a test sets only the distances it checks.
  std::map<std::uint32_t, float> distance;
  std::set<std::uint32_t> without_pages;
  // One entry per build call, with the requests copied out, because a span only refers to the
  // caller's memory. An empty list therefore proves that no build was asked for.
  std::vector<std::vector<SkinnedClasRequest>> builds;
  std::vector<std::uint32_t> parities;
  std::vector<SkinnedClasBuilt> answer;  // empty: every request built at 100 a request

  bool has_published_clusters(std::uint32_t mesh) const override { return mesh != 1; }
  // Four tiers from base tier 1 are tiers 1 to 4, at indices 0 to 3. The root sphere is a point at
  // the local origin, so its world centre is the node's translation and the distance a test sets
  // is the exact distance to the camera.
  std::optional<SkinnedTierRefs> skinned_tier_refs(std::uint32_t mesh) const override {
    if (mesh == 3) return std::nullopt;
    return SkinnedTierRefs{.tier_count = 4, .base_tier = 1, .root_center = {0, 0, 0}, .root_radius = 0};
  }
  // Both numbers depend on the mesh, so an expected request shows whose refs it carries: mesh 3
  // gives buffer 503 and first page 30.
  std::optional<MeshClusterRefs> mesh_cluster_refs(std::uint32_t mesh) const override {
    if (mesh == 2) return std::nullopt;
    return MeshClusterRefs{.buffer = 500 + mesh, .first_page = 10 * mesh};
  }
  // The page encodes the instance and the frame's parity: instance 5 in frame 7 gets 501. A
  // request built from the wrong frame or the wrong instance would show another number.
  std::optional<std::uint32_t> skinned_first_page(std::uint32_t instance, std::uint64_t frame) const override {
    if (without_pages.contains(instance)) return std::nullopt;
    return 100 * instance + static_cast<std::uint32_t>(frame % 2);
  }
  std::array<std::array<float, 4>, 4> world_transform(std::uint64_t node) const override {
    auto transform = kUnitTransform;
    const auto found = distance.find(static_cast<std::uint32_t>(node));
    transform[3][0] = found == distance.end() ? 1.0f : found->second;
    return transform;
  }
  // By default the ranges are laid end to end in request order, so the second request gets offset
  // 100. That makes the order of the requests visible in the stored inputs.
  std::vector<SkinnedClasBuilt> build_skinned_clas(std::span<const SkinnedClasRequest> requests,
                                                   std::uint32_t parity) override {
    builds.emplace_back(requests.begin(), requests.end());
    parities.push_back(parity);
    // A prepared answer is returned as it stands, whatever was requested, so a test can choose the
    // order of the results and leave one unbuilt.
    if (!answer.empty()) return answer;
    std::vector<SkinnedClasBuilt> built;
    std::uint32_t first = 0;
    for (const SkinnedClasRequest& request : requests) {
      built.push_back({request.instance, {.buffer = 77, .offset = first, .cluster_count = 100}});
      first += 100;
    }
    return built;
  }
};

// Position i serves as instance index, node and index into skinned_inputs. Each input starts as
// {9, 0, 1}, a value the build never returns, so a test can tell an input that was left alone from
// one that was dropped (nullopt) or replaced.
SkinnedRefreshState world(const std::vector<std::pair<std::uint32_t, MeshletInstanceState>>& instances) {
  SkinnedRefreshState state;
  for (std::size_t i = 0; i < instances.size(); ++i) {
    state.instances.push_back({.node = i, .mesh = instances[i].first, .mask = 1, .state = instances[i].second});
    // Only static instances stay out of the set. A removed one is still listed, so the refresh has
    // to pass over it by its state.
    if (instances[i].second != MeshletInstanceState::Static)
      state.skinned_instances.insert(static_cast<std::uint32_t>(i));
  }
  state.skinned_inputs.assign(instances.size(), SkinnedClusterBlasInput{.buffer = 9, .offset = 0, .cluster_count = 1});
  return state;
}

const TlasLodView kView{};  // camera at the origin, every plane passes everything

// Each instance but the first and the sixth fails exactly one condition, so a request too many
// points to the check that let it through.
TEST(SkinnedRefresh, OnlyInstancesWithClustersRefsAndPagesAreRequested) {
  using S = MeshletInstanceState;
  // 0 complete; 1 removed; 2 no CLAS; 3 no refs; 4 no posed pages; 5 no tier references; 6 static.
  SkinnedRefreshState state = world({{0, S::Skinned},
                                     {0, S::Removed},
                                     {1, S::Skinned},
                                     {2, S::Skinned},
                                     {0, S::Skinned},
                                     {3, S::Skinned},
                                     {0, S::Static}});
  Sources sources;
  sources.without_pages = {4};
  sources.distance = {{0, 5.0f}};
  // Frame 7 is odd, which gives parity 1 and the odd first pages 1 and 501 expected below.
  ASSERT_TRUE(update_skinned_instances(state, sources, kView, {}, 7));

  ASSERT_EQ(sources.builds.size(), 1u);
  EXPECT_EQ(sources.parities, (std::vector<std::uint32_t>{1}));
  // Distance 5: tier 2, the second of the mesh's tiers from base tier 1.
  EXPECT_EQ(
      sources.builds[0],
      (std::vector<SkinnedClasRequest>{
          {.has_tier = 1, .tier_index = 1, .cluster_refs = {500, 0}, .instance = 0, .mesh = 0, .first_page = 1},
          {.has_tier = 0, .tier_index = 0, .cluster_refs = {503, 30}, .instance = 5, .mesh = 3, .first_page = 501}}));
  // Element 1 is the chosen tier, 2, as a tier number and not as the index 1 that the request
  // carries. Instance 5 is built whole and gets no record.
  EXPECT_EQ(state.skinned_tier_records.at(0), (std::array<std::uint32_t, 6>{1, 2, 1, 1, 1, 4}));
  EXPECT_FALSE(state.skinned_tier_records.contains(5));

  struct Case {
    std::uint32_t instance;
    std::optional<SkinnedClusterBlasInput> input;
    const char* why;
  };
  // Buffer 77 means built in this call, nullopt means dropped, and {9, 0, 1} means the starting
  // value was left alone.
  for (const Case& c : {Case{0, SkinnedClusterBlasInput{77, 0, 100}, "built first"},
                        Case{1, SkinnedClusterBlasInput{9, 0, 1}, "a removed instance is not touched"},
                        Case{2, std::nullopt, "its mesh lost its CLAS: last frame's input is dropped"},
                        Case{3, std::nullopt, "no cluster refs"}, Case{4, std::nullopt, "no posed pages this frame"},
                        Case{5, SkinnedClusterBlasInput{77, 100, 100}, "built second, whole"},
                        Case{6, SkinnedClusterBlasInput{9, 0, 1}, "static instances are not refreshed"}}) {
    EXPECT_EQ(state.skinned_inputs[c.instance], c.input) << c.why;
  }
  EXPECT_TRUE(state.skinned_batch_rebuild);
  // Compared for equality, so a further flag raised by the refresh would fail here too.
  EXPECT_EQ(state.change_flags, kChangeInstances | kChangeSkinned);
}

// The second case uses one mesh without CLAS and one without cluster refs, so the skinned set is
// not empty and yet nothing is left to request. The false result, the untouched flags and the
// absent build call have to go together.
TEST(SkinnedRefresh, NothingToRequestBuildsNothingAndChangesNoFlag) {
  using S = MeshletInstanceState;
  struct Case {
    std::vector<std::pair<std::uint32_t, S>> instances;
    const char* what;
  };
  for (const Case& c : {Case{{}, "no instances"}, Case{{{1, S::Skinned}, {2, S::Skinned}}, "none qualifies"},
                        Case{{{0, S::Static}}, "only static instances"}}) {
    SkinnedRefreshState state = world(c.instances);
    Sources sources;
    EXPECT_FALSE(update_skinned_instances(state, sources, kView, {}, 0)) << c.what;
    EXPECT_TRUE(sources.builds.empty()) << c.what;
    EXPECT_EQ(state.change_flags, 0) << c.what;
    EXPECT_FALSE(state.skinned_batch_rebuild) << c.what;
  }
}

// State and sources are created once, outside the loop, because each step depends on the tier the
// step before left in skinned_tiers. With the band edge at 8, ten percent reaches 8.8: 8.5 is
// still inside and 8.9 is past it.
TEST(SkinnedRefresh, TheLastTierCarriesItsHysteresisToTheNextFrame) {
  SkinnedRefreshState state = world({{0, MeshletInstanceState::Skinned}});
  Sources sources;
  struct Frame {
    float distance;
    std::int32_t tier;
  };
  // 7.5 is tier 2; 8.5 stays 2 within 10 % of its band; 8.9 passes to 3;
  // 8.0 stays 3 on the way back.
  for (const Frame& f : {Frame{7.5f, 2}, Frame{8.5f, 2}, Frame{8.9f, 3}, Frame{8.0f, 3}}) {
    sources.distance[0] = f.distance;
    ASSERT_TRUE(update_skinned_instances(state, sources, kView, {}, 0));
    EXPECT_EQ(state.skinned_tiers.at(0), f.tier) << f.distance;
    EXPECT_EQ(state.skinned_tier_records.at(0)[1], static_cast<std::uint32_t>(f.tier)) << f.distance;
  }
}

TEST(SkinnedRefresh, WithoutViewOrToggleTheInstanceIsWholeAndKeepsItsLastTier) {
  struct Case {
    bool view;
    bool toggle;
  };
  for (const Case& c : {Case{false, true}, Case{true, false}}) {
    SkinnedRefreshState state = world({{0, MeshletInstanceState::Skinned}});
    Sources sources;
    sources.distance[0] = 5.0f;
    // This first update, with view and toggle both on, stores tier 2 and its record. Without it
    // the second update would have no record to erase and no tier to keep.
    ASSERT_TRUE(update_skinned_instances(state, sources, kView, {}, 0));
    kSkinnedTierSelection.set(c.toggle);
    ASSERT_TRUE(update_skinned_instances(state, sources, c.view ? std::optional(kView) : std::nullopt, {}, 1));
    kSkinnedTierSelection.set(true);
    // The last build belongs to the second update. The instance is still requested, only without a
    // tier, and the index falls back to 0.
    EXPECT_EQ(sources.builds.back()[0].has_tier, 0u);
    EXPECT_EQ(sources.builds.back()[0].tier_index, 0u);
    EXPECT_FALSE(state.skinned_tier_records.contains(0));
    EXPECT_EQ(state.skinned_tiers.at(0), 2) << "the tier stays for the hysteresis";
  }
}

// An override of radius 0 counts as none, so the instance's own sphere decides: tier 2 less base
// tier 1 is index 1. With radius 0.5 the far sphere decides and the index stops at 3, the last of
// the four.
TEST(SkinnedRefresh, OverrideSpheresReplaceTheInstanceSphereWhenTheyHaveARadius) {
  struct Case {
    std::vector<WorldSphere> overrides;
    std::uint32_t tier_index;
  };
  // Without a usable override the instance at distance 5 is tier 2 (index 1);
  // an override 40 away is tier 5, clamped to the last of four tiers.
  for (const Case& c : {Case{{}, 1}, Case{{{.center = {40, 0, 0}, .radius = 0.0f}}, 1},
                        Case{{{.center = {40, 0, 0}, .radius = 0.5f}}, 3}}) {
    SkinnedRefreshState state = world({{0, MeshletInstanceState::Skinned}});
    Sources sources;
    sources.distance[0] = 5.0f;
    ASSERT_TRUE(update_skinned_instances(state, sources, kView, c.overrides, 0));
    EXPECT_EQ(sources.builds[0][0].tier_index, c.tier_index) << c.overrides.size();
  }
}

// The answer comes in the order 2, 0, 1, so results have to be matched by the instance they name
// and not by their position. Buffer 0 marks the unbuilt one.
TEST(SkinnedRefresh, BuiltRangesAreStoredUpToTheFirstUnbuiltOne) {
  SkinnedRefreshState state = world(
      {{0, MeshletInstanceState::Skinned}, {0, MeshletInstanceState::Skinned}, {0, MeshletInstanceState::Skinned}});
  Sources sources;
  sources.answer = {{2, {.buffer = 5, .offset = 0, .cluster_count = 3}},
                    {0, {.buffer = 0, .offset = 3, .cluster_count = 3}},
                    {1, {.buffer = 5, .offset = 6, .cluster_count = 3}}};
  ASSERT_TRUE(update_skinned_instances(state, sources, kView, {}, 0));
  EXPECT_EQ(state.skinned_inputs[2], (SkinnedClusterBlasInput{5, 0, 3}));
  // The starting {9, 0, 1} is gone as well: a requested instance without a taken result ends with
  // no input instead of keeping last frame's.
  EXPECT_EQ(state.skinned_inputs[0], std::nullopt);
  EXPECT_EQ(state.skinned_inputs[1], std::nullopt) << "results after the first unbuilt one are not taken";
}

}  // namespace
}  // namespace tavik_meshlet_rt_world
