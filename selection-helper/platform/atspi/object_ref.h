// Owning handles for the GLib objects and errors libatspi hands out.
#pragma once

#include <glib-object.h>

#include <string>
#include <utility>

namespace selection_helper::atspi {

// Holds one reference to a GObject and drops it when it goes.
template <typename T>
class ObjectRef {
 public:
  ObjectRef() = default;
  // Takes over a reference the caller owns (what libatspi's getters return).
  static ObjectRef adopt(T* object) { return ObjectRef(object); }
  // Adds a reference of its own.
  static ObjectRef share(T* object) {
    if (object != nullptr) g_object_ref(object);
    return ObjectRef(object);
  }
  ObjectRef(const ObjectRef& other) : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  ObjectRef(ObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ObjectRef& operator=(ObjectRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ObjectRef() {
    if (object_ != nullptr) g_object_unref(object_);
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit ObjectRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// A GError slot that frees whatever a call left in it.
class CallError {
 public:
  CallError() = default;
  CallError(const CallError&) = delete;
  CallError& operator=(const CallError&) = delete;
  ~CallError() { clear(); }

  GError** out() {
    clear();
    return &error_;
  }
  bool failed() const { return error_ != nullptr; }
  std::string message() const { return error_ != nullptr && error_->message ? error_->message : ""; }
  void clear() { g_clear_error(&error_); }

 private:
  GError* error_ = nullptr;
};

// Takes ownership of a g_malloc'd string; empty when null.
inline std::string takeString(gchar* text) {
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

}  // namespace selection_helper::atspi
