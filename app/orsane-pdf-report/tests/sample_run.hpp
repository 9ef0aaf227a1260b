/*
 * Builds one fixed report input in memory, so tests can compare rendered texts and positions with
 * known values. Run and system details are filled in first, then scores and settings, then
 * per-frame GPU times and hardware samples that share one nanosecond timeline. Some values are
 * left absent, so handling of missing data is exercised too. The result is returned by value, so a
 * test can alter its own copy, as the upscaling and note tests do.
 */
#pragma once
// A ray-tracing run as the report reads it, for the tests of this library.

#include <cmath>

#include <orsane_pdf_report/report.hpp>
#include "settings_page.hpp"

namespace orsane_pdf_report::testing {

inline ReportInput sample_run() {
  namespace api = orsane_highscore_api;
  ReportInput run;
  auto& record = run.record;
  record.orsane_version = api::OrsaneVersion{1, 4};
  record.run_info.renderer = api::RendererKind::RayTracing;
  record.run_info.mode = api::RenderMode::Inline;
  record.run_info.variant = api::BenchmarkKind::RayTracingInline;
  record.platform = api::Platform::Desktop;
  record.rendering_backend = api::RenderingBackend::Vulkan;
  record.system_info.host_name = "bench-host";
  record.system_info.cpu_name = "AMD Ryzen 9 7950X 16-Core Processor";
  record.system_info.total_memory = "64.0 GiB";
  record.driver_info.device_name = "llvmpipe (LLVM 15.0.6, 256 bits)";
  record.driver_info.version = api::Version{25, 0, 7};
  api::MachineInfo machine;
  machine.motherboard.product = "X670E AORUS MASTER";
  api::Cpu cpu;
  cpu.current_clock_speed = 4500;
  cpu.number_of_cores = 16;
  cpu.number_of_logical_processors = 32;
  machine.cpus.push_back(cpu);
  record.machine_info = machine;

  // Driver is listed in the definition below but has no value here, so its card shows "-". 35000
  // lies above 20000, where a card's bar is already full.
  run.scores.values = {{api::Score::RayTracing, 12345},
                       {api::Score::AccelerationStructureBuilds, 20000},
                       {api::Score::Rasterization, 35000},
                       {api::Score::Compute, 10000}};
  run.definition = {"Ray Tracing - Inline",
                    {api::Score::RayTracing, api::Score::AccelerationStructureBuilds, api::Score::Rasterization,
                     api::Score::Compute, api::Score::Driver}};
  run.os_text = "Debian 12.0.0 [64-bit]";
  run.dedicated_memory_bytes = 8ULL << 30;
  // These seven settings and the back end make the eight rows the settings tests expect; adding or
  // removing one moves the positions they check.
  for (std::uint8_t kind : {0, 1, 2, 3, 6, 7, 8}) {
    run.settings.push_back({std::string(settings_page_label(kind)), "High"});
  }
  // A setting without a value text gets no row, so the count stays at eight.
  run.settings.push_back({std::string(settings_page_label(15)), std::nullopt});

  const std::size_t frames = 120;
  auto& f = run.frames;
  // The GPU series are optionals and must be engaged before the loop pushes through `->`, which is
  // undefined on an empty optional.
  f.gpu_ray_tracing_ns.emplace();
  f.gpu_rasterization_ns.emplace();
  f.gpu_compute_ns.emplace();
  f.gpu_acceleration_structure_builds_ns.emplace();
  for (std::size_t r = 0; r < frames; ++r) {
    const auto t = static_cast<double>(r);
    f.simulation_time_ns.push_back(2'000'000'000ULL + r * 50'000'000ULL);
    f.gpu_ray_tracing_ns->push_back(static_cast<std::uint64_t>(8e6 + 2e6 * std::sin(t / 9)));
    f.gpu_rasterization_ns->push_back(static_cast<std::uint64_t>(3e6 + 1e6 * std::cos(t / 7)));
    f.gpu_compute_ns->push_back(static_cast<std::uint64_t>(1.5e6));
    // Only frames 0, 10, 20 and so on have a build time, 12 of 120; the others push an empty value
    // so the column stays as long as the rest.
    f.gpu_acceleration_structure_builds_ns->push_back(r % 10 == 0 ? std::optional<std::uint64_t>(4'000'000)
                                                                  : std::nullopt);
  }
  // Samples start with the frames at 2 s but come every 250 ms, one per five frames: the last is
  // at 7.75 s, the last frame at 7.95 s.
  for (std::size_t r = 0; r < 24; ++r) {
    run.metrics.simulation_time_ns.push_back(2'000'000'000ULL + r * 250'000'000ULL);
    run.metrics.board_power_w.push_back(180.0 + 20.0 * std::sin(static_cast<double>(r) / 3));
    run.metrics.gpu_clock_mhz.push_back(2500.0);
    run.metrics.vram_clock_mhz.push_back(r == 0 ? std::nullopt : std::optional<double>(1250.0));
  }
  return run;
}

}  // namespace orsane_pdf_report::testing
