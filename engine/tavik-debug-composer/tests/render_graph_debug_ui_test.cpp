// The render graph's debug windows: resource rows, filters and case-folded
// search, the pass-group headers, and the buffer inspector's table, decoded
// values and dump files.
#include "tavik_debug_composer/render_graph_debug_ui.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tavik_foundation/testing/temp_dir.hpp>

#include <cstring>
#include <fstream>
#include <iterator>

#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_debug_composer {
namespace {

using rg::DebugResourceRow;
using rg::RenderGraphResourceType;
using tavik_foundation::testing::TempDir;

// `final_version` counts from zero, so a row with 2 stands for three versions. The flag is stored
// as 1 or 0.
DebugResourceRow row(std::string label, std::uint32_t final_version, bool stripped,
                     RenderGraphResourceType type = RenderGraphResourceType::Texture) {
  return DebugResourceRow{std::move(label), final_version, static_cast<std::uint8_t>(stripped ? 1 : 0), type};
}

// The text shows `final_version` + 1, uses the singular for one version and adds the last part for
// a stripped resource.
TEST(ResourceRows, TextCountsVersionsAndMarksDeadStripped) {
  EXPECT_EQ(resource_row_text(row("GBuffer Albedo", 0, false)), "GBuffer Albedo | 1 version");
  EXPECT_EQ(resource_row_text(row("GBuffer Albedo", 2, false)), "GBuffer Albedo | 3 versions");
  EXPECT_EQ(resource_row_text(row("GBuffer Albedo", 0, true)), "GBuffer Albedo | 1 version | deadstripped");
}

TEST(ResourceRows, SearchIsCaseFoldedOverUnicode) {
  struct Case {
    const char* name;
    const char* search;
    bool matches;
  };
  // Both strings are lower-cased and the search is then looked for anywhere in the name. It is not
  // trimmed, so "albedo " with its trailing space fails, and an empty search matches. Sigma
  // depends on its place: at the end of a word it becomes ς and elsewhere σ, so the same capital
  // name matches one form and not the other.
  const Case cases[] = {
      {"GBuffer Albedo", "albedo", true},
      {"GBuffer Albedo", "ALBEDO", true},
      {"GBuffer Albedo", "albedo ", false},
      {"GBuffer Albedo", "", true},
      {"ΟΔΟΣ", "οδο\u03C2", true},  // a capital sigma ending a word becomes the final form
      {"ΟΔΟΣ", "οδο\u03C3", false},
      {"ΣΟΦΙΑ", "\u03C3οφ", true},
      {"Straße", "STRASSE", false},  // lower-casing, not full case folding
      {"Ärger", "äR", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(name_matches_search(c.name, c.search), c.matches) << c.name << " / " << c.search;
  // Two words in one string show that the form of sigma is chosen per word and not per string.
  EXPECT_EQ(unicode_lowercase("ΟΔΟΣ ΣΟΦΙΑ"), "οδο\u03C2 \u03C3οφια");
  EXPECT_EQ(unicode_lowercase("İ"), "i\xCC\x87");
  // The literals are split because B and b are hexadecimal digits and would otherwise be read as
  // part of the \xFF escape. The letter after the malformed byte must still be lower-cased.
  EXPECT_EQ(unicode_lowercase("a\xFF"
                              "B"),
            "a\xFF"
            "b")
      << "malformed bytes are kept";
}

TEST(ResourceRows, FiltersHideByTypeAndDeadStripping) {
  ResourceFilters filters;
  // Starts from the default set, which shows textures but hides buffers and stripped resources.
  // The steps below build on one another, since each changes or keeps the filters left by the step
  // before.
  filters.shown = DefaultFiltersMap::retail().shown;
  const DebugResourceRow buffer = row("Lights", 0, false, RenderGraphResourceType::Buffer);
  const DebugResourceRow texture = row("Albedo", 0, false);
  const DebugResourceRow stripped = row("Unused", 0, true);
  EXPECT_FALSE(resource_row_shown(buffer, filters, ""));
  EXPECT_TRUE(resource_row_shown(texture, filters, ""));
  EXPECT_FALSE(resource_row_shown(stripped, filters, ""));
  // The two flags are the clicks on All and None, in that order.
  apply_filter_buttons(filters, true, true);
  EXPECT_TRUE(resource_row_shown(buffer, filters, "") && resource_row_shown(stripped, filters, ""))
      << "All wins over None";
  apply_filter_buttons(filters, false, false);
  EXPECT_TRUE(resource_row_shown(stripped, filters, "")) << "no click changes nothing";
  // None also clears the filter for textures, which the defaults had on, and the one for stripped
  // resources, so no row type used here stays visible.
  apply_filter_buttons(filters, false, true);
  EXPECT_FALSE(resource_row_shown(texture, filters, ""));
  EXPECT_FALSE(resource_row_shown(stripped, filters, ""));
}

class DebugWindowsTest : public ::testing::Test {
 protected:
  tavik_interface::testing::HeadlessUi ui;
  tavik_render_graph::testing::TestDevice device;
  // The store is built from `device`, so `device` must stay declared above it: members are
  // constructed in order of declaration and destroyed in reverse.
  rg::RenderGraphPersistentStore store{device};
};

TEST_F(DebugWindowsTest, ComposerWindowListsTheFilteredRowsAndCountsAll) {
  // These tests draw the window contents and run no GPU pass, so the pipeline lookup can return
  // null.
  RenderGraphDebugComposer composer([](std::string_view) { return nullptr; });
  const std::vector<DebugResourceRow> rows{row("GBuffer Albedo", 2, false), row("GBuffer Normal", 0, false),
                                           row("Old Albedo", 0, true),
                                           row("Albedo Lights", 1, false, RenderGraphResourceType::Buffer)};
  // `draw_contents` takes the rows directly, which lets the window be tested without compiling a
  // graph.
  std::string text = ui.window([&] { composer.draw_contents(rows, store); });
  // The count covers all four rows, although the filters leave two of them visible.
  EXPECT_NE(text.find("Number of resources: 4"), std::string::npos) << text;
  EXPECT_NE(text.find("GBuffer Albedo | 3 versions"), std::string::npos) << text;
  EXPECT_NE(text.find("GBuffer Normal | 1 version"), std::string::npos);
  EXPECT_EQ(text.find("Albedo Lights"), std::string::npos) << "buffers are hidden by default";
  EXPECT_EQ(text.find("deadstripped"), std::string::npos);

  // Search and filters both have to let a row through. With all types shown, the stripped row and
  // the buffer appear, while "GBuffer Normal" now drops out because of the search.
  composer.search = "ALBEDO";
  apply_filter_buttons(composer.filters, true, false);
  text = ui.window([&] { composer.draw_contents(rows, store); });
  EXPECT_NE(text.find("Old Albedo | 1 version | deadstripped"), std::string::npos) << text;
  EXPECT_NE(text.find("Albedo Lights | 2 versions"), std::string::npos);
  EXPECT_EQ(text.find("GBuffer Normal"), std::string::npos);

  apply_filter_buttons(composer.filters, false, true);
  text = ui.window([&] { composer.draw_contents(rows, store); });
  // The text of each row contains " version", so its absence shows that no row was drawn. The
  // search still matches three names, so it is the filter that hides them.
  EXPECT_EQ(text.find(" version"), std::string::npos) << "None hides every row: " << text;
}

TEST_F(DebugWindowsTest, SelectionShowsThePanelOfTheCurrentTypeAndSurvivesAbsence) {
  RenderGraphDebugComposer composer([](std::string_view) { return nullptr; });
  // All types are shown so that a hidden row cannot be the reason for a missing panel.
  composer.filters.shown.fill(true);
  composer.selected_resource = SelectedResource{"Thing", 1, 1, false, RenderGraphResourceType::Texture};
  std::vector<DebugResourceRow> rows{row("Thing", 1, false)};
  std::string text = ui.window([&] { composer.draw_contents(rows, store); });
  EXPECT_NE(text.find("Texture Composer"), std::string::npos) << text;
  EXPECT_NE(text.find("Version count: 2"), std::string::npos);

  // The label stays the same but its type changes, as can happen from one frame to the next. The
  // selection still says Texture, and the panel must follow the row instead.
  rows = {row("Thing", 1, false, RenderGraphResourceType::Buffer)};
  text = ui.window([&] { composer.draw_contents(rows, store); });
  EXPECT_NE(text.find("Buffer inspector"), std::string::npos) << "the current row's type decides: " << text;
  EXPECT_EQ(text.find("Texture Composer"), std::string::npos);

  // No row carries the selected label now, so neither panel is drawn, yet the selection and its
  // version are kept for a frame in which the resource returns.
  rows = {row("Other", 0, false)};
  text = ui.window([&] { composer.draw_contents(rows, store); });
  EXPECT_EQ(text.find("Buffer inspector"), std::string::npos);
  EXPECT_EQ(text.find("Texture Composer"), std::string::npos);
  ASSERT_TRUE(composer.selected_resource) << "an absent resource keeps the selection";
  EXPECT_EQ(composer.selected_resource->version, 1u);
}

TEST_F(DebugWindowsTest, PassGroupsShowOnlyMatchesAndOpenWhenFewMatch) {
  const auto group = [](std::vector<std::string> names) {
    rg::DebugPassGroupInfo info;
    // Moves each name out of the by-value vector into a pass; the other fields are left zero or
    // empty.
    for (std::string& name : names) info.passes.push_back(rg::DebugPassInfo{std::move(name), 0, {}, {}});
    return info;
  };
  // The groups hold zero, zero, three and four matches for "lit", which covers hidden groups and
  // both sides of the limit for starting open.
  const std::vector<rg::DebugPassGroupInfo> groups{group({"Clear", "Sky"}), group({"Shadow"}),
                                                   group({"Lit A", "Lit B", "Lit C"}),
                                                   group({"Lit 1", "Lit 2", "Lit 3", "Lit 4"})};
  std::string search = "LIT";
  const std::string text = ui.window([&] { draw_render_passes(groups, search); });
  EXPECT_EQ(text.find("Pass Group [0]"), std::string::npos) << text;
  EXPECT_EQ(text.find("Pass Group [1]"), std::string::npos);
  // A visible group keeps its index in the full list: the first one shown is still number 2.
  EXPECT_NE(text.find("Pass Group [2]"), std::string::npos);
  EXPECT_NE(text.find("Lit C"), std::string::npos) << "three matches start open";
  EXPECT_NE(text.find("Pass Group [3]"), std::string::npos);
  // The header of group 3 is drawn, but its passes are not, because a group with more than three
  // matches starts closed.
  EXPECT_EQ(text.find("Lit 4"), std::string::npos) << "four matches start closed";

  // An empty search matches all passes, so the first two groups come back, and "Shadow" is visible
  // since a group with one match starts open.
  search.clear();
  const std::string all = ui.window([&] { draw_render_passes(groups, search); });
  EXPECT_NE(all.find("Pass Group [0]"), std::string::npos);
  EXPECT_NE(all.find("Shadow"), std::string::npos);
}

// Offsets get as many hexadecimal digits as the capture length needs. A length of 256 is 0x100, so
// zero is written 0x000, while 255 is 0xff and needs two. A length of zero still gives one digit.
TEST(BufferInspectorTable, OffsetsArePaddedToTheCaptureLength) {
  EXPECT_EQ(byte_table_rows(1, 16), 1u);
  EXPECT_EQ(offset_text(0, 1), "0x0");
  EXPECT_EQ(offset_text(0, 0), "0x0");
  // A length that divides evenly gets one more row, which starts at the end of the data: 256 / 16
  // + 1 = 17.
  EXPECT_EQ(byte_table_rows(256, 16), 17u);
  EXPECT_EQ(offset_text(0, 256), "0x000");
  EXPECT_EQ(offset_text(0x100, 256), "0x100");
  EXPECT_EQ(offset_text(0x10, 255), "0x10");
  // 65536 is 0x10000, so the column needs five digits and the two characters of the prefix.
  EXPECT_EQ(offset_column_width(65536), 7u);
  // The row width is held between 1 and 64; zero and negative input become 1, which also keeps the
  // division by the width defined.
  const std::pair<std::int64_t, std::uint32_t> widths[] = {{0, 1}, {-3, 1}, {1, 1}, {64, 64}, {65, 64}};
  for (const auto& [in, out] : widths) EXPECT_EQ(clamp_row_width(in), out) << in;
}

// The end is exclusive, so a first click on 9 selects 9 to 10. A click on 4 stretches the range to
// 4 to 10 around the anchor. A click on 12 measures from the anchor again and gives 9 to 13,
// dropping the part below 9 instead of joining both ranges.
TEST(BufferInspectorTable, SelectionGrowsFromItsAnchor) {
  std::optional<ByteSelection> selection = extend_selection(std::nullopt, 9);
  EXPECT_EQ(std::tuple(selection->start, selection->end, selection->anchor), std::tuple(9u, 10u, 9u));
  selection = extend_selection(selection, 4);
  EXPECT_EQ(std::tuple(selection->start, selection->end, selection->anchor), std::tuple(4u, 10u, 9u));
  selection = extend_selection(selection, 12);
  EXPECT_EQ(std::tuple(selection->start, selection->end), std::tuple(9u, 13u));
}

// Lays the values out as they are in memory, in the host's byte order, as a captured buffer would
// hold them.
std::vector<std::byte> words(std::initializer_list<std::uint32_t> values) {
  std::vector<std::byte> bytes(values.size() * 4);
  std::memcpy(bytes.data(), std::data(values), bytes.size());
  return bytes;
}

TEST(BufferInspectorTable, SelectedBytesDecodeAsWordsAndFloats) {
  // Seven words make 28 bytes, which is the limit for the `go_to` offsets below. 0x3FC00000 is
  // 1069547520 as an integer and 1.5 as a float.
  const std::vector<std::byte> bytes = words({7, 12, 0x3FC00000, 255, 1, 2, 3});
  const auto range = [](std::uint64_t start, std::uint64_t end) { return ByteSelection{start, end, start}; };
  struct Case {
    std::optional<ByteSelection> selection;
    bool hex;
    const char* u32;
    const char* f32;
    std::optional<std::uint32_t> go_to;
  };
  // A selection must start on a multiple of four and span whole words: 2 to 6 is badly aligned,
  // while 4 to 6 and 4 to 10 are not whole words. Of the five words in 0 to 20, the first four are
  // listed. Small integers such as 12 are tiny floats and print as 0.000. A single word gives
  // `go_to` when it lies inside the capture: 12 is below 28, but 255 is not.
  const Case cases[] = {
      {std::nullopt, false, "N/A", "", std::nullopt},
      {range(4, 8), false, "u32: 12", "f32: 0.000", 12},
      {range(8, 12), false, "u32: 1069547520", "f32: 1.500", std::nullopt},
      {range(12, 16), true, "u32: 0xff", "f32: 0.000", std::nullopt},
      {range(2, 6), false, "Bad alignment", "", std::nullopt},
      {range(4, 6), false, "N/A", "", std::nullopt},
      {range(4, 10), false, "N/A", "", std::nullopt},
      {range(0, 8), true, "u32: [7, c]", "f32: [0.000, 0.000]", std::nullopt},
      {range(0, 20), false, "u32: [7, 12, 1069547520, 255]", "f32: [0.000, 0.000, 1.500, 0.000]", std::nullopt},
  };
  for (const Case& c : cases) {
    const DecodedSelection decoded = decode_selection(bytes, c.selection, c.hex);
    EXPECT_EQ(decoded.u32, c.u32);
    EXPECT_EQ(decoded.f32, c.f32);
    EXPECT_EQ(decoded.go_to, c.go_to) << c.u32;
  }
  // The offset must be strictly below the length: 12 would be the first byte after a 12-byte
  // capture.
  EXPECT_FALSE(decode_selection(words({0, 12, 0}), range(4, 8), false).go_to) << "12 is past a 12-byte capture";
}

// Separators, wildcards and control characters each become one underscore, including the two-byte
// control character U+0085. A run of dots and spaces at the end becomes a single underscore. Names
// reserved for devices on Windows are replaced whole, whatever their case or extension, but com10
// is not one of them. An empty result also becomes an underscore, since a file needs a name.
TEST(BufferInspectorDump, NamesAreMadeSafe) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/b:c", "a_b_c"},        {"plain name", "plain name"}, {".", "_"},   {"..", "_"},
      {"tab\there", "tab_here"}, {"ends. .", "ends_"},         {"con", "_"}, {"LPT1.txt", "_"},
      {"com10", "com10"},        {"x\\y*z?", "x_y_z_"},        {"", "_"},    {"\xC2\x85next line", "_next line"},
      {"Größe ä", "Größe ä"},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(safe_file_name(name), safe) << name;
  // The limit is counted in bytes and not in characters, which matters for the next check.
  EXPECT_EQ(safe_file_name(std::string(300, 'n')).size(), 255u);
  // The whole name has 254 + 4 = 258 bytes. A cut at 255 would keep the first byte of an ä without
  // its second, so the name ends at 254.
  EXPECT_EQ(safe_file_name(std::string(254, 'n') + "ää").size(), 254u) << "a cut never splits a character";
  // Joined at run time because the b of "byte" is a hexadecimal digit and would be taken into the
  // \xFF escape in a single literal.
  const std::string invalid_utf8 = std::string("bad\xFF") + "byte";
  EXPECT_EQ(safe_file_name(invalid_utf8), invalid_utf8) << "other bytes are kept";
}

// A missing file reads as an empty string, so it cannot pass a check against non-empty contents.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(BufferInspectorDump, WritesExactlyTheBytesAndReplacesALinkInsteadOfFollowingIt) {
  TempDir dir("tavik-buffer-inspector");
  // Neither of the two folders exists yet, so the first dump also has to create the whole path.
  const std::filesystem::path out = dir.path() / "output" / "buffer-inspector";
  std::vector<std::byte> bytes(300);
  // The cast keeps the low eight bits, so byte 37 is 259 - 256 = 3. The pattern includes zeros and
  // line-feed values, which a text-mode write or a string-based one could change.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>(i * 7);
  const auto written = dump_buffer(bytes, "a/b:c", out);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, out / "a_b_c.bin");
  EXPECT_EQ(file_bytes(*written), std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));

  const std::filesystem::path victim = dir.path() / "victim";
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // link is used.
  std::ofstream(victim) << "keep me";
  // The link sits at exactly the path that a dump named "linked" writes. Writing through it would
  // overwrite `victim`, so the dump has to put a new file in its place.
  std::filesystem::create_symlink(victim, out / "linked.bin");
  ASSERT_TRUE(dump_buffer(std::span(bytes).first(4), "linked", out));
  EXPECT_EQ(file_bytes(victim), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(out / "linked.bin"));
  EXPECT_EQ(file_bytes(out / "linked.bin").size(), 4u);

  // A plain file stands where a parent folder is needed, so creating "sub" fails and the error
  // text must say so.
  std::ofstream(dir.path() / "blocked") << "a file where a folder should be";
  const auto refused = dump_buffer(bytes, "x", dir.path() / "blocked" / "sub");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Unable to create"), std::string::npos) << refused.error();
  // Goes through the folder of the two successful dumps, where a leftover temporary file would be
  // recognised by its prefix.
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".buffer-inspector")) << "no temporary file is left";
  }
}

}  // namespace
}  // namespace tavik_debug_composer
