/*
 * Turns a neural material into one archive of bytes and back. Writing makes two passes in the same
 * field order: first the buffers, whose blocks are queued, then the 809-byte root, whose list
 * fields take the blocks from that queue. Reading first walks the root with a validator, wrapping
 * a failure in the names of the records and fields around it, and then copies the fields into
 * owned values. The writer, the checks and the loaders each rely on the same offsets, so a layout
 * change has to reach all three.
 */
#include "tavik_neural_material_api/neural_material_asset.hpp"

#include <fmt/format.h>

#include <span>
#include <vector>

#include "tavik_archive/archive.hpp"
#include "tavik_content_addressable_storage/archive_access.hpp"

namespace tavik_neural_material_api {
namespace {

using tavik_archive::Block;
using tavik_archive::Check;
using tavik_archive::in_field;
using tavik_archive::Record;
using tavik_archive::Validator;
using tavik_archive::Writer;

// Field offsets within the records.
[[maybe_unused]] constexpr std::size_t kMipGridSize = 80;
// 12 parameter bytes, then nine 16-byte list fields: four weights, four biases, one omega.
constexpr std::size_t kSirenSize = 156;
// 12 parameter bytes and 19 list fields: 12 + 19 * 16 = 316.
constexpr std::size_t kQuantizedSize = 316;
// Sized for the larger alternative: one tag byte and two quantised nets, 1 + 2 * 316. With kDataAt
// it adds up to the root: 176 + 633 = 809.
constexpr std::size_t kVariantSize = 633;
constexpr std::size_t kMainTextureAt = 16;
constexpr std::size_t kOffsetTextureAt = 96;
constexpr std::size_t kDataAt = 176;
// Offsets inside the variant count from its tag byte, hence the leading 1.
constexpr std::size_t kStandardOffsetNetAt = 1 + kSirenSize;
constexpr std::size_t kStandardAlbedoAt = 1 + 2 * kSirenSize;
constexpr std::size_t kQuantizedOffsetNetAt = 1 + kQuantizedSize;
// The albedo record is 8 parameter bytes and one 16-byte list field, so the standard alternative
// ends at 313 + 24 = 337.
constexpr std::size_t kStandardEnd = kStandardAlbedoAt + 24;

// ---------------------------------------------------------------------------
// Writing: every record's byte strings first, depth first in field order, then
// the root with all the records embedded in it.

class BufferWriter {
 public:
  // Keeps a reference, so the archive writer must outlive this object.
  explicit BufferWriter(Writer& writer) : writer_(writer) {}
  void write(std::span<const Bytes> buffers) {
    for (const Bytes& buffer : buffers) blocks_.push_back(writer_.write_bytes(buffer));
  }
  void write(const Bytes& buffer) { blocks_.push_back(writer_.write_bytes(buffer)); }
  // Hands blocks back first in, first out. Nothing ties a block to its field except this order, so
  // the put calls must mirror the write calls exactly, and there must be one earlier write for
  // each call.
  Block next() { return blocks_[next_++]; }

 private:
  Writer& writer_;
  std::vector<Block> blocks_;
  std::size_t next_ = 0;
};

// The order of the writes in these overloads is the order of the list fields in the record;
// swapping two lines would store one field's bytes under another.
void write_buffers(BufferWriter& out, const MipGridSampleAsset& grid) { out.write(grid.input_textures); }
void write_buffers(BufferWriter& out, const SirenNetAsset& net) {
  out.write(net.weight_buffers);
  out.write(net.bias_buffers);
  out.write(net.omega_buffer);
}
void write_buffers(BufferWriter& out, const QuantizedSirenNetAsset& net) {
  out.write(net.weight_buffers);
  out.write(net.bias_buffers);
  out.write(net.omega_buffers);
  out.write(net.scale_buffers);
  out.write(net.zero_point_buffers);
}

// Fills count consecutive list fields, 16 bytes apart, from the queue.
void put_lists(Record& record, std::size_t at, std::size_t count, BufferWriter& blocks) {
  for (std::size_t i = 0; i < count; ++i) record.put_list(at + 16 * i, blocks.next());
}
void put(Record& record, std::size_t at, const MipGridSampleAsset& grid, BufferWriter& blocks) {
  record.put_bytes(at, grid.parameters);
  put_lists(record, at + 16, 4, blocks);
}
void put(Record& record, std::size_t at, const SirenNetAsset& net, BufferWriter& blocks) {
  record.put_bytes(at, net.parameters);
  // The 4 weight, 4 bias and 1 omega fields are adjacent, so one run of nine covers them. The
  // count has to equal the number of buffers queued for the net, or later records would take the
  // wrong blocks.
  put_lists(record, at + 12, 9, blocks);
}
void put(Record& record, std::size_t at, const QuantizedSirenNetAsset& net, BufferWriter& blocks) {
  record.put_bytes(at, net.parameters);
  // 4 + 4 + 3 + 4 + 4 = 19 fields in one run.
  put_lists(record, at + 12, 19, blocks);
}

// ---------------------------------------------------------------------------
// Checking

Check check_buffers(Validator& validator, std::uint64_t at, std::size_t count, std::uint64_t limit,
                    std::string_view type, std::string_view field) {
  // Stops at the first bad element; the error names the field but not the index within it.
  for (std::size_t i = 0; i < count; ++i) {
    if (auto block = validator.byte_string(at + 16 * i, limit); !block) {
      return in_field(std::unexpected(std::move(block.error())), type, field);
    }
  }
  return {};
}

Check check_grid(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  return check_buffers(validator, at + 16, 4, limit, "ArchivedMipGridSampleAsset", "input_textures");
}

// One run of list fields in a net record: its name for errors, its offset from the record's start
// and its element count.
struct BufferField {
  std::string_view name;
  std::size_t at;
  std::size_t count;
};

// Walks the table in order, so a net with several bad fields reports the first one listed.
Check check_net(Validator& validator, std::uint64_t at, std::uint64_t limit, std::string_view type,
                std::span<const BufferField> fields) {
  for (const BufferField& field : fields) {
    if (auto checked = check_buffers(validator, at + field.at, field.count, limit, type, field.name); !checked)
      return checked;
  }
  return {};
}

// Offsets follow from the counts: 12 + 4 * 16 = 76, 76 + 4 * 16 = 140, and 140 + 16 gives the
// record size 156.
constexpr std::array<BufferField, 3> kSirenFields = {
    {{"weight_buffers", 12, 4}, {"bias_buffers", 76, 4}, {"omega_buffer", 140, 1}}};
// The three omega fields move the scales to 140 + 3 * 16 = 188 and the zero points to 252; 252 +
// 64 = 316 is the record size.
constexpr std::array<BufferField, 5> kQuantizedFields = {{{"weight_buffers", 12, 4},
                                                          {"bias_buffers", 76, 4},
                                                          {"omega_buffers", 140, 3},
                                                          {"scale_buffers", 188, 4},
                                                          {"zero_point_buffers", 252, 4}}};

// Chooses the layout by the tag byte. An inner check names the net record and field, and in_field
// adds the alternative and its member around it.
Check check_variant(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  const std::uint8_t tag = tavik_archive::load_u8(validator.bytes(), at);
  if (tag == 0) {
    constexpr std::string_view kType = "ArchivedNeuralMaterialVariant::Standard";
    if (auto c = check_net(validator, at + 1, limit, "ArchivedSirenNetAsset", kSirenFields); !c)
      return in_field(std::move(c), kType, "main_net");
    if (auto c = check_net(validator, at + kStandardOffsetNetAt, limit, "ArchivedSirenNetAsset", kSirenFields); !c)
      return in_field(std::move(c), kType, "offset_net");
    if (auto c = check_buffers(validator, at + kStandardAlbedoAt + 8, 1, limit, "ArchivedAlbedoAsset", "texture"); !c)
      return in_field(std::move(c), kType, "albedo_texture");
    // The standard alternative fills 337 of the 633 bytes, so the remaining 296 go through the
    // zeros check. A failure there is reported under the last field, albedo_texture.
    return in_field(validator.zeros(at + kStandardEnd, kVariantSize - kStandardEnd), kType, "albedo_texture");
  }
  if (tag == 1) {
    constexpr std::string_view kType = "ArchivedNeuralMaterialVariant::Quantized";
    if (auto c = check_net(validator, at + 1, limit, "ArchivedQuantizedSirenNetAsset", kQuantizedFields); !c)
      return in_field(std::move(c), kType, "main_net");
    return in_field(
        check_net(validator, at + kQuantizedOffsetNetAt, limit, "ArchivedQuantizedSirenNetAsset", kQuantizedFields),
        kType, "offset_net");
  }
  // Without full validation an unknown tag passes here and is refused by the switch in
  // deserialize_neural_material instead.
  if (!validator.full()) return {};
  return validator.tag(at, 2, "ArchivedNeuralMaterialVariant");
}

// Visits the fields in the order in which serialize writes them. The root's own position is passed
// as the limit for the text and the buffers, which are stored ahead of it.
Check check_material(Validator& validator) {
  constexpr std::string_view kType = "ArchivedNeuralMaterialAsset";
  const auto root = validator.root(kNeuralMaterialAssetSize);
  if (!root) return in_field(std::unexpected(root.error()), kType, "root");
  if (auto c = validator.text(*root, *root); !c) return in_field(std::move(c), kType, "name");
  if (auto c = check_grid(validator, *root + kMainTextureAt, *root); !c)
    return in_field(std::move(c), kType, "main_texture");
  if (auto c = check_grid(validator, *root + kOffsetTextureAt, *root); !c)
    return in_field(std::move(c), kType, "offset_texture");
  return in_field(check_variant(validator, *root + kDataAt, *root), kType, "data");
}

// ---------------------------------------------------------------------------
// Conversion

template <std::size_t N>
std::array<std::uint8_t, N> load_parameters(ByteSpan bytes, std::uint64_t at) {
  std::array<std::uint8_t, N> parameters{};
  const ByteSpan stored = tavik_archive::load_span(bytes, at, N);
  std::copy(stored.begin(), stored.end(), parameters.begin());
  return parameters;
}

// Copies the bytes, so the result stays valid after the archive's memory is gone.
Bytes load_buffer(ByteSpan bytes, std::uint64_t at) {
  const ByteSpan stored = tavik_archive::load_byte_string(bytes, at);
  return Bytes(stored.begin(), stored.end());
}

template <std::size_t N>
std::array<Bytes, N> load_buffers(ByteSpan bytes, std::uint64_t at) {
  std::array<Bytes, N> buffers;
  for (std::size_t i = 0; i < N; ++i) buffers[i] = load_buffer(bytes, at + 16 * i);
  return buffers;
}

MipGridSampleAsset load_grid(ByteSpan bytes, std::uint64_t at) {
  return {load_parameters<16>(bytes, at), load_buffers<4>(bytes, at + 16)};
}

SirenNetAsset load_siren(ByteSpan bytes, std::uint64_t at) {
  return {load_parameters<12>(bytes, at), load_buffers<4>(bytes, at + 12), load_buffers<4>(bytes, at + 76),
          load_buffer(bytes, at + 140)};
}

QuantizedSirenNetAsset load_quantized(ByteSpan bytes, std::uint64_t at) {
  return {load_parameters<12>(bytes, at),   load_buffers<4>(bytes, at + 12),  load_buffers<4>(bytes, at + 76),
          load_buffers<3>(bytes, at + 140), load_buffers<4>(bytes, at + 188), load_buffers<4>(bytes, at + 252)};
}

}  // namespace

Bytes serialize(const NeuralMaterialAsset& material) {
  Writer writer;
  // The name is prepared before any buffer, and the root refers to it later through the returned
  // value.
  const auto name = writer.prepare_text(material.name);
  BufferWriter blocks(writer);
  write_buffers(blocks, material.main_texture);
  write_buffers(blocks, material.offset_texture);
  if (const auto* standard = std::get_if<Standard>(&material.data)) {
    write_buffers(blocks, standard->main_net);
    write_buffers(blocks, standard->offset_net);
    blocks.write(standard->albedo_texture.texture);
  } else {
    const auto& quantized = std::get<Quantized>(material.data);
    write_buffers(blocks, quantized.main_net);
    write_buffers(blocks, quantized.offset_net);
  }
  Record root(writer, kNeuralMaterialAssetSize);
  root.put_text(0, name);
  put(root, kMainTextureAt, material.main_texture, blocks);
  put(root, kOffsetTextureAt, material.offset_texture, blocks);
  // The variant's index is the stored tag, so reordering the alternatives would change the meaning
  // of stored assets.
  root.put_u8(kDataAt, static_cast<std::uint8_t>(material.data.index()));
  if (const auto* standard = std::get_if<Standard>(&material.data)) {
    put(root, kDataAt + 1, standard->main_net, blocks);
    put(root, kDataAt + kStandardOffsetNetAt, standard->offset_net, blocks);
    root.put_bytes(kDataAt + kStandardAlbedoAt, standard->albedo_texture.parameters);
    root.put_list(kDataAt + kStandardAlbedoAt + 8, blocks.next());
  } else {
    const auto& quantized = std::get<Quantized>(material.data);
    put(root, kDataAt + 1, quantized.main_net, blocks);
    put(root, kDataAt + kQuantizedOffsetNetAt, quantized.offset_net, blocks);
  }
  // The root goes in last because readers find it by counting back from the end.
  root.commit();
  return std::move(writer).finish();
}

std::expected<NeuralMaterialAsset, ContentStoreError> deserialize_neural_material(ByteSpan bytes) {
  namespace cas = tavik_content_addressable_storage;
  if (auto accessed = cas::access_archive(bytes, check_material); !accessed) return std::unexpected(accessed.error());
  // The root is the last 809 bytes. The subtraction comes after the access check because a shorter
  // input would wrap around.
  const std::uint64_t root = bytes.size() - kNeuralMaterialAssetSize;
  const std::uint64_t data = root + kDataAt;
  // Standard{} only fills the slot until the switch assigns the stored alternative.
  NeuralMaterialAsset material{std::string(tavik_archive::load_text(bytes, root)),
                               load_grid(bytes, root + kMainTextureAt), load_grid(bytes, root + kOffsetTextureAt),
                               Standard{}};
  switch (const std::uint8_t tag = tavik_archive::load_u8(bytes, data)) {
    case 0:
      material.data = Standard{load_siren(bytes, data + 1), load_siren(bytes, data + kStandardOffsetNetAt),
                               AlbedoAsset{load_parameters<8>(bytes, data + kStandardAlbedoAt),
                                           load_buffer(bytes, data + kStandardAlbedoAt + 8)}};
      return material;
    case 1:
      material.data = Quantized{load_quantized(bytes, data + 1), load_quantized(bytes, data + kQuantizedOffsetNetAt)};
      return material;
    // Reached when the check let an unknown tag through; the error then carries no record and
    // field path.
    default:
      return std::unexpected(
          cas::CheckedArchiveError{fmt::format("invalid ArchivedNeuralMaterialVariant tag {}", tag)});
  }
}

}  // namespace tavik_neural_material_api
