/*
 * Turns one GpuMetrics sample into translated label and value text and draws it as a two-column
 * ImGui table. hardware_metrics_window takes the last sample the collector holds and passes it to
 * metric_labels, which gets finished strings from metric_rows and only lays them out. metric_rows
 * formats the values and sends labels and descriptions through translate, which searches a
 * constant table with locale fallbacks. The strings are rebuilt on each draw, so a new locale or
 * sample shows at the next call.
 */
#include "orsane_hardware_metrics/metric_labels.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <charconv>

namespace orsane_hardware_metrics {
namespace {

struct Translation {
  std::string_view key, es, it, ru, zh, zh_hant;
};

// The label and description keys in the locales the interface ships; English equals the key.
constexpr std::array<Translation, 14> kTranslations{{
    {"Total Usage", "Uso total", "Uso totale", "Общее использование", "总使用量", "總使用量"},
    {"Clock Speed", "Velocidad de reloj", "Velocità clock", "Тактовая Частота", "时钟频率", "時脈頻率"},
    {"VRAM Clock Speed", "Velocidad de reloj de VRAM", "Velocità clock VRAM", "Тактовая Частота Видеопамяти",
     "显存频率", "顯示記憶體頻率"},
    {"Power Usage", "Uso de potencia", "Consumo energetico", "Потребление Энергии", "能源使用量", "能源使用量"},
    {"Instantaneous or average power usage", "Uso de potencia instantáneo o promedio",
     "Consumo istantaneo o medio di potenza", "Мгновенное или среднее потребление энергии", "瞬时或平均功耗",
     "瞬時或平均功耗"},
    {"Board Power Usage", "Uso de potencia de la placa", "Consumo energetico della scheda",
     "Потребление Энергии Видеокартой", "显卡总功耗", "顯卡總功耗"},
    {"Instantaneous or average power usage. Includes board components like memory",
     "Uso de potencia instantáneo o promedio. Incluye componentes de la placa, como la memoria",
     "Consumo istantaneo o medio di potenza. Include componenti della scheda come la memoria.",
     "Мгновенное или среднее потребление энергии, включая компоненты платы (например память)",
     "瞬时或平均功耗，包括显卡上的内存等部件", "瞬時或平均功耗，包括顯卡上的記憶體等部件"},
    {"Total Energy Consumption", "Consumo total de energía", "Consumo energetico totale", "Общее потребление энергии",
     "总能耗", "總能耗"},
    {"Energy consumption in Joules, typically since system boot or driver load",
     "Consumo de energía en Julios, típicamente desde el arranque del sistema o la carga del driver",
     "Consumo energetico in Joules, tipicamente misurato dall'avvio di sistema o caricamento del driver",
     "Потребление энергии в Джоулях, чаще всего с момента запуска системы или загрузки драйвера",
     "能耗（以焦耳计），通常从系统启动或驱动加载开始计算", "能耗（以焦耳計），通常從系統啟動或驅動程式載入開始計算"},
    {"Voltage", "Voltaje", "Voltaggio", "Напряжение", "电压", "電壓"},
    {"VRAM usage", "Uso de VRAM", "Utilizzo VRAM", "Использование Видеопамяти", "显存使用量", "顯示記憶體使用量"},
    {"Fan Speed", "Velocidad del ventilador", "Velocità ventole", "Скорость Вентилятора", "风扇转速", "風扇轉速"},
    {"Edge Temperature", "Temperatura del borde", "Temperatura al bordo", "Температура чипа по краю", "边缘温度",
     "邊緣溫度"},
    {"Hotspot Temperature", "Temperatura del punto caliente", "Temperatura dell’hotspot", "Температура Горячей Точки",
     "热点温度", "熱點溫度"},
}};

// Finds the row by exact key, then the column by exact, lower-case locale tag. Keys are unique, so
// an unknown locale ends the search without trying further rows. The returned view points into the
// static table and stays valid; for "en" it is the row's key rather than the caller's view, which
// may die sooner.
std::optional<std::string_view> lookup(std::string_view key, std::string_view locale) {
  for (const auto& row : kTranslations) {
    if (row.key != key) continue;
    if (locale == "en") return row.key;
    if (locale == "es") return row.es;
    if (locale == "it") return row.it;
    if (locale == "ru") return row.ru;
    if (locale == "zh") return row.zh;
    if (locale == "zh-hant") return row.zh_hant;
    return std::nullopt;
  }
  return std::nullopt;
}

// The unit is joined without a space, so 1000 and "MHz" give "1000MHz".
std::string with_unit(std::string text, std::string_view unit) { return text.append(unit); }

// An absent reading becomes "unavailable", with no unit and no translation. A reading of zero is
// present and is formatted as usual.
template <class T, class Format>
std::string value_text(const std::optional<T>& value, Format format) {
  return value ? format(*value) : std::string("unavailable");
}

}  // namespace

// Tries the full locale, then cuts subtags from the right, then English, and last returns the key
// as written. "zh-hant-tw" has no column, is cut to "zh-hant" and matches before the search could
// reach "zh"; "de-at" is cut to "de", finds nothing and ends with the English text.
std::string translate(std::string_view key, std::string_view locale) {
  if (auto text = lookup(key, locale)) return std::string(*text);
  std::string current(locale);
  while (current.find('-') != std::string::npos) {
    current.erase(current.rfind('-'));
    // Drop trailing single-letter subtags ("-x"), which name no table.
    while (current.size() >= 2 && current[current.size() - 2] == '-') current.erase(current.size() - 2);
    if (auto text = lookup(key, current)) return std::string(*text);
  }
  if (auto text = lookup(key, "en")) return std::string(*text);
  return std::string(key);
}

// Writes the fewest digits that read back as the same double, without an exponent: 97.0 gives "97"
// and 97.5 gives "97.5".
std::string shortest_decimal(double value) {
  // Room for any finite double in fixed form: the largest has 309 digits before the point, and the
  // smallest run to well over 300 places after it.
  std::array<char, 400> buffer{};
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (error != std::errc{}) return fmt::format("{}", value);
  return std::string(buffer.data(), end);
}

// A missing reading still gets its row, so the table keeps its shape from sample to sample. The
// keys must match kTranslations letter for letter, or translate falls back to the untranslated
// key.
std::array<MetricRow, 11> metric_rows(const GpuMetrics& s, std::string_view locale) {
  // The inner lambda copies the unit view, since the outer parameter is gone by the time it runs;
  // the view itself points at a string literal. With "W", 100.0 gives "100.0W".
  const auto one_decimal = [](std::string_view unit) {
    return [unit](double value) { return with_unit(fmt::format("{:.1f}", value), unit); };
  };
  const auto shortest = [](std::string_view unit) {
    return [unit](double value) { return with_unit(shortest_decimal(value), unit); };
  };
  const auto integer = [](std::string_view unit) {
    return [unit](std::uint32_t value) { return with_unit(fmt::format("{}", value), unit); };
  };
  const auto fan = [](const orsane_highscore_api::FanSpeed& speed) {
    return speed.unit == orsane_highscore_api::FanSpeed::Unit::Rpm ? fmt::format("{} RPM", speed.value)
                                                                   : fmt::format("{}%", speed.value);
  };
  // Without a description the optional stays empty, and metric_labels then shows no tooltip.
  const auto row = [&](std::string_view key, std::string value, std::optional<std::string_view> description = {}) {
    return MetricRow{translate(key, locale), std::move(value),
                     description ? std::optional(translate(*description, locale)) : std::nullopt};
  };
  return {
      row("Total Usage", value_text(s.usage_percentage, shortest("%"))),
      row("Clock Speed", value_text(s.clock_speed_in_mhz, integer("MHz"))),
      row("VRAM Clock Speed", value_text(s.vram_clock_speed_in_mhz, integer("MHz"))),
      row("Power Usage", value_text(s.power_usage_in_w, one_decimal("W")), "Instantaneous or average power usage"),
      row("Board Power Usage", value_text(s.board_power_usage_in_w, one_decimal("W")),
          "Instantaneous or average power usage. Includes board components like memory"),
      row("Total Energy Consumption", value_text(s.total_energy_consumption_in_j, shortest("J")),
          "Energy consumption in Joules, typically since system boot or driver load"),
      row("Voltage", value_text(s.voltage_in_mv, integer("mV"))),
      row("VRAM usage", value_text(s.vram_usage_in_mb, integer("MB"))),
      row("Fan Speed", value_text(s.fan_speed, fan)),
      row("Edge Temperature", value_text(s.edge_temperature_in_c, one_decimal("C"))),
      row("Hotspot Temperature", value_text(s.hotspot_temperature_in_c, one_decimal("C"))),
  };
}

// Must run between BeginTable and EndTable of a two-column table, as each row fills a label cell
// and a value cell.
void metric_labels(const GpuMetrics& sample, std::string_view locale) {
  for (const auto& row : metric_rows(sample, locale)) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(row.label.c_str());
    // IsItemHovered asks about the item drawn last, so this has to stay directly after the label.
    // The "%s" keeps a percent sign in a description from being read as a format.
    if (row.description && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", row.description->c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(row.value.c_str());
  }
}

// open must not be null. ImGui clears it when the user clicks the close button, and the next call
// then returns before drawing anything.
void hardware_metrics_window(bool* open, const HardwareMetricsCollector& collector, std::string_view locale) {
  if (!*open) return;
  // Begin is tested first so that it always runs, because End below must pair with it even when
  // the window is collapsed. The empty check guards back(), which needs at least one sample.
  if (ImGui::Begin("Hardware metrics", open) && !collector.samples().empty()) {
    ImGui::TextUnformatted(collector.device_name().c_str());
    if (ImGui::BeginTable("metrics", 2)) {
      metric_labels(collector.samples().back(), locale);
      // Unlike End, EndTable may be called only when BeginTable returned true.
      ImGui::EndTable();
    }
  }
  ImGui::End();
}

}  // namespace orsane_hardware_metrics
