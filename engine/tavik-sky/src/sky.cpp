/*
 * Computes the sun's position and adds the GPU passes of the chosen sky to the frame's render
 * graph. `update_sun` settles the angles and the dirty flag of the current mode, so it must run
 * before `update`, which uses that flag to choose the passes and clears it. Textures worth keeping
 * live in the graph's persistent store under handles reserved by the constructor, and they are
 * redrawn when dirty or when the store lost their contents. The sun record is rebuilt every frame,
 * first by the CPU and then by a pass of the mode.
 */
#include "tavik_sky/sky.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

#include "tavik_foundation/log.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_table_of_contents/table_of_contents.hpp"

namespace tavik_sky {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

constexpr const char* kLogTarget = "tavik_sky";

// Group count that covers `value` texels: 400 by 8 gives 50, and 401 gives 51, the last group
// being partly filled.
constexpr std::uint32_t ceil_div(std::uint32_t value, std::uint32_t divisor) { return (value + divisor - 1) / divisor; }

// 2000 is a leap year, 1900 is not.
bool is_leap(std::int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Both tables describe a common year. `sun_date_time` adds the leap day itself, for February's
// length and for the months after it.
constexpr std::array<std::uint16_t, 12> kDaysBefore{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr std::array<std::uint8_t, 12> kMonthLength{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Days from 1970-01-01 to January 1st of `year` (proleptic Gregorian).
std::int64_t days_before_year(std::int64_t year) {
  const std::int64_t y = year - 1;
  // Counts the leap years up to and including `n`; the difference of two counts gives the extra
  // days. For 1973 it is 478 - 477 = 1, so the result is 365 * 3 + 1 = 1096.
  const auto leap_days = [](std::int64_t n) { return n / 4 - n / 100 + n / 400; };
  return 365 * (year - 1970) + (leap_days(y) - leap_days(1969));
}

bool same_angle(float stored, float fresh) { return stored == fresh; }  // NaN on either side differs

rg::TextureDesc sky_texture(rg::TextureDimension dimension) {
  return rg::TextureDesc::storage(dimension, api::TextureFormat::R16g16b16a16Sfloat);
}

// Uploads one struct as a buffer of one element. `value` may be a temporary, as the sun record is,
// and then lives only until the calling statement ends.
template <class T>
rg::RenderGraphBuffer constants_buffer(rg::RenderGraph& graph, const char* name, const T& value,
                                       api::BufferUsage usage = api::BufferUsage::Storage) {
  return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, usage, std::span(&value, 1));
}

// One body for compute and raster builders, so the order of the slots cannot drift between them.
// An absent resource passes a null pointer and still takes its slot; skipping the call would shift
// the slots after it.
template <class Builder>
Builder bind_sky(Builder builder, const SkyResources& r) {
  return std::move(builder)
      .read_buffer(r.sky_disk_constants)
      .read_optional(r.cubemap ? &*r.cubemap : nullptr)
      .read_optional(r.atmosphere_constants ? &*r.atmosphere_constants : nullptr)
      .read_optional(r.transmittance_lut ? &*r.transmittance_lut : nullptr)
      .read_optional(r.sky_view_lut ? &*r.sky_view_lut : nullptr)
      .read_optional(r.aerial_perspective_lut ? &*r.aerial_perspective_lut : nullptr);
}

}  // namespace

std::int64_t DateTime::unix_time_ms() const {
  const std::int64_t days = days_before_year(year) + (day_of_year - 1);
  // The offset is subtracted to get from local time to UTC: 12:00 at +2 hours is 10:00 UTC.
  const std::int64_t offset = std::int64_t{offset_hours} * 3600 + std::int64_t{offset_minutes} * 60 + offset_seconds;
  const std::int64_t seconds = days * 86400 + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second - offset;
  __extension__ using Int128 = __int128;  // years of ±9999 in nanoseconds pass 64 bits
  const Int128 nanos = static_cast<Int128>(seconds) * 1'000'000'000 + nanosecond;
  // The division truncates towards zero: 59 s and 324,310,806 ns after the epoch give 59,324 ms.
  return static_cast<std::int64_t>(nanos / 1'000'000);
}

// Low-precision solar formula, without a correction for refraction. It goes from the day count to
// the sun's ecliptic longitude, then to declination and right ascension, and last to the
// observer's horizon through the hour angle.
std::pair<double, double> solar_position(std::int64_t t_ms, double latitude, double longitude) {
  constexpr double kPi = 3.14159265358979323846;
  constexpr double kRad = kPi / 180.0;
  // Days since noon of 2000-01-01, the J2000 epoch, reached through the Julian date. Unix time 0
  // gives -10,957.5.
  const double d = static_cast<double>(t_ms) / 86'400'000.0 - 0.5 + 2'440'588.0 - 2'451'545.0;
  // Mean anomaly `m`, then the equation of the centre `c`, which corrects for the elliptical
  // orbit. Both are in radians, as is the ecliptic longitude `l`.
  const double m = (0.98560028 * d + 357.5291) * kRad;
  const double c = (1.9148 * std::sin(m) + 0.02 * std::sin(2 * m) + 0.0003 * std::sin(3 * m)) * kRad;
  const double l = m + c + 1.796593062783907 + kPi;
  // The two factors here and below are the sine and cosine of the tilt of the Earth's axis, about
  // 23.44 degrees.
  const double declination = std::asin(0.39778370349342274 * std::sin(l));
  const double right_ascension = std::atan2(0.9174792233260962 * std::sin(l), std::cos(l));
  // Local sidereal time; east longitudes are positive. Subtracting the right ascension gives the
  // hour angle, which is zero when the sun crosses the meridian.
  const double theta = (280.16 + 360.9856235 * d) * kRad + longitude * kRad;
  const double h = theta - right_ascension;
  const double phi = latitude * kRad;
  // `atan2` measures from south here, so adding pi makes it start at north and puts the result
  // between 0 and 2 pi.
  const double azimuth =
      std::atan2(std::sin(h), std::cos(h) * std::sin(phi) - std::tan(declination) * std::cos(phi)) + kPi;
  const double altitude =
      std::asin(std::sin(phi) * std::sin(declination) + std::cos(phi) * std::cos(declination) * std::cos(h));
  return {azimuth, altitude};
}

// Azimuth 0 at elevation 0 gives (0, 0, -1), north; a quarter turn gives (1, 0, 0), east. The
// final scaling removes the rounding error in the length.
glm::vec3 sun_direction(float azimuth, float elevation) {
  const glm::vec3 v(std::sin(azimuth) * std::cos(elevation), std::sin(elevation),
                    -std::cos(azimuth) * std::cos(elevation));
  return v * (1.0f / std::sqrt(glm::dot(v, v)));
}

AtmosphereConstants AtmosphereConstants::mars() {
  AtmosphereConstants a;
  a.planet_radius = 3389.5f;
  a.atmosphere_thickness = 100.0f;
  a.camera_height = 0.2f;
  a.mie_phase_g = 0.7f;
  a.rayleigh_scattering = {0.000119f, 0.000278f, 0.000679f};
  a.rayleigh_scale_height = 11.1f;
  a.mie_scattering = {0.038f, 0.039f, 0.032f};
  a.mie_absorption = {0.002f, 0.006f, 0.019f};
  // Each channel is scattering plus absorption, as in 0.038 + 0.002 = 0.04. `render_atmosphere`
  // recomputes the sums before upload, so changing them here alone has no effect on the frame.
  a.mie_extinction = {0.04f, 0.045f, 0.051f};
  a.mie_scale_height = 11.0f;
  a.ozone_absorption = {0.0f, 0.0f, 0.0f};
  a.ozone_peak_altitude = 25.0f;
  a.ozone_half_width = 15.0f;
  a.ground_albedo = {0.25f, 0.13f, 0.08f};
  return a;
}

std::expected<DateTime, std::string> Sky::sun_date_time(std::int32_t year, std::uint8_t month, std::uint8_t day,
                                                        std::uint8_t hour, std::uint8_t minute,
                                                        std::int8_t offset_hours) {
  // The month is checked first because it indexes the tables below, and the year before the day
  // because it decides the length of February.
  if (month < 1 || month > 12) return std::unexpected(std::string("month"));
  if (year < -9999 || year > 9999) return std::unexpected(std::string("year"));
  const bool leap = is_leap(year);
  const std::uint8_t length = month == 2 && leap ? 29 : kMonthLength[month - 1];
  if (day < 1 || day > length) return std::unexpected(std::string("day"));
  if (hour > 23) return std::unexpected(std::string("hour"));
  if (minute > 59) return std::unexpected(std::string("minute"));
  if (offset_hours < -25 || offset_hours > 25) return std::unexpected(std::string("offset hour"));
  DateTime t;
  t.year = year;
  // 1 March 2024 gives 1 + 59 + 1 = 61.
  t.day_of_year = static_cast<std::uint16_t>(day + kDaysBefore[month - 1] + (leap && month > 2 ? 1 : 0));
  t.hour = hour;
  t.minute = minute;
  t.second = 59;
  t.nanosecond = 324'310'806;
  t.offset_hours = offset_hours;
  return t;
}

Sky::Sky(rg::RenderGraph& graph, double latitude, double longitude, DateTime date_time)
    : Sky(graph.store(), latitude, longitude, date_time) {}

// Takes the current mode as the last one, so the first `update` sees no switch unless the toggle
// changes in between. The first frame draws anyway, because both dirty flags start out true.
Sky::Sky(rg::RenderGraphPersistentStore& store, double latitude, double longitude, DateTime date_time)
    : last_sky_mode_(*kSkyMode.read()), date_time_(date_time), latitude_(latitude), longitude_(longitude) {
  const auto handles = store.allocate_persistent_handles(4);
  cubemap_id_ = handles[0];
  transmittance_id_ = handles[1];
  multi_scatter_id_ = handles[2];
  detection_cache_id_ = handles[3];
}

void Sky::request_hdri(const tavik_table_of_contents::TableOfContent* table,
                       tavik_asset_streamer::StreamingContext& context) {
  const SkyMode mode = (*kSkyMode.read());
  const hdri::HdriSettings* settings = mode.hdri_settings();
  // In atmosphere mode, or without a table, an earlier request is left as it is.
  if (settings == nullptr || table == nullptr) return;
  const auto versions = table->entries_of(tavik_table_of_contents::AssetSection::Hdris, settings->name);
  if (!versions || versions->history.empty()) {
    // The sky keeps what it shows (the atmosphere is never drawn in its place).
    if (warned_missing_name_ != settings->name) {
      TAVIK_WARN(kLogTarget, "Invalid hdri asset name: {}", settings->name);
      warned_missing_name_ = settings->name;
    }
    return;
  }
  // The last entry of the history is requested. While a newly requested image is not loaded,
  // `update` finds none and the cubemap is drawn without it.
  hdri_request_ = context.request_asset<tavik_hdri_streamer::Hdri>(versions->history.back());
}

bool Sky::update_sun() {
  const bool physically_based = (*kSkyMode.read()).is_physically_based();
  // Binds to the flag of the current mode only, so the other sky's flag survives until that mode
  // is shown.
  bool& dirty = physically_based ? atmosphere_dirty_ : hdri_dirty_;
  // With the override on this stays true, so an overridden sun redraws its sky every frame. The
  // stored angles are then left alone, as they belong to the editor or to `set_override_sun`.
  bool changed = true;
  if (!override_sun_) {
    float azimuth = 0.0f;
    float elevation = 0.0f;
    if (const std::optional<SunFeatureToggleParams> fixed = (*kSunDirection.read())) {
      // The toggle holds degrees: 90 becomes about 1.5708.
      azimuth = fixed->azimuth * 0.017453292f;
      elevation = fixed->elevation * 0.017453292f;
    } else {
      const auto [a, e] = solar_position(date_time_.unix_time_ms(), latitude_, longitude_);
      azimuth = static_cast<float>(a);
      elevation = static_cast<float>(e);
    }
    // Including `dirty` keeps an editor change alive that did not move the sun. Without it, the
    // assignment below would erase that mark before `update` sees it.
    changed = !same_angle(sun_azimuth_, azimuth) || !same_angle(sun_elevation_, elevation) || dirty;
    sun_azimuth_ = azimuth;
    sun_elevation_ = elevation;
  }
  dirty = changed;
  return changed;
}

SkyDiskConstants Sky::sun_disk_constants() const {
  const bool physically_based = (*kSkyMode.read()).is_physically_based();
  // The floor keeps an intensity of zero from making the colour exactly zero.
  const float intensity = std::max(kSunIntensity.get(), 1e-10f);
  const glm::vec3 direction = sun_direction(sun_azimuth_, sun_elevation_);
  SkyDiskConstants c;
  c.angular_radius = sun_angular_radius_;
  c.direction = {direction.x, direction.y, direction.z};
  // An intensity of 10 gives (14.74, 18.504, 19.1198) for the atmosphere and a neutral 19.1198 in
  // each channel for an image.
  c.color = physically_based ? std::array{intensity * 1.474f, intensity * 1.8504f, intensity * 1.91198f}
                             : std::array{intensity * 1.91198f, intensity * 1.91198f, intensity * 1.91198f};
  return c;
}

// Angles are in radians and are ignored when the override is switched off, since `update_sun` then
// computes its own. No flag is set here; `update_sun` marks the sky dirty while the override is
// on.
void Sky::set_override_sun(bool override_sun, float azimuth, float elevation) {
  override_sun_ = override_sun;
  if (override_sun) {
    sun_azimuth_ = azimuth;
    sun_elevation_ = elevation;
  }
}

// Extinction, camera height and sky-view size in `atmosphere` do not last: `render_atmosphere`
// overwrites them before upload.
void Sky::set_atmosphere(const AtmosphereConstants& atmosphere) {
  atmosphere_ = atmosphere;
  atmosphere_dirty_ = true;
}

SkyResources Sky::update(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                         tavik_asset_streamer::TypedAssetStore<tavik_hdri_streamer::Hdri>& hdri_store,
                         const tavik_camera::Camera& camera) {
  std::optional<LoadedHdri> image;
  if (hdri_request_) {
    // An asset that is loaded but has no texture counts as still absent.
    if (auto loaded = hdri_store.try_get(hdri_request_->key()); loaded && (*loaded)->texture != nullptr) {
      image = LoadedHdri{(*loaded)->texture, hdri_request_->key().cid};
    }
  }
  return update(graph, shaders, image, camera);
}

SkyResources Sky::update(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                         const std::optional<LoadedHdri>& loaded, const tavik_camera::Camera& camera) {
  SkyMode mode = (*kSkyMode.read());
  // The comparison covers the HDRI settings too, so a changed name, offset or clamp in the toggle
  // redraws the sky just as a switch of mode does. It comes before the render calls so that the
  // change shows in this same frame.
  if (!(mode == last_sky_mode_)) {
    last_sky_mode_ = mode;
    atmosphere_dirty_ = true;
    hdri_dirty_ = true;
  }
  mode = (*kSkyMode.read());
  // `settings` points into the local `mode`, which stays alive through the call.
  if (const hdri::HdriSettings* settings = mode.hdri_settings()) {
    return render_hdri_cubemap(graph, loaded, shaders, *settings);
  }
  return render_atmosphere(graph, shaders, camera);
}

rg::PassBuilder Sky::bind_resources(rg::PassBuilder builder, const SkyResources& resources) {
  return bind_sky(std::move(builder), resources);
}

rg::RenderPassBuilder Sky::bind_resources_raster(rg::RenderPassBuilder builder, const SkyResources& resources) {
  return bind_sky(std::move(builder), resources);
}

SkyResources Sky::render_atmosphere(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                                    const tavik_camera::Camera& camera) {
  AtmosphereConstants& a = atmosphere_;
  // Keeps extinction equal to scattering plus absorption whatever the editor or a preset wrote.
  for (std::size_t i = 0; i < 3; ++i) a.mie_extinction[i] = a.mie_scattering[i] + a.mie_absorption[i];
  // World y is in metres and the constants are in kilometres, so y = 200 gives 0.2.
  const float height = camera.current.position.y / 1000.0f;
  // Keeps the camera at least one metre inside the atmosphere at both ends: y = -5 gives 0.001,
  // and with a thickness of 60 the top is 59.999. The thickness has to be at least 0.002, or the
  // bounds given to `clamp` would cross.
  a.camera_height = std::isnan(height) ? height : std::clamp(height, 0.001f, a.atmosphere_thickness - 0.001f);
  std::array<std::uint32_t, 2> view_size = kSkyViewLutSize.get();
  // A zero side would mean an empty texture and a dispatch of zero groups.
  if (view_size[0] == 0 || view_size[1] == 0) {
    TAVIK_WARN(kLogTarget, "The sky-view LUT size {}x{} has a zero side; it is raised to 1", view_size[0],
               view_size[1]);
    view_size = {std::max(view_size[0], 1u), std::max(view_size[1], 1u)};
  }
  a.sky_view_width = view_size[0];
  a.sky_view_height = view_size[1];

  // Uploaded only now because the lines above fill in extinction, height and view size; an earlier
  // upload would carry last frame's values.
  rg::RenderGraphBuffer constants = constants_buffer(graph, "Hillaire Atmosphere Constants", a);
  auto [transmittance, kept_transmittance] = graph.persistent_texture(transmittance_id_, "Hillaire Transmittance LUT",
                                                                      sky_texture(rg::TextureDimension::d2(256, 64)));
  auto [multi_scatter, kept_multi_scatter] = graph.persistent_texture(multi_scatter_id_, "Hillaire Multi-Scatter LUT",
                                                                      sky_texture(rg::TextureDimension::d2(32, 32)));
  // Both tables depend on the atmosphere but not on the sun record, so they are kept between
  // frames. They are redrawn together even if only one was lost. The transmittance pass must come
  // first, because the multi-scattering pass reads its result.
  if (!kept_transmittance || !kept_multi_scatter || atmosphere_dirty_) {
    rg::PassBuilder(graph, "Hillaire Transmittance LUT")
        .read_buffer(constants)
        .write_texture(transmittance)
        .dispatch(shaders.get_pipeline("hillaire-transmittance-lut"), 32, 8, 1);
    rg::PassBuilder(graph, "Hillaire Multi-Scatter LUT")
        .read_buffer(constants)
        .read_texture(transmittance)
        .write_texture(multi_scatter)
        .dispatch(shaders.get_pipeline("hillaire-multiscatter-lut"), 32, 32, 1);
  }
  // Starts with the CPU's values; the pass below rewrites them with the atmosphere constants and
  // transmittance at hand. The sky-view and aerial passes read `sun`, so they have to be added
  // after it.
  rg::RenderGraphBuffer sun = constants_buffer(graph, "Sky Disk Constants", sun_disk_constants());
  rg::PassBuilder(graph, "Hillaire update sun disk constants")
      .read_buffer(constants)
      .read_texture(transmittance)
      .write_buffer(sun)
      .dispatch(shaders.get_pipeline("hillaire-set-sun-constants"), 1, 1, 1);

  // Made anew every frame, since its constants follow the camera height and the sun.
  rg::RenderGraphTexture sky_view =
      graph.create_texture("Hillaire Sky-View LUT", sky_texture(rg::TextureDimension::d2(view_size[0], view_size[1])));
  rg::PassBuilder(graph, "Hillaire Sky-View LUT")
      .constants(view_size)
      .read_buffer(constants)
      .read_buffer(sun)
      .read_texture(transmittance)
      .read_texture(multi_scatter)
      .write_texture(sky_view)
      .dispatch(shaders.get_pipeline("hillaire-skyview-lut"), ceil_div(view_size[0], 8), ceil_div(view_size[1], 8), 1);

  rg::RenderGraphTexture aerial =
      graph.create_texture("Hillaire Aerial Perspective LUT", sky_texture(rg::TextureDimension::d3(32, 32, 32)));
  // Depends on the camera, so it runs every frame. 4 by 4 by 32 groups over 32 texels a side make
  // 8 by 8 by 1 texels per group.
  rg::PassBuilder(graph, "Hillaire Aerial Perspective")
      .constants(tavik_camera::Camera::gpu_constants(camera.current).to_bytes())
      .read_buffer(constants)
      .read_buffer(sun)
      .read_texture(transmittance)
      .read_texture(multi_scatter)
      .write_texture(aerial)
      .dispatch(shaders.get_pipeline("hillaire-aerial-perspective"), 4, 4, 32);
  atmosphere_dirty_ = false;

  SkyResources r{.cubemap = std::nullopt,
                 .transmittance_lut = std::move(transmittance),
                 .sky_view_lut = std::move(sky_view),
                 .aerial_perspective_lut = std::move(aerial),
                 .sky_disk_constants = std::move(sun),
                 .atmosphere_constants = std::move(constants)};
  return r;
}

SkyResources Sky::render_hdri_cubemap(rg::RenderGraph& graph, const std::optional<LoadedHdri>& loaded,
                                      const tavik_shader_database::ShaderPipelineSource& shaders,
                                      const hdri::HdriSettings& settings) {
  std::optional<rg::RenderGraphTexture> image;
  std::optional<tavik_content_addressable_storage::Cid> identity;
  if (loaded) {
    image = graph.import_texture(loaded->texture);
    identity = loaded->identity;
  }
  // Two empty identities are equal, so waiting for an image does not redraw each frame. The
  // cubemap is redrawn once when the image goes away and once when the next one arrives.
  if (identity != displayed_hdri_) {
    displayed_hdri_ = identity;
    hdri_dirty_ = true;
  }

  std::uint32_t face = kCubemapFaceSize.get();
  // Zero would make the inverse face size below infinite and the dispatch empty.
  if (face == 0) {
    TAVIK_WARN(kLogTarget, "The sky cubemap's face size is 0; it is raised to 1");
    face = 1;
  }
  auto [cubemap, kept] =
      graph.persistent_texture(cubemap_id_, "Sky Cubemap", sky_texture(rg::TextureDimension::cube(face, face)));
  // Has to come before `fresh` is worked out, so that a lost cubemap also restarts the sun
  // detection.
  if (!kept) hdri_dirty_ = true;

  // A cubemap render from a loaded image with detection on starts a fresh
  // cache; otherwise the earlier one stays bound (reset should the store have
  // lost it).
  std::optional<rg::RenderGraphBuffer> cache;
  const bool fresh = hdri_dirty_ && image && kSunDiskDetection.get();
  if (fresh || has_detection_cache_) {
    auto [held, was_held] =
        graph.persistent_buffer(detection_cache_id_, "HDRI sun disk detection cache", sizeof(SunDiskDetectionCache),
                                api::MemoryLocation::GpuOnly, api::BufferUsage::Storage);
    // The reset is added before the cubemap pass, which writes to the cache. It also stores the
    // override flag as it stands now.
    if (fresh || !was_held) {
      const SunDiskDetectionCache initial{.override_sun = override_sun_ ? 1u : 0u};
      const rg::RenderGraphBuffer source = constants_buffer(graph, "HDRI sun disk detection cache initial", initial);
      rg::PassBuilder(graph, "HDRI sun disk detection cache reset").copy_buffer_to_buffer(source, held);
    }
    cache.emplace(std::move(held));
    has_detection_cache_ = true;
  }

  // With nothing dirty, the persistent cubemap from an earlier frame is returned as it is. A
  // missing image leaves its slot empty, and the pass still runs.
  if (hdri_dirty_) {
    const std::array<float, 2> offset = settings.direction_offset_or_default();
    // 512 gives 1/512 = 0.001953125 for both inverse sizes.
    const SkyCubemapConstants constants{1.0f / static_cast<float>(face), 1.0f / static_cast<float>(face), offset,
                                        settings.intensity_clamp_threshold_or_default()};
    rg::PassBuilder builder(graph, "Render Sky Cubemap");
    std::move(builder)
        .read_buffer(constants_buffer(graph, "constants", constants))
        .read_optional(image ? &*image : nullptr)
        .write_optional_list<1>(std::span<const rg::RenderGraphBuffer* const>(
            std::array<const rg::RenderGraphBuffer*, 1>{cache ? &*cache : nullptr}))
        .write_texture(cubemap)
        .dispatch(shaders.get_pipeline("sky-cubemap"), ceil_div(face, 8), ceil_div(face, 4), 6);
    hdri_dirty_ = false;
  }

  // Runs every frame, even when the cubemap is not redrawn, because this buffer is new each time.
  // The cache then carries the detection from an earlier frame, and the constant tells the pass
  // whether the override is on.
  rg::RenderGraphBuffer sun = constants_buffer(graph, "Sky Disk Constants", sun_disk_constants());
  rg::PassBuilder(graph, "HDRI override sun disk constants")
      .constants(override_sun_ ? 1u : 0u)
      .read_optional(cache ? &*cache : nullptr)
      .write_buffer(sun)
      .dispatch(shaders.get_pipeline("set-sundisk-data"), 1, 1, 1);

  SkyResources r{.cubemap = std::move(cubemap),
                 .transmittance_lut = std::nullopt,
                 .sky_view_lut = std::nullopt,
                 .aerial_perspective_lut = std::nullopt,
                 .sky_disk_constants = std::move(sun),
                 .atmosphere_constants = std::nullopt};
  return r;
}

}  // namespace tavik_sky
