// Adding, removing and re-queuing the meshlet ray-traced world's instances.
#include <gtest/gtest.h>

#include "tavik_meshlet_rt_world/instances.hpp"

namespace tavik_meshlet_rt_world {
namespace {

using S = MeshletInstanceState;

// Mesh m has category m when m < 10; meshes 20 and up are published.
class Composer final : public InstanceComposer {
 public:
  std::vector<std::uint32_t> registered;
  std::vector<std::uint64_t> published, tier_refs_changed;
  void register_mesh(std::uint32_t mesh) override { registered.push_back(mesh); }
  // Meshes 10 and up answer nullopt, the case of a mesh that has no category to give.
  std::optional<std::uint32_t> mesh_category(std::uint32_t mesh) const override {
    if (mesh >= 10) return std::nullopt;
    return mesh;
  }
  bool has_published_clusters(std::uint32_t mesh) const override { return mesh >= 20; }
  // std::exchange hands the list over and leaves it empty, so a test can see that
  // patch_published_clas took it, and a second patch finds just what was put there since.
  std::vector<std::uint64_t> take_published_meshes() override { return std::exchange(published, {}); }
  std::vector<std::uint64_t> take_tier_refs_changed() override { return std::exchange(tier_refs_changed, {}); }
};

// Stages the instance with a list of a single tier, so that the static instances a test leaves
// unstaged can be told from the staged ones.
void stage(MeshletInstanceBook& book, std::uint32_t instance, std::uint32_t mesh) {
  book.staging.stage({.instance = instance, .mesh = mesh, .node_index = instance, .mask = 1},
                     TierList{.address = 0x100, .tiers = {{0, 1}}});
}

TEST(MeshletInstances, CategoriesGiveMasks) {
  struct Case {
    std::optional<std::uint32_t> category;
    std::uint8_t mask;
  };
  // Categories 0 to 3 give 1 << category. The rest do not simply repeat every four: 5 gives 1, not
  // 2, while 11 gives 8. No category at all gives 1, and is printed as 99 when the check fails.
  for (const Case& c :
       {Case{0, 1}, Case{1, 2}, Case{2, 4}, Case{3, 8}, Case{4, 1}, Case{11, 8}, Case{5, 1}, Case{std::nullopt, 1}}) {
    EXPECT_EQ(instance_mask(c.category), c.mask) << (c.category ? *c.category : 99);
  }
  MeshletInstanceBook book;
  Composer composer;
  const std::vector<InstanceEntry> entries{{.node = 40, .instance = 0}};
  add_instances(book, entries, 3, S::Static, composer);
  EXPECT_EQ(book.refresh.instances[0].mask, 8);
  // The same entry is added again at index 0, so it replaces the record of mesh 3. Mesh 12 has no
  // category here and gets mask 1, yet it is registered like the other.
  add_instances(book, entries, 12, S::Static, composer);
  EXPECT_EQ(book.refresh.instances[0].mask, 1) << "a mesh whose asset is not loaded";
  EXPECT_EQ(composer.registered, (std::vector<std::uint32_t>{3, 12}));
}

TEST(MeshletInstances, AddingPastTheEndGrowsWithRemovedRecords) {
  MeshletInstanceBook book;
  Composer composer;
  // The highest index comes first: index 5 has to grow the table to 6 records at once, and the
  // later index 2 fills one of the gaps. mesh_instances keeps this order, {5, 2}, while
  // pending_static is a sorted set.
  const std::vector<InstanceEntry> entries{{.node = 7, .instance = 5}, {.node = 8, .instance = 2}};
  add_instances(book, entries, 1, S::Static, composer);
  ASSERT_EQ(book.refresh.instances.size(), 6u);
  EXPECT_EQ(book.refresh.skinned_inputs.size(), 6u);
  for (const std::uint32_t i : {0u, 1u, 3u, 4u}) EXPECT_EQ(book.refresh.instances[i].state, S::Removed) << i;
  EXPECT_EQ(book.refresh.instances[5].node, 7u);
  EXPECT_EQ(book.mesh_instances[1], (std::vector<std::uint32_t>{5, 2}));
  EXPECT_EQ(book.pending_static, (std::set<std::uint32_t>{2, 5}));
  EXPECT_EQ(book.refresh.change_flags, kChangeInstances);
}

TEST(MeshletInstances, ASkinnedInstanceReplacesAStaticOneAtItsIndex) {
  MeshletInstanceBook book;
  Composer composer;
  const std::vector<InstanceEntry> entries{{.node = 1, .instance = 0}};
  add_instances(book, entries, 2, S::Static, composer);
  // Staged by hand so that there is something to take out: the replacement must undo the staging
  // as well as the entry in mesh 2's list and the pending one.
  stage(book, 0, 2);
  add_instances(book, entries, 4, S::Skinned, composer);
  EXPECT_TRUE(book.mesh_instances[2].empty());
  EXPECT_EQ(book.mesh_instances[4], (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(book.staging.staged_count(), 0u);
  EXPECT_TRUE(book.pending_static.empty());
  EXPECT_EQ(book.refresh.skinned_instances, (std::set<std::uint32_t>{0}));
}

TEST(MeshletInstances, RemovingReleasesTheSkinnedInputOnceAndASecondRemovalChangesNothing) {
  MeshletInstanceBook book;
  Composer composer;
  const std::vector<InstanceEntry> entries{{.node = 1, .instance = 1}};
  add_instances(book, entries, 0, S::Skinned, composer);
  book.refresh.skinned_inputs[1] = SkinnedClusterBlasInput{.buffer = 66, .offset = 0, .cluster_count = 4};
  book.refresh.skinned_tiers[1] = 2;
  book.frame_index = 9;
  // Adding the instance raised a change flag too; cleared here, the flag checked in the first step
  // can come from the removal alone.
  book.refresh.change_flags = 0;

  struct Step {
    std::uint8_t flags;
    std::size_t releases;
  };
  // The second step repeats the removal on a record that is already Removed: no flag is raised,
  // and the one deferred release stays the only one, so the buffer is not released twice.
  for (const Step& step : {Step{kChangeInstances, 1}, Step{0, 1}}) {
    remove_instance(book, 1);
    EXPECT_EQ(book.refresh.change_flags, step.flags);
    EXPECT_EQ(book.deferred_releases.size(), step.releases);
    EXPECT_EQ(book.refresh.instances[1].state, S::Removed);
    EXPECT_TRUE(book.refresh.skinned_instances.empty());
    EXPECT_FALSE(book.refresh.skinned_tiers.contains(1));
    book.refresh.change_flags = 0;
  }
  // The release carries the buffer of the skinned input, 66, and the frame of the removal, 9.
  EXPECT_EQ(book.deferred_releases[0], (DeferredInputRelease{66, 9}));
  remove_instance(book, 50);  // beyond the table: nothing
  EXPECT_EQ(book.refresh.change_flags, 0);
}

TEST(MeshletInstances, PublishedMeshesAreQueuedAgainAndTheirUnstagedInstancesPending) {
  MeshletInstanceBook book;
  Composer composer;
  const std::vector<InstanceEntry> statics{{.node = 1, .instance = 0}, {.node = 2, .instance = 1}};
  add_instances(book, statics, 20, S::Static, composer);
  const std::vector<InstanceEntry> skinned{{.node = 3, .instance = 2}};
  add_instances(book, skinned, 20, S::Skinned, composer);
  stage(book, 0, 20);
  // Adding put the static instances in this set, so it is emptied to show which ones the patch
  // itself queues.
  book.pending_static.clear();
  book.refresh.change_flags = 0;

  // Mesh 20 in both lists; mesh 5 lost its CLASes.
  composer.published = {20, 5};
  composer.tier_refs_changed = {20};
  patch_published_clas(book, composer);
  // Mesh 20 is queued once for each list that names it. Mesh 5 is left out because
  // has_published_clusters denies it.
  EXPECT_EQ(book.pending_meshes, (std::vector<std::uint32_t>{20, 20}));
  EXPECT_EQ(book.pending_static, (std::set<std::uint32_t>{1})) << "static, not staged; the skinned one is not";
  EXPECT_EQ(book.refresh.change_flags, kChangeInstances);
  EXPECT_TRUE(composer.published.empty());
  EXPECT_TRUE(composer.tier_refs_changed.empty());

  book.refresh.change_flags = 0;
  // Mesh 5 alone appends nothing, so the two queued entries stay as they are and no change is
  // flagged.
  composer.published = {5};
  patch_published_clas(book, composer);
  EXPECT_EQ(book.pending_meshes.size(), 2u);
  EXPECT_EQ(book.refresh.change_flags, 0) << "nothing appended";
}

}  // namespace
}  // namespace tavik_meshlet_rt_world
