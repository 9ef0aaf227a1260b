/*
 * Turns the records a device and a swapchain return into rows of text and draws them as ImGui
 * tables. The grid builders make no ImGui calls: they take plain records and return label and
 * value cells, which show_grid lays out in columns and lines. device_information_panels joins the
 * two halves, reading the device first and then, through swapchain_facts, the swapchain. No state
 * is kept between calls, so the text is built afresh each time.
 */
#include "tavik_editor_ui/device_panels.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <sstream>

#include "tavik_render_backend_api/gpu_objects.hpp"

namespace tavik_editor_ui {
namespace {

namespace api = tavik_render_backend_api;

std::string yes_no(bool value) { return value ? "true" : "false"; }

std::string version_text(const api::Version& version) {
  return fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
}

// The switch has no default, so a compiler can warn when an enumerator is missing; the question
// mark after it covers a value outside those listed.
std::string_view component_name(api::CooperativeMatrixComponentType type) {
  switch (type) {
    case api::CooperativeMatrixComponentType::Sint8: return "Sint8";
    case api::CooperativeMatrixComponentType::Uint8: return "Uint8";
    case api::CooperativeMatrixComponentType::Sint16: return "Sint16";
    case api::CooperativeMatrixComponentType::Uint16: return "Uint16";
    case api::CooperativeMatrixComponentType::Sint32: return "Sint32";
    case api::CooperativeMatrixComponentType::Uint32: return "Uint32";
    case api::CooperativeMatrixComponentType::Float16: return "Float16";
    case api::CooperativeMatrixComponentType::Float32: return "Float32";
  }
  return "?";
}

std::string_view color_space_name(api::SwapchainColorSpace space) {
  switch (space) {
    case api::SwapchainColorSpace::Srgb: return "Srgb";
    case api::SwapchainColorSpace::DisplayP3: return "DisplayP3";
    case api::SwapchainColorSpace::Hdr10: return "Hdr10";
  }
  return "?";
}

// Gives the sizes, then the component types. Four equal types collapse to one name: m 8, n 16, k
// 32 with Float16 throughout reads "8X16X32 Float16". Otherwise all four are spelt out, such as
// "Sint8·Sint8·Sint32->Sint32", with the result type after the arrow.
std::string matrix_config_text(const api::CooperativeMatrixConfig& config) {
  std::string types;
  if (config.a_type == config.b_type && config.b_type == config.c_type && config.c_type == config.result_type) {
    types = component_name(config.a_type);
  } else {
    types = fmt::format("{}\u00b7{}\u00b7{}->{}", component_name(config.a_type), component_name(config.b_type),
                        component_name(config.c_type), component_name(config.result_type));
  }
  return fmt::format("{}X{}X{} {}", config.m, config.n, config.k, types);
}

}  // namespace

std::string vendor_name(const api::Vendor& vendor) {
  // The numeric id is read only for the Unknown kind; other kinds go by their serialised name.
  if (vendor.kind() == api::Vendor::Kind::Unknown) return fmt::format("Unknown({})", vendor.unknown_id());
  return std::string(vendor.serialised_name());
}

std::string pci_address_text(const api::PciAddress& address) {
  // The widths are minimums and the digits lower-case hex: domain 0, bus 26, device 3, function 1
  // reads "0000:1a:03.1".
  return fmt::format("{:04x}:{:02x}:{:02x}.{:x}", address.domain, address.bus, address.device, address.function);
}

std::string refresh_cycle_text(std::optional<std::uint64_t> nanoseconds) {
  if (!nanoseconds) return "Unavailable";
  // A millisecond is a million nanoseconds, and 1000 divided by the milliseconds gives the rate:
  // 6944444 ns reads "6.944 ms (144.00 Hz)".
  const double milliseconds = static_cast<double>(*nanoseconds) / 1'000'000.0;
  return fmt::format("{:.3f} ms ({:.2f} Hz)", milliseconds, 1000.0 / milliseconds);
}

std::vector<GridRow> device_info_grid(api::RenderBackendType backend, const api::DriverInfo& info,
                                      std::uint64_t total_dedicated_vram) {
  std::vector<GridRow> rows{
      {{"API", std::string(api::backend_type_name(backend))}},
      {{"GPU", info.device_name}},
      {{"Vendor", vendor_name(info.vendor)}},
      {{"Device ID", std::to_string(info.device_id)}},
      {{"Driver ID", info.driver_id}},
      {{"Driver Name", info.driver_name}},
      {{"Driver version", info.version ? version_text(*info.version) : "Invalid driver version"}},
  };
  // The next two rows appear only when the driver information holds them, so the grid has eight to
  // ten rows and the position of the memory row varies.
  if (info.luid) rows.push_back({{"Luid", fmt::format("[{}]", fmt::join(info.luid->luid, ", "))}});
  if (info.pci_address) rows.push_back({{"PCI address", pci_address_text(*info.pci_address)}});
  // The argument is in kibibytes, so a single division by 1024 gives the figure shown, with any
  // remainder cut off: 8388608 reads "8192 MB".
  rows.push_back({{"Total dedicated VRAM", fmt::format("{} MB", total_dedicated_vram / 1024)}});
  return rows;
}

// Support for cooperative matrices is not read from a flag of its own but derived from the
// configuration list being non-empty, so that row and the list below it can't disagree.
std::vector<GridRow> device_capabilities_grid(const api::DeviceCapabilities& c) {
  std::string configs = "none";
  // The configurations share one cell, a line each, which show_grid splits again at the line
  // feeds. An empty list leaves the text at "none".
  if (!c.supported_cooperative_matrix_configs.empty()) {
    std::vector<std::string> lines;
    for (const auto& config : c.supported_cooperative_matrix_configs) lines.push_back(matrix_config_text(config));
    configs = fmt::format("{}", fmt::join(lines, "\n"));
  }
  // One optional carries both answers: without a value the row reads "None", with one it gives the
  // limit, so 1000 reads "Some(1000)".
  const std::optional<std::uint32_t>& partitions = c.supports_partitioned_acceleration_structures;
  return {
      {{"wave lane count min", std::to_string(c.wave_lane_count_min)}},
      {{"wave lane count max", std::to_string(c.wave_lane_count_max)}},
      {{"supports pixel shader barycentrics", yes_no(c.supports_pixel_shader_barycentrics)}},
      {{"supports pipeline ray tracing", yes_no(c.supports_pipeline_ray_tracing)}},
      {{"supports inline ray tracing", yes_no(c.supports_inline_ray_tracing)}},
      {{"supports pipeline opacity micromaps", yes_no(c.supports_pipeline_opacity_micromaps)}},
      {{"supports inline opacity micromaps", yes_no(c.supports_inline_opacity_micromaps)}},
      {{"supports cluster acceleration structures", yes_no(c.supports_cluster_acceleration_structures)}},
      {{"supports partitioned acceleration structures (max partitions)",
        partitions ? fmt::format("Some({})", *partitions) : "None"}},
      {{"supports shader execution reordering", yes_no(c.supports_shader_execution_reordering)}},
      {{"supports work graphs", yes_no(c.supports_work_graphs)}},
      {{"supports mesh shading", yes_no(c.supports_mesh_shading)}},
      {{"supports conservative rasterization", yes_no(c.supports_conservative_rasterization)}},
      {{"supports host acceleration structures builds", yes_no(c.supports_host_acceleration_structures_builds)}},
      {{"supports shader float 16", yes_no(c.supports_shader_float_16)}},
      {{"supports shader int 8", yes_no(c.supports_shader_int_8)}},
      {{"supports shader int 16", yes_no(c.supports_shader_int_16)}},
      {{"supports shader int 64", yes_no(c.supports_shader_int_64)}},
      {{"supports shader subgroup extended types", yes_no(c.supports_shader_subgroup_extended_types)}},
      {{"supports image atomic int 64", yes_no(c.supports_image_atomic_int_64)}},
      {{"supports cooperative vector", yes_no(c.supports_cooperative_vector)}},
      {{"supports cooperative matrix", yes_no(!c.supported_cooperative_matrix_configs.empty())}},
      {{"supported cooperative matrix configs", configs}},
      {{"supports dp4a", yes_no(c.supports_dp4a)}},
  };
}

// Copies the facts out, so that swapchain_grid needs no live swapchain. The index must name an
// existing back buffer, because the result is dereferenced at once.
SwapchainFacts swapchain_facts(const api::Swapchain& swapchain, std::uint32_t back_buffer_index) {
  const api::SwapchainExtent extent = swapchain.size();
  const auto [space, pq] = swapchain.color_space();
  const api::TextureCreateDesc desc = swapchain.back_buffer(back_buffer_index)->desc();
  // The initialisers follow the declaration order of SwapchainFacts. Width and height have the
  // same type, so swapping them would still compile.
  return SwapchainFacts{extent.width, extent.height, space, pq, swapchain.refresh_duration(), desc.format, desc.usage};
}

// The colour space row holds two label and value pairs. Its four cells make the whole table four
// columns wide, and the other rows leave the last two columns empty.
std::vector<GridRow> swapchain_grid(const SwapchainFacts& s) {
  return {
      {{"Width", std::to_string(s.width)}},
      {{"Height", std::to_string(s.height)}},
      {{"Format", std::string(s.format.name())}},
      {{"Color space", std::string(color_space_name(s.color_space)), "EOTF",
        s.pq_eotf ? "PQ EOTF 1000 nits" : "Srgb EOTF 100 nits"}},
      {{"Refresh cycle", refresh_cycle_text(s.refresh_cycle)}},
      {{"Allowed image usage", api::flags_text(s.usage)}},
  };
}

void show_grid(const char* id, const std::vector<GridRow>& rows) {
  // Starts at one because ImGui needs at least one column, even when there are no rows.
  std::size_t columns = 1;
  for (const GridRow& row : rows) columns = std::max(columns, row.cells.size());
  // EndTable may be called only after BeginTable has returned true, hence the early return.
  if (!ImGui::BeginTable(id, static_cast<int>(columns), ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
    return;
  }
  for (const GridRow& row : rows) {
    ImGui::TableNextRow();
    for (const std::string& cell : row.cells) {
      ImGui::TableNextColumn();
      // Each line becomes its own text item, which stacks them within the cell. An empty cell
      // yields no line and draws nothing, but its column has already been taken, so later cells
      // stay in place.
      std::istringstream lines(cell);
      for (std::string line; std::getline(lines, line);) ImGui::TextUnformatted(line.c_str());
    }
  }
  ImGui::EndTable();
}

void device_information_panels(const api::Device& device, const api::Swapchain* swapchain,
                               std::uint32_t back_buffer_index) {
  const api::DriverInfo info = device.driver_info();
  const api::DeviceCapabilities& capabilities = device.capabilities();
  ImGui::TextUnformatted("Device Info");
  // The back end counts the dedicated memory in bytes; the grid takes kibibytes.
  show_grid("device_info", device_info_grid(api::backend_type(device), info, capabilities.total_dedicated_vram / 1024));
  ImGui::TextUnformatted(("Additional info: " + info.driver_extra_info).c_str());
  // The compiler version is optional, and its line is left out when there is none.
  if (info.shader_compiler_version) {
    ImGui::TextUnformatted(("Driver shader compiler: " + version_text(*info.shader_compiler_version)).c_str());
  }
  ImGui::TextUnformatted("Capabilities");
  show_grid("capabilities", device_capabilities_grid(capabilities));
  // The back buffer index is used only here, so its value doesn't matter when the swapchain is
  // null.
  if (swapchain != nullptr) {
    ImGui::TextUnformatted("Swapchain");
    show_grid("swapchain", swapchain_grid(swapchain_facts(*swapchain, back_buffer_index)));
  }
}

}  // namespace tavik_editor_ui
