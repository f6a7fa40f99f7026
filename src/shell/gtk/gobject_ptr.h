// Owners for GLib values: a GObject reference, a g_malloc'd string, a GError.
#pragma once

#include <glib-object.h>

#include <memory>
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

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

inline std::string take_string(char* text) {
  GCharPtr owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

}  // namespace nolu::shell::gtk
