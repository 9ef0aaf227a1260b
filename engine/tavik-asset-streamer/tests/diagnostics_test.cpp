// Debug text forms of texture archive errors and mesh handles, and the path a
// failed texture bulk check names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tavik_asset_streamer/diagnostics.hpp"

namespace tavik_asset_streamer {
namespace {

using ::testing::HasSubstr;
namespace kv = tavik_key_value_store_api;

TEST(DiagnosticsTest, TextureArchiveErrorForms) {
  // The two hashes have their nonzero byte at opposite ends, 1 at the front and 2 at the back. The
  // text therefore shows both the byte order and which hash is which; swapping the fields would
  // fail the comparison.
  tavik_content_addressable_storage::CasHash calculated{};
  calculated[0] = 1;
  tavik_content_addressable_storage::CasHash requested{};
  requested[31] = 2;
  const kv::Bytes key = {7};
  const struct {
    TextureArchiveError error;
    std::string text;
  } cases[] = {
      {{TextureArchiveError::WriteError{kv::KvStoreError::key_not_found(key)}}, "WriteError(KeyNotFound([7]))"},
      {{TextureArchiveError::ReadError{kv::KvStoreError::key_not_found(key)}}, "ReadError(KeyNotFound([7]))"},
      {{TextureArchiveError::CheckedArchiveError{"bad"}}, "CheckedArchiveError(\"bad\")"},
      {{TextureArchiveError::IntegrityCheckFailed{calculated, requested}},
       "IntegrityCheckFailed { calculated: CasHash([1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
       "0, 0, 0, 0, 0, 0, 0, 0, 0, 0]), requested: CasHash([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
       "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2]) }"},
  };
  for (const auto& row : cases) EXPECT_EQ(row.error.debug(), row.text);
}

// The handle prints its number in decimal, in the same Name(value) form as the wrapped errors
// above.
TEST(DiagnosticsTest, MeshletMeshHandleForm) { EXPECT_EQ(MeshletMeshHandle{42}.debug(), "MeshletMeshHandle(42)"); }

TEST(DiagnosticsTest, TextureBulkFailureNamesThePath) {
  // A payload whose offset points far outside the buffer.
  tavik_archive::Bytes bytes(kArchivedTextureBulkSize, 0);
  bytes[0] = 0xf0;
  bytes[8] = 4;
  // The validator is built at the Full level directly, so this test does not depend on the
  // validation toggle.
  tavik_archive::Validator validator(bytes, tavik_archive::CheckLevel::Full);
  const auto check = check_archived_texture_bulk(validator, 0, bytes.size());
  // Must stop the test: error() may not be called on a result that holds a value.
  ASSERT_FALSE(check.has_value());
  // The path reads from the innermost field outwards: the pointer of the vector first, then the
  // payload field that holds the vector.
  EXPECT_THAT(check.error().text(), HasSubstr("in ArchivedVec.ptr, in ArchivedTextureBulk.payload"));
}

}  // namespace
}  // namespace tavik_asset_streamer
