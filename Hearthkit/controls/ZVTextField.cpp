/*
 * Registers a GtkEntry subclass with empty init hooks, so GtkEntry's behaviour applies unchanged.
 */
#include "Hearthkit/controls/ZVTextField.h"

struct ZVTextFieldClass {
  GtkEntryClass parent_class;
};

G_DEFINE_TYPE(ZVTextField, zv_text_field, GTK_TYPE_ENTRY)

static void zv_text_field_init(ZVTextField*) {}
static void zv_text_field_class_init(ZVTextFieldClass*) {}
