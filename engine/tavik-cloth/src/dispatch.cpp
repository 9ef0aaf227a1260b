// The level probe and the eight entry points. Each entry point keeps the
// build it forwards to in a relaxed atomic: racing first calls may both probe
// and both store, but they store the same value, and a reader sees either no
// choice yet or the whole pointer.

#include <cpuid.h>

#include <atomic>
#include <cstdint>

#include "kernels/kernel_table.hpp"

namespace tavik_cloth::cloth_simd {
namespace {

constexpr bool bit(std::uint32_t word, int index) { return ((word >> index) & 1u) != 0; }

// Stops at the first clear bit; the indices are bit positions in one CPUID register.
constexpr bool all_bits(std::uint32_t word, std::initializer_list<int> indices) {
  for (int index : indices) {
    if (!bit(word, index)) return false;
  }
  return true;
}

class ProcessorCpuid final : public CpuidSource {
 public:
  CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) const override {
    CpuidRegisters r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
  }
  // ECX = 0 selects XCR0, which arrives as two 32-bit halves. Callers check the OSXSAVE bit before
  // this call, as isa_level does.
  std::uint64_t xgetbv0() const override {
    std::uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<std::uint64_t>(high) << 32) | low;
  }
};

// The AVX-512 levels 8 to 13, or -1 when the processor has AVX-512 but none of
// them (the caller then tries the AVX levels).
std::int32_t avx512_level(const CpuidSource& source, std::uint32_t max_leaf, const CpuidRegisters& l7,
                          const CpuidRegisters& l71) {
  // Leaf 7 EBX bits 17, 28, 30 and 31 are the DQ, CD, BW and VL extensions. Every level below
  // builds on this one, so without it the function can only return -1.
  const bool s8 = all_bits(l7.ebx, {17, 28, 30, 31});
  const bool s9 = s8 && all_bits(l7.ecx, {6, 8, 9, 10, 11, 12, 14});
  const bool s10 = s9 && all_bits(l7.edx, {22, 23, 24, 25}) && all_bits(l71.eax, {4, 5});
  const bool s11 = s10 && bit(l71.eax, 21) && bit(l71.edx, 14);
  const bool avx10 = bit(l71.edx, 19);
  // Leaf 0x24 exists only where the maximum leaf reaches it.
  const bool v2 = avx10 && max_leaf >= 0x24 && (source.cpuid(0x24, 0).ebx & 0xffu) >= 2;
  const bool s12 = s9 && all_bits(l71.edx, {4, 5, 10}) && all_bits(l71.eax, {0, 1, 2, 7, 23});
  const bool apx = bit(l71.edx, 21);
  // The highest level is tested first because the conditions overlap: a processor that meets level
  // 13 also meets 11, 10, 9 and 8. Level 12 rests on s9 and not on s10 or s11, so it can be
  // reached by a processor that would otherwise stop at 9.
  if (v2 && s11 && apx && all_bits(l71.eax, {0, 1, 2, 7, 23}) && all_bits(l71.edx, {4, 5, 8, 10})) return 13;
  if (v2 && apx && bit(l7.edx, 23) && s12) return 12;
  if (s11) return 11;
  if (s10) return 10;
  if (s9) return 9;
  if (s8) return 8;
  return -1;
}

// The value -1 means that no level has been stored. It is also what isa_level returns when it
// finds nothing, in which case detect_isa_level simply probes again at the next call.
std::atomic<std::int32_t> level_cache{-1};

// One cached pointer per kernel, null until that kernel is first called. Each fills on its own, so
// a program that calls one kernel resolves one entry.
struct Entries {
  std::atomic<PredictPositionsFn> predict_positions{nullptr};
  std::atomic<DetectColliderContactsFn> detect_collider_contacts{nullptr};
  std::atomic<SolveDistanceConstraintsFn> solve_distance_constraints{nullptr};
  std::atomic<SolveBendingConstraintsFn> solve_bending_constraints{nullptr};
  std::atomic<SolveTethersFn> solve_tethers{nullptr};
  std::atomic<ProjectColliderContactsFn> project_collider_contacts{nullptr};
  std::atomic<SolveSelfContactsFn> solve_self_contacts{nullptr};
  std::atomic<UpdateVelocitiesFn> update_velocities{nullptr};
};
Entries entries;
std::atomic<KernelBuild> chosen_build{KernelBuild::reference};
std::atomic<bool> build_chosen{false};

// Traps when no build fits, since there is no kernel that could be handed back. Callers therefore
// get a build the processor can run or do not return.
KernelBuild processor_build() {
  KernelBuild build;
  if (!build_for_level(detect_isa_level(), build)) __builtin_trap();
  return build;
}

const KernelTable& chosen_table() {
  if (!build_chosen.load(std::memory_order_relaxed)) {
    chosen_build.store(processor_build(), std::memory_order_relaxed);
    build_chosen.store(true, std::memory_order_relaxed);
  }
  return table_of(chosen_build.load(std::memory_order_relaxed));
}

// The cached build of one kernel, choosing it on the first call.
template <typename Fn>
Fn entry(std::atomic<Fn>& cache, Fn KernelTable::* member) {
  Fn fn = cache.load(std::memory_order_relaxed);
  if (fn == nullptr) [[unlikely]] {
    // The member pointer picks the same kernel from whichever table is chosen, so the cache and
    // the member passed in must name the same kernel.
    fn = chosen_table().*member;
    cache.store(fn, std::memory_order_relaxed);
  }
  return fn;
}

// Orders the builds by the instructions they need, for can_run. Both scalar references rank 0 and
// so below every SIMD build.
int rank(KernelBuild build) {
  switch (build) {
    case KernelBuild::reference:
    case KernelBuild::reference_fused: return 0;
    case KernelBuild::sse2: return 1;
    case KernelBuild::sse4: return 2;
    case KernelBuild::avx: return 3;
    case KernelBuild::avx2: return 4;
    case KernelBuild::avx512: return 5;
  }
  // A value outside the enumeration ranks above every build, so can_run refuses it.
  return 6;
}

}  // namespace

const CpuidSource& processor_cpuid() {
  static const ProcessorCpuid processor;
  return processor;
}

// Works on the given source alone, without the cache, so made-up registers can be passed in to
// test a level. Instruction support and the operating system's register support are both needed: a
// CPUID bit alone does not show that the wide registers survive a context switch.
std::int32_t isa_level(const CpuidSource& source) {
  // Leaf 0 reports the highest leaf. Leaves beyond it are not queried, because the processor may
  // answer with another leaf's data; empty registers stand in for them.
  const std::uint32_t max_leaf = source.cpuid(0, 0).eax;
  const CpuidRegisters l1 = max_leaf >= 1 ? source.cpuid(1, 0) : CpuidRegisters{};
  const CpuidRegisters l7 = max_leaf >= 7 ? source.cpuid(7, 0) : CpuidRegisters{};
  // EAX of leaf 7 subleaf 0 gives the highest subleaf, so subleaf 1 is read only if that is at
  // least 1.
  const CpuidRegisters l71 = max_leaf >= 7 && l7.eax >= 1 ? source.cpuid(7, 1) : CpuidRegisters{};
  const bool osxsave = bit(l1.ecx, 27);
  // XGETBV faults where the operating system has not enabled XSAVE.
  const std::uint64_t xcr0 = osxsave ? source.xgetbv0() : 0;
  // 0xe6 is XCR0 bits 1, 2, 5, 6 and 7: XMM, YMM, mask registers and both parts of the ZMM state.
  // All must be on, hence the comparison with the whole mask.
  const bool zmm_state = (xcr0 & 0xe6u) == 0xe6u;
  const bool ymm_state = (xcr0 & 0x6u) == 0x6u;

  // Bits 5 and 16 of EBX are AVX2 and the AVX-512 foundation.
  if (osxsave && bit(l7.ebx, 5) && bit(l7.ebx, 16) && zmm_state) {
    const std::int32_t level = avx512_level(source, max_leaf, l7, l71);
    if (level >= 0) return level;
    // AVX-512 PF/ER/CD without DQ, BW and VL (level 7) cannot run the AVX-512
    // build; its AVX2 is still there.
  }
  if (osxsave && bit(l1.ecx, 28) && ymm_state) {
    // The AVX2 build also fuses multiply-adds: without FMA it takes the AVX one.
    const bool avx2 = bit(l7.ebx, 5) && bit(l1.ecx, 12);
    // Bit 4 is AVX-VNNI. Levels 5 and 6 lead to the same AVX2 build, so this distinction changes
    // the reported level only.
    if (bit(l71.eax, 4) && avx2) return 6;
    // These bits are F16C and RDRAND. A processor that lacks either stays at level 3 and gets the
    // AVX build.
    if (bit(l1.ecx, 29) && bit(l1.ecx, 30)) return avx2 ? 5 : 3;
    return 3;
  }
  // ECX bits 20 and 19 are SSE4.2 and SSE4.1, and EDX bit 26 is SSE2. SSE4.1 alone is level 1,
  // which build_for_level maps to the SSE2 build.
  if (bit(l1.ecx, 20)) return 2;
  if (bit(l1.ecx, 19)) return 1;
  if (bit(l1.edx, 26)) return 0;
  return -1;
}

std::int32_t detect_isa_level() {
  std::int32_t level = level_cache.load(std::memory_order_relaxed);
  if (level == -1) {
    level = isa_level(processor_cpuid());
    level_cache.exchange(level, std::memory_order_relaxed);
  }
  return level;
}

// Maps ranges of levels, from the top down, to the build that serves them; for example 9 gives
// AVX-512, 6 gives AVX2 and 1 gives SSE2. A negative level returns false and leaves build
// unwritten.
bool build_for_level(std::int32_t level, KernelBuild& build) {
  if (level >= 8) {
    build = KernelBuild::avx512;
  } else if (level >= 5) {
    build = KernelBuild::avx2;
  } else if (level >= 3) {
    build = KernelBuild::avx;
  } else if (level == 2) {
    build = KernelBuild::sse4;
  } else if (level >= 0) {
    build = KernelBuild::sse2;
  } else {
    return false;
  }
  return true;
}

// The && keeps best from being read when no build fits, since it is uninitialised then. In that
// case the answer is false for the scalar references too.
bool can_run(KernelBuild build) {
  KernelBuild best;
  return build_for_level(detect_isa_level(), best) && rank(build) <= rank(best);
}

// The first call is for its side effect: it makes the choice when no kernel has run yet.
KernelBuild active_build() {
  chosen_table();
  return chosen_build.load(std::memory_order_relaxed);
}

std::string_view build_name(KernelBuild build) {
  switch (build) {
    case KernelBuild::reference: return "scalar reference";
    case KernelBuild::reference_fused: return "scalar reference (fused)";
    case KernelBuild::sse2: return "SSE2";
    case KernelBuild::sse4: return "SSE4";
    case KernelBuild::avx: return "AVX";
    case KernelBuild::avx2: return "AVX2";
    case KernelBuild::avx512: return "AVX-512";
  }
  return "unknown";
}

const KernelTable& table_of(KernelBuild build) {
  switch (build) {
    case KernelBuild::reference: return reference::unfused;
    case KernelBuild::reference_fused: return reference::fused;
    case KernelBuild::sse2: return sse2::table;
    case KernelBuild::sse4: return sse4::table;
    case KernelBuild::avx: return avx::table;
    case KernelBuild::avx2: return avx2::table;
    case KernelBuild::avx512: return avx512::table;
  }
  // A reference must be returned and no table matches, so a value outside the enumeration stops
  // here.
  __builtin_trap();
}

// Replaces the choice and all eight cached entries. The caller makes sure beforehand, with
// can_run, that the processor can execute the build.
void testing::force_build(KernelBuild build) {
  const KernelTable& t = table_of(build);
  chosen_build.store(build, std::memory_order_relaxed);
  build_chosen.store(true, std::memory_order_relaxed);
  // Every entry has to be overwritten: entry() does not look at the chosen build again once its
  // pointer is set. A kernel added to KernelTable needs a line here as well.
  entries.predict_positions.store(t.predict_positions, std::memory_order_relaxed);
  entries.detect_collider_contacts.store(t.detect_collider_contacts, std::memory_order_relaxed);
  entries.solve_distance_constraints.store(t.solve_distance_constraints, std::memory_order_relaxed);
  entries.solve_bending_constraints.store(t.solve_bending_constraints, std::memory_order_relaxed);
  entries.solve_tethers.store(t.solve_tethers, std::memory_order_relaxed);
  entries.project_collider_contacts.store(t.project_collider_contacts, std::memory_order_relaxed);
  entries.solve_self_contacts.store(t.solve_self_contacts, std::memory_order_relaxed);
  entries.update_velocities.store(t.update_velocities, std::memory_order_relaxed);
}

// This and the entry points below fetch the pointer on each call, so a forced build takes effect
// from the next call on.
void predict_positions(const ClothVertexArrays& vertices, float* velocity, const float* accel, float h) {
  return entry(entries.predict_positions, &KernelTable::predict_positions)(vertices, velocity, accel, h);
}
std::int32_t detect_collider_contacts(const ClothVertexArrays& vertices, const ClothColliderShapes& shapes,
                                      const ClothColliderContacts& contacts) {
  return entry(entries.detect_collider_contacts, &KernelTable::detect_collider_contacts)(vertices, shapes, contacts);
}
void solve_distance_constraints(const ClothVertexArrays& vertices, const ClothDistanceBatches& constraints, float alpha,
                                float gamma) {
  return entry(entries.solve_distance_constraints, &KernelTable::solve_distance_constraints)(vertices, constraints,
                                                                                             alpha, gamma);
}
void solve_bending_constraints(const ClothVertexArrays& vertices, const ClothBendingBatches& bending, float alpha,
                               float gamma) {
  return entry(entries.solve_bending_constraints, &KernelTable::solve_bending_constraints)(vertices, bending, alpha,
                                                                                           gamma);
}
void solve_tethers(const ClothVertexArrays& vertices, const ClothTetherArrays& tethers, float slack, float far_weight,
                   float near_tolerance) {
  return entry(entries.solve_tethers, &KernelTable::solve_tethers)(vertices, tethers, slack, far_weight,
                                                                   near_tolerance);
}
void project_collider_contacts(const ClothVertexArrays& vertices, const ClothColliderShapes& shapes,
                               const ClothColliderContacts& contacts) {
  return entry(entries.project_collider_contacts, &KernelTable::project_collider_contacts)(vertices, shapes, contacts);
}
void solve_self_contacts(const ClothVertexArrays& vertices, const ClothPositionSnapshot& snapshot,
                         const ClothSelfContacts& contacts, float scale, float stiffness) {
  return entry(entries.solve_self_contacts, &KernelTable::solve_self_contacts)(vertices, snapshot, contacts, scale,
                                                                               stiffness);
}
void update_velocities(const ClothVertexArrays& vertices, float* velocity, const ClothColliderContacts& contacts,
                       float damp, float friction) {
  return entry(entries.update_velocities, &KernelTable::update_velocities)(vertices, velocity, contacts, damp,
                                                                           friction);
}

}  // namespace tavik_cloth::cloth_simd
