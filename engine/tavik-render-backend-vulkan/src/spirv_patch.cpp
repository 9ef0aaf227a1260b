/*
 * Splits SPIR-V into instructions, answers questions about them and rewrites one named
 * specialization constant into a plain one. The rewrite parses the words, finds the constant's id
 * through its debug name, changes the defining instruction, drops its SpecId decoration and
 * assembles the module again. The built-in query walks the raw words directly and so avoids
 * building a Module. No state is kept between calls.
 */
#include "spirv_patch.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <cstring>

namespace tavik_render_backend_vulkan::spirv {
namespace {
constexpr std::string_view kShaderLogTarget = "tavik_render_backend_vulkan::shader";
constexpr std::size_t kHeaderWords = 5;
}  // namespace

std::vector<std::uint32_t> Module::assemble() const {
  std::vector<std::uint32_t> words(header);
  for (const Instruction& instruction : instructions) {
    const auto count = static_cast<std::uint32_t>(instruction.operands.size() + 1);
    // The first word holds the total length, itself included, in its high half and the opcode in
    // its low half: opcode 43 with 3 operands gives 0x0004002B.
    words.push_back(count << 16 | instruction.opcode);
    words.insert(words.end(), instruction.operands.begin(), instruction.operands.end());
  }
  return words;
}

std::expected<Module, std::string> parse(std::span<const std::uint32_t> words) {
  if (words.size() < kHeaderWords) {
    return std::unexpected(fmt::format("module of {} words is shorter than the header", words.size()));
  }
  if (words[0] != kMagic) return std::unexpected(fmt::format("bad magic number {:#010x}", words[0]));
  Module module;
  module.header.assign(words.begin(), words.begin() + kHeaderWords);
  for (std::size_t at = kHeaderWords; at < words.size();) {
    const std::uint32_t count = words[at] >> 16;
    // A count of 0 would leave `at` unchanged and the loop would never end.
    if (count == 0) return std::unexpected(fmt::format("instruction at word {} has a word count of 0", at));
    // Comparing with the remaining length avoids adding to `at`; the subtraction cannot wrap
    // because `at` is below the size here.
    if (count > words.size() - at) {
      return std::unexpected(
          fmt::format("instruction at word {} runs {} words past the end", at, count - (words.size() - at)));
    }
    module.instructions.push_back(
        {static_cast<std::uint16_t>(words[at] & 0xFFFF), {words.begin() + at + 1, words.begin() + at + count}});
    at += count;
  }
  return module;
}

std::string literal_string(std::span<const std::uint32_t> operands) {
  std::string text;
  for (const std::uint32_t word : operands) {
    for (int byte = 0; byte < 4; ++byte) {
      // Characters are packed from the lowest byte up, so the word 0x6E69616D reads as "main" and
      // the zero word after it ends the text.
      const char c = static_cast<char>((word >> (8 * byte)) & 0xFF);
      if (c == '\0') return text;
      text.push_back(c);
    }
  }
  return text;
}

bool is_annotation(std::uint16_t opcode) {
  switch (opcode) {
    case 71:    // OpDecorate
    case 72:    // OpMemberDecorate
    case 73:    // OpDecorationGroup
    case 74:    // OpGroupDecorate
    case 75:    // OpGroupMemberDecorate
    case 332:   // OpDecorateId
    case 5632:  // OpDecorateString
    case 5633:  // OpMemberDecorateString
      return true;
    default: return false;
  }
}

std::optional<std::uint32_t> execution_model(std::span<const std::uint32_t> code, std::string_view entry_point) {
  constexpr std::uint16_t kOpEntryPoint = 15;
  const auto module = parse(code);
  if (!module) return std::nullopt;
  for (const Instruction& i : module->instructions) {
    // OpEntryPoint: execution model, function id, name, interface ids.
    if (i.opcode == kOpEntryPoint && i.operands.size() >= 3 &&
        literal_string(std::span(i.operands).subspan(2)) == entry_point) {
      // The first match wins, so if several execution models share an entry point name, the
      // earliest in module order is reported.
      return i.operands[0];
    }
  }
  return std::nullopt;
}

bool declares_builtin(std::span<const std::uint32_t> code, std::uint32_t builtin) {
  constexpr std::uint16_t kOpMemberDecorate = 72;
  constexpr std::uint32_t kDecorationBuiltIn = 11;
  // Malformed input counts as using the built-in, so a false result means that the whole module
  // was walked and no such decoration was found.
  if (code.size() < kHeaderWords || code[0] != kMagic) return true;
  for (std::size_t at = kHeaderWords; at < code.size();) {
    const std::uint32_t count = code[at] >> 16;
    if (count == 0 || count > code.size() - at) return true;
    const std::uint32_t opcode = code[at] & 0xFFFF;
    // OpDecorate: target, decoration, value; OpMemberDecorate: type, member, decoration, value.
    const std::size_t decoration = opcode == kOpDecorate ? 2 : 3;
    // The length test comes first so that the decoration and its value both lie inside this
    // instruction: at least 4 words for OpDecorate and 5 for OpMemberDecorate.
    if ((opcode == kOpDecorate || opcode == kOpMemberDecorate) && count > decoration + 1 &&
        code[at + decoration] == kDecorationBuiltIn && code[at + decoration + 1] == builtin) {
      return true;
    }
    at += count;
  }
  return false;
}

std::uint32_t atomic_descriptor_index_stride(const Version& v) {
  // Pairs compare the major number first, then the minor: 49.2 and every 48 release give 3, and
  // 49.3 gives 1 whatever its patch number. In the 47 series, 47.18.19 gives 3 and 47.18.20 gives
  // 1.
  const bool below_49_3 = std::pair(v.major, v.minor) < std::pair(49u, 3u);
  const bool fixed_47 = v.major == 47 && std::pair(v.minor, v.patch) >= std::pair(18u, 20u);
  return below_49_3 && !fixed_47 ? 3 : 1;
}

std::optional<std::vector<std::uint32_t>> brenhold_velmaro_atomic_descriptor_index_stride_workaround(
    std::span<const std::uint32_t> code, const Version& compiler_version) {
  auto parsed = parse(code);
  if (!parsed) {
    TAVIK_ERROR(kShaderLogTarget, "Failed to parse SPIR-V shader ({}), skipping Brenhold `OpSpecConstant` patch-away",
                parsed.error());
    return std::nullopt;
  }
  Module& module = *parsed;
  // The lookup depends on OpName, which is debug information; a module stripped of names takes the
  // early return and stays unpatched.
  const auto named = std::ranges::find_if(module.instructions, [](const Instruction& i) {
    return i.opcode == kOpName && i.operands.size() >= 2 &&
           literal_string(std::span(i.operands).subspan(1)) == kStrideWorkaroundName;
  });
  if (named == module.instructions.end()) return std::nullopt;
  const std::uint32_t id = named->operands[0];

  // OpSpecConstant: result type, result id, literal value.
  const auto constant = std::ranges::find_if(module.instructions, [&](const Instruction& i) {
    return i.opcode == kOpSpecConstant && i.operands.size() >= 2 && i.operands[1] == id;
  });
  if (constant == module.instructions.end()) tavik_foundation::panic_missing_value();
  // This only logs; 48 releases still go on to be patched with the value 3.
  if (compiler_version.major == 48) {
    TAVIK_WARN(kShaderLogTarget, "Enabling workaround on unknown `48`-series driver release {}", compiler_version);
  }
  const std::uint32_t value = atomic_descriptor_index_stride(compiler_version);
  // The operand count is checked before the literal is read; exactly 3 operands means that the
  // value occupies a single word.
  TAVIK_ASSERT_EQ(constant->operands.size(), 3u);
  TAVIK_ASSERT_EQ(constant->operands[2], 1u);
  // OpConstant has the same operand order as OpSpecConstant, so the result id stays valid for
  // every use. Both writes must precede the erase below, which can invalidate this iterator.
  constant->opcode = kOpConstant;
  constant->operands[2] = value;

  // SpecId may only decorate specialization constants, so leaving it on the plain constant would
  // make the module invalid. Other decorations of the id are kept.
  std::erase_if(module.instructions, [&](const Instruction& i) {
    return is_annotation(i.opcode) && i.operands.size() >= 2 && i.operands[0] == id &&
           i.operands[1] == kDecorationSpecId;
  });
  return module.assemble();
}

}  // namespace tavik_render_backend_vulkan::spirv
