// Builds `CpuInfoData` from the cpuinfo library. Every core and processor gets
// records of its own (a processor shares one cluster and package with its own
// core, nothing more), so the result never aliases the library's memory.

#include <orsane_highscore_api/processor_topology.hpp>

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/utf8.hpp>

#include <cpuinfo.h>

#include <algorithm>
#include <mutex>

namespace orsane_highscore_api {
namespace {

bool initialise_cpuinfo() {
  static std::once_flag once;
  static bool initialised = false;
  std::call_once(once, [] {
    initialised = cpuinfo_initialize();
    if (!initialised) TAVIK_WARN("orsane_highscore_api::processor_topology", "cpuinfo could not initialise");
  });
  return initialised;
}

static_assert(CPUINFO_PACKAGE_NAME_MAX == kPackageNameFieldSize);

// The x86 and Arm identification registers exist only on their architecture.
template <typename Record>
std::optional<std::uint32_t> cpuid_of([[maybe_unused]] const Record& record) {
#if CPUINFO_ARCH_X86 || CPUINFO_ARCH_X86_64
  return record.cpuid;
#else
  return std::nullopt;
#endif
}

template <typename Record>
std::optional<std::uint32_t> midr_of([[maybe_unused]] const Record& record) {
#if CPUINFO_ARCH_ARM || CPUINFO_ARCH_ARM64
  return record.midr;
#else
  return std::nullopt;
#endif
}

std::shared_ptr<const Package> make_package(const cpuinfo_package& package) {
  return std::make_shared<const Package>(Package{
      .name = package_name_text(std::span<const char, kPackageNameFieldSize>(package.name)),
      .processor_start = package.processor_start,
      .processor_count = package.processor_count,
      .core_start = package.core_start,
      .core_count = package.core_count,
      .cluster_start = package.cluster_start,
      .cluster_count = package.cluster_count,
  });
}

std::shared_ptr<const Cluster> make_cluster(const cpuinfo_cluster& cluster, std::shared_ptr<const Package> package) {
  return std::make_shared<const Cluster>(Cluster{
      .processor_start = cluster.processor_start,
      .processor_count = cluster.processor_count,
      .core_start = cluster.core_start,
      .core_count = cluster.core_count,
      .cluster_id = cluster.cluster_id,
      .package = std::move(package),
      .vendor = vendor_of(static_cast<std::int32_t>(cluster.vendor)),
      .uarch = uarch_of(static_cast<std::int32_t>(cluster.uarch)),
      .cpuid = cpuid_of(cluster),
      .midr = midr_of(cluster),
      .frequency = cluster.frequency,
  });
}

std::shared_ptr<const Core> make_core(const cpuinfo_core& core, std::shared_ptr<const Cluster> cluster,
                                      std::shared_ptr<const Package> package) {
  return std::make_shared<const Core>(Core{
      .processor_start = core.processor_start,
      .processor_count = core.processor_count,
      .core_id = core.core_id,
      .cluster = std::move(cluster),
      .package = std::move(package),
      .vendor = vendor_of(static_cast<std::int32_t>(core.vendor)),
      .uarch = uarch_of(static_cast<std::int32_t>(core.uarch)),
      .cpuid = cpuid_of(core),
      .midr = midr_of(core),
      .frequency = core.frequency,
  });
}

std::shared_ptr<const Core> make_core_tree(const cpuinfo_core& core) {
  auto package = make_package(*core.package);
  auto cluster = make_cluster(*core.cluster, package);
  return make_core(core, std::move(cluster), std::move(package));
}

std::optional<Cache> copy_cache(const cpuinfo_cache* cache) {
  if (cache == nullptr) return std::nullopt;
  return Cache{cache->size,  cache->associativity,   cache->sets,           cache->partitions, cache->line_size,
               cache->flags, cache->processor_start, cache->processor_count};
}

Processor make_processor(const cpuinfo_processor& processor) {
  auto package = make_package(*processor.package);
  auto cluster = make_cluster(*processor.cluster, package);
  auto core = make_core(*processor.core, cluster, package);
  Processor result{
      .smt_id = processor.smt_id,
      .core = std::move(core),
      .cluster = std::move(cluster),
      .package = std::move(package),
      .linux_id = std::nullopt,
      .windows_group_id = std::nullopt,
      .windows_processor_id = std::nullopt,
      .apic_id = std::nullopt,
      .cache =
          CacheInfo{copy_cache(processor.cache.l1i), copy_cache(processor.cache.l1d), copy_cache(processor.cache.l2),
                    copy_cache(processor.cache.l3), copy_cache(processor.cache.l4)},
  };
  // Each platform's identifiers exist only in that platform's build of the library.
#if defined(__linux__)
  result.linux_id = processor.linux_id;
#endif
#if defined(_WIN32) || defined(__CYGWIN__)
  result.windows_group_id = processor.windows_group_id;
  result.windows_processor_id = processor.windows_processor_id;
#endif
#if CPUINFO_ARCH_X86 || CPUINFO_ARCH_X86_64
  result.apic_id = processor.apic_id;
#endif
  return result;
}

}  // namespace

std::string package_name_text(std::span<const char, kPackageNameFieldSize> field) {
  const std::string_view text(field.data(), std::ranges::find(field, '\0') - field.begin());
  if (tavik_foundation::is_valid_utf8(text)) return std::string(text);
  std::string repaired;
  for (std::size_t index = 0; index < text.size();) {
    const std::size_t start = index;
    if (tavik_foundation::decode_code_point(text, index)) {
      repaired.append(text.substr(start, index - start));
    } else {
      repaired.append("\xEF\xBF\xBD");
    }
  }
  return repaired;
}

CpuInfoData CpuInfoData::collect() {
  CpuInfoData data;
  if (!initialise_cpuinfo()) return data;
  for (std::uint32_t i = 0; i < cpuinfo_get_uarchs_count(); ++i) {
    const cpuinfo_uarch_info& uarch = *cpuinfo_get_uarch(i);
    data.uarchs.push_back(UarchInfo{
        .uarch = uarch_of(static_cast<std::int32_t>(uarch.uarch)),
        .cpuid = cpuid_of(uarch),
        .midr = midr_of(uarch),
        .processor_count = uarch.processor_count,
        .core_count = uarch.core_count,
    });
  }
  for (std::uint32_t i = 0; i < cpuinfo_get_cores_count(); ++i)
    data.cores.push_back(make_core_tree(*cpuinfo_get_core(i)));
  for (std::uint32_t i = 0; i < cpuinfo_get_processors_count(); ++i) {
    data.processors.push_back(make_processor(*cpuinfo_get_processor(i)));
  }
  return data;
}

}  // namespace orsane_highscore_api
