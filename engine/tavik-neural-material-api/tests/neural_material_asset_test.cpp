/*
 * Tests the archive of neural materials from both sides: materials built from numbered filler must
 * survive a round trip and have their fields at fixed offsets, and damaged archives must be
 * refused with an error naming the place. Damage is done by serializing a good material and
 * overwriting bytes at offsets counted from the root, which is the last 809 bytes. Tests that
 * depend on full checking switch the global validation toggle on for a scope and put it back
 * afterwards.
 */
#include "tavik_neural_material_api/neural_material_asset.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tavik_archive/archive.hpp"
#include "tavik_content_addressable_storage/archive_access.hpp"

namespace {

using namespace tavik_neural_material_api;
using tavik_content_addressable_storage::CheckedArchiveError;
using tavik_content_addressable_storage::kArchiveValidation;

// Sets the process-wide toggle for a scope. The old value is saved first and restored by the
// destructor, also when a failed ASSERT returns early, so later tests see the toggle as it was.
class ValidationToggle {
 public:
  explicit ValidationToggle(bool on) : before_(kArchiveValidation.get()) { kArchiveValidation.set(on); }
  ~ValidationToggle() { kArchiveValidation.set(before_); }

 private:
  bool before_;
};

// Distinct contents per buffer, so a buffer read from the wrong field shows.
class Filler {
 public:
  Bytes next() {
    ++counter_;
    // Length and content both come from the counter: 53 gives four bytes of 53, while 56 gives an
    // empty buffer, so empty lists are covered as well.
    return Bytes(counter_ % 7, static_cast<std::uint8_t>(counter_));
  }
  template <std::size_t N>
  std::array<Bytes, N> many() {
    std::array<Bytes, N> buffers;
    for (auto& buffer : buffers) buffer = next();
    return buffers;
  }
  template <std::size_t N>
  std::array<std::uint8_t, N> parameters() {
    std::array<std::uint8_t, N> bytes{};
    // Parameters advance the same counter as buffers, so their bytes do not repeat one another.
    // The materials below stay under 256, where the cast would wrap.
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(++counter_);
    return bytes;
  }

 private:
  int counter_ = 0;
};

// Braced initialisers run left to right, which makes the numbering of the fields repeatable.
SirenNetAsset siren(Filler& f) { return {f.parameters<12>(), f.many<4>(), f.many<4>(), f.next()}; }
QuantizedSirenNetAsset quantized(Filler& f) {
  return {f.parameters<12>(), f.many<4>(), f.many<4>(), f.many<3>(), f.many<4>(), f.many<4>()};
}
MipGridSampleAsset grid(Filler& f) { return {f.parameters<16>(), f.many<4>()}; }

// A fresh Filler per call makes two calls return equal materials; the layout test relies on this
// when it builds the material again for comparison.
NeuralMaterialAsset standard_material() {
  Filler f;
  return {"a standard neural material", grid(f), grid(f),
          Standard{siren(f), siren(f), AlbedoAsset{f.parameters<8>(), Bytes{9, 8, 7}}}};
}

NeuralMaterialAsset quantized_material() {
  Filler f;
  return {"short", grid(f), grid(f), Quantized{quantized(f), quantized(f)}};
}

TEST(NeuralMaterialAssetTest, BothVariantsRoundTrip) {
  const ValidationToggle full(true);
  for (const auto& material : {standard_material(), quantized_material()}) {
    SCOPED_TRACE(material.name);
    const Bytes bytes = serialize(material);
    EXPECT_EQ(deserialize_neural_material(bytes).value(), material);
  }
}

// Offsets are written as plain numbers so that a change of the layout constants fails here, even
// if writer and reader still agree with each other.
TEST(NeuralMaterialAssetTest, FieldsSitWhereTheLayoutSays) {
  const Bytes standard = serialize(standard_material());
  const std::uint64_t root = standard.size() - kNeuralMaterialAssetSize;
  // The variant starts at 176 and the albedo record 313 bytes into it, at 489; its texture field
  // follows 8 parameter bytes, at 497.
  const ByteSpan albedo = tavik_archive::load_byte_string(standard, root + 497);
  EXPECT_EQ(Bytes(albedo.begin(), albedo.end()), (Bytes{9, 8, 7}));
  EXPECT_EQ(tavik_archive::load_span(standard, root + 489, 8)[0],
            std::get<Standard>(standard_material().data).albedo_texture.parameters[0]);

  const NeuralMaterialAsset material = quantized_material();
  const Bytes bytes = serialize(material);
  const std::uint64_t quantized_root = bytes.size() - kNeuralMaterialAssetSize;
  const auto& offset_net = std::get<Quantized>(material.data).offset_net;
  // 176 + 1 + 316 = 493 is the start of the quantised offset net.
  EXPECT_EQ(tavik_archive::load_span(bytes, quantized_root + 493, 12)[0], offset_net.parameters[0]);
}

TEST(NeuralMaterialAssetTest, ParameterBlocksAreNeverChecked) {
  const ValidationToggle full(true);
  Bytes bytes = serialize(standard_material());
  const std::uint64_t root = bytes.size() - kNeuralMaterialAssetSize;
  // Each fill covers exactly one parameter block. One byte more would damage the text or list
  // field that follows and fail for another reason.
  for (const std::uint64_t block : {root + 16, root + 96})
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(block), 16, 0xEE);
  // The two nets of the standard alternative: 176 + 1 = 177 and 177 + 156 = 333.
  for (const std::uint64_t block : {root + 177, root + 333})
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(block), 12, 0xEE);
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(root + 489), 8, 0xEE);
  const auto material = deserialize_neural_material(bytes);
  ASSERT_TRUE(material.has_value()) << material.error().display();
  EXPECT_EQ(material->main_texture.parameters[3], 0xEE);
  EXPECT_EQ(std::get<Standard>(material->data).albedo_texture.parameters[7], 0xEE);
}

// One damaged archive, with the pieces of text that must all appear in its error.
struct MalformedCase {
  const char* name;
  std::function<Bytes()> make;
  std::vector<std::string> named;
};

Bytes altered(const NeuralMaterialAsset& material, const std::function<void(Bytes&, std::uint64_t root)>& alter) {
  Bytes bytes = serialize(material);
  alter(bytes, bytes.size() - kNeuralMaterialAssetSize);
  return bytes;
}

// A list field keeps its count in the upper 8 of its 16 bytes, lowest byte first, so byte 15 is
// the top one and 0x10 there means at least 2^60 elements.
void point_past_the_end(Bytes& bytes, std::uint64_t field) { bytes[field + 15] = 0x10; }  // a huge count

TEST(NeuralMaterialAssetTest, ValidationNamesRecordAndField) {
  const std::vector<MalformedCase> cases = {
      {"variant tag 2",
       [] { return altered(standard_material(), [](Bytes& b, auto root) { b[root + 176] = 2; }); },
       {"invalid ArchivedNeuralMaterialVariant tag 2", "ArchivedNeuralMaterialAsset.data"}},
      {"name not UTF-8",
       [] { return altered(quantized_material(), [](Bytes& b, auto root) { b[root] = 0xF8; }); },
       {"not valid UTF-8", "ArchivedNeuralMaterialAsset.name"}},
      {"offset texture outside",
       [] {
         // Skips the 16 parameter bytes and two list fields, so the third input texture is hit.
         return altered(standard_material(), [](Bytes& b, auto root) { point_past_the_end(b, root + 96 + 16 + 32); });
       },
       {"ArchivedMipGridSampleAsset.input_textures", "ArchivedNeuralMaterialAsset.offset_texture"}},
      {"omega buffer of the main net outside",
       [] {
         // 140 is the omega field's offset within the net. The same offset from 333 in the next
         // case shows that the error tells the two nets apart.
         return altered(standard_material(), [](Bytes& b, auto root) { point_past_the_end(b, root + 177 + 140); });
       },
       {"ArchivedSirenNetAsset.omega_buffer", "ArchivedNeuralMaterialVariant::Standard.main_net"}},
      {"omega buffer of the offset net outside",
       [] {
         return altered(standard_material(), [](Bytes& b, auto root) { point_past_the_end(b, root + 333 + 140); });
       },
       {"ArchivedSirenNetAsset.omega_buffer", "ArchivedNeuralMaterialVariant::Standard.offset_net"}},
      {"albedo texture outside",
       [] { return altered(standard_material(), [](Bytes& b, auto root) { point_past_the_end(b, root + 497); }); },
       {"ArchivedAlbedoAsset.texture", "ArchivedNeuralMaterialVariant::Standard.albedo_texture"}},
      {"quantized scale buffer outside",
       [] {
         // Hits the first scale buffer of the second net, at 493 + 188 = 681.
         return altered(quantized_material(), [](Bytes& b, auto root) { point_past_the_end(b, root + 493 + 188); });
       },
       {"ArchivedQuantizedSirenNetAsset.scale_buffers", "ArchivedNeuralMaterialVariant::Quantized.offset_net"}},
      {"two fields sharing a buffer",
       [] {
         return altered(quantized_material(), [](Bytes& b, auto root) {
           // zero_point_buffers[3] of the main net takes the bytes of weight_buffers[0].
           const auto weight = *tavik_archive::target_of(b, root + 177 + 12);
           // 48 skips three list fields, which leads to the last field of the main net, at 477.
           const std::uint64_t field = root + 177 + 252 + 48;
           // Stored offsets count from the field itself and are negative here, because the buffers
           // lie before the root. Only the 8 offset bytes are replaced; the count stays as it was.
           const auto offset = static_cast<std::int64_t>(weight) - static_cast<std::int64_t>(field);
           for (int i = 0; i < 8; ++i)
             b[field + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(offset) >> (8 * i));
         });
       },
       {"not inside", "ArchivedQuantizedSirenNetAsset.zero_point_buffers"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const Bytes bytes = row.make();
    // The tag case depends on full checking: a validator that is not full lets the tag through,
    // and the later error lacks the "ArchivedNeuralMaterialAsset.data" part.
    const ValidationToggle full(true);
    const auto result = deserialize_neural_material(bytes);
    ASSERT_FALSE(result.has_value());
    const auto* error = result.error().as<CheckedArchiveError>();
    // Must end the test when the error is of another kind, because the loop below dereferences the
    // pointer.
    ASSERT_NE(error, nullptr);
    for (const std::string& part : row.named) EXPECT_NE(error->text.find(part), std::string::npos) << error->text;
  }
}

}  // namespace
