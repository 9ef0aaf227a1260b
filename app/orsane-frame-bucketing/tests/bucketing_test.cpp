/*
 * Checks how pass names are sorted into workload categories and budget buckets, and which warnings
 * that leaves in the log. The fixture interns names and builds both maps from the same interner,
 * because look-ups go by interned key and not by text. Tests then classify single keys or group
 * whole lists of records, and read the captured log to see what was reported. Since the log
 * capture is shared by the tests, it is emptied before each one.
 */
#include <orsane_frame_bucketing/bucketing.hpp>

#include <tavik_foundation/testing/log_capture.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orsane_frame_bucketing {
namespace {

using tavik_foundation::testing::capture_logs;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using W = WorkloadCategory;
using B = BudgetCategory;

// The warning sets live for the whole process, so every test uses pass names
// of its own.
class Bucketing : public ::testing::Test {
 protected:
  void SetUp() override { capture_logs().clear(); }

  // The result is dereferenced unchecked, so interning must succeed here. Tests call this
  // repeatedly with one name and rely on getting the same key back.
  std::uint32_t key(std::string_view name) { return *interner.get_or_intern(name); }

  // Keeps the order of logging, and filters by level and target so that messages from other
  // libraries can't upset the exact comparisons below.
  std::vector<std::string> warnings() const {
    std::vector<std::string> lines;
    for (const auto& record : capture_logs().records()) {
      if (record.level == tavik_foundation::log::Level::Warn && record.target == "orsane_frame_bucketing") {
        lines.push_back(record.message);
      }
    }
    return lines;
  }

  // Must stay declared before the two maps: members are initialised in declaration order, and both
  // initialisers use the interner.
  PassNameInterner interner;
  WorkloadMap workloads = categorize(interner);
  ScopeMap scopes = scope_map(interner);
};

struct ListedPass {
  const char* name;
  std::vector<W> categories;
  B bucket;
};

TEST_F(Bucketing, ListedPassesSortWithoutWarning) {
  // The categories are compared as an ordered list, so the first row needs Raytracing before
  // Compute. Some rows are listed under Uncategorized on purpose; unlike an unknown name, such a
  // pass must not warn, which the last check of the test confirms.
  const ListedPass cases[] = {
      {"vol-ris-initial-sampling", {W::Raytracing, W::Compute}, B::Uncategorized},
      {"init-path-data", {W::Compute}, B::WavefrontPathtracing},  // also listed under GI resolve
      {"apply_skeleton_parenting", {W::Compute}, B::WorldUpdate},
      {"Final blit", {W::Compute}, B::Uncategorized},
      {"visualize-hierarchy", {W::Uncategorized}, B::WorldUpdate},
      {"egui_render", {W::Uncategorized}, B::Uncategorized},
      {"batch build blases", {W::AccelerationStructureBuilds}, B::BuildBottomLevel},
      {"build tlas", {W::AccelerationStructureBuilds}, B::BuildTopLevel},
      {"fused-mlp-backward-32", {W::Nrc}, B::BackwardPass},
      {"DLSS evaluate", {W::Upscaling}, B::Uncategorized},
  };
  for (const ListedPass& pass : cases) {
    EXPECT_EQ(*categorize_by_workload(interner, key(pass.name), workloads), pass.categories) << pass.name;
    EXPECT_EQ(categorize_by_scope(interner, key(pass.name), scopes), pass.bucket) << pass.name;
  }
  EXPECT_THAT(warnings(), IsEmpty());
}

TEST_F(Bucketing, LookUpsShareTheMapsList) {
  const std::uint32_t pass = key("trace_rays");
  // Compares the pointers, not the lists: a look-up has to hand out the map's own list instead of
  // building a copy for each pass.
  EXPECT_EQ(categorize_by_workload(interner, pass, workloads).get(), workloads.at(pass).get());
}

TEST_F(Bucketing, NamesMatchWholeAndCaseSensitively) {
  // Near misses of listed names, such as a trailing space or capital letters. A prefix, trimmed or
  // case-blind match would sort some of them and fail the test.
  const char* unlisted[] = {"vbuffer decal", "vbuffer-indirect_3", "upscaling-raster-pipeline-sample-easu_16",
                            "build tlas ", "Build Tlas"};
  for (const char* name : unlisted) {
    EXPECT_THAT(*categorize_by_workload(interner, key(name), workloads), ElementsAre(W::Uncategorized)) << name;
    EXPECT_EQ(categorize_by_scope(interner, key(name), scopes), B::Uncategorized) << name;
  }
  // Each name is looked up once by workload and once by scope, and each look-up warns: five names
  // give ten warnings.
  EXPECT_EQ(warnings().size(), 2 * std::size(unlisted));
}

TEST_F(Bucketing, AnUnlistedPassWarnsOncePerClassificationHoweverManyFrames) {
  const std::uint32_t first = key("unlisted-pass-a");
  const std::uint32_t second = key("unlisted-pass-b");
  // Three look-ups over 1000 frames must leave three warnings. The first name is reported once for
  // workload and once for scope, so the two classifications remember their names separately.
  for (int frame = 0; frame < 1000; ++frame) {
    categorize_by_workload(interner, first, workloads);
    categorize_by_scope(interner, first, scopes);
    categorize_by_workload(interner, second, workloads);
  }
  // A new map (the next run) does not report the name again.
  PassNameInterner next_run;
  const WorkloadMap next_workloads = categorize(next_run);
  // This look-up misses in the new map too, but must add no fourth line to the log, so the memory
  // of reported names can't belong to a map or an interner.
  categorize_by_workload(next_run, *next_run.get_or_intern("unlisted-pass-a"), next_workloads);

  EXPECT_THAT(warnings(), ElementsAre("Uncategorized pass found while categorizing by workload: `unlisted-pass-a`",
                                      "Uncategorized pass found while categorizing by scope: `unlisted-pass-a`",
                                      "Uncategorized pass found while categorizing by workload: `unlisted-pass-b`"));
}

TEST_F(Bucketing, APassWithoutABucketSortsByWorkloadButWarnsByScope) {
  EXPECT_THAT(*categorize_by_workload(interner, key("vbuffer-cull-instances"), workloads),
              ElementsAre(W::Rasterization));
  EXPECT_THAT(warnings(), IsEmpty());
  // The same bucket as for a pass listed under Uncategorized; only the warning tells the two
  // apart.
  EXPECT_EQ(categorize_by_scope(interner, key("vbuffer-cull-instances"), scopes), B::Uncategorized);
  EXPECT_THAT(warnings(),
              ElementsAre("Uncategorized pass found while categorizing by scope: `vbuffer-cull-instances`"));
}

struct Pass {
  std::uint32_t name_key;
  std::uint32_t len_ns;
  // ElementsAre compares whole records through this operator, so the durations show which record
  // landed where.
  friend bool operator==(const Pass&, const Pass&) = default;
};

TEST_F(Bucketing, GroupingByWorkloadCopiesARecordIntoEachOfItsCategories) {
  // The first pass has two categories and must turn up in both lists, so the lists together hold
  // five records for four passes. Adding up times across categories would count it twice.
  const std::vector<Pass> passes = {
      {key("vol-ris-initial-sampling"), 10}, {key("gtao"), 20}, {key("unlisted-pass-grouped"), 30}, {key("taa"), 40}};
  const auto groups = group_by_workload<Pass>(interner, passes, workloads);
  EXPECT_THAT(groups[workload_index(W::Raytracing)], ElementsAre(passes[0]));
  EXPECT_THAT(groups[workload_index(W::Compute)], ElementsAre(passes[0], passes[1], passes[3]));
  EXPECT_THAT(groups[workload_index(W::Uncategorized)], ElementsAre(passes[2]));
  EXPECT_THAT(groups[workload_index(W::Rasterization)], IsEmpty());
}

TEST_F(Bucketing, GroupingNothingGivesEightEmptyListsAndNoBuckets) {
  // The two groupings treat empty input differently: by workload there is a list for each
  // category, even if empty, while the map by scope gains an entry only when a record falls into
  // that bucket.
  const auto groups = group_by_workload<Pass>(interner, {}, workloads);
  for (const auto& list : groups) EXPECT_THAT(list, IsEmpty());
  std::map<B, std::vector<Pass>> by_scope;
  group_by_scope<Pass>(interner, {}, by_scope);
  EXPECT_THAT(by_scope, IsEmpty());
}

TEST_F(Bucketing, GroupingFramesByScopeKeepsFrameOrder) {
  // Both buckets receive one record from each frame, so swapping the frames would reverse the
  // expected 1, 4 and 2, 3.
  const std::vector<std::vector<Pass>> frames = {
      {{key("taa"), 1}, {key("build tlas"), 2}},
      {{key("build tlas"), 3}, {key("post"), 4}},
  };
  const auto by_scope = group_frames_by_scope<Pass>(interner, frames);
  EXPECT_THAT(by_scope.at(B::Post), ElementsAre(Pass{key("taa"), 1}, Pass{key("post"), 4}));
  EXPECT_THAT(by_scope.at(B::BuildTopLevel), ElementsAre(Pass{key("build tlas"), 2}, Pass{key("build tlas"), 3}));
  EXPECT_EQ(by_scope.size(), 2u);
}

TEST(AllBudgetCategories, ListBottomLevelBuildsBeforeTheTopLevelBuild) {
  std::vector<int> codes;
  for (B bucket : kAllBudgetCategories) codes.push_back(int(bucket));
  // Position and code part ways at 14, where code 15 comes first, and at the end, where position
  // 20 holds code 26. Codes 20 to 25 are left out.
  EXPECT_THAT(codes, ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 14, 16, 17, 18, 19, 26));
}

}  // namespace
}  // namespace orsane_frame_bucketing
