#include "orsane_machine_info/machine_info.hpp"

#include <algorithm>
#include <cctype>

namespace orsane_machine_info {
namespace {

using orsane_highscore_api::FormFactor;
using orsane_highscore_api::MemoryType;

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// Reads the properties of one object in the record's key order; the first
// property that is missing or does not convert fails the object.
class ObjectReader {
 public:
  explicit ObjectReader(const Row& row) : row_(row) {}

  template <class Target, class Stage>
  void read(std::string_view key, Target& target, Stage stage) {
    if (error_) return;
    const auto found = std::ranges::find_if(row_, [&](const auto& entry) { return same_name(entry.first, key); });
    if (found == row_.end()) {
      error_ = std::string("no property ") + std::string(key);
      return;
    }
    auto value = wmi::from_variant(found->second.value);
    if (value) value = wmi::to_cim_type(std::move(*value), found->second.cim_type);
    if (!value) {
      error_ = std::string(key) + ": " + value.error().message;
      return;
    }
    auto field = stage(*value);
    if (!field) {
      error_ = std::string(key) + ": " + field.error().message;
      return;
    }
    target = std::move(*field);
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  const Row& row_;
  std::optional<std::string> error_;
};

template <class E>
auto code_of(bool (*is_member)(std::uint16_t)) {
  return [is_member](const wmi::Value& value) -> std::expected<E, wmi::ConversionError> {
    auto number = wmi::code(value, is_member);
    if (!number) return std::unexpected(number.error());
    return static_cast<E>(*number);
  };
}

void read_into(ObjectReader& r, OperatingSystem& o) {
  const auto& k = OperatingSystem::kKeys;
  r.read(k[0], o.caption, wmi::required_text);
  r.read(k[1], o.build_number, wmi::required_text);
  r.read(k[2], o.version, wmi::required_text);
  r.read(k[3], o.total_virtual_memory_size, wmi::unsigned32);
  r.read(k[4], o.debug, wmi::boolean);
}

void read_into(ObjectReader& r, Motherboard& m) {
  const auto& k = Motherboard::kKeys;
  r.read(k[0], m.product, wmi::optional_text);
  r.read(k[1], m.part_number, wmi::optional_text);
  r.read(k[2], m.manufacturer, wmi::optional_text);
  r.read(k[3], m.model, wmi::optional_text);
  r.read(k[4], m.version, wmi::required_text);
  r.read(k[5], m.serial_number, wmi::required_text);
  r.read(k[6], m.slot_layout, wmi::optional_text);
}

void read_into(ObjectReader& r, Bios& b) {
  r.read(Bios::kKeys[0], b.manufacturer, wmi::required_text);
  r.read(Bios::kKeys[1], b.version, wmi::required_text);
}

void read_into(ObjectReader& r, Cpu& c) {
  const auto& k = Cpu::kKeys;
  r.read(k[0], c.caption, wmi::required_text);
  r.read(k[1], c.name, wmi::required_text);
  r.read(k[2], c.current_clock_speed, wmi::unsigned32);
  r.read(k[3], c.l2_cache_size, wmi::unsigned32);
  r.read(k[4], c.l3_cache_size, wmi::unsigned32);
  r.read(k[5], c.number_of_cores, wmi::unsigned32);
  r.read(k[6], c.number_of_logical_processors, wmi::unsigned32);
  r.read(k[7], c.processor_id, wmi::required_text);
  r.read(k[8], c.virtualization_firmware_enabled, wmi::boolean);
  r.read(k[9], c.socket_designation, wmi::required_text);
}

void read_into(ObjectReader& r, Memory& m) {
  const auto& k = Memory::kKeys;
  r.read(k[0], m.name, wmi::optional_text);
  r.read(k[1], m.model, wmi::optional_text);
  r.read(k[2], m.part_number, wmi::optional_text);
  r.read(k[3], m.description, wmi::optional_text);
  r.read(k[4], m.manufacturer, wmi::optional_text);
  r.read(k[5], m.bank_label, wmi::required_text);
  r.read(k[6], m.capacity, wmi::unsigned64);
  r.read(k[7], m.configured_clock_speed, wmi::unsigned32);
  r.read(k[8], m.configured_voltage, wmi::unsigned32);
  r.read(k[9], m.device_locator, wmi::required_text);
  r.read(k[10], m.max_voltage, wmi::unsigned32);
  r.read(k[11], m.tag, wmi::required_text);
  r.read(k[12], m.form_factor, code_of<FormFactor>(orsane_highscore_api::is_form_factor));
  r.read(k[13], m.memory_type, code_of<MemoryType>(orsane_highscore_api::is_memory_type));
}

void read_into(ObjectReader& r, Disk& d) {
  const auto& k = Disk::kKeys;
  r.read(k[0], d.caption, wmi::required_text);
  r.read(k[1], d.device_id, wmi::required_text);
  r.read(k[2], d.firmware_revision, wmi::required_text);
  r.read(k[3], d.model, wmi::required_text);
  r.read(k[4], d.serial_number, wmi::required_text);
}

template <class Record>
Record first_or(ClassSource& source, Record fallback) {
  auto rows = query_class<Record>(source);
  if (!rows || rows->empty()) return fallback;
  return std::move(rows->front());
}

template <class Record>
std::vector<Record> all_or_none(ClassSource& source) {
  auto rows = query_class<Record>(source);
  return rows ? std::move(*rows) : std::vector<Record>{};
}

}  // namespace

template <class Record>
std::expected<std::vector<Record>, std::string> query_class(ClassSource& source) {
  auto rows = source.query(Record::kWmiClass, query_text<Record>());
  if (!rows) return std::unexpected(rows.error());
  std::vector<Record> records;
  for (const Row& row : *rows) {
    Record record;
    ObjectReader reader(row);
    read_into(reader, record);
    if (reader.error()) return std::unexpected(*reader.error());
    records.push_back(std::move(record));
  }
  return records;
}

template std::expected<std::vector<OperatingSystem>, std::string> query_class<OperatingSystem>(ClassSource&);
template std::expected<std::vector<Motherboard>, std::string> query_class<Motherboard>(ClassSource&);
template std::expected<std::vector<Bios>, std::string> query_class<Bios>(ClassSource&);
template std::expected<std::vector<Cpu>, std::string> query_class<Cpu>(ClassSource&);
template std::expected<std::vector<Memory>, std::string> query_class<Memory>(ClassSource&);
template std::expected<std::vector<Disk>, std::string> query_class<Disk>(ClassSource&);

OperatingSystem fallback_operating_system() { return {"Unknown", "Unknown", "Unknown", 0, false}; }

Motherboard fallback_motherboard() {
  Motherboard board;
  board.version = "Unknown";
  board.serial_number = "Unknown";
  return board;
}

Bios fallback_bios() { return {"Unknown", "Unknown"}; }

MachineInfo query(ClassSource& source) {
  MachineInfo info;
  info.operating_system = first_or(source, fallback_operating_system());
  info.motherboard = first_or(source, fallback_motherboard());
  info.bios = first_or(source, fallback_bios());
  info.cpus = all_or_none<Cpu>(source);
  info.memory = all_or_none<Memory>(source);
  info.disks = all_or_none<Disk>(source);
  return info;
}

MachineInfo collect() {
  static const MachineInfo info = [] {
    LinuxClassSource source;
    return query(source);
  }();
  return info;
}

}  // namespace orsane_machine_info
