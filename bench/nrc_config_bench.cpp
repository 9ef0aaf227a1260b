// Reading one custom NRC configuration (the `high` preset's settings written
// out in block YAML) through our reader, text to record, against yaml-cpp's
// own tree parse of the same text (`YAML::Load`, which builds nodes and reads
// nothing out of them). Read NrcConfigFromYaml as a ratio to YamlCppLoad.

#include <benchmark/benchmark.h>
#include <yaml-cpp/yaml.h>

#include <string>

#include "tavik_feature_toggles/yaml_tree.hpp"
#include "tavik_nrc_config/nrc_config_forms.hpp"

namespace {

// The preset as block YAML, one record per level, as a developer writes it.
std::string config_text() {
  const tavik_nrc_config::Json settings =
      tavik_nrc_config::to_json(tavik_nrc_config::NrcConfig::high().switch_preset(true))["custom"];
  std::string text = "custom:\n";
  const auto write = [&](const auto& self, const tavik_nrc_config::Json& value, int indent) -> void {
    for (const auto& [key, item] : value.items()) {
      text += std::string(static_cast<std::size_t>(indent), ' ') + key + ":";
      if (item.is_object()) {
        text += "\n";
        self(self, item, indent + 2);
      } else {
        text += " " + item.dump() + "\n";
      }
    }
  };
  write(write, settings, 2);
  return text;
}

const std::string& text() {
  static const std::string instance = config_text();
  return instance;
}

void NrcConfigFromYaml(benchmark::State& state) {
  for (auto _ : state) {
    auto document = tavik_feature_toggles::parse_yaml_document(text());
    auto config = tavik_nrc_config::nrc_config_from_yaml(*document);
    if (!config) state.SkipWithError(config.error().message.c_str());
    benchmark::DoNotOptimize(config);
  }
}
BENCHMARK(NrcConfigFromYaml);

void YamlCppLoad(benchmark::State& state) {
  for (auto _ : state) {
    YAML::Node node = YAML::Load(text());
    benchmark::DoNotOptimize(node);
  }
}
BENCHMARK(YamlCppLoad);

}  // namespace
