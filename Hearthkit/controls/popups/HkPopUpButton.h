// HkPopUpButton: the kit's pop-up button, a GtkButton that shows its selected item (its
// title after its 16-pixel image) and opens a GtkMenu of its items when clicked. The
// item list is the button's own: titles, tool tips, images, separators and heading items
// (an 11-pixel label in a 100 x 18 view, its text 8 points in), and the operations a
// pop-up offers on it. Choosing an item of the menu runs the class's selectItem
// operation with that item's index (the items' target and action); the base operation
// selects it. GType name "HkPopUpButton".
//
// Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/contract/HkObject.h"
#include "Hearthkit/controls/kit/HkGeometry.h"

struct HK_EXPORT HkPopUpItem {
  enum Kind { Normal, Separator, Heading };
  Kind kind = Normal;
  std::string title;    // a heading's title is its label's text
  std::string toolTip;  // "" shows none
  HkImage image;        // shown at its own size (16 x 16 for the folder items)
  bool hasAction = true;  // chooses the item (through selectItem) when activated
};

struct HK_EXPORT HkPopUpButton {
  GtkButton parent_instance;
  struct Fields {
    std::vector<HkPopUpItem> items;
    int selected = -1;  // index of the selected item, -1 for none
    GtkWidget* image = nullptr;  // the button's content: the selected item's image ...
    GtkWidget* label = nullptr;  // ... and title
    GtkWidget* menu = nullptr;   // the menu while it is open
  } f;

  // The frame of a heading item's view and of the label inside it.
  static constexpr HkRect kCategoryMenuItemViewBounds{0, 0, 100, 18};
  static constexpr HkRect kCategoryMenuItemTextFieldBounds{8, 0, 100, 18};

  int numberOfItems() const { return static_cast<int>(f.items.size()); }
  const std::vector<HkPopUpItem>& itemArray() const { return f.items; }
  // nullptr outside the list.
  const HkPopUpItem* itemAtIndex(int index) const;
  void removeAllItems();
  void addItem(const HkPopUpItem& item);
  // index is clamped to the list; the selection stays on its item.
  void insertItem(const HkPopUpItem& item, int index);
  // Removing the selected item selects the first one left.
  void removeItemAtIndex(int index);
  // -1 (or an index outside the list) selects nothing.
  void selectItemAtIndex(int index);
  int indexOfSelectedItem() const { return f.selected; }
  const HkPopUpItem* selectedItem() const { return itemAtIndex(f.selected); }
  std::string titleOfSelectedItem() const;
  // Runs the class's selectItem operation, as choosing the item in the menu does.
  void chooseItemAtIndex(int index);

  // The menu of the items as it opens (the caller owns the reference); the button opens
  // one of these at itself when clicked.
  GtkWidget* makeMenu();
};

struct HkPopUpButtonClass {
  GtkButtonClass parent_class;
  // The items' action: the base selects the item at index.
  void (*selectItem)(HkPopUpButton* self, int index);
};

extern "C" HK_EXPORT GType hk_pop_up_button_get_type(void);
#define HK_TYPE_POP_UP_BUTTON (hk_pop_up_button_get_type())
#define HK_POP_UP_BUTTON(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_POP_UP_BUTTON, HkPopUpButton))
#define HK_POP_UP_BUTTON_CLASS_CAST(klass) (G_TYPE_CHECK_CLASS_CAST((klass), HK_TYPE_POP_UP_BUTTON, HkPopUpButtonClass))
#define HK_POP_UP_BUTTON_GET_CLASS(obj) \
  (G_TYPE_INSTANCE_GET_CLASS((obj), HK_TYPE_POP_UP_BUTTON, HkPopUpButtonClass))
