// The CDF dump: record text forms, the golden dump of three mesh lights, the
// cluster source's single line, read-back views and the private dump file.
#include "tavik_light_sampling/cdf_shared.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tavik_foundation/testing/temp_dir.hpp"

namespace tavik_light_sampling::cdf_shared {
namespace {

// The expected strings fix field names, order and spacing, since the dump is built from these same
// overloads.
TEST(CdfDumpText, RecordsAndListsPrintTheirFieldsInOrder) {
  EXPECT_EQ(to_string(CdfHierarchyConstants{32, 7, 1}),
            "CdfHierarchyConstants { _max_triangles_per_cdf: 32, _num_triangles: 7, _cdf_count: 1 }");
  EXPECT_EQ(to_string(GeometryInstanceIndices{4, 9}), "GeometryInstanceIndices { mesh_part_index: 4, node_index: 9 }");
  EXPECT_EQ(to_string(IndirectDispatchArgs{2, 1, 1}), "IndirectDispatchArgs { x: 2, y: 1, z: 1 }");
  // The middle value is the largest 32-bit one and would show up as -1 if it were ever printed as
  // signed.
  const std::uint32_t words[] = {0, 4294967295u, 12};
  EXPECT_EQ(to_string(std::span<const std::uint32_t>(words)), "[0, 4294967295, 12]");
  // 0.333333343f has more digits than a float needs; the eight in 0.33333334 already read back to
  // the same value.
  const float floats[] = {0.1f, 1.0f, 0.333333343f, 1e-8f};
  EXPECT_EQ(to_string(std::span<const float>(floats)), "[0.1, 1, 0.33333334, 1e-08]");
  EXPECT_EQ(to_string(std::span<const float>()), "[]");
}

// The buffers describe one consistent scene: three mesh lights with 2, 1 and 3 triangles. That
// gives the running sums 2, 3, 6, the total 6 in the tree, six CDF values ending at 1 and six
// index pairs.
CdfDumpBuffers three_mesh_lights() {
  CdfDumpBuffers buffers;
  buffers.mesh_light_indices = std::vector<GeometryInstanceIndices>{{0, 3}, {2, 5}, {7, 1}};
  // Taken from the real planner, so the tree depth and group count in the golden text follow its
  // rules: three lights fit one group of 32, hence depth 1.
  buffers.mesh_light_constants = plan_mesh_light_cdf(3, 32).constants;
  buffers.mesh_light_atomics = {1};
  buffers.mesh_light_tree = {6};
  buffers.mesh_light_output = {2, 3, 6};
  buffers.hierarchy_constants = {{32, 6, 1}};
  buffers.atomics = {1};
  buffers.indirect_args = {{1, 1, 1}};
  buffers.tree = {4.5f};
  buffers.cdf = {0.25f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f};
  buffers.light_indices = {0, 0, 0, 1, 1, 0, 2, 0, 2, 1, 2, 2};
  return buffers;
}

// Compares the whole text, so a changed heading, blank line or section order fails here. The
// triangle limit appears twice because both the first line and the mesh light section print it
// from the header.
TEST(CdfDumpText, ThreeMeshLightsGiveTheGoldenDump) {
  const CdfDumpBuffers buffers = three_mesh_lights();
  EXPECT_EQ(format_cdf_dump({.num_mesh_lights = 3, .wave_size = 32, .max_num_triangles = 32}, &buffers),
            "Debug info for CDF with 3 mesh lights and 32 wave size. Max num triangles: 32.\n\n"
            "\nMesh Light Indices used to build CDF:\n"
            "[GeometryInstanceIndices { mesh_part_index: 0, node_index: 3 }, "
            "GeometryInstanceIndices { mesh_part_index: 2, node_index: 5 }, "
            "GeometryInstanceIndices { mesh_part_index: 7, node_index: 1 }]\n"
            "\nMesh Light CDF:\n\n"
            "- Max num triangles: 32.\n"
            "- Num mesh lights: 3.\n"
            "- Tree depth: 1.\n"
            "- Num thread groups: 1.\n"
            "- Number of atomics: 1\n"
            "- Atomics: [1]\n"
            "\nMesh Light CDF Tree:\n[6]\n"
            "\nMesh Light CDF:\n[2, 3, 6]\n"
            "\nTriangle Light Constants:\n"
            "[CdfHierarchyConstants { _max_triangles_per_cdf: 32, _num_triangles: 6, _cdf_count: 1 }]\n"
            "\nTriangle Light Atomics:\n[1]\n"
            "\nTriangle Light Indirect Args:\n[IndirectDispatchArgs { x: 1, y: 1, z: 1 }]\n"
            "\nTriangle Light Tree:\n[4.5]\n"
            "\nTriangle Light CDF:\n[0.25, 0.5, 0.625, 0.75, 0.875, 1]\n"
            "\nTriangle Indices:\n\n{Mesh_Index}:{Triangle_Index}\n\n"
            " 0:0\n 0:1\n 1:0\n 2:0\n 2:1\n 2:2\n");
}

// A null buffer pointer ends the dump after the header. The wording stays "1 mesh lights", as the
// text has no singular form.
TEST(CdfDumpText, ClusterSourceDumpsItsFirstLineAlone) {
  EXPECT_EQ(format_cdf_dump({.num_mesh_lights = 1, .wave_size = 32, .max_num_triangles = 1000000}, nullptr),
            "Debug info for CDF with 1 mesh lights and 32 wave size. Max num triangles: 1000000.\n\n");
}

// The six words are 24 bytes: two records of 12 bytes, while the first 16 bytes hold two of 8.
TEST(CdfReadbackView, TakesWholeRecordsAndStopsOnAPartialOne) {
  const std::uint32_t words[] = {1, 2, 3, 4, 5, 6};
  const auto bytes = std::as_bytes(std::span(words));
  EXPECT_EQ(view_readback<IndirectDispatchArgs>(bytes), (std::vector<IndirectDispatchArgs>{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(view_readback<GeometryInstanceIndices>(bytes.first(16)).size(), 2u);
  // 16 bytes are one 12-byte record and a rest of 4, which ends the process instead of being
  // dropped.
  EXPECT_DEATH(view_readback<IndirectDispatchArgs>(bytes.first(16)), "cast_slice");
  // Here the length fits, 8 bytes for two words, but the start is 2 bytes off the alignment of a
  // 32-bit word.
  EXPECT_DEATH(view_readback<std::uint32_t>(bytes.subspan(2, 8)), "cast_slice");
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, so
// callers should compare with text that is not empty.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CdfDumpFile, IsPrivateTruncatedOnEachDumpAndRefusesALink) {
  const tavik_foundation::testing::TempDir dir("tavik-cdf-dump");
  const auto path = dir / "cdf_debug_info.log";
  // The first dump is longer on purpose: without truncation the file would still end in "r first
  // dump" after the second one.
  ASSERT_TRUE(write_cdf_debug_file(path, "a longer first dump\n"));
  ASSERT_TRUE(write_cdf_debug_file(path, "second\n"));
  EXPECT_EQ(read_file(path), "second\n");
  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const auto target = dir / "elsewhere.txt";
  {
    // The temporary stream is destroyed at the end of the statement, so the text is on file before
    // the link is tried.
    std::ofstream(target) << "keep";
  }
  const auto link = dir / "link.log";
  std::filesystem::create_symlink(target, link);
  // The link is refused at open, before any truncation, which the unchanged target on the next
  // line confirms.
  EXPECT_EQ(write_cdf_debug_file(link, "dump"), std::unexpected(CdfDumpFileError::Create));
  EXPECT_EQ(read_file(target), "keep");
  // Opening creates a file but no parent directories, so a missing directory is reported as Create
  // as well.
  EXPECT_EQ(write_cdf_debug_file(dir / "missing" / "x.log", "dump"), std::unexpected(CdfDumpFileError::Create));
  EXPECT_EQ(message(CdfDumpFileError::Create), "Could not create CDF debug file.");
  EXPECT_EQ(message(CdfDumpFileError::Write), "Could not write to CDF debug file.");
}

}  // namespace
}  // namespace tavik_light_sampling::cdf_shared
