/*
 * Checks the stored form of both tables, the acceptance of the format tag and the lookups. The
 * bytes are compared with those of a separate writer, read back, and then damaged in chosen places
 * to see which error comes out. Most tests build their tables from cid_of and sample_contents, so
 * a change to those shifts what several tests cover. The validation switch and the captured log
 * are shared between tests, so a test that depends on one sets or clears it first.
 */
#include "tavik_table_of_contents/table_of_contents.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "tavik_archive/ordered_map.hpp"
#include "tavik_archive/testing/reference_writer.hpp"
#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_foundation/testing/log_capture.hpp"

namespace {

using namespace tavik_table_of_contents;
using nlohmann::json;
using tavik_content_addressable_storage::CheckedArchiveError;
using tavik_content_addressable_storage::Cid;
using tavik_content_addressable_storage::Codec;
using tavik_content_addressable_storage::kArchiveValidation;

// Two digits for each byte, so 0x0a gives "0a" and equal texts mean equal bytes. A failed
// comparison then prints something readable.
std::string hex(ByteSpan bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) text += fmt::format("{:02x}", byte);
  return text;
}

// Every hash byte is the same, so two small numbers tell the content ids in a test apart. The
// codec is cast without a range check.
Cid cid_of(std::uint8_t codec, std::uint8_t fill) {
  Cid cid{.codec = static_cast<Codec>(codec), .hash = {}};
  cid.hash.fill(fill);
  return cid;
}

Bytes current_version() { return Bytes(kTableOfContentVersion.begin(), kTableOfContentVersion.end()); }

// Puts the earlier setting back on scope exit, also when a failed ASSERT returns early, so one
// test's choice does not leak into the next.
class ValidationToggle {
 public:
  explicit ValidationToggle(bool on) : before_(kArchiveValidation.get()) { kArchiveValidation.set(on); }
  ~ValidationToggle() { kArchiveValidation.set(before_); }

 private:
  bool before_;
};

// 40 models need inner nodes two levels deep; texts of 16 and 17 bytes, empty
// histories and an empty section are among the rest.
Contents sample_contents() {
  Contents contents;
  for (int i = 0; i < 40; ++i) {
    VersionedCid versions;
    // The history length cycles through 0, 1, 2 and 3, so every fourth model has none.
    for (int v = 0; v < i % 4; ++v)
      versions.history.push_back(cid_of(static_cast<std::uint8_t>(v % 5), static_cast<std::uint8_t>(i)));
    // The name is 10 characters plus i % 13 more, so lengths run from 10 to 22: model 6 has 16 and
    // model 7 has 17.
    contents["models"][fmt::format("model/{:03}/{}", i, std::string(static_cast<std::size_t>(i % 13), 'x'))] = versions;
  }
  contents["shader_db "]["SPIR-V"] = VersionedCid{{cid_of(1, 1)}};
  contents["shader_db "]["DXIL"] = VersionedCid{{cid_of(1, 2)}};
  contents["worlds"]["sixteen byte key"] = VersionedCid{{cid_of(1, 3), cid_of(1, 4), cid_of(1, 5)}};
  contents["worlds"]["seventeen byte ke"] = VersionedCid{};
  // The subscript alone creates the section, with no names in it.
  contents["an empty section!"];
  // These bring the outer map to 10 sections, more than the 5 entries one node holds, so it needs
  // an inner node as well.
  for (int s = 0; s < 6; ++s) contents[fmt::format("section {}", s)]["name"] = VersionedCid{{cid_of(2, 9)}};
  return contents;
}

// Gives the reference writer its input: section, then name, then a list of [codec, hash in hex]
// pairs. cid_of(1, 2) becomes [1, "0202..."].
json contents_json(const Contents& contents) {
  json out = json::object();
  for (const auto& [key, section] : contents) {
    // Starting from an explicit object keeps a section without names as {} where a default json
    // would be null; the array below does the same for an empty history.
    json names = json::object();
    for (const auto& [name, versions] : section) {
      json history = json::array();
      for (const Cid& cid : versions.history) history.push_back({static_cast<int>(cid.codec), hex(cid.hash)});
      names[name] = history;
    }
    out[key] = names;
  }
  return out;
}

TEST(TableOfContentArchiveTest, MatchesIndependentWriterAndReadsBack) {
  const ValidationToggle full(true);
  const TableOfContent table(current_version(), sample_contents());
  const Bytes ours = serialize(table);
  const json value{{"version", std::string(kTableOfContentVersion)}, {"contents", contents_json(table.contents())}};
  const auto reference = tavik_archive::testing::reference_archive("toc", value.dump());
  ASSERT_EQ(reference.error, "");
  // A round trip alone would miss a mistake that the writer and the reader share, so the bytes are
  // held against the other writer's first.
  EXPECT_EQ(hex(ours), hex(reference.bytes));

  const auto read = deserialize_table_of_content(ours);
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(read->version(), table.version());
  EXPECT_EQ(read->contents(), table.contents());
}

TEST(TableOfContentArchiveTest, InnerNodesAreFullAndTheWalkIsAscending) {
  // The root of a 40-entry map is an inner node; its walk gives the keys in order.
  Contents contents;
  // Keys go in from "39" down to "00", each with an empty section. Two digits make text order
  // equal to number order.
  for (int i = 0; i < 40; ++i) contents[fmt::format("{:02}", 39 - i)];
  const Bytes bytes = serialize(TableOfContent(current_version(), contents));
  const std::uint64_t root = bytes.size() - kTableOfContentSize;
  const auto node = tavik_archive::target_of(bytes, root + 16);
  ASSERT_TRUE(node.has_value());
  // The first byte of a node is its type, and 1 marks an inner node.
  EXPECT_EQ(bytes[*node], 1);
  std::vector<std::string> keys;
  // The width 16 has to equal the one serialize used for the outer map, or the walk would read
  // values at wrong places.
  tavik_archive::for_each_map_entry(bytes, root + 16, 16, [&](std::uint64_t key, std::uint64_t) {
    keys.emplace_back(tavik_archive::load_text(bytes, key));
  });
  ASSERT_EQ(keys.size(), 40u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(TableOfContentArchiveTest, HotReloadTableRoundTrips) {
  HotReloadTableOfContent table;
  // 13 entries do not fit in one leaf, so the walk has to cross several nodes.
  for (int i = 0; i < 13; ++i) {
    BlobHash hash{};
    hash.fill(static_cast<std::uint8_t>(i));
    table.filename_to_blob_hash[fmt::format("assets/textures/file_{}.png", i)] = hash;
  }
  const ValidationToggle full(true);
  EXPECT_EQ(deserialize_hot_reload_table_of_content(serialize(table)), table);
  EXPECT_EQ(deserialize_hot_reload_table_of_content(serialize(HotReloadTableOfContent{})), HotReloadTableOfContent{});
}

// One damaged archive: alter changes a fresh copy in place, and the error text must contain every
// string in named.
struct MalformedCase {
  const char* name;
  std::function<void(Bytes&, std::uint64_t root_node)> alter;
  std::vector<std::string> named;
};

TEST(TableOfContentArchiveTest, ValidationRefusesMalformedTrees) {
  // One section of 6 names: an inner root (5 entries) over one leaf.
  Contents contents;
  for (int i = 0; i < 6; ++i) contents["models"][fmt::format("m{}", i)] = VersionedCid{{cid_of(1, 1)}};
  const Bytes valid = serialize(TableOfContent(current_version(), contents));
  // The offsets are worked out once on the valid bytes. They hold for every copy because no case
  // changes the length.
  const std::uint64_t root = valid.size() - kTableOfContentSize;
  const auto section_node = *tavik_archive::target_of(valid, root + 16);  // leaf of the outer map
  const auto inner_field = section_node + 81;                             // its value 0: the models map
  const auto models_root = *tavik_archive::target_of(valid, inner_field);
  // The tail of a node starts at the same offset in both types: the child links in an inner node,
  // the entry count in a leaf. The "leaf count 6" case relies on the latter.
  const auto first_child_field = models_root + tavik_archive::detail::node_tail_at(16);
  const auto leaf = *tavik_archive::target_of(valid, first_child_field);
  // Each case breaks one rule and leaves the rest valid, so the error can be tied to it. In the
  // last one, byte 14 lies in the version's length at offset 8, low byte first, so a 1 there adds
  // 2^48 to the length of 64.
  const std::vector<MalformedCase> cases = {
      {"node type 2",
       [&](Bytes& b, auto) { b[models_root] = 2; },
       {"invalid map node type 2", "ArchivedTableOfContent.contents"}},
      {"leaf count 6",
       [&](Bytes& b, auto) { b[leaf + tavik_archive::detail::node_tail_at(16)] = 6; },
       {"map leaf holds 6 entries"}},
      {"entry count above the tree's",
       [&](Bytes& b, auto) { b[inner_field + 8] = 7; },
       {"map tree holds 6 entries, its field says 7"}},
      {"child pointing back at its parent",
       [&](Bytes& b, auto) { std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(first_child_field), 8, 0); },
       {"not inside"}},
      {"history codec 9",
       [&](Bytes& b, auto) { b[*tavik_archive::target_of(b, models_root + 81)] = 9; },
       {"ArchivedCodec tag 9", "ArchivedVersionedCid.history"}},
      {"version past the buffer", [&](Bytes& b, auto) { b[root + 14] = 1; }, {"ArchivedTableOfContent.version"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    Bytes bytes = valid;
    row.alter(bytes, models_root);
    const ValidationToggle full(true);
    const auto result = deserialize_table_of_content(bytes);
    ASSERT_FALSE(result.has_value());
    // as gives null for another kind of error, so this also pins the kind before the text is
    // searched.
    const auto* error = result.error().as<CheckedArchiveError>();
    ASSERT_NE(error, nullptr);
    for (const std::string& part : row.named) EXPECT_NE(error->text.find(part), std::string::npos) << error->text;
  }
}

TEST(TableOfContentTest, ForeignOrUndecodableTablesAreErrors) {
  // Everything but the tag is valid, so a refusal can only come from the tag.
  const auto with_version = [](std::string version) {
    return serialize(TableOfContent(Bytes(version.begin(), version.end()), sample_contents()));
  };
  std::string upper(kTableOfContentVersion);
  upper[0] = 'D';
  // Shows that the helper's tables are accepted with the right tag; without it the refusals below
  // would prove little.
  ASSERT_TRUE(accept_table_of_content(with_version(std::string(kTableOfContentVersion))).has_value());
  for (const std::string& version : {upper, std::string(kTableOfContentVersion) + "\n", std::string()}) {
    const auto result = accept_table_of_content(with_version(version));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, TableOfContentErrorKind::ForeignVersion);
  }
  // 10 bytes cannot hold the 32-byte root, so decoding fails before any tag is looked at.
  const Bytes garbage(10, 0xAB);
  const auto result = accept_table_of_content(garbage);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, TableOfContentErrorKind::Undecodable);
}

TEST(TableOfContentTest, LookupsBySectionAndName) {
  auto& logs = tavik_foundation::testing::capture_logs();
  // Records of earlier tests may still be there, and the checks below compare the whole list.
  logs.clear();
  const TableOfContent table(current_version(), sample_contents());
  EXPECT_EQ(table.entries_of(AssetSection::ShaderDatabase, "DXIL"), VersionedCid{{cid_of(1, 2)}});
  EXPECT_EQ(table.entries_of(AssetSection::Worlds, "sixteen byte key")->history.back(), cid_of(1, 5));
  // Listed without versions gives an empty value, while the wrong case on the next line gives
  // nothing at all.
  EXPECT_EQ(table.entries_of(AssetSection::Worlds, "seventeen byte ke"), VersionedCid{});
  EXPECT_EQ(table.entries_of(AssetSection::Worlds, "SIXTEEN BYTE KEY"), std::nullopt);
  // The unlisted name above belongs to a section that exists, so it must not have logged.
  EXPECT_TRUE(logs.records().empty());

  // The section key ends in a blank, so "shader_db" without it is another section and both lookups
  // miss.
  Contents without_blank;
  without_blank["shader_db"]["DXIL"] = VersionedCid{{cid_of(1, 2)}};
  const TableOfContent other(current_version(), without_blank);
  EXPECT_EQ(other.entries_of(AssetSection::ShaderDatabase, "DXIL"), std::nullopt);
  EXPECT_EQ(other.entries_of(AssetSection::ShaderDatabase, "SPIR-V"), std::nullopt);
  // Two different names missed, but the flag belongs to the section, so a single record is
  // expected.
  const std::vector<tavik_foundation::testing::CapturedRecord> once = {
      {tavik_foundation::log::Level::Error, "tavik_table_of_contents",
       "Failed to find TableOfContent entry for type tavik_shader_database_api::ShaderDatabaseAsset with key "
       "shader_db "}};
  EXPECT_EQ(logs.records(), once);
}

TEST(TableOfContentTest, ModelsInAscendingOrder) {
  Contents contents;
  // Inserted out of order; "a" sorts before "ab" because a prefix comes first.
  for (const char* name : {"b", "a", "ab"}) contents["models"][name] = VersionedCid{};
  const TableOfContent table(current_version(), contents);
  ASSERT_NE(table.models(), nullptr);
  std::vector<std::string> names;
  for (const auto& [name, versions] : *table.models()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "b"}));
  EXPECT_EQ(TableOfContent().models(), nullptr);
}

}  // namespace
