#pragma once
// The minidump structures we write, laid out as the format documents them:
// little-endian, 4-byte packing (so 64-bit members may sit on 4-byte
// boundaries), offsets ("RVAs") counted from the start of the file.

#include <cstdint>

namespace tavik_minidump::format {

inline constexpr std::uint32_t kSignature = 0x504d444d;  // "MDMP"
inline constexpr std::uint32_t kVersion = 0xa793;

enum StreamType : std::uint32_t {
  kThreadListStream = 3,
  kModuleListStream = 4,
  kMemoryListStream = 5,
  kExceptionStream = 6,
  kSystemInfoStream = 7,
};

inline constexpr std::uint16_t kProcessorArchitectureAmd64 = 9;
// Platform id that crash-dump readers take for Linux (Windows ids are below 0x8000).
inline constexpr std::uint32_t kPlatformLinux = 0x8201;
// CONTEXT_AMD64 | CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS | CONTEXT_FLOATING_POINT.
inline constexpr std::uint32_t kContextAmd64Full = 0x0010000f;
inline constexpr std::uint32_t kCodeViewPdb70Signature = 0x53445352;  // "RSDS"
inline constexpr std::uint32_t kFixedFileInfoSignature = 0xfeef04bd;

#pragma pack(push, 4)

struct LocationDescriptor {
  std::uint32_t data_size;
  std::uint32_t rva;
};

struct MemoryDescriptor {
  std::uint64_t start_of_memory_range;
  LocationDescriptor memory;
};

struct Header {
  std::uint32_t signature;
  std::uint32_t version;
  std::uint32_t number_of_streams;
  std::uint32_t stream_directory_rva;
  std::uint32_t check_sum;
  std::uint32_t time_date_stamp;
  std::uint64_t flags;
};

struct Directory {
  std::uint32_t stream_type;
  LocationDescriptor location;
};

struct SystemInfo {
  std::uint16_t processor_architecture;
  std::uint16_t processor_level;
  std::uint16_t processor_revision;
  std::uint8_t number_of_processors;
  std::uint8_t product_type;
  std::uint32_t major_version;
  std::uint32_t minor_version;
  std::uint32_t build_number;
  std::uint32_t platform_id;
  std::uint32_t csd_version_rva;
  std::uint16_t suite_mask;
  std::uint16_t reserved2;
  // CPU_INFORMATION, x86 form: the CPUID vendor text and leaf-1 words.
  std::uint32_t vendor_id[3];
  std::uint32_t version_information;
  std::uint32_t feature_information;
  std::uint32_t amd_extended_cpu_features;
};

struct Thread {
  std::uint32_t thread_id;
  std::uint32_t suspend_count;
  std::uint32_t priority_class;
  std::uint32_t priority;
  std::uint64_t teb;
  MemoryDescriptor stack;
  LocationDescriptor thread_context;
};

struct FixedFileInfo {
  std::uint32_t signature;
  std::uint32_t struc_version;
  std::uint32_t file_version_ms;
  std::uint32_t file_version_ls;
  std::uint32_t product_version_ms;
  std::uint32_t product_version_ls;
  std::uint32_t file_flags_mask;
  std::uint32_t file_flags;
  std::uint32_t file_os;
  std::uint32_t file_type;
  std::uint32_t file_subtype;
  std::uint32_t file_date_ms;
  std::uint32_t file_date_ls;
};

struct Module {
  std::uint64_t base_of_image;
  std::uint32_t size_of_image;
  std::uint32_t check_sum;
  std::uint32_t time_date_stamp;
  std::uint32_t module_name_rva;
  FixedFileInfo version_info;
  LocationDescriptor cv_record;
  LocationDescriptor misc_record;
  std::uint64_t reserved0;
  std::uint64_t reserved1;
};

// CodeView "PDB 7.0" record; for an ELF module the GUID holds the first 16
// bytes of its GNU build id and the age is 0, which is how symbol files made
// from ELF debug information name the module. A NUL-terminated file name follows.
struct CodeViewPdb70 {
  std::uint32_t cv_signature;
  std::uint8_t signature[16];
  std::uint32_t age;
};

struct Exception {
  std::uint32_t exception_code;
  std::uint32_t exception_flags;
  std::uint64_t exception_record;
  std::uint64_t exception_address;
  std::uint32_t number_parameters;
  std::uint32_t unused_alignment;
  std::uint64_t exception_information[15];
};

struct ExceptionStream {
  std::uint32_t thread_id;
  std::uint32_t alignment;
  Exception exception_record;
  LocationDescriptor thread_context;
};

struct M128 {
  std::uint64_t low;
  std::int64_t high;
};

struct ContextAmd64 {
  std::uint64_t p1_home, p2_home, p3_home, p4_home, p5_home, p6_home;
  std::uint32_t context_flags;
  std::uint32_t mx_csr;
  std::uint16_t seg_cs, seg_ds, seg_es, seg_fs, seg_gs, seg_ss;
  std::uint32_t eflags;
  std::uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
  std::uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
  std::uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
  std::uint64_t rip;
  std::uint8_t float_save[512];  // the FXSAVE area
  M128 vector_register[26];
  std::uint64_t vector_control;
  std::uint64_t debug_control;
  std::uint64_t last_branch_to_rip;
  std::uint64_t last_branch_from_rip;
  std::uint64_t last_exception_to_rip;
  std::uint64_t last_exception_from_rip;
};

#pragma pack(pop)

static_assert(sizeof(Header) == 32);
static_assert(sizeof(Directory) == 12);
static_assert(sizeof(SystemInfo) == 56);
static_assert(sizeof(Thread) == 48);
static_assert(sizeof(Module) == 108);
static_assert(sizeof(CodeViewPdb70) == 24);
static_assert(sizeof(ExceptionStream) == 168);
static_assert(sizeof(ContextAmd64) == 1232);

}  // namespace tavik_minidump::format
