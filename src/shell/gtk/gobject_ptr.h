// A GObject reference that outlives one scope (a member, a capture, a dialog's state);
// values that live inside one scope use g_autoptr / g_autofree.
#pragma once

#include <glib-object.h>

#include <string>
#include <utility>

namespace nolu::shell::gtk {

// A GObject reference of a concrete type (WebKitWebView, GtkWidget, ...).
template <class T>
class ObjectRef {
 public:
  ObjectRef() = default;
  static ObjectRef adopt(T* value) {
    ObjectRef r;
    r.value_ = value;
    return r;
  }
  static ObjectRef share(T* value) {
    ObjectRef r;
    r.value_ = value ? static_cast<T*>(g_object_ref(value)) : nullptr;
    return r;
  }
  ObjectRef(const ObjectRef& other) : value_(other.value_ ? static_cast<T*>(g_object_ref(other.value_)) : nullptr) {}
  ObjectRef& operator=(const ObjectRef& other) {
    if (this != &other) *this = ObjectRef(other);
    return *this;
  }
  ObjectRef(ObjectRef&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  ObjectRef& operator=(ObjectRef&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
  }
  ~ObjectRef() { reset(); }
  T* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }
  void reset() {
    if (value_) g_object_unref(std::exchange(value_, nullptr));
  }

 private:
  T* value_ = nullptr;
};

// Takes a g_malloc'd string (null reads as empty).
inline std::string take_string(char* text) {
  g_autofree char* owned = text;
  return owned ? std::string(owned) : std::string();
}

}  // namespace nolu::shell::gtk
