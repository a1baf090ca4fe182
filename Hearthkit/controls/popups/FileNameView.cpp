#include "Hearthkit/controls/popups/FileNameView.h"

#include <algorithm>

#include "Hearthkit/controls/kit/HkGObject.h"
#include "Hearthkit/controls/kit/HkProperties.h"
HK_DEFINE_CONTROL_TYPE(FileNameView, file_name_view, HK_TYPE_VIEW, HkViewClass)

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

}  // namespace

FileNameView::Fields::~Fields() {
  SetWeak(&checkBox, nullptr);
  SetWeak(&fileNameTextField, nullptr);
}

static void file_name_view_setup(FileNameView*) {}

static void file_name_view_class_setup(FileNameViewClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  g_object_class_install_property(
      object, PROP_CHECK_BOX, HkObjectProperty("checkBox", GTK_TYPE_TOGGLE_BUTTON));
  g_object_class_install_property(object, PROP_FILE_NAME_TEXT_FIELD,
                                  HkObjectProperty("fileNameTextField", GTK_TYPE_ENTRY));
  g_object_class_install_property(object, PROP_ROW,
                                  HkInt64Property("row"));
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
