/*
 * Checks the per-name mesh statistics from counting through to the CSV file and the ImGui section
 * that shows them. The fixture streams small meshes through a composer and hangs instances of them
 * in a hierarchy; the statistics are computed from those two, with a key of counts that tells the
 * view when to compute again. Meshes have to be added before their instances, and the streamed
 * mesh counter has to move with them, since the key is made from it. The window fixture adds a
 * headless ImGui context and reads each frame's text back through the clipboard.
 */
#include <gtest/gtest.h>

#include <imgui.h>
#include "tavik_render_backend_api/testing/recording_fakes.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_backend_api/testing/fake_device.hpp"
#include "tavik_scene_runtime/mesh_instance_stats.hpp"

namespace tavik_scene_runtime::world {
namespace {

// Joins the primitive counts of both levels into one list, level 0 first, with the parts per level
// marking the split: {10, 14} and {6} become {10, 14, 6} with 2 and 1 parts. An empty second level
// simply has 0 parts.
std::shared_ptr<const StreamedMesh> streamed(std::string name, std::vector<std::uint64_t> lod0,
                                             std::vector<std::uint64_t> lod1 = {}) {
  auto mesh = std::make_shared<StreamedMesh>();
  mesh->name = std::move(name);
  mesh->num_mesh_parts_per_lod = {static_cast<std::uint32_t>(lod0.size()), static_cast<std::uint32_t>(lod1.size())};
  mesh->lod_activation_screen_sizes = {0.5F, 0.25F};
  mesh->mesh_part_primitive_count = lod0;
  mesh->mesh_part_primitive_count.insert(mesh->mesh_part_primitive_count.end(), lod1.begin(), lod1.end());
  // One default part per primitive count, so that both lists have the same length and a part index
  // is valid in either.
  for (std::size_t p = 0; p < mesh->mesh_part_primitive_count.size(); ++p) mesh->mesh_part_buffer.push_back({});
  return mesh;
}

// Reports a BLAS for a single mesh key, and for none while the key is unset.
class OneBlas final : public BlasPresence {
 public:
  std::optional<MeshKey> mesh;
  bool has_blas(MeshKey key) const override { return mesh && *mesh == key; }
};

// A hierarchy and a mesh composer over a device that only records buffers.
class MeshInstanceStatsTest : public ::testing::Test {
 protected:
  MeshInstanceStatsTest() { hierarchy.update(); }
  SharedMesh add_mesh(std::string name, std::vector<std::uint64_t> lod0, std::vector<std::uint64_t> lod1 = {}) {
    SharedMesh mesh = composer.create_mesh({name, streamed(name, std::move(lod0), std::move(lod1))});
    // The counter serves twice: as the number handed to the composer's update, which rises by one
    // with each mesh, and as the count of streamed meshes that goes into the statistics key.
    composer.update(*device, commands, streamed_meshes);
    ++streamed_meshes;
    return mesh;
  }
  NodeHandle add_instance(const SharedMesh& mesh) {
    const NodeHandle node = hierarchy.add_node({hierarchy::kIdentity, mesh, hierarchy.root()});
    // Both updates run for every new instance, so a test can read the hierarchy's counts straight
    // after this returns.
    hierarchy.mesh_update(composer);
    hierarchy.update();
    return node;
  }
  // Called anew for every frame, so a test that changes streamed_meshes between frames is seen by
  // the next one.
  MeshInstanceStatsSources sources(const BlasPresence* blas = nullptr) {
    return {hierarchy, composer, database, blas, streamed_meshes};
  }

  // The order of these members matters: the database is built from the device and the composer
  // from the database, and destruction runs the other way round.
  std::shared_ptr<tavik_render_backend_api::fakes::FakeDevice> device =
      std::make_shared<tavik_render_backend_api::fakes::FakeDevice>();
  tavik_render_backend_api::fakes::ReplayLogCommandBuffer commands;
  MeshDatabase database{device, nullptr};
  MeshComposer composer{database};
  Hierarchy hierarchy;
  std::uint64_t streamed_meshes = 0;
};

TEST_F(MeshInstanceStatsTest, EmptyWorldHasNoRowsAndAHeaderOnlyFile) {
  // A null BLAS source is accepted here and leaves the BLAS count at 0.
  const MeshInstanceStats stats = compute_mesh_instance_stats(hierarchy, composer, nullptr, {});
  EXPECT_EQ(stats.key(), MeshInstanceStatsKey{});
  EXPECT_TRUE(stats.triangles_per_mesh.empty());
  EXPECT_EQ(stats.unique_triangles + stats.instantiated_triangles + stats.blas_instances, 0U);
  EXPECT_EQ(mesh_instance_stats_csv(stats), "Mesh, number of instances, total triangle count of all instances");
}

TEST_F(MeshInstanceStatsTest, CountsInstancesTrianglesAndBlasesPerName) {
  // Level 0 of the rock has 10 + 14 triangles; its level 1 does not count.
  const SharedMesh rock = add_mesh("rock", {10, 14}, {6});
  const SharedMesh other_rock = add_mesh("rock", {5});
  const SharedMesh tree = add_mesh("tree", {100});
  for (int i = 0; i < 2; ++i) add_instance(rock);
  add_instance(other_rock);
  add_instance(tree);
  OneBlas blas;
  blas.mesh = rock.key();

  const MeshInstanceStatsKey key = mesh_instance_stats_key(hierarchy, streamed_meshes);
  // The 4 matches the four nodes added with a mesh: two of the first rock, one of the other rock
  // and one tree.
  EXPECT_EQ(key, (MeshInstanceStatsKey{3, 4, 3}));
  const MeshInstanceStats stats = compute_mesh_instance_stats(hierarchy, composer, &blas, key);
  EXPECT_EQ(stats.key(), key);
  // Two meshes named "rock" share one row; "unique" counts each mesh once.
  EXPECT_EQ(stats.triangles_per_mesh, (std::unordered_map<std::string, std::uint64_t>{{"rock", 53}, {"tree", 100}}));
  // Rows are joined by name, so the rock row has 2 + 1 = 3 instances and 2 * 24 + 5 = 53
  // triangles.
  EXPECT_EQ(stats.instances_per_mesh, (std::unordered_map<std::string, std::uint64_t>{{"rock", 3}, {"tree", 1}}));
  EXPECT_EQ(stats.unique_triangles, 24U + 5U + 100U);
  // The instantiated total is the sum of the rows, 53 + 100.
  EXPECT_EQ(stats.instantiated_triangles, 153U);
  // BLASes are looked up by mesh key and not by name: the two instances of the first rock count,
  // the other rock's does not.
  EXPECT_EQ(stats.blas_instances, 2U);
}

TEST_F(MeshInstanceStatsTest, RowsSortAscendingAndKeepTiesInMapOrder) {
  MeshInstanceStats stats;
  for (const auto& [name, triangles] :
       std::vector<std::pair<std::string, std::uint64_t>>{{"a", 30}, {"b", 10}, {"c", 20}, {"d", 10}, {"e", 20}}) {
    stats.triangles_per_mesh[name] = triangles;
  }
  // The order of an unordered map is unspecified, so the expected order of ties is read from this
  // very map, not written down. The totals hold two ties, b with d at 10 and c with e at 20.
  std::vector<std::string> tie_order;
  for (const auto& [name, triangles] : stats.triangles_per_mesh) tie_order.push_back(name);
  const auto rows = mesh_rows_by_triangles(stats);
  ASSERT_EQ(rows.size(), 5U);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    ASSERT_LE(rows[i - 1].second, rows[i].second);
    if (rows[i - 1].second != rows[i].second) continue;
    const auto at = [&](const std::string& n) { return std::find(tie_order.begin(), tie_order.end(), n); };
    EXPECT_LT(at(rows[i - 1].first), at(rows[i].first)) << "equal totals keep the map's order";
  }
}

// python3's csv module reads the file back: names with separators, quotes and
// line breaks stay whole, the numbers stay in their columns.
constexpr const char* kReadCsv = R"(
import csv, io, json, sys
with open(sys.argv[1], newline="") as f:
    text = f.read()
assert not text.endswith("\n"), repr(text)
rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
assert rows[0] == ["Mesh", " number of instances", " total triangle count of all instances"], rows[0]
got = sorted([r[0], int(r[1]), int(r[2])] for r in rows[1:])
want = sorted(json.loads(sys.argv[2]))
assert got == want, (got, want)
print("ok")
)";

TEST_F(MeshInstanceStatsTest, SavedFileReadsBackWithPythonCsv) {
  const std::vector<std::string> names = {"plain", "with, comma", "say \"hi\"", "two\nlines", "cr\rlf", ""};
  MeshInstanceStats stats;
  std::string want = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Every name gets its own pair of numbers, such as 1 and 100 for "plain", so swapped rows or
    // columns cannot go unnoticed.
    stats.triangles_per_mesh[names[i]] = 100 + i;
    stats.instances_per_mesh[names[i]] = i + 1;
    std::string escaped;
    // Escapes by hand just what these names need to be valid JSON strings. A name with a backslash
    // or another control character would need a branch of its own.
    for (const char c : names[i]) {
      if (c == '\n')
        escaped += "\\n";
      else if (c == '\r')
        escaped += "\\r";
      else if (c == '"')
        escaped += "\\\"";
      else
        escaped += c;
    }
    // The order is name, instances, triangles, matching the columns the script compares.
    want += (i == 0 ? "" : ", ") +
            ("[\"" + escaped + "\", " + std::to_string(i + 1) + ", " + std::to_string(100 + i) + "]");
  }
  want += "]";
  tavik_foundation::testing::TempDir dir("tavik-mesh-stats");
  const auto path = dir.path() / "mesh_instance_stats.csv";
  {
    // The old content is longer than the new file, so writing over it without truncating would
    // leave a tail of x for the reader to trip on. The inner scope closes the stream before the
    // real write starts.
    std::ofstream old(path);
    old << std::string(5000, 'x');  // replaced whole
  }
  ASSERT_TRUE(write_mesh_instance_stats(stats, path).has_value());
  // The script gets the file path and the expected rows as its two arguments. A failed assert in
  // it ends Python with a nonzero exit code, and its output is printed with the failure.
  const auto result = tavik_foundation::testing::run_process(
      {tavik_foundation::testing::kPython3, "-c", kReadCsv, path.string(), want});
  ASSERT_TRUE(result.started) << result.start_error;
  EXPECT_EQ(result.exit_code, 0) << result.standard_output << result.standard_error;
  // Plain names are written as they are.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // The leading line break shows that the row starts with the bare name, without quotes. It is
  // searched for because the row order is not fixed.
  EXPECT_NE(text.str().find("\nplain,1,100"), std::string::npos) << text.str();
}

// Headless ImGui: one frame of the section, its text captured by ImGui's log.
class MeshInstanceStatsWindow : public MeshInstanceStatsTest {
 protected:
  void SetUp() override {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800.0F, 600.0F);
    // Keeps ImGui from reading or writing a layout file in the working directory.
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // NewFrame needs a built font atlas. No renderer is there to build it, so asking for the
    // pixels does; the pixels themselves are not used.
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    io.ClipboardUserData = this;
    // ImGui takes a plain function pointer, so the lambda captures nothing and finds the fixture
    // through the user data set above.
    io.SetClipboardTextFn = [](void* self, const char* text) {
      static_cast<MeshInstanceStatsWindow*>(self)->text_ = text;
    };
  }
  void TearDown() override { ImGui::DestroyContext(context_); }

  std::string frame(MeshInstanceStatsView& view, std::optional<PickedMeshPart> picked = std::nullopt) {
    ImGui::NewFrame();
    ImGui::Begin("World Info");
    ImGui::LogToClipboard();
    view.draw(sources(), picked);
    // Finishing the log is what calls the clipboard function and fills text_, so it has to come
    // before text_ is returned.
    ImGui::LogFinish();
    ImGui::End();
    ImGui::EndFrame();
    return text_;
  }

  ImGuiContext* context_ = nullptr;
  std::string text_;
};

TEST_F(MeshInstanceStatsWindow, ShowsCountsSortedRowsAndThePickedPart) {
  const SharedMesh big = add_mesh("big", {7, 70});
  const SharedMesh small = add_mesh("small", {3});
  const NodeHandle big_node = add_instance(big);
  add_instance(small);
  add_instance(small);
  MeshInstanceStatsView view;
  // The big mesh's second part: it entered the database first, so its parts start at 0.
  const std::string text = frame(view, PickedMeshPart{big_node.index, 1});
  // Unique triangles are 77 + 3 = 80, instantiated ones 77 + 2 * 3 = 83. The two rows are searched
  // as one string with the line break, which also checks that the smaller total comes first.
  for (const char* line :
       {"Num meshes attached to skeleton: 0", "Num unique meshes: 2", "Num mesh instances: 3",
        "Num unique triangles: 80", "Num instantiated triangles: 83", "Num BLASes instances: 0",
        "Save Mesh Instance Stats", "small instances: 2 total triangles: 6\nbig instances: 1 total triangles: 77",
        "Selected mesh part triangle count: 70"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  }
}

TEST_F(MeshInstanceStatsWindow, RecordIsRecomputedOnlyWhenItsCountsChange) {
  const SharedMesh mesh = add_mesh("m", {4});
  add_instance(mesh);
  MeshInstanceStatsView view;
  frame(view);
  frame(view);
  // The second frame finds the same counts and reuses the record, so two frames make one
  // computation.
  EXPECT_EQ(view.computations(), 1U);
  add_instance(mesh);  // one more node with a mesh
  EXPECT_NE(frame(view).find("Num instantiated triangles: 8"), std::string::npos);
  EXPECT_EQ(view.computations(), 2U);
  // Only the counter moves, with no mesh or node added: a changed count alone is enough for a new
  // computation.
  ++streamed_meshes;  // one more mesh finished streaming
  frame(view);
  EXPECT_EQ(view.computations(), 3U);
}

TEST_F(MeshInstanceStatsWindow, FailedSaveIsShownAndLogged) {
  // The log capture is shared between tests, so older records are dropped before the last one is
  // examined.
  tavik_foundation::testing::capture_logs().clear();
  tavik_foundation::testing::TempDir dir("tavik-mesh-stats");
  MeshInstanceStatsView view(dir.path() / "missing" / "mesh_instance_stats.csv");
  // save takes no sources, so a frame is drawn first to give the view its record.
  frame(view);
  view.save();
  ASSERT_TRUE(view.save_error().has_value());
  EXPECT_NE(view.save_error()->find("Failed to write"), std::string::npos);
  EXPECT_NE(frame(view).find(*view.save_error()), std::string::npos);
  const auto records = tavik_foundation::testing::capture_logs().records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().level, tavik_foundation::log::Level::Error);
  EXPECT_EQ(records.back().target, "tavik_scene_runtime::world");

  // With the directory in place the same path can be written, and the successful save has to clear
  // the earlier error.
  std::filesystem::create_directory(dir.path() / "missing");
  view.save();
  EXPECT_FALSE(view.save_error().has_value());
  EXPECT_EQ(tavik_foundation::testing::capture_logs().records().back().message,
            "Wrote " + (dir.path() / "missing" / "mesh_instance_stats.csv").string());
}

}  // namespace
}  // namespace tavik_scene_runtime::world
