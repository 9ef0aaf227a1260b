/*
 * Exercises asset references in both their forms: as reflected values in memory and as 33 bytes in
 * an archive. The reflection tests show that the asset type guards typed conversions but is lost
 * once a reference becomes text. The archive tests run the same bytes at both check levels,
 * because a bad tag is refused only by full checking while a buffer that is too short is refused
 * regardless.
 */
#include "tavik_asset_ref/asset_ref.hpp"
#include "tavik_asset_ref/archived_asset_ref.hpp"

#include <gtest/gtest.h>

namespace asset_ref_test {
// An empty type is enough to name an asset type, since a reference uses only its type path.
struct Model {
  static constexpr std::string_view kTypePath = "asset_ref_test::Model";
};
struct Terrain {
  static constexpr std::string_view kTypePath = "asset_ref_test::Terrain";
};
}  // namespace asset_ref_test

namespace {

using namespace tavik_reflect;
using tavik_asset_ref::AssetRef;
using tavik_content_addressable_storage::Cid;
using tavik_content_addressable_storage::Codec;
using ModelRef = AssetRef<asset_ref_test::Model>;
using TerrainRef = AssetRef<asset_ref_test::Terrain>;

// Fills the whole hash with one byte, so different fill values give different ids.
Cid cid_of(std::uint8_t fill, Codec codec = Codec::Plain256) {
  Cid cid;
  cid.codec = codec;
  cid.hash.fill(fill);
  return cid;
}

TEST(AssetRef, ReflectsAsAnOpaqueContentIdText) {
  const ModelRef model{cid_of(7)};
  const ReflectRef ref = reflect(model);
  EXPECT_EQ(ref.kind(), Kind::Opaque);
  EXPECT_FALSE(ref.as_struct());
  EXPECT_EQ(ref.type_path(), "tavik_asset_ref::AssetRef<asset_ref_test::Model>");
  EXPECT_EQ(ref.type_info().kind, Kind::Opaque);
  EXPECT_EQ(ref.type_info().type_path, ref.type_path());
  EXPECT_EQ(ref.to_value(), ReflectedValue(model.cid.text()));
  EXPECT_EQ(ref.debug_text(), model.cid.text());
  EXPECT_EQ(fmt::format("{}", model), "AssetRef { cid: " + model.cid.text() + " }");
  // The value form is the id's text, and parsing that text must give back an equal reference.
  EXPECT_EQ(from_reflect<ModelRef>(reflect(ref.to_value())), model);
}

TEST(AssetRef, ConvertsFromItsOwnTypeOrAContentIdText) {
  const TerrainRef terrain{cid_of(3)};
  // The source has another type and is not a string either, so neither way of converting applies.
  EXPECT_FALSE(from_reflect<ModelRef>(reflect(terrain))) << "a typed terrain reference is no model reference";
  EXPECT_EQ(from_reflect<ModelRef>(reflect(to_value(terrain)))->cid, terrain.cid) << "its text carries no type";

  ModelRef target{cid_of(1)};
  reflect_mut(target).patch(reflect(ModelRef{cid_of(2)}));
  EXPECT_EQ(target.cid, cid_of(2));
  // One text that does not parse as a content id and one value that is no text: patching with
  // either leaves the target as it was, without reporting an error.
  for (const ReflectedValue& refused : {ReflectedValue("plain256/not-a-hash"), ReflectedValue(std::uint32_t{1})}) {
    reflect_mut(target).patch(reflect(refused));
    EXPECT_EQ(target.cid, cid_of(2));
  }
}

// The key has the archived layout, codec tag first and then the hash, so byte 0 is the one to
// change for an invalid codec.
tavik_archive::Bytes cid_bytes(const Cid& cid) {
  const auto key = cid.key();
  return tavik_archive::Bytes(key.begin(), key.end());
}

TEST(ArchivedAssetRef, JudgedByItsContentId) {
  tavik_archive::Bytes bytes = cid_bytes(cid_of(9));
  for (const auto level : {tavik_archive::CheckLevel::Structure, tavik_archive::CheckLevel::Full}) {
    tavik_archive::Validator validator(bytes, level);
    EXPECT_TRUE(tavik_asset_ref::check_asset_ref(validator, 0));
  }
  EXPECT_EQ(tavik_asset_ref::load_asset_ref<asset_ref_test::Model>(bytes, 0).cid, cid_of(9));
  bytes[0] = 5;  // codec tags go up to 4
  tavik_archive::Validator full(bytes, tavik_archive::CheckLevel::Full);
  const auto checked = tavik_asset_ref::check_asset_ref(full, 0);
  ASSERT_FALSE(checked);
  // Names are appended from the inside out, so the last frame is the outermost one.
  EXPECT_EQ(checked.error().trace.back(), (tavik_archive::TraceFrame{"ArchivedAssetRef", "cid"}));
}

TEST(ArchivedOptional, TagsTable) {
  const tavik_archive::Bytes valid_ref = cid_bytes(cid_of(1));
  tavik_archive::Bytes invalid_ref = valid_ref;
  invalid_ref[0] = 9;
  // Builds an optional field by hand: the tag byte, with the value directly behind it at offset 1.
  const auto field = [](std::uint8_t tag, const tavik_archive::Bytes& value) {
    tavik_archive::Bytes out{tag};
    out.insert(out.end(), value.begin(), value.end());
    return out;
  };
  struct Case {
    const char* what;
    tavik_archive::Bytes bytes;
    bool valid_full;
    bool valid_structure;
  };
  // The rows differ between levels only where a tag is wrong, be it the optional's own or the
  // codec inside a present value. Behind tag 0 even an invalid reference is accepted, as it is
  // never looked at.
  const std::vector<Case> cases = {
      {"absent, garbage after", field(0, invalid_ref), true, true},
      {"present, valid", field(1, valid_ref), true, true},
      {"present, invalid", field(1, invalid_ref), false, true},
      {"tag 2 with a valid value", field(2, valid_ref), false, true},
  };
  for (const Case& c : cases) {
    for (const auto level : {tavik_archive::CheckLevel::Full, tavik_archive::CheckLevel::Structure}) {
      // A validator keeps track of the blocks already claimed, so each run gets a new one.
      tavik_archive::Validator validator(c.bytes, level);
      const bool valid = tavik_asset_ref::check_optional(validator, 0, tavik_asset_ref::check_asset_ref).has_value();
      EXPECT_EQ(valid, level == tavik_archive::CheckLevel::Full ? c.valid_full : c.valid_structure) << c.what;
    }
  }
}

TEST(ArchivedRoot, ShortBytesAreRefused) {
  const tavik_archive::Bytes bytes(300, 0);
  // Accepts everything, so that a refusal can come only from the size.
  const auto check = [](tavik_archive::Validator&, std::uint64_t) { return tavik_archive::Check{}; };
  // The root is the last 244 of 300 bytes and so starts at 56. The 100 bytes used next cannot hold
  // it.
  EXPECT_EQ(tavik_asset_ref::access_archived_root(bytes, 244, check), 56U);
  const auto refused = tavik_asset_ref::access_archived_root(tavik_archive::ByteSpan(bytes).first(100), 244, check);
  ASSERT_FALSE(refused);
  const auto* error = refused.error().as<tavik_content_addressable_storage::CheckedArchiveError>();
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->text.find("shorter than its 244-byte root record"), std::string::npos) << error->text;
}

}  // namespace
