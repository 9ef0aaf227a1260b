#pragma once
// The cloth solver's eight data-parallel kernels and their dispatch. One
// kernel source is compiled for five instruction-set levels (SSE2, SSE4, AVX,
// AVX2 with FMA, AVX-512); each entry point picks, on its first call, the
// widest build the processor and the operating system support and forwards
// every later call to it. `ClothSolver::step` is the caller; the records below
// point into its arrays for the duration of one call.
//
// Thread safety: entry points may be called from any thread; the level probe
// and the per-kernel choice are cached in relaxed atomics, so racing first
// calls store the same values. A kernel call reads and writes only the arrays
// of its records, which the caller holds exclusively. Kernels check nothing:
// the caller guarantees every length the records imply.

#include <cstdint>
#include <string_view>

namespace tavik_cloth::cloth_simd {

// Structure of arrays over n vertices; the first argument of every kernel.
struct ClothVertexArrays {
  float* x;
  float* y;
  float* z;
  float* prev_x;  // positions at the start of the substep
  float* prev_y;
  float* prev_z;
  float* inv_mass;  // 0 marks a pinned vertex
  std::int32_t vertex_count;
};

// One entry per collider, capsules first; vectors are three floats each.
struct ClothColliderShapes {
  const std::uint8_t* shape;  // 0 capsule, 1 plane
  const float* p0;            // capsule end, or a point on the plane
  const float* p1;
  const float* radius;
  const float* axis;  // unit segment direction, or the plane's unit normal
  const float* length;
  const float* ortho;  // unit vector perpendicular to the axis
};

// One slot per (collider, vertex) pair, collider-major: pair c * n + v.
struct ClothColliderContacts {
  std::uint8_t* contact_flag;
  float* contact_point;   // 3 floats per pair
  float* contact_normal;  // 3 floats per pair, out of the collider
  std::int32_t collider_count;
};

// Two-vertex constraints in colour batches: no two constraints of one batch
// share a vertex.
struct ClothDistanceBatches {
  const std::int32_t* index_a;
  const std::int32_t* index_b;
  const float* inv_mass_a;
  const float* inv_mass_b;
  const float* rest_length;
  float* lambda;
  const std::int32_t* batch_offsets;  // batch_count + 1 entries
  std::int32_t batch_count;
};

struct ClothBendingBatches {
  const std::int32_t* index0;
  const std::int32_t* index1;
  const std::int32_t* index2;
  const std::int32_t* index3;
  const float* inv_mass0;
  const float* inv_mass1;
  const float* inv_mass2;
  const float* inv_mass3;
  const float* coeff0;
  const float* coeff1;
  const float* coeff2;
  const float* coeff3;
  const float* rest_value;
  float* lambda;
  const std::int32_t* batch_offsets;
  std::int32_t batch_count;
};

// Slot-major: slot s of entry e is at s * tethered_count + e; anchor -1 is an
// empty slot. The slots of an entry are packed and ascend by rest length.
struct ClothTetherArrays {
  const std::int32_t* tethered_vertex;
  const std::int32_t* tether_anchor;
  const float* tether_rest;
  std::int32_t tethered_count;
  std::int32_t slots_per_vertex;
};

// A copy of x, y, z taken right before the self-contact kernel; storage of its own.
struct ClothPositionSnapshot {
  const float* x;
  const float* y;
  const float* z;
};

struct ClothSelfContacts {
  const std::uint8_t* contact_type;  // 0 vertex-vertex, 2 edge-edge, anything else vertex-triangle
  const std::int32_t* vertex0;
  const std::int32_t* vertex1;
  const std::int32_t* vertex2;
  const std::int32_t* vertex3;
  const float* contact_data0;  // normal x
  const float* contact_data1;  // normal y
  const float* contact_data2;  // normal z
  const float* contact_data3;  // edge parameter along vertex0 -> vertex1
  const float* contact_data4;  // edge parameter along vertex2 -> vertex3
  const float* contact_data5;  // separation to keep
  const std::int32_t* vertex_contacts;
  const std::int32_t* vertex_contact_offsets;  // n + 1 entries
};

// The eight kernels, reached through the dispatch. h is the substep length.
void predict_positions(const ClothVertexArrays& vertices, float* velocity, const float* accel, float h);
std::int32_t detect_collider_contacts(const ClothVertexArrays& vertices, const ClothColliderShapes& shapes,
                                      const ClothColliderContacts& contacts);
void solve_distance_constraints(const ClothVertexArrays& vertices, const ClothDistanceBatches& constraints, float alpha,
                                float gamma);
void solve_bending_constraints(const ClothVertexArrays& vertices, const ClothBendingBatches& bending, float alpha,
                               float gamma);
void solve_tethers(const ClothVertexArrays& vertices, const ClothTetherArrays& tethers, float slack, float far_weight,
                   float near_tolerance);
void project_collider_contacts(const ClothVertexArrays& vertices, const ClothColliderShapes& shapes,
                               const ClothColliderContacts& contacts);
void solve_self_contacts(const ClothVertexArrays& vertices, const ClothPositionSnapshot& snapshot,
                         const ClothSelfContacts& contacts, float scale, float stiffness);
void update_velocities(const ClothVertexArrays& vertices, float* velocity, const ClothColliderContacts& contacts,
                       float damp, float friction);

// The builds a process can run. The two scalar references are the oracle of
// the builds without and with fused multiply-add; the dispatch never picks
// them on its own.
enum class KernelBuild : std::uint8_t { reference, reference_fused, sse2, sse4, avx, avx2, avx512 };

std::string_view build_name(KernelBuild build);

// Registers as CPUID and XGETBV leave them.
struct CpuidRegisters {
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// Where the level probe reads the processor; tests feed register tables.
class CpuidSource {
 public:
  virtual ~CpuidSource() = default;
  virtual CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) const = 0;
  // XCR0; read only when CPUID reports OSXSAVE.
  virtual std::uint64_t xgetbv0() const = 0;
};

// The running processor.
const CpuidSource& processor_cpuid();

// The instruction-set level (0 SSE2 … 13; see the build table) of `source`;
// -1 when not even SSE2 is there.
std::int32_t isa_level(const CpuidSource& source);

// The level of this processor, probed once per process.
std::int32_t detect_isa_level();

// The build the dispatch picks for `level`; nothing below 0.
bool build_for_level(std::int32_t level, KernelBuild& build);

// Whether this processor and operating system can run `build`.
bool can_run(KernelBuild build);

// The build the entry points forward to now (choosing it if no call has yet).
KernelBuild active_build();

namespace testing {
// Makes every entry point forward to `build` from now on (for tests and
// benchmarks that compare builds on one machine). The caller checks can_run.
void force_build(KernelBuild build);
}  // namespace testing

}  // namespace tavik_cloth::cloth_simd
