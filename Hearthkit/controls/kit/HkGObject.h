// The GType boilerplate of the kit's controls. A control keeps its C++ state in a
// member `Fields f`; HK_DEFINE_CONTROL_TYPE defines its class structure (the parent's
// class and nothing else), the type itself (G_DEFINE_TYPE under the same names), an
// instance init that builds `f` in place and a finalize that destroys it and chains up.
// The control's file then writes, with these names:
//   static void name_setup(Type* self)             after f is built (starting values)
//   static void name_class_setup(TypeClass* klass)  properties, handlers, drawRect
// A finalize of its own would be chained over: resources `f` holds go in the
// destructors of its members. HK_DEFINE_CONTROL_TYPE_FROM_FILE does the same for a
// control that does something once an interface file that made it has been read (its
// "awakeFromNib"): it writes static void name_awake_from_nib(Type* self) as well, run
// from GtkBuildable's parser_finished after the parent's. A type that implements other
// interfaces writes the three parts itself:
//   HK_CONTROL_CLASS(Type, name, ParentClass)
//   G_DEFINE_TYPE_WITH_CODE(Type, name, PARENT_TYPE, G_IMPLEMENT_INTERFACE(...))
//   HK_CONTROL_LIFECYCLE(Type, name)
#pragma once

#include <glib-object.h>
#include <gtk/gtk.h>

#include <new>

#define HK_CONTROL_CLASS(TypeName, type_name, ParentClass) \
  struct TypeName##Class {                                 \
    ParentClass parent_class;                              \
  };                                                       \
  static void type_name##_setup(TypeName* self);           \
  static void type_name##_class_setup(TypeName##Class* klass);

#define HK_CONTROL_LIFECYCLE(TypeName, type_name)                   \
  static void type_name##_finalize(GObject* object) {              \
    reinterpret_cast<TypeName*>(object)->f.~Fields();               \
    G_OBJECT_CLASS(type_name##_parent_class)->finalize(object);     \
  }                                                                 \
  static void type_name##_init(TypeName* self) {                    \
    new (&self->f) TypeName::Fields();                              \
    type_name##_setup(self);                                        \
  }                                                                 \
  static void type_name##_class_init(TypeName##Class* klass) {      \
    G_OBJECT_CLASS(klass)->finalize = type_name##_finalize;         \
    type_name##_class_setup(klass);                                 \
  }

#define HK_DEFINE_CONTROL_TYPE(TypeName, type_name, PARENT_TYPE, ParentClass) \
  HK_CONTROL_CLASS(TypeName, type_name, ParentClass)                           \
  G_DEFINE_TYPE(TypeName, type_name, PARENT_TYPE)                              \
  HK_CONTROL_LIFECYCLE(TypeName, type_name)

#define HK_DEFINE_CONTROL_TYPE_FROM_FILE(TypeName, type_name, PARENT_TYPE, ParentClass)                \
  HK_CONTROL_CLASS(TypeName, type_name, ParentClass)                                                   \
  static void type_name##_awake_from_nib(TypeName* self);                                              \
  static GtkBuildableIface* type_name##_parent_buildable = nullptr;                                    \
  static void type_name##_parser_finished(GtkBuildable* buildable, GtkBuilder* builder) {              \
    if (type_name##_parent_buildable->parser_finished != nullptr)                                      \
      type_name##_parent_buildable->parser_finished(buildable, builder);                               \
    type_name##_awake_from_nib(reinterpret_cast<TypeName*>(buildable));                                \
  }                                                                                                    \
  static void type_name##_buildable_init(GtkBuildableIface* iface) {                                   \
    type_name##_parent_buildable = static_cast<GtkBuildableIface*>(g_type_interface_peek_parent(iface)); \
    iface->parser_finished = type_name##_parser_finished;                                              \
  }                                                                                                    \
  G_DEFINE_TYPE_WITH_CODE(TypeName, type_name, PARENT_TYPE,                                            \
                          G_IMPLEMENT_INTERFACE(GTK_TYPE_BUILDABLE, type_name##_buildable_init))       \
  HK_CONTROL_LIFECYCLE(TypeName, type_name)
