#include "tavik_render_backend_api/backend_object.hpp"

#include <cxxabi.h>

#include <cstdlib>

namespace tavik_render_backend_api {

std::string BackendObject::type_name() const { return detail::readable_type_name(typeid(*this)); }

namespace detail {

std::string readable_type_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);
  return name;
}

void foreign_object(std::string_view expected_type, const BackendObject& object, std::string_view message) {
  if (!message.empty()) tavik_panic(message);
  TAVIK_PANIC("expected a `{}` object but received a `{}`", expected_type, object.type_name());
}

}  // namespace detail

void not_implemented(std::string_view what) {
  if (what.empty()) tavik_panic("not implemented");
  TAVIK_PANIC("not implemented: {}", what);
}

void not_yet_implemented(std::string_view what) {
  if (what.empty()) tavik_panic("not yet implemented");
  TAVIK_PANIC("not yet implemented: {}", what);
}

}  // namespace tavik_render_backend_api
