#pragma once
// The sky of the frame: the sun (direction from a date-time and place, or a
// fixed direction; angular size; intensity) and one of two skies, the
// physically based atmosphere (look-up textures made on the GPU) or a streamed
// HDRI image rendered into a cubemap, in which the sun disk is found. One
// `Sky` lives for the application's lifetime; every frame the application
// calls `request_hdri`, `update_sun` and `update`, and every pass that shades
// with the sky adds the returned `SkyResources` through `bind_resources`.
// Render thread only.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <glm/vec3.hpp>

#include "tavik_asset_streamer/asset_store.hpp"
#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_camera/camera.hpp"
#include "tavik_hdri_streamer/hdri.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_sky/settings.hpp"

namespace tavik_table_of_contents {
class TableOfContent;
}
namespace tavik_interface {
class ExtendedContext;
}

namespace tavik_sky {

// A calendar moment with its UTC offset.
struct DateTime {
  std::int32_t year = 1970;
  std::uint16_t day_of_year = 1;  // 1-based
  std::uint8_t hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  std::int8_t offset_hours = 0, offset_minutes = 0, offset_seconds = 0;

  // Milliseconds since 1970-01-01 UTC, truncated.
  std::int64_t unix_time_ms() const;
};

// (azimuth clockwise from north, altitude) in radians of the sun at `t_ms`
// milliseconds of Unix time, seen from `latitude`, `longitude` in degrees.
std::pair<double, double> solar_position(std::int64_t t_ms, double latitude, double longitude);

// Unit vector towards the sun: y up, north -z, east +x.
glm::vec3 sun_direction(float azimuth, float elevation);

// One element of "Sky Disk Constants"; the CPU writes it, a pass of the mode rewrites it.
struct SkyDiskConstants {
  float angular_radius = 0.0f;
  std::array<float, 3> direction{};
  std::array<float, 3> color{};
  float zero = 0.0f;
  std::array<std::uint32_t, 2> padding{};
};
static_assert(sizeof(SkyDiskConstants) == 40);

// The atmosphere as the GPU reads it: lengths in kilometres, coefficients per kilometre.
struct AtmosphereConstants {
  float planet_radius = 6360.0f;
  float atmosphere_thickness = 60.0f;
  float camera_height = 0.2f;
  float mie_phase_g = 0.8f;
  std::array<float, 3> rayleigh_scattering{0.005802f, 0.013558f, 0.0331f};
  float rayleigh_scale_height = 8.0f;
  std::array<float, 3> mie_scattering{0.003996f, 0.003996f, 0.003996f};
  std::array<float, 3> mie_absorption{0.000404f, 0.000404f, 0.000404f};
  std::array<float, 3> mie_extinction{0.0044f, 0.0044f, 0.0044f};
  float mie_scale_height = 1.2f;
  std::array<float, 3> ozone_absorption{0.00065f, 0.001881f, 0.000085f};
  float ozone_peak_altitude = 25.0f;
  float ozone_half_width = 15.0f;
  std::array<float, 3> ground_albedo{0.3f, 0.3f, 0.3f};
  float constant_32 = 32.0f;
  std::uint32_t sky_view_width = 0;
  std::uint32_t sky_view_height = 0;
  std::uint32_t zero_0 = 0;
  std::uint32_t zero_1 = 0;

  static AtmosphereConstants earth() { return {}; }
  static AtmosphereConstants mars();
};
static_assert(sizeof(AtmosphereConstants) == 124);

// What the first 20 bytes of the cubemap pass's "constants" hold.
struct SkyCubemapConstants {
  float inverse_face_size_x = 0.0f;
  float inverse_face_size_y = 0.0f;
  std::array<float, 2> direction_offset{};
  float intensity_clamp_threshold = 100.0f;
};
static_assert(sizeof(SkyCubemapConstants) == 20);

// The sun-disk detection record's initial contents.
struct SunDiskDetectionCache {
  std::uint32_t override_sun = 0;
  float initial = 100000.0f;
  std::array<std::uint32_t, 3> minimum{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  std::array<std::uint32_t, 3> maximum{};
};
static_assert(sizeof(SunDiskDetectionCache) == 32);

// The sky's resources of one frame; absent ones bind as empty slots.
struct SkyResources {
  std::optional<tavik_render_graph::RenderGraphTexture> cubemap;
  std::optional<tavik_render_graph::RenderGraphTexture> transmittance_lut;
  std::optional<tavik_render_graph::RenderGraphTexture> sky_view_lut;
  std::optional<tavik_render_graph::RenderGraphTexture> aerial_perspective_lut;
  tavik_render_graph::RenderGraphBuffer sky_disk_constants;
  std::optional<tavik_render_graph::RenderGraphBuffer> atmosphere_constants;
};

// A streamed HDRI image as the cubemap reads it: its texture and its identity.
struct LoadedHdri {
  std::shared_ptr<tavik_render_backend_api::Texture> texture;
  tavik_content_addressable_storage::Cid identity;
};

class Sky {
 public:
  // The application's moment; a component out of range is named ("month",
  // "year", "day", "hour", "minute", "offset hour"). The second is 59 and the
  // nanosecond 324,310,806.
  static std::expected<DateTime, std::string> sun_date_time(std::int32_t year, std::uint8_t month, std::uint8_t day,
                                                            std::uint8_t hour, std::uint8_t minute,
                                                            std::int8_t offset_hours);

  // Reserves persistent handles of `graph`'s store: cubemap, transmittance,
  // multi-scattering and the sun-disk detection cache.
  Sky(tavik_render_graph::RenderGraph& graph, double latitude, double longitude, DateTime date_time);
  Sky(tavik_render_graph::RenderGraphPersistentStore& store, double latitude, double longitude, DateTime date_time);

  // HDRI mode: requests the image the sky-mode toggle names; a name the table
  // does not list keeps the current request, with one warning per name.
  void request_hdri(const tavik_table_of_contents::TableOfContent* table,
                    tavik_asset_streamer::StreamingContext& context);
  // Moves the sun; whether the sky changed this frame.
  bool update_sun();
  // Adds this frame's sky passes; the result is valid for `graph` only.
  SkyResources update(tavik_render_graph::RenderGraph& graph,
                      const tavik_shader_database::ShaderPipelineSource& shaders,
                      tavik_asset_streamer::TypedAssetStore<tavik_hdri_streamer::Hdri>& hdri_store,
                      const tavik_camera::Camera& camera);
  // As above, with the requested image looked up already (absent while it streams in).
  SkyResources update(tavik_render_graph::RenderGraph& graph,
                      const tavik_shader_database::ShaderPipelineSource& shaders,
                      const std::optional<LoadedHdri>& image, const tavik_camera::Camera& camera);

  // The six sky slots in order, absent ones empty.
  static tavik_render_graph::PassBuilder bind_resources(tavik_render_graph::PassBuilder builder,
                                                        const SkyResources& resources);
  static tavik_render_graph::RenderPassBuilder bind_resources_raster(tavik_render_graph::RenderPassBuilder builder,
                                                                     const SkyResources& resources);

  // The CPU's sun record for the current mode.
  SkyDiskConstants sun_disk_constants() const;

  float sun_azimuth() const { return sun_azimuth_; }
  float sun_elevation() const { return sun_elevation_; }
  float sun_angular_radius() const { return sun_angular_radius_; }
  bool override_sun() const { return override_sun_; }
  bool has_detection_cache() const { return has_detection_cache_; }
  bool atmosphere_dirty() const { return atmosphere_dirty_; }
  bool hdri_dirty() const { return hdri_dirty_; }
  const AtmosphereConstants& atmosphere() const { return atmosphere_; }
  const DateTime& date_time() const { return date_time_; }
  const std::optional<tavik_content_addressable_storage::Cid>& displayed_hdri() const { return displayed_hdri_; }
  // The image of the last request, loaded or still streaming in.
  const std::optional<tavik_asset_streamer::AssetHandle<tavik_hdri_streamer::Hdri>>& hdri_request() const {
    return hdri_request_;
  }

  // What the editor changes.
  void set_override_sun(bool override_sun, float azimuth, float elevation);
  void set_atmosphere(const AtmosphereConstants& atmosphere);
  void mark_hdri_dirty() { hdri_dirty_ = true; }

  // The developer window "Sky Editor" while `*open` (its close button clears
  // it): the sun and atmosphere controls of the physically based sky, or the
  // sun and image controls of the HDRI sky, as the sky-mode toggle says when
  // drawn. An edit marks that mode's sky dirty for the next `update`. Inside
  // an interface frame on the render thread.
  void editor_ui(tavik_interface::ExtendedContext& context, bool* open);

 private:
  // The editor's panels; each answers whether it changed anything.
  bool sun_panel();
  bool atmosphere_panel();
  bool hdri_sun_panel();
  bool hdri_sun_override_sliders();
  static bool hdri_panel(hdri::HdriSettings& settings);

  SkyResources render_atmosphere(tavik_render_graph::RenderGraph& graph,
                                 const tavik_shader_database::ShaderPipelineSource& shaders,
                                 const tavik_camera::Camera& camera);
  SkyResources render_hdri_cubemap(tavik_render_graph::RenderGraph& graph, const std::optional<LoadedHdri>& loaded,
                                   const tavik_shader_database::ShaderPipelineSource& shaders,
                                   const hdri::HdriSettings& settings);

  std::optional<tavik_asset_streamer::AssetHandle<tavik_hdri_streamer::Hdri>> hdri_request_;
  std::optional<tavik_content_addressable_storage::Cid> displayed_hdri_;
  tavik_render_graph::RenderGraphPersistentHandle cubemap_id_;
  // The detection cache lives in the graph's persistent store under a fourth handle.
  tavik_render_graph::RenderGraphPersistentHandle detection_cache_id_;
  bool has_detection_cache_ = false;
  bool hdri_dirty_ = true;
  SkyMode last_sky_mode_;
  DateTime date_time_;
  tavik_render_graph::RenderGraphPersistentHandle transmittance_id_;
  tavik_render_graph::RenderGraphPersistentHandle multi_scatter_id_;
  AtmosphereConstants atmosphere_;
  bool atmosphere_dirty_ = true;
  double latitude_ = 0.0;
  double longitude_ = 0.0;
  float sun_azimuth_ = 0.0f;
  float sun_elevation_ = 0.0f;
  float sun_angular_radius_ = 0.0093333f;
  bool override_sun_ = false;
  std::string warned_missing_name_;
};

}  // namespace tavik_sky
