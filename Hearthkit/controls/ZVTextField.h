// ZVTextField: the platform's text field under the kit's name (GType "ZVTextField"), a
// GtkEntry that adds nothing of its own.
#pragma once

#include <gtk/gtk.h>

#include "Hearthkit/HkExport.h"

struct HK_EXPORT ZVTextField {
  GtkEntry parent_instance;
};

extern "C" HK_EXPORT GType zv_text_field_get_type(void);
#define HK_TYPE_ZV_TEXT_FIELD (zv_text_field_get_type())
