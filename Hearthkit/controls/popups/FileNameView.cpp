#include "Hearthkit/controls/popups/FileNameView.h"

#include <algorithm>
#include <new>

struct FileNameViewClass {
  HkViewClass parent_class;
};

G_DEFINE_TYPE(FileNameView, file_name_view, HK_TYPE_VIEW)

namespace {

enum { PROP_0, PROP_CHECK_BOX, PROP_FILE_NAME_TEXT_FIELD, PROP_ROW };

void SetWeak(GtkWidget** slot, GtkWidget* widget) {
  if (*slot != nullptr) g_object_remove_weak_pointer(G_OBJECT(*slot), reinterpret_cast<gpointer*>(slot));
  *slot = widget;
  if (widget != nullptr) g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(slot));
}

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  FileNameView* self = FILE_NAME_VIEW(object);
  switch (id) {
    case PROP_CHECK_BOX: self->setCheckBox(GTK_WIDGET(g_value_get_object(value))); break;
    case PROP_FILE_NAME_TEXT_FIELD: self->setFileNameTextField(GTK_WIDGET(g_value_get_object(value))); break;
    case PROP_ROW: self->setRow(g_value_get_int64(value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  FileNameView* self = FILE_NAME_VIEW(object);
  switch (id) {
    case PROP_CHECK_BOX: g_value_set_object(value, self->f.checkBox); break;
    case PROP_FILE_NAME_TEXT_FIELD: g_value_set_object(value, self->f.fileNameTextField); break;
    case PROP_ROW: g_value_set_int64(value, self->f.row); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void finalize(GObject* object) {
  FileNameView* self = FILE_NAME_VIEW(object);
  SetWeak(&self->f.checkBox, nullptr);
  SetWeak(&self->f.fileNameTextField, nullptr);
  self->f.~Fields();
  G_OBJECT_CLASS(file_name_view_parent_class)->finalize(object);
}

}  // namespace

static void file_name_view_init(FileNameView* self) { new (&self->f) FileNameView::Fields(); }

static void file_name_view_class_init(FileNameViewClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  object->finalize = finalize;
  auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      object, PROP_CHECK_BOX, g_param_spec_object("checkBox", "checkBox", "checkBox", GTK_TYPE_TOGGLE_BUTTON, flags));
  g_object_class_install_property(object, PROP_FILE_NAME_TEXT_FIELD,
                                  g_param_spec_object("fileNameTextField", "fileNameTextField", "fileNameTextField",
                                                      GTK_TYPE_ENTRY, flags));
  g_object_class_install_property(object, PROP_ROW,
                                  g_param_spec_int64("row", "row", "row", G_MININT64, G_MAXINT64, 0, flags));
}

GtkWidget* FileNameView::initWithFrame(HkRect frame) {
  auto* self = FILE_NAME_VIEW(g_object_new(HK_TYPE_FILE_NAME_VIEW, nullptr));
  self->parent_instance.setFrame(frame);
  GtkWidget* check = gtk_check_button_new();
  GtkWidget* entry = gtk_entry_new();
  const double side = frame.height > 0 ? std::min(frame.height, 20.0) : 20.0;
  self->parent_instance.addSubview(check, {2, (frame.height - side) / 2, side, side});
  self->parent_instance.addSubview(entry, {side + 6, 0, std::max(frame.width - side - 8, 1.0), frame.height});
  self->setCheckBox(check);
  self->setFileNameTextField(entry);
  return GTK_WIDGET(self);
}

void FileNameView::setCheckBox(GtkWidget* button) { SetWeak(&f.checkBox, button); }
void FileNameView::setFileNameTextField(GtkWidget* entry) { SetWeak(&f.fileNameTextField, entry); }
