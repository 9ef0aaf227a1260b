#pragma once
// The down-cast support every back-end interface object begins with: a type
// identity query and conversions from the interface to the back end's own type.
// A back end that receives an interface object (a buffer in a packet, a fence
// in a submit description) converts it with `downcast`; an object of the other
// back end ends the program there. Also the "not implemented" ending of
// operations a back end does not support.

#include <tavik_foundation/panic.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

namespace tavik_render_backend_api {

class BackendObject {
 public:
  virtual ~BackendObject() = default;

  // The dynamic type of the object: the back end's concrete class.
  std::type_index type_identity() const { return std::type_index(typeid(*this)); }
  // The readable name of that type, for messages.
  std::string type_name() const;

 protected:
  BackendObject() = default;
  BackendObject(const BackendObject&) = default;
  BackendObject& operator=(const BackendObject&) = default;
};

namespace detail {
[[noreturn]] void foreign_object(std::string_view expected_type, const BackendObject& object, std::string_view message);
std::string readable_type_name(const std::type_info& type);
}  // namespace detail

// The back end's own view of an interface object. `message` replaces the
// default text ("expected a `T` object but received a `U`") where a back end
// has its own.
template <typename T>
T& downcast(BackendObject& object, std::string_view message = {}) {
  if (T* concrete = dynamic_cast<T*>(&object)) return *concrete;
  detail::foreign_object(detail::readable_type_name(typeid(T)), object, message);
}

template <typename T>
const T& downcast(const BackendObject& object, std::string_view message = {}) {
  if (const T* concrete = dynamic_cast<const T*>(&object)) return *concrete;
  detail::foreign_object(detail::readable_type_name(typeid(T)), object, message);
}

template <typename T, typename Interface>
std::shared_ptr<T> downcast_shared(const std::shared_ptr<Interface>& object, std::string_view message = {}) {
  TAVIK_ASSERT(object != nullptr);
  downcast<T>(static_cast<const BackendObject&>(*object), message);
  return std::dynamic_pointer_cast<T>(object);
}

template <typename T, typename Interface>
std::unique_ptr<T> downcast_unique(std::unique_ptr<Interface> object, std::string_view message = {}) {
  TAVIK_ASSERT(object != nullptr);
  T& concrete = downcast<T>(static_cast<BackendObject&>(*object), message);
  (void)object.release();
  return std::unique_ptr<T>(&concrete);
}

// Ends the program with "not implemented" or "not implemented: <what>".
[[noreturn]] void not_implemented(std::string_view what = {});
// Ends the program with "not yet implemented" or "not yet implemented: <what>".
[[noreturn]] void not_yet_implemented(std::string_view what = {});

}  // namespace tavik_render_backend_api
