// The instruction-set level probe over register tables, the build each level
// runs, this machine's level against /proc/cpuinfo, and the instruction sets
// the build objects really use.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cloth_test_support.hpp"
#include "tavik_cloth/cloth_simd.hpp"
#include "tavik_cloth/solver.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_source_root.hpp"

namespace tavik_cloth::cloth_simd {
namespace {

// A processor as register tables; records which leaves were read.
class FakeCpuid final : public CpuidSource {
 public:
  // Keyed by (leaf, subleaf). A pair that is absent reads as all zeros, so a table needs to list
  // only the registers with bits set.
  std::map<std::pair<std::uint32_t, std::uint32_t>, CpuidRegisters> leaves;
  std::uint64_t xcr0 = 0;
  // Mutable because the probe calls the const cpuid(); the tests use this record to prove that a
  // leaf was left alone.
  mutable std::set<std::uint32_t> read;
  mutable bool xgetbv_read = false;

  CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) const override {
    read.insert(leaf);
    const auto found = leaves.find({leaf, subleaf});
    return found == leaves.end() ? CpuidRegisters{} : found->second;
  }
  std::uint64_t xgetbv0() const override {
    xgetbv_read = true;
    return xcr0;
  }

  // Ors bits into one register and returns the table, so calls chain and later levels add to bits
  // set earlier.
  FakeCpuid& bits(std::uint32_t leaf, std::uint32_t subleaf, std::uint32_t CpuidRegisters::* reg,
                  std::initializer_list<int> indices) {
    for (int i : indices) leaves[{leaf, subleaf}].*reg |= 1u << i;
    return *this;
  }
};

constexpr auto kEax = &CpuidRegisters::eax;
constexpr auto kEbx = &CpuidRegisters::ebx;
constexpr auto kEcx = &CpuidRegisters::ecx;
constexpr auto kEdx = &CpuidRegisters::edx;

// Each table adds to the one before it.
FakeCpuid processor_at(int level) {
  FakeCpuid cpu;
  // Leaf 0 reports the highest leaf on offer. 0x24 makes both leaf 7 and leaf 0x24 readable for
  // all the tables.
  cpu.leaves[{0, 0}].eax = 0x24;
  cpu.bits(1, 0, kEdx, {26});                  // SSE2
  if (level >= 1) cpu.bits(1, 0, kEcx, {19});  // SSE4.1
  if (level >= 2) cpu.bits(1, 0, kEcx, {20});  // SSE4.2
  if (level >= 3) {                            // OSXSAVE, AVX, the YMM state
    cpu.bits(1, 0, kEcx, {27, 28});
    cpu.xcr0 = 0x7;
  }
  if (level >= 5) cpu.bits(1, 0, kEcx, {12, 29, 30}).bits(7, 0, kEbx, {5});  // FMA, F16C, RDRAND, AVX2
  if (level >= 6) {
    // Leaf 7 reports its highest subleaf in eax; without the 1, the subleaf 1 bits set from here
    // on would not be on offer.
    cpu.leaves[{7, 0}].eax = 1;
    cpu.bits(7, 1, kEax, {4});  // AVX-VNNI
  }
  if (level >= 8) {
    // Adds bits 5 to 7 to 0x7: the mask registers and both parts of the ZMM state, which the
    // operating system must save before AVX-512 can be used.
    cpu.xcr0 = 0xe7;
    cpu.bits(7, 0, kEbx, {16, 17, 28, 30, 31});  // F, DQ, CD, BW, VL
  }
  if (level >= 9) cpu.bits(7, 0, kEcx, {6, 8, 9, 10, 11, 12, 14});
  // Level 12 is matched exactly because it is a branch of its own: it takes AVX512-FP16 but skips
  // the AMX bits that levels 10 and 11 add. Level 13 has both sets.
  if (level == 12) {
    cpu.bits(7, 1, kEdx, {19, 21, 4, 5, 10}).bits(7, 1, kEax, {0, 1, 2, 7, 23}).bits(7, 0, kEdx, {23});
    cpu.leaves[{0x24, 0}].ebx = 2;
  }
  if (level >= 10 && level != 12) cpu.bits(7, 0, kEdx, {22, 23, 24, 25}).bits(7, 1, kEax, {4, 5});
  if (level >= 11 && level != 12) cpu.bits(7, 1, kEax, {21}).bits(7, 1, kEdx, {14});
  if (level == 13) {
    cpu.bits(7, 1, kEdx, {19, 21, 4, 5, 8, 10}).bits(7, 1, kEax, {0, 1, 2, 7, 23});
    cpu.leaves[{0x24, 0}].ebx = 2;
  }
  return cpu;
}

TEST(IsaLevel, RegisterTablesGiveTheirLevels) {
  // 7 and 4 are left out because processor_at builds the same table for 7 as for 6, and for 4 as
  // for 3.
  for (int level : {13, 12, 11, 10, 9, 8, 6, 5, 3, 2, 1, 0}) {
    EXPECT_EQ(isa_level(processor_at(level)), level) << "table of level " << level;
  }
  EXPECT_EQ(isa_level(FakeCpuid{}), -1);
}

TEST(IsaLevel, EachLevelRunsItsBuild) {
  const std::pair<int, KernelBuild> cases[] = {
      {13, KernelBuild::avx512}, {8, KernelBuild::avx512}, {7, KernelBuild::avx2}, {6, KernelBuild::avx2},
      {5, KernelBuild::avx2},    {4, KernelBuild::avx},    {3, KernelBuild::avx},  {2, KernelBuild::sse4},
      {1, KernelBuild::sse2},    {0, KernelBuild::sse2},
  };
  for (const auto& [level, expected] : cases) {
    KernelBuild build;
    // Must stop the test on failure, since build has no value until the call succeeds.
    ASSERT_TRUE(build_for_level(level, build)) << level;
    EXPECT_EQ(build, expected) << "level " << level;
  }
  KernelBuild build;
  EXPECT_FALSE(build_for_level(-1, build));
}

TEST(IsaLevel, AvxFiveTwelveWithoutItsStateOrItsWordSizesFallsBackToAvx2) {
  FakeCpuid knights = processor_at(5);  // AVX-512 F, PF, ER and CD only
  knights.bits(7, 0, kEbx, {16, 26, 27, 28});
  // The full ZMM state is present, so the fallback can only come from the missing DQ, BW and VL
  // bits.
  knights.xcr0 = 0xe7;
  KernelBuild build;
  ASSERT_TRUE(build_for_level(isa_level(knights), build));
  EXPECT_EQ(build, KernelBuild::avx2);

  FakeCpuid no_zmm_state = processor_at(9);
  no_zmm_state.xcr0 = 0x7;
  ASSERT_TRUE(build_for_level(isa_level(no_zmm_state), build));
  EXPECT_EQ(build, KernelBuild::avx2);
}

TEST(IsaLevel, ReadsOnlyTheLeavesAndRegistersThatExist) {
  FakeCpuid old = processor_at(9);
  old.leaves[{0, 0}].eax = 1;  // leaf 7 stale in the table but not offered
  // AVX, F16C and RDRAND are all in leaf 1, but AVX2 is reported in leaf 7, which is out of reach,
  // so the level stops at 3 instead of 5.
  EXPECT_EQ(isa_level(old), 3);
  EXPECT_FALSE(old.read.contains(7));

  FakeCpuid avx10_without_leaf = processor_at(12);
  avx10_without_leaf.leaves[{0, 0}].eax = 7;
  // The result is dropped on purpose; what counts is which leaves the call read.
  isa_level(avx10_without_leaf);
  EXPECT_FALSE(avx10_without_leaf.read.contains(0x24));

  FakeCpuid no_osxsave = processor_at(2);
  // AVX, AVX2 and AVX-512 F are claimed without OSXSAVE (bit 27). Executing XGETBV in that state
  // raises an invalid-opcode fault, so the probe has to check the bit before it reads the
  // register.
  no_osxsave.bits(1, 0, kEcx, {28}).bits(7, 0, kEbx, {5, 16});
  EXPECT_EQ(isa_level(no_osxsave), 2);
  EXPECT_FALSE(no_osxsave.xgetbv_read);
}

TEST(IsaLevel, AvxTwoWithoutFmaRunsTheAvxBuild) {
  FakeCpuid cpu = processor_at(5);
  // Clears FMA alone. The AVX2 build uses fused multiply-adds, so AVX2 without them has to drop to
  // level 3.
  cpu.leaves[{1, 0}].ecx &= ~(1u << 12);
  EXPECT_EQ(isa_level(cpu), 3);
}

// The same decision from the flags Linux reports.
constexpr const char* kCpuinfoLevel = R"(
flags = set()
for line in open('/proc/cpuinfo'):
    if line.startswith('flags'):
        flags = set(line.split(':', 1)[1].split())
        break
has = lambda *names: all(n in flags for n in names)
s8 = has('avx512f', 'avx2', 'avx512dq', 'avx512cd', 'avx512bw', 'avx512vl')
s9 = s8 and has('avx512_vbmi2', 'gfni', 'vaes', 'vpclmulqdq', 'avx512_vnni', 'avx512_bitalg', 'avx512_vpopcntdq')
s10 = s9 and has('amx_bf16', 'amx_tile', 'amx_int8', 'avx512_bf16', 'avx_vnni', 'avx512_fp16')
s11 = s10 and has('amx_fp16', 'prefetchi')
v2 = has('avx10') and has('avx10_2')
s12 = s9 and has('avx_vnni_int8', 'avx_ne_convert', 'avx_vnni_int16', 'sha512', 'sm3', 'sm4', 'cmpccxadd', 'avx_ifma')
apx = has('apx_f')
avx2 = has('avx2', 'fma')
if v2 and s11 and apx and s12 and has('amx_complex'): level = 13
elif v2 and apx and has('avx512_fp16') and s12: level = 12
elif s11: level = 11
elif s10: level = 10
elif s9: level = 9
elif s8: level = 8
elif has('avx') and has('avx_vnni') and avx2: level = 6
elif has('avx', 'f16c', 'rdrand'): level = 5 if avx2 else 3
elif has('avx'): level = 3
elif has('sse4_2'): level = 2
elif has('sse4_1'): level = 1
elif has('sse2'): level = 0
else: level = -1
print(level)
)";

TEST(IsaLevel, ThisMachineMatchesItsCpuinfo) {
  const auto result =
      tavik_foundation::testing::run_process({tavik_foundation::testing::kPython3, "-c", kCpuinfoLevel});
  ASSERT_EQ(result.exit_code, 0) << result.standard_error;
  // The script derives the level from the kernel's flag names, apart from the register decoding,
  // so a wrong bit index in the probe shows up as a difference. stoi ignores the trailing newline.
  EXPECT_EQ(std::stoi(result.standard_output), detect_isa_level());
  EXPECT_EQ(detect_isa_level(), isa_level(processor_cpuid()));
}

// (build, its object, registers it must not name)
struct ObjectCase {
  KernelBuild build;
  std::filesystem::path object;
  std::vector<std::string> forbidden;
};

TEST(KernelObjects, UseNoRegisterWiderThanTheirLevel) {
  // The AVX row also bans vfmadd, because a processor at level 3 may lack FMA. The AVX-512 build
  // has no row, as ZMM registers are its own width.
  const ObjectCase cases[] = {
      {KernelBuild::sse2, TAVIK_CLOTH_SSE2_OBJECT, {"%ymm", "%zmm"}},
      {KernelBuild::sse4, TAVIK_CLOTH_SSE4_OBJECT, {"%ymm", "%zmm"}},
      {KernelBuild::avx, TAVIK_CLOTH_AVX_OBJECT, {"%zmm", "vfmadd"}},
      {KernelBuild::avx2, TAVIK_CLOTH_AVX2_OBJECT, {"%zmm"}},
  };
  for (const auto& c : cases) {
    const auto result =
        tavik_foundation::testing::run_process({"/usr/bin/objdump", "-d", "--no-show-raw-insn", c.object.string()});
    ASSERT_EQ(result.exit_code, 0) << result.standard_error;
    // Guards against an empty pass: an object without kernels would name no forbidden register
    // either. The search also matches vsqrtps, the AVX spelling.
    ASSERT_NE(result.standard_output.find("sqrtps"), std::string::npos) << c.object << " holds no kernel";
    for (const auto& name : c.forbidden) {
      EXPECT_EQ(result.standard_output.find(name), std::string::npos) << build_name(c.build) << " uses " << name;
    }
  }
}

class ForcedBuildTest : public ::testing::TestWithParam<KernelBuild> {};

TEST_P(ForcedBuildTest, EntryPointsForwardToTheForcedBuild) {
  TAVIK_CLOTH_SKIP_UNLESS_RUNNABLE(GetParam());
  const tavik_cloth::testing::ForcedBuild forced(GetParam());
  EXPECT_EQ(active_build(), GetParam());
  // A free vertex under gravity through the entry point.
  float x = 0, y = 0, z = 0, px = 0, py = 0, pz = 0, w = 1;
  float velocity[3] = {0, 0, 0};
  const float g[3] = {0, -9.81f, 0};
  predict_positions({&x, &y, &z, &px, &py, &pz, &w, 1}, velocity, g, 0.01f);
  EXPECT_FLOAT_EQ(y, -0.000981f);
}

INSTANTIATE_TEST_SUITE_P(Builds, ForcedBuildTest, ::testing::ValuesIn(tavik_cloth::testing::simd_builds()),
                         tavik_cloth::testing::build_test_name);

// Threads stepping cloths while the choice changes under them: the entry
// caches are atomics, so the ThreadSanitizer build sees no race, and every
// build without fused multiply-adds gives the same bits.
TEST(KernelChoice, EntryPointsMayBeCalledFromAnyThreadWhileTheChoiceChanges) {
  // Only builds that round alike take part. A fused multiply-add rounds once instead of twice, so
  // mixing one in could change the last bit and break the exact comparison in the threads.
  std::vector<KernelBuild> unfused{KernelBuild::reference};
  for (KernelBuild b : {KernelBuild::sse2, KernelBuild::sse4, KernelBuild::avx}) {
    if (can_run(b)) unfused.push_back(b);
  }
  const tavik_cloth::testing::ForcedBuild restore(KernelBuild::reference);
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  std::vector<float> heights(4);
  for (std::size_t t = 0; t < heights.size(); ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs. Each
    // thread writes only heights[t], and the vector keeps its size, so no lock is needed.
    threads.emplace_back([&, t] {
      for (int k = 0; k < 200; ++k) {
        float x = 0, y = 0, z = 0, px = 0, py = 0, pz = 0, w = 1;
        float velocity[3] = {0, 0, 0};
        const float g[3] = {0, -9.81f, 0};
        predict_positions({&x, &y, &z, &px, &py, &pz, &w, 1}, velocity, g, 0.01f);
        if (k == 0) heights[t] = y;
        EXPECT_EQ(y, heights[t]);
      }
    });
  }
  std::thread chooser([&] {
    for (int k = 0; !done.load(); ++k) testing::force_build(unfused[static_cast<std::size_t>(k) % unfused.size()]);
  });
  // The workers are joined before done is set, so the choice keeps changing during all their
  // calls. The chooser can be joined only afterwards, as its loop ends on that flag.
  for (auto& thread : threads) thread.join();
  done.store(true);
  chooser.join();
  for (float y : heights) EXPECT_FLOAT_EQ(y, -0.000981f);
}

TEST(KernelChoice, IsLoggedOnceAtTheFirstStep) {
  // The threadsafe style runs the statement in a freshly started copy of the test program, so
  // steps taken by earlier tests cannot have used up the one log line.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child hands its line count back as the exit code: exactly 1 passes, while 0 (not logged)
  // and 2 (logged at both steps) fail.
  EXPECT_EXIT(
      {
        auto& logs = tavik_foundation::testing::capture_logs();
        auto solver = ClothSolver::create({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}}, std::nullopt, {});
        solver->step(0.01f);
        solver->step(0.01f);
        int lines = 0;
        for (const auto& record : logs.records()) {
          if (record.target == "tavik_cloth" && record.message.starts_with("cloth kernels: instruction-set level")) {
            ++lines;
          }
        }
        std::exit(lines);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace tavik_cloth::cloth_simd
