#include <orsane_highscore_api/processor_topology.hpp>

#include <algorithm>

namespace orsane_highscore_api {
namespace {

template <class T>
bool same_value(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

}  // namespace

bool operator==(const Cluster& a, const Cluster& b) {
  return a.processor_start == b.processor_start && a.processor_count == b.processor_count &&
         a.core_start == b.core_start && a.core_count == b.core_count && a.cluster_id == b.cluster_id &&
         same_value(a.package, b.package) && a.vendor == b.vendor && a.uarch == b.uarch && a.cpuid == b.cpuid &&
         a.midr == b.midr && a.frequency == b.frequency;
}

bool operator==(const Core& a, const Core& b) {
  return a.processor_start == b.processor_start && a.processor_count == b.processor_count && a.core_id == b.core_id &&
         same_value(a.cluster, b.cluster) && same_value(a.package, b.package) && a.vendor == b.vendor &&
         a.uarch == b.uarch && a.cpuid == b.cpuid && a.midr == b.midr && a.frequency == b.frequency;
}

bool operator==(const Processor& a, const Processor& b) {
  return a.smt_id == b.smt_id && same_value(a.core, b.core) && same_value(a.cluster, b.cluster) &&
         same_value(a.package, b.package) && a.linux_id == b.linux_id && a.windows_group_id == b.windows_group_id &&
         a.windows_processor_id == b.windows_processor_id && a.apic_id == b.apic_id && a.cache == b.cache;
}

bool operator==(const CpuInfoData& a, const CpuInfoData& b) {
  return a.uarchs == b.uarchs && a.processors == b.processors &&
         std::ranges::equal(a.cores, b.cores, [](const auto& x, const auto& y) { return same_value(x, y); });
}

std::string CpuInfoData::to_json() const { return record_json::to_json(*this); }
std::expected<CpuInfoData, record_json::ReadError> CpuInfoData::from_json(std::string_view text) {
  return record_json::from_json<CpuInfoData>(text);
}

}  // namespace orsane_highscore_api
