/*
 * Checks the device records: how capabilities and driver details are written as JSON, how driver
 * versions are decoded and parsed, and which shader features a device reports. The JSON tests pass
 * the text to a python3 process, so a second parser confirms the key order, the null values and
 * the escaping. The version tests go through packed integers for each vendor, then version text,
 * then a compiler version found inside driver text. Several of them also compare log messages, so
 * they clear the shared log capture before the calls they count or read.
 */
#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_foundation/testing/subprocess.hpp>
#include <tavik_render_backend_api/device_capabilities.hpp>
#include <tavik_render_backend_api/driver_info.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using namespace tavik_render_backend_api;

// Runs python3 with the JSON text on stdin and returns what the script printed.
std::string run_python(const std::string& script, const std::string& input) {
  using namespace tavik_foundation::testing;
  // The script is passed as an argument of its own and the JSON through standard input, so quotes
  // inside the JSON need no escaping.
  const ProcessResult result = run_process({kPython3, "-c", script}, {.standard_input = input});
  // A failed start or script is reported with its error text, and the function still returns
  // whatever was printed, so the caller's comparison fails as well.
  EXPECT_TRUE(result.succeeded()) << "python3 failed: " << result.start_error << result.standard_error;
  return result.standard_output;
}

// Python's reading of the JSON text: the top-level keys in order, one per line,
// then a line with the value at `path` (a Python expression on `d`) re-dumped.
std::string python_view(const nlohmann::ordered_json& json, const std::string& expression) {
  // Python dictionaries keep insertion order, so printing the keys shows the order in the text
  // itself. The expression is pasted into the script as code and must be valid Python that uses d.
  return run_python(
      "import json, sys\n"
      "d = json.load(sys.stdin)\n"
      "print('\\n'.join(d.keys()))\n"
      "print(json.dumps(" +
          expression + ", sort_keys=False))\n",
      json.dump());
}

TEST(DeviceCapabilities, JsonReadByPython) {
  DeviceCapabilities caps;
  caps.wave_lane_count_min = 8;
  caps.wave_lane_count_max = 64;
  // Despite its name this field holds a number: 1024 is written as is, and a device that sets
  // nothing writes null, as the second half of the test shows.
  caps.supports_partitioned_acceleration_structures = 1024;
  caps.supported_cooperative_matrix_configs = {
      {16, 8, 32, CooperativeMatrixComponentType::Sint8, CooperativeMatrixComponentType::Uint8,
       CooperativeMatrixComponentType::Sint32, CooperativeMatrixComponentType::Float16,
       CooperativeMatrixScope::Workgroup}};
  // 2 to the power of 34 is 17179869184, too large for 32 bits, so a narrowed value would show up
  // in the output.
  caps.total_dedicated_vram = 1ull << 34;
  // ordered_json writes keys in the order they were added, while the plain json type would sort
  // them and break the expected list.
  const nlohmann::ordered_json json = caps;
  EXPECT_EQ(python_view(json,
                        "[d['supports_partitioned_acceleration_structures'], d['total_dedicated_vram'], "
                        "d['supported_cooperative_matrix_configs']]"),
            "wave_lane_count_min\nwave_lane_count_max\nsupports_pixel_shader_barycentrics\n"
            "supports_pipeline_ray_tracing\nsupports_inline_ray_tracing\nsupports_pipeline_opacity_micromaps\n"
            "supports_inline_opacity_micromaps\nsupports_cluster_acceleration_structures\n"
            "supports_partitioned_acceleration_structures\nsupports_shader_execution_reordering\n"
            "supports_work_graphs\nsupports_mesh_shading\nsupports_conservative_rasterization\n"
            "supports_host_acceleration_structures_builds\nsupports_shader_float_16\nsupports_shader_int_8\n"
            "supports_shader_int_16\nsupports_shader_int_64\nsupports_shader_subgroup_extended_types\n"
            "supports_image_atomic_int_64\nsupports_cooperative_vector\nsupported_cooperative_matrix_configs\n"
            "supports_dp4a\ntotal_dedicated_vram\n"
            "[1024, 17179869184, [{\"m\": 16, \"n\": 8, \"k\": 32, \"a_type\": \"Sint8\", \"b_type\": \"Uint8\", "
            "\"c_type\": \"Sint32\", \"result_type\": \"Float16\", \"scope\": \"Workgroup\"}]]\n");

  const nlohmann::ordered_json plain = DeviceCapabilities{};
  // Only the end of the output is compared, since the full key list was checked above. An empty
  // matrix list must be written as [] and not as null.
  EXPECT_TRUE(python_view(plain,
                          "[d['supports_partitioned_acceleration_structures'], "
                          "d['supported_cooperative_matrix_configs'], d['supports_dp4a']]")
                  .ends_with("\ntotal_dedicated_vram\n[null, [], false]\n"));
}

TEST(DriverInfo, JsonReadByPython) {
  DriverInfo info;
  info.version = Version{536, 23, 0};
  // This id matches no known vendor, so the number is kept and written as an object, {"Unknown":
  // 43981}. A known vendor is written as a plain string, as LlvmPipe is further down.
  info.vendor = Vendor::from_pci_vendor_id(0xABCD, VendorIdSource::Vulkan);
  // The quotes in the name test that escaping survives the trip through the second parser.
  info.device_name = "GPU \"9000\"";
  info.device_id = 0x2684;
  info.driver_id = "MESA_LLVMPIPE";
  info.luid = Luid{{1, 2, 3, 4, 5, 6, 7, 8}};
  info.pci_address = PciAddress{0, 1, 0, 0};
  // The compiler version was not set and appears as null; its key is written all the same, so
  // readers can count on a fixed set of keys.
  const nlohmann::ordered_json json = info;
  EXPECT_EQ(python_view(json,
                        "[d['version'], d['vendor'], d['device_name'], d['device_id'], "
                        "d['shader_compiler_version'], d['luid'], d['pci_address']]"),
            "version\nvendor\ndevice_name\ndevice_id\ndriver_id\ndriver_name\ndriver_extra_info\n"
            "shader_compiler_version\nluid\npci_address\n"
            "[{\"major\": 536, \"minor\": 23, \"patch\": 0}, {\"Unknown\": 43981}, \"GPU \\\"9000\\\"\", 9860, null, "
            "{\"luid\": [1, 2, 3, 4, 5, 6, 7, 8]}, {\"domain\": 0, \"bus\": 1, \"device\": 0, \"function\": 0}]\n");

  info.vendor = Vendor::from_pci_vendor_id(0x10005, VendorIdSource::Vulkan);
  info.version.reset();
  const nlohmann::ordered_json software = info;
  EXPECT_EQ(software["vendor"], "LlvmPipe");
  EXPECT_TRUE(software["version"].is_null());
  EXPECT_EQ(fmt::format("{}", Version{536, 23, 0}), "536.23.0");
  // The domain is padded to four hex digits, bus and device to two, and the function is a single
  // digit.
  EXPECT_EQ(display_text(PciAddress{0, 1, 0, 0}), "PCI address 0000:01:00.0");
  EXPECT_EQ(display_text(PciAddress{0x1a, 0xb3, 0x1f, 7}), "PCI address 001a:b3:1f.7");
}

TEST(DriverVersion, DecodingTablePerVendor) {
  const Vendor nvidia = Vendor::named(Vendor::Kind::Nvidia);
  const Vendor amd = Vendor::named(Vendor::Kind::Amd);
  const Vendor intel = Vendor::named(Vendor::Kind::Intel);
  const Vendor brenhold = Vendor::named(Vendor::Kind::Brenhold);
  // Packs four 16-bit words with the first one highest, the layout of a DX12 driver version. An
  // argument above 65535 would spill into the word next to it.
  const auto dx = [](std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
    return a << 48 | b << 32 | c << 16 | d;
  };
  // The NVIDIA version is spread over the last two words: the final digit of 15 followed by 3623
  // gives 53623, read as 536.23.
  EXPECT_EQ(decode_dx12_driver_version(nvidia, dx(31, 0, 15, 3623)), (Version{536, 23, 0}));
  // For the other vendors here the second word is dropped and the remaining three become the
  // version.
  EXPECT_EQ(decode_dx12_driver_version(amd, dx(31, 0, 22011, 1008)), (Version{31, 22011, 1008}));

  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  EXPECT_EQ(decode_dx12_driver_version(intel, dx(1, 2, 3, 4)), (Version{1, 3, 4}));
  ASSERT_EQ(logs.records().size(), 1u);
  // The dropped second word is expected to be 0, so a 2 there is logged but does not fail the
  // decoding. The message counts words from the lowest, which makes this one the third.
  EXPECT_EQ(logs.records()[0].message, "Third WORD in `DriverVersion` is not zero but 2!");

  // NVIDIA puts the major number at bit 22 and the minor at bit 14, unlike the standard encoding
  // below, which puts the minor at bit 12.
  EXPECT_EQ(decode_vulkan_driver_version(nvidia, VulkanDriverKind::Other, 566u << 22 | 36u << 14),
            (Version{566, 36, 0}));
  // On Windows the Intel driver uses just two fields, with everything from bit 14 up as the major
  // number and the low 14 bits as the minor.
  EXPECT_EQ(decode_vulkan_driver_version(intel, VulkanDriverKind::IntelProprietaryWindows, 101u << 14 | 5333),
            (Version{101, 5333, 0}));
  // Intel on Mesa uses the standard encoding.
  EXPECT_EQ(decode_vulkan_driver_version(intel, VulkanDriverKind::Other, 23u << 22 | 2u << 12 | 1),
            (Version{23, 2, 1}));
  // The major field is 7 bits wide. 512 shifted by 22 is bit 31, which 4 shifted by 29 has already
  // set, so nothing of it reaches the major number and 512 & 0x7F is 0. The result is 0.762.9.
  EXPECT_EQ(decode_vulkan_driver_version(brenhold, VulkanDriverKind::BrenholdProprietary,
                                         4u << 29 | 512u << 22 | 762u << 12 | 9),
            (Version{512 & 0x7F, 762, 9}));
  logs.clear();
  EXPECT_EQ(decode_vulkan_driver_version(nvidia, VulkanDriverKind::Other, 566u << 22 | 36u << 14 | 5),
            (Version{566, 36, 0}));
  ASSERT_EQ(logs.records().size(), 1u);
  // The extra 5 is left out of the version, so two drivers that differ only there compare equal.
  // The log line is the only trace of it.
  EXPECT_EQ(logs.records()[0].message,
            "Ignoring non-zero tertiary field 5 in NVIDIA driver version 566.36.0, it will compare equal to other "
            "566.36.0 drivers");
  // The top three bits hold 1 here, where the accepted value above had 4, and that stops the
  // program instead of giving a version.
  EXPECT_DEATH(decode_vulkan_driver_version(brenhold, VulkanDriverKind::BrenholdProprietary, 1u << 29), "");
}

TEST(DriverVersion, VersionTextParsesThreeNumbersOrNamesTheFirstFault) {
  struct Case {
    std::string_view text;
    std::expected<Version, VersionParseError> result;
  };
  // Wraps the error so that a table row can hold either a version or an error in the same result
  // type.
  const auto fails = [](VersionParseError error) { return std::unexpected(error); };
  const Case cases[] = {
      {"1.2.3", Version{1, 2, 3}},
      {"+1.2.3", Version{1, 2, 3}},
      {"1.+2.+3", Version{1, 2, 3}},
      {"4294967295.0.007", Version{4294967295u, 0, 7}},
      {"1.2", fails(VersionParseError::MissingSeparator)},
      {"123", fails(VersionParseError::MissingSeparator)},
      {"", fails(VersionParseError::MissingSeparator)},
      {"1.2.3.4", fails(VersionParseError::InvalidDigit)},  // the patch text is "3.4"
      {"1..3", fails(VersionParseError::EmptyNumber)},
      {".2.3", fails(VersionParseError::EmptyNumber)},
      {"1.2.", fails(VersionParseError::EmptyNumber)},
      {"++1.2.3", fails(VersionParseError::InvalidDigit)},
      {"+.2.3", fails(VersionParseError::InvalidDigit)},
      {"-1.2.3", fails(VersionParseError::InvalidDigit)},
      {" 1.2.3", fails(VersionParseError::InvalidDigit)},
      {"1.2.3 ", fails(VersionParseError::InvalidDigit)},
      {"4294967296.0.0", fails(VersionParseError::NumberTooLarge)},
      {"1.99999999999x.3", fails(VersionParseError::NumberTooLarge)},  // the first fault in reading order
      {"x.99999999999.3", fails(VersionParseError::InvalidDigit)},
  };
  // The rows fix the finer rules. One leading plus is allowed per number and leading zeros are
  // dropped, so 007 is 7. A lone plus is an invalid digit, not an empty number. Too few separators
  // are reported before the digits matter. 4294967295 is the largest number accepted. In
  // 1.99999999999x.3 the overflow is met before the x, so the number is reported as too large.
  for (const Case& c : cases) {
    EXPECT_EQ(version_from_str(c.text), c.result) << "`" << c.text << "`";
  }
  const std::pair<VersionParseError, std::string_view> texts[] = {
      {VersionParseError::MissingSeparator, "Missing `.` separator in version"},
      {VersionParseError::EmptyNumber, "cannot parse integer from empty string"},
      {VersionParseError::InvalidDigit, "invalid digit found in string"},
      {VersionParseError::NumberTooLarge, "number too large to fit in target type"},
  };
  for (const auto& [error, text] : texts) EXPECT_EQ(version_parse_error_text(error), text);
}

TEST(DriverVersion, BrenholdShaderCompilerVersion) {
  auto& logs = tavik_foundation::testing::capture_logs();
  // The first component, E031, is a prefix and not part of the version. The other three become
  // 45.2.16, and the text after the line break is ignored.
  EXPECT_EQ(parse_brenhold_shader_compiler_version("Driver Build: 1\r\nCompiler Version: E031.45.02.16\r\nx"),
            (Version{45, 2, 16}));
  logs.clear();
  // With one component there is nothing left once the prefix is taken off, so this fails at the
  // four-component step, before any number is parsed.
  EXPECT_EQ(parse_brenhold_shader_compiler_version("Compiler Version: E031"), std::nullopt);
  EXPECT_EQ(logs.records().back().message, "Failed to parse 4-component Brenhold shader compiler version from `E031`");
  // Here the prefix comes off and the rest goes to the version parser, so the message quotes
  // 45.x.1 and ends with that parser's own error text.
  EXPECT_EQ(parse_brenhold_shader_compiler_version("Compiler Version: E031.45.x.1"), std::nullopt);
  EXPECT_EQ(logs.records().back().message,
            "Failed to parse 3-component shader compiler version from `45.x.1`: invalid digit found in string");
  EXPECT_EQ(parse_brenhold_shader_compiler_version("Compiler Version: E031.45.2"), std::nullopt);
  EXPECT_EQ(logs.records().back().message,
            "Failed to parse 3-component shader compiler version from `45.2`: Missing `.` separator in version");
  // The plus is accepted by the number rules tested above, and the log prints the parsed version,
  // so the sign is gone from the message.
  EXPECT_EQ(parse_brenhold_shader_compiler_version("Compiler Version: E031.+45.2.16"), (Version{45, 2, 16}));
  EXPECT_EQ(logs.records().back().message, "Brenhold shader compiler version: 45.2.16 with E-prefix `E031`");
  EXPECT_EQ(parse_brenhold_shader_compiler_version("no compiler here"), std::nullopt);
  // The log is not cleared between these calls, so the last record is the one that belongs to the
  // latest call.
  EXPECT_EQ(logs.records().back().message, "Failed to find shader compiler version for Brenhold driver");
}

TEST(DeviceCapabilities, ShaderFeatureSupport) {
  DeviceCapabilities caps;
  caps.supports_inline_ray_tracing = true;
  caps.supports_pipeline_opacity_micromaps = true;  // without inline micromaps: no OpacityMicromaps
  caps.supports_mesh_shading = true;                // without clusters: no MeshletRendering
  const CooperativeMatrixConfig config{16, 16, 16};
  // A single listed configuration is enough to turn on the cooperative matrix feature; no separate
  // flag is set.
  caps.supported_cooperative_matrix_configs = {config};
  EXPECT_EQ(caps.supported_shader_features(), ShaderFeatureFlags::RayQuery | ShaderFeatureFlags::CooperativeMatrix);
  EXPECT_TRUE(
      caps.supports_shader_features(ShaderFeatureFlags::RayQuery | ShaderFeatureFlags::CooperativeMatrix, config));
  // When a configuration is passed it must be one of those listed, so 8 by 8 by 8 is refused
  // although the feature itself is present. Without a configuration, as in the next check, the
  // feature alone decides.
  EXPECT_FALSE(caps.supports_shader_features(ShaderFeatureFlags::CooperativeMatrix, CooperativeMatrixConfig{8, 8, 8}));
  EXPECT_TRUE(caps.supports_shader_features(ShaderFeatureFlags::CooperativeMatrix));
  EXPECT_FALSE(caps.supports_shader_features(ShaderFeatureFlags::OpacityMicromaps));
  EXPECT_FALSE(caps.supports_shader_features(ShaderFeatureFlags::MeshletRendering));
  // A bit that stands for no known feature counts as unsupported and is not ignored, so a request
  // with such a bit is turned down.
  EXPECT_FALSE(caps.supports_shader_features(static_cast<ShaderFeatureFlags>(64)));  // unknown bit
  // An empty request asks for nothing, so it succeeds.
  EXPECT_TRUE(caps.supports_shader_features(ShaderFeatureFlags::None));
}

}  // namespace
