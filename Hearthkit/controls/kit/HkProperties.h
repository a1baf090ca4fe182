// Helpers for the controls' GObject properties: colour properties are GdkRGBA boxes
// (NULL is "no colour"), and every public property carries the class's own name.
#pragma once

#include <gtk/gtk.h>

#include <optional>

// A colour property; read and write unless told otherwise.
inline GParamSpec* HkColorProperty(const char* name, GParamFlags flags = G_PARAM_READWRITE) {
  return g_param_spec_boxed(name, name, name, GDK_TYPE_RGBA,
                            static_cast<GParamFlags>(flags | G_PARAM_STATIC_STRINGS));
}
inline GParamSpec* HkDoubleProperty(const char* name, double lo = -G_MAXDOUBLE, double hi = G_MAXDOUBLE) {
  return g_param_spec_double(name, name, name, lo, hi, 0,
                             static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
}
inline GParamSpec* HkBoolProperty(const char* name) {
  return g_param_spec_boolean(name, name, name, FALSE,
                              static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
}
inline GParamSpec* HkStringProperty(const char* name) {
  return g_param_spec_string(name, name, name, nullptr,
                             static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
}

inline std::optional<GdkRGBA> HkColorFromValue(const GValue* value) {
  auto* rgba = static_cast<const GdkRGBA*>(g_value_get_boxed(value));
  if (rgba == nullptr) return std::nullopt;
  return *rgba;
}
inline void HkColorToValue(GValue* value, const std::optional<GdkRGBA>& color) {
  g_value_set_boxed(value, color ? &*color : nullptr);
}
