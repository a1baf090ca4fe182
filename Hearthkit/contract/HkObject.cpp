#include "Hearthkit/contract/HkObject.h"

HkObject::~HkObject() = default;

HkImage HkImageAdopt(GdkPixbuf* pixbuf) {
  if (pixbuf == nullptr) return {};
  return HkImage(pixbuf, [](GdkPixbuf* p) { g_object_unref(p); });
}

GtkWidget* HkViewController::view() {
  if (!loaded_) {
    loaded_ = true;
    loadView();
    viewDidLoad();
  }
  return view_;
}
