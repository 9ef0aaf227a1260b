// The YAML tree's properties for typed readers: each node's tag, style and
// place, the strict null test, the mapping entries with merge keys applied,
// and the node limit counting what anchors keep.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

#include "tavik_feature_toggles/yaml_tree.hpp"

namespace tavik_feature_toggles {
namespace {

// The value of key `v` in a one-line mapping.
YamlNode value_of(const std::string& text) {
  auto document = parse_yaml_document("v: " + text);
  EXPECT_TRUE(document) << document.error();
  // GoogleTest's fatal assertions work only in functions returning void, so a failed parse is
  // recorded above and an empty node returned, instead of calling front() on nothing.
  if (!document || document->items.empty()) return {};
  return document->items.front();
}

TEST(YamlTree, NodesKeepTheirTagStyleAndPlace) {
  struct Case {
    const char* text;
    const char* tag;
    YamlStyle style;
  };
  // The !! shorthand is stored in its full tag:yaml.org,2002: form, while a lone ! and a local tag
  // such as !point stay as written. An anchor leaves no trace in tag or style, and a flow sequence
  // counts as Plain.
  const Case cases[] = {
      {"plain", "", YamlStyle::Plain},
      {"'single'", "", YamlStyle::Quoted},
      {"\"double\"", "", YamlStyle::Quoted},
      {"|\n  literal", "", YamlStyle::Block},
      {">\n  folded", "", YamlStyle::Block},
      {"!!str plain", "tag:yaml.org,2002:str", YamlStyle::Plain},
      {"!!str 'quoted'", "tag:yaml.org,2002:str", YamlStyle::Quoted},
      {"! plain", "!", YamlStyle::Plain},
      {"&anchor 'quoted'", "", YamlStyle::Quoted},
      {"&anchor !point plain", "!point", YamlStyle::Plain},
      {"!!null foo", "tag:yaml.org,2002:null", YamlStyle::Plain},
      {"[1]", "", YamlStyle::Plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const YamlNode node = value_of(c.text);
    EXPECT_EQ(node.properties.tag, c.tag);
    EXPECT_EQ(node.properties.style, c.style);
    EXPECT_EQ(node.properties.line, 1u);
    // Still 4 for values with a tag or an anchor, so a node's place is where those begin, not
    // where its text begins.
    EXPECT_EQ(node.properties.column, 4u);
  }
  const auto document = parse_yaml_document("a: 1\nsecond:\n  - x\n  - \"y\": 2\n");
  ASSERT_TRUE(document);
  const YamlNode& list = document->items[1];
  EXPECT_EQ((std::array{list.properties.line, list.properties.column}), (std::array<std::size_t, 2>{3, 3}));
  const YamlNode& inner = list.items[1];
  ASSERT_EQ(inner.key_properties.size(), 1u);
  EXPECT_EQ(inner.key_properties[0].style, YamlStyle::Quoted);
  EXPECT_EQ((std::array{inner.key_properties[0].line, inner.key_properties[0].column}),
            (std::array<std::size_t, 2>{4, 5}));
}

TEST(YamlTree, TheStrictNullTest) {
  struct Case {
    const char* text;
    bool null;
  };
  // Without a tag, only plain text that is empty, ~ or null in any letter case counts. The !!null
  // tag makes any text null, even quoted, whereas !!str, !!int and a lone ! prevent it. A local
  // tag such as !app leaves the plain rule in force.
  const Case cases[] = {
      {"", true},           {"~", true},           {"null", true},      {"NULL", true},        {"nUlL", true},
      {"!!null foo", true}, {"!!null 'x'", true},  {"!app null", true}, {"'null'", false},     {"\"~\"", false},
      {"|\n  null", false}, {"!!str null", false}, {"! null", false},   {"!!int null", false}, {"nul", false},
      {"[]", false},        {"{}", false},         {"nulls", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_yaml_null(value_of(c.text)), c.null) << c.text;
}

// Every key and value the entries offer, in order, or the error.
std::string entries_of(const std::string& text) {
  auto document = parse_yaml_document(text);
  if (!document) return "parse: " + document.error();
  YamlMappingEntries entries(*document);
  std::string offered;
  // next() has three outcomes: an error, an empty entry at the end, or a key and value. Entries
  // offered before an error stay in the result, so the cases also show how far reading got.
  while (true) {
    auto entry = entries.next();
    if (!entry) return offered + "error: " + entry.error();
    if (!*entry) return offered;
    offered += fmt::format("{}={} ", *(*entry)->key, (*entry)->value->text);
  }
}

TEST(YamlTree, MappingEntriesApplyMergeKeys) {
  // A mapping's own key beats a merged one even when it comes later, and in a list of merged
  // mappings the earlier one wins. A quoted << is an ordinary key; its value is a mapping without
  // text, hence "<<= ". A bad list element is reported at the list's column, 6, before anything is
  // offered, but a repeated key only after a=1 has already gone out.
  const struct {
    const char* text;
    const char* offered;
  } cases[] = {
      {"{a: 1, b: 2}", "a=1 b=2 "},
      {"{<<: {a: 1}, a: 2}", "a=2 "},
      {"{a: 2, <<: {a: 1, b: 3}}", "a=2 b=3 "},
      {"{<<: [{a: 1}, {a: 3, c: 4}]}", "a=1 c=4 "},
      {"{!!merge <<: {a: 1}}", "a=1 "},
      {"{\"<<\": {a: 1}}", "<<= "},
      {"{<<: ~, a: 1}", "a=1 "},
      {"{<<: 3}", "error: expected a mapping or a sequence of mappings as the value of a merge key at line 1 column 6"},
      {"{<<: [{a: 1}, 2]}",
       "error: expected a mapping or a sequence of mappings as the value of a merge key at line 1 column 6"},
      {"{a: 1, a: 2}", "a=1 error: duplicate key `a` at line 1 column 8"},
      {"base: &b {x: 1}\nuse: {<<: *b}", "base= use= "},
  };
  for (const auto& c : cases) EXPECT_EQ(entries_of(c.text), c.offered) << c.text;
}

TEST(YamlTree, NodesAnchorsKeepCountTowardsTheLimit) {
  // Sixty anchors each around the next: the text holds 2,000 scalars, the
  // anchors' copies 120,000 nodes.
  std::string nested = "v: ";
  // Sixty levels stay below the nesting limit of 64, so it is the node count that refuses this
  // text. No alias is used: each anchor's own copy of the 2,000 scalars counts, 60 times over.
  for (int i = 0; i < 60; ++i) nested += fmt::format("&n{} [", i);
  for (int i = 0; i < 2000; ++i) nested += i == 0 ? "x" : ", x";
  for (int i = 0; i < 60; ++i) nested += "]";
  const auto refused = parse_yaml_document(nested);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "more than 100000 nodes (after resolving aliases)");
  // One anchor kept and used a few times stays well within it.
  EXPECT_TRUE(parse_yaml_document("a: &a [1, 2, 3]\nb: [*a, *a, *a]\n"));
}

}  // namespace
}  // namespace tavik_feature_toggles
