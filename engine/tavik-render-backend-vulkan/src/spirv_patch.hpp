#pragma once
// A small SPIR-V reader (word stream to instructions and back) and the one
// rewrite the back end applies to shaders: on Brenhold's proprietary driver,
// the specialization constant `atomic_descriptor_index_stride_workaround`
// becomes a plain constant whose value depends on the driver's shader-compiler
// version. Pure functions; safe from any thread.

#include <tavik_render_backend_api/driver_info.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik_render_backend_vulkan::spirv {

using tavik_render_backend_api::Version;

inline constexpr std::uint32_t kMagic = 0x07230203;
inline constexpr std::uint16_t kOpName = 5;
inline constexpr std::uint16_t kOpConstant = 43;
inline constexpr std::uint16_t kOpSpecConstant = 50;
inline constexpr std::uint16_t kOpDecorate = 71;
inline constexpr std::uint32_t kDecorationSpecId = 1;

struct Instruction {
  std::uint16_t opcode = 0;
  std::vector<std::uint32_t> operands;  // every word after the first
};

// The five header words, then the instructions in module order. Sections are
// told apart by opcode when asked for.
struct Module {
  std::vector<std::uint32_t> header;
  std::vector<Instruction> instructions;

  std::vector<std::uint32_t> assemble() const;
};

// Fails with a description for a wrong magic number, a short header, a zero
// word count or an instruction running past the end.
std::expected<Module, std::string> parse(std::span<const std::uint32_t> words);

// The literal string an instruction holds from operand `first` on, up to its NUL.
std::string literal_string(std::span<const std::uint32_t> operands);

// Annotation instructions: OpDecorate, OpMemberDecorate, OpDecorationGroup,
// OpGroupDecorate, OpGroupMemberDecorate, OpDecorateId and the string forms.
bool is_annotation(std::uint16_t opcode);

// The execution model (SPIR-V's number) of the entry point named
// `entry_point`, or nothing when the module does not parse or lacks it.
std::optional<std::uint32_t> execution_model(std::span<const std::uint32_t> code, std::string_view entry_point);

inline constexpr std::uint32_t kBuiltInNumWorkgroups = 24;

// Whether the module decorates an object or a block member as the built-in
// `builtin` (SPIR-V's number); true as well for a module that does not parse.
bool declares_builtin(std::span<const std::uint32_t> code, std::uint32_t builtin);

inline constexpr std::string_view kStrideWorkaroundName = "atomic_descriptor_index_stride_workaround";

// 3 below 49.3 (except 47.18.20 and later 47 releases), else 1.
std::uint32_t atomic_descriptor_index_stride(const Version& compiler_version);

// The patched module, or nothing when it cannot be parsed (logged as an error)
// or does not name the constant. A named constant without its OpSpecConstant,
// or whose default is not 1, ends the program.
std::optional<std::vector<std::uint32_t>> brenhold_velmaro_atomic_descriptor_index_stride_workaround(
    std::span<const std::uint32_t> code, const Version& compiler_version);

}  // namespace tavik_render_backend_vulkan::spirv
