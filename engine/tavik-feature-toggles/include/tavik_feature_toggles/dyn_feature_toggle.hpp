#pragma once
// `DynFeatureToggle`: the type-independent view of one feature toggle, through
// which the registry, the values file, the inspection server and the crash
// report reach every toggle without knowing its value type. Every
// `DevelopmentFeatureToggle<T>` implements it.
//
// Thread safety: every operation may be called from any thread; the toggle
// guards its current value with its own reader-writer lock.
//
// JSON is only declared here: a caller that passes or reads values includes
// <nlohmann/json.hpp> itself, so that the many readers of toggles do not pay
// for it.

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "tavik_foundation/chained_error.hpp"

namespace tavik_feature_toggles {

using Json = nlohmann::ordered_json;
using tavik_foundation::ChainedError;

// Whether the listing and the crash report may show the value (keys and
// passwords are kept, but shown redacted there), and who may change it: a
// local-only toggle (web addresses the client sends credentials to) is listed
// like any other but is set only from the local "dev.yaml", never by the
// inspection server or the asset server.
enum class Visibility { Listed, Secret, LocalOnly };

// The error of the two set operations: a fixed text, with the reader's own
// message as its cause.
class FeatureToggleError {
 public:
  enum class Kind { JsonError, YamlError };

  FeatureToggleError(Kind kind, std::string reader_error) : kind_(kind), reader_error_(std::move(reader_error)) {}

  Kind kind() const { return kind_; }
  // "Can't parse Json" or "Can't parse Yaml", whatever the reader said.
  std::string_view message() const { return kind_ == Kind::JsonError ? "Can't parse Json" : "Can't parse Yaml"; }
  const std::string& reader_error() const { return reader_error_; }
  // This error with the reader's message as its cause.
  ChainedError chain() const { return ChainedError(std::string(message()), ChainedError(reader_error_)); }

 private:
  Kind kind_;
  std::string reader_error_;
};

class DynFeatureToggle {
 public:
  DynFeatureToggle() = default;
  DynFeatureToggle(const DynFeatureToggle&) = delete;
  DynFeatureToggle& operator=(const DynFeatureToggle&) = delete;

  virtual std::string_view id() const = 0;
  virtual std::string_view description() const = 0;
  // Current value equals the retail value by the value type's equality.
  virtual bool is_retail() const = 0;
  virtual std::string_view type_name() const = 0;
  // One YAML document in the value's YAML form. Parsing happens before any
  // lock; a refusal leaves value and changed flag untouched.
  virtual std::expected<void, FeatureToggleError> set_from_yaml(std::string_view text) = 0;
  virtual std::expected<void, FeatureToggleError> set_from_json(Json value) = 0;
  // As `set_from_json`, but writes only while nothing has written the toggle
  // yet (see `DevelopmentFeatureToggle::set_if_unchanged`); true when it wrote.
  // A refused value leaves value and changed flag untouched.
  virtual std::expected<bool, FeatureToggleError> set_from_json_if_unchanged(Json value) = 0;
  virtual Json current_json() const = 0;
  virtual Json retail_json() const = 0;
  virtual Json json_schema() const = 0;
  virtual Visibility visibility() const = 0;

 protected:
  // Toggles live for the whole process; nobody deletes one through this view.
  ~DynFeatureToggle() = default;
};

}  // namespace tavik_feature_toggles
