#pragma once
// DXBC shader containers: the format this device's implementation compiles
// (tokenised shader model 5 code in a "SHEX" or "SHDR" chunk), told apart from
// the DXIL containers it cannot compile, with the container's checksum (MD5
// with the container's own final block) checked before any byte reaches the
// implementation. `make_dxbc_container` wraps tokens of our own kernels with
// empty input and output signatures. Plain functions of their arguments.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tavik_render_backend_dx12 {

enum class ShaderCodeKind : std::uint8_t { Dxbc, Dxil };

// The checksum of the container bytes after the checksum field.
std::array<std::uint32_t, 4> dxbc_checksum(std::span<const std::byte> covered);

// The kind of a well-formed container whose checksum matches; otherwise the
// reason ("not a DXBC container", "DXBC container checksum mismatch", ...).
std::expected<ShaderCodeKind, std::string> inspect_shader_container(std::span<const std::byte> bytes);

// One element of an input or output signature.
struct SignatureElement {
  std::string semantic;          // "SV_Position", "SV_Target", ...
  std::uint32_t system_value;    // D3D_NAME: 1 position, 6 vertex id, 0 for targets
  std::uint32_t component_type;  // 1 uint, 2 sint, 3 float
  std::uint32_t register_index;
  std::uint8_t mask;
  std::uint8_t read_write_mask = 0;  // inputs: the components read; outputs: those never written
};

// A container of input and output signatures and one "SHEX" chunk holding
// `program` (version and length tokens included), with the checksum filled in.
std::vector<std::byte> make_dxbc_container(std::span<const std::uint32_t> program,
                                           std::span<const SignatureElement> inputs = {},
                                           std::span<const SignatureElement> outputs = {});

}  // namespace tavik_render_backend_dx12
