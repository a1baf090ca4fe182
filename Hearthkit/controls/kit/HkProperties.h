// Helpers for the controls' GObject properties: colour properties are GdkRGBA boxes
// (NULL is "no colour"), and every public property carries the class's own name.
#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "Hearthkit/contract/HkObject.h"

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
// An object property of the type (an image: GDK_TYPE_PIXBUF).
inline GParamSpec* HkObjectProperty(const char* name, GType type = GDK_TYPE_PIXBUF) {
  return g_param_spec_object(name, name, name, type, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
}
inline GParamSpec* HkUInt64Property(const char* name, guint64 initial = 0) {
  return g_param_spec_uint64(name, name, name, 0, G_MAXUINT64, initial,
                             static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
}
inline GParamSpec* HkInt64Property(const char* name) {
  return g_param_spec_int64(name, name, name, G_MININT64, G_MAXINT64, 0,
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
// An image property's value (a GdkPixbuf or none) as an image holding its own reference.
inline HkImage HkImageFromValue(const GValue* value) {
  auto* pixbuf = GDK_PIXBUF(g_value_get_object(value));
  return HkImageAdopt(pixbuf != nullptr ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr);
}

inline void HkColorToValue(GValue* value, const std::optional<GdkRGBA>& color) {
  g_value_set_boxed(value, color ? &*color : nullptr);
}
