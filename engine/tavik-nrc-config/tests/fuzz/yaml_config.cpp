// Toggle values set from text come from outside the program: reading them as
// a configuration must end in a value or an error, never a crash, a hang or
// unbounded memory. A value read is written as JSON and must read back equal
// (a non-finite float is written as null, which no reader accepts); the same
// document through the JSON reader ("dev.yaml"'s way) must also answer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "tavik_feature_toggles/yaml_tree.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_foundation/testing/fuzz_input.hpp"
#include "tavik_nrc_config/nrc_config_forms.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto document = tavik_feature_toggles::parse_yaml_document(text);
  if (!document) {
    TAVIK_ASSERT(!document.error().empty(), "a YAML error without a message");
    return 0;
  }
  const auto config = tavik_nrc_config::nrc_config_from_yaml(*document);
  if (!config) {
    TAVIK_ASSERT(!config.error().message.empty(), "a refusal without a message");
  } else {
    const tavik_nrc_config::Json written = tavik_nrc_config::to_json(*config);
    const auto again = tavik_nrc_config::nrc_config_from_json(written);
    if (again) {
      TAVIK_ASSERT(tavik_nrc_config::equal(*again, *config), "{} reads back as another configuration", written.dump());
    } else {
      TAVIK_ASSERT(written.dump().find("null") != std::string::npos, "{} does not read back: {}", written.dump(),
                   again.error().message);
    }
    (void)tavik_nrc_config::check_nrc_config_limits(*config);
    // The bins' check answers for any capacity a frame can have.
    tavik_foundation::testing::FuzzInput capacity({data, size});
    if (const auto* settings = std::get_if<tavik_nrc_config::NrcSettings>(&config->choice)) {
      (void)tavik_nrc_config::check_training_bins(settings->training_bins, capacity.count(8192));
    }
  }
  if (const auto json = tavik_feature_toggles::yaml_to_json(*document)) {
    const auto from_json = tavik_nrc_config::nrc_config_from_json(*json);
    TAVIK_ASSERT(from_json || !from_json.error().message.empty(), "a JSON refusal without a message");
  }
  return 0;
}
