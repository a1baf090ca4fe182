#include "Hearthkit/controls/popups/HkPopUpButton.h"

#include <algorithm>
#include <new>

#include "Hearthkit/controls/kit/HkText.h"

G_DEFINE_TYPE(HkPopUpButton, hk_pop_up_button, GTK_TYPE_BUTTON)

namespace {

constexpr double kHeadingFontSize = 11;

void ShowSelected(HkPopUpButton* self) {
  const HkPopUpItem* item = self->selectedItem();
  gtk_label_set_text(GTK_LABEL(self->f.label), item != nullptr ? item->title.c_str() : "");
  if (item != nullptr && item->image) gtk_image_set_from_pixbuf(GTK_IMAGE(self->f.image), item->image.get());
  else gtk_image_clear(GTK_IMAGE(self->f.image));
  gtk_widget_set_tooltip_text(GTK_WIDGET(self), item != nullptr && !item->toolTip.empty() ? item->toolTip.c_str() : nullptr);
}

void base_select_item(HkPopUpButton* self, int index) { self->selectItemAtIndex(index); }

// A menu may outlive its button: the item reaches the button through a weak reference.
struct Activation {
  GWeakRef button;
  int index;
  Activation(HkPopUpButton* b, int i) : index(i) { g_weak_ref_init(&button, b); }
  ~Activation() { g_weak_ref_clear(&button); }
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* a = static_cast<Activation*>(data);
  if (GObject* button = static_cast<GObject*>(g_weak_ref_get(&a->button))) {
    HK_POP_UP_BUTTON(button)->chooseItemAtIndex(a->index);
    g_object_unref(button);
  }
}

GtkWidget* HeadingItem(const std::string& title) {
  GtkWidget* item = gtk_menu_item_new();
  GtkWidget* view = gtk_fixed_new();
  const HkRect vb = HkPopUpButton::kCategoryMenuItemViewBounds;
  const HkRect tb = HkPopUpButton::kCategoryMenuItemTextFieldBounds;
  gtk_widget_set_size_request(view, static_cast<int>(vb.width), static_cast<int>(vb.height));
  GtkWidget* label = gtk_label_new(title.c_str());
  gtk_widget_set_size_request(label, static_cast<int>(tb.width), static_cast<int>(tb.height));
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  PangoAttrList* attrs = pango_attr_list_new();
  PangoFontDescription* font = HkSystemFont(kHeadingFontSize);
  pango_attr_list_insert(attrs, pango_attr_font_desc_new(font));
  pango_font_description_free(font);
  gtk_label_set_attributes(GTK_LABEL(label), attrs);
  pango_attr_list_unref(attrs);
  gtk_fixed_put(GTK_FIXED(view), label, static_cast<int>(tb.x), static_cast<int>(tb.y));
  gtk_container_add(GTK_CONTAINER(item), view);
  gtk_widget_set_sensitive(item, FALSE);  // not editable, disabled: a heading is not chosen
  return item;
}

void clicked(GtkButton* button) {
  HkPopUpButton* self = HK_POP_UP_BUTTON(button);
  if (self->f.menu != nullptr) {
    gtk_widget_destroy(self->f.menu);
    g_object_unref(self->f.menu);
  }
  self->f.menu = self->makeMenu();
  gtk_menu_attach_to_widget(GTK_MENU(self->f.menu), GTK_WIDGET(self), nullptr);
  gtk_menu_popup_at_widget(GTK_MENU(self->f.menu), GTK_WIDGET(self), GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
}

void dispose(GObject* object) {
  HkPopUpButton* self = HK_POP_UP_BUTTON(object);
  if (self->f.menu != nullptr) {
    gtk_widget_destroy(self->f.menu);
    g_object_unref(self->f.menu);
    self->f.menu = nullptr;
  }
  G_OBJECT_CLASS(hk_pop_up_button_parent_class)->dispose(object);
}

void finalize(GObject* object) {
  HK_POP_UP_BUTTON(object)->f.~Fields();
  G_OBJECT_CLASS(hk_pop_up_button_parent_class)->finalize(object);
}

}  // namespace

static void hk_pop_up_button_init(HkPopUpButton* self) {
  new (&self->f) HkPopUpButton::Fields();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  self->f.image = gtk_image_new();
  self->f.label = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(self->f.label), 0);
  gtk_label_set_ellipsize(GTK_LABEL(self->f.label), PANGO_ELLIPSIZE_END);
  GtkWidget* arrow = gtk_image_new_from_icon_name("pan-down-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_box_pack_start(GTK_BOX(box), self->f.image, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), self->f.label, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(box), arrow, FALSE, FALSE, 0);
  gtk_widget_show_all(box);
  gtk_container_add(GTK_CONTAINER(self), box);
}

static void hk_pop_up_button_class_init(HkPopUpButtonClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = dispose;
  G_OBJECT_CLASS(klass)->finalize = finalize;
  GTK_BUTTON_CLASS(klass)->clicked = clicked;
  klass->selectItem = base_select_item;
}

const HkPopUpItem* HkPopUpButton::itemAtIndex(int index) const {
  if (index < 0 || index >= numberOfItems()) return nullptr;
  return &f.items[static_cast<size_t>(index)];
}

void HkPopUpButton::removeAllItems() {
  f.items.clear();
  f.selected = -1;
  ShowSelected(this);
}

void HkPopUpButton::addItem(const HkPopUpItem& item) { insertItem(item, numberOfItems()); }

void HkPopUpButton::insertItem(const HkPopUpItem& item, int index) {
  index = std::clamp(index, 0, numberOfItems());
  f.items.insert(f.items.begin() + index, item);
  if (f.selected >= index) ++f.selected;
  // A pop-up with nothing selected selects the first item it gets that can be chosen.
  if (f.selected < 0 && item.kind == HkPopUpItem::Normal) f.selected = index;
  ShowSelected(this);
}

void HkPopUpButton::removeItemAtIndex(int index) {
  if (index < 0 || index >= numberOfItems()) return;
  f.items.erase(f.items.begin() + index);
  if (f.selected == index) f.selected = f.items.empty() ? -1 : 0;
  else if (f.selected > index) --f.selected;
  ShowSelected(this);
}

void HkPopUpButton::selectItemAtIndex(int index) {
  f.selected = index >= 0 && index < numberOfItems() ? index : -1;
  ShowSelected(this);
}

std::string HkPopUpButton::titleOfSelectedItem() const {
  const HkPopUpItem* item = selectedItem();
  return item != nullptr ? item->title : "";
}

void HkPopUpButton::chooseItemAtIndex(int index) {
  const HkPopUpItem* item = itemAtIndex(index);
  if (item == nullptr || item->kind != HkPopUpItem::Normal || !item->hasAction) return;
  HK_POP_UP_BUTTON_GET_CLASS(this)->selectItem(this, index);
}

GtkWidget* HkPopUpButton::makeMenu() {
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  for (size_t i = 0; i < f.items.size(); ++i) {
    const HkPopUpItem& it = f.items[i];
    GtkWidget* entry = nullptr;
    if (it.kind == HkPopUpItem::Separator) {
      entry = gtk_separator_menu_item_new();
    } else if (it.kind == HkPopUpItem::Heading) {
      entry = HeadingItem(it.title);
    } else {
      entry = gtk_menu_item_new();
      GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
      GtkWidget* image = it.image ? gtk_image_new_from_pixbuf(it.image.get()) : gtk_image_new();
      gtk_widget_set_size_request(image, 16, 16);
      gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(box), gtk_label_new(it.title.c_str()), FALSE, FALSE, 0);
      gtk_container_add(GTK_CONTAINER(entry), box);
      if (!it.toolTip.empty()) gtk_widget_set_tooltip_text(entry, it.toolTip.c_str());
      if (it.hasAction)
        g_signal_connect_data(entry, "activate", G_CALLBACK(on_item_activate),
                              new Activation(this, static_cast<int>(i)),
                              [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
                              static_cast<GConnectFlags>(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  return menu;
}
