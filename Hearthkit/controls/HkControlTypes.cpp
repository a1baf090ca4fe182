// Registers the controls' types when the library is loaded, so that interface files
// can name any of them before the program has made one.
#include "Hearthkit/controls/ColorView.h"
#include "Hearthkit/controls/FlatButton.h"
#include "Hearthkit/controls/NavigationView.h"
#include "Hearthkit/controls/PathView.h"
#include "Hearthkit/controls/ProgressIndicatorWithRoundedRect.h"
#include "Hearthkit/controls/SectionView.h"
#include "Hearthkit/controls/TitleBarView.h"
#include "Hearthkit/controls/ZVButton.h"
#include "Hearthkit/controls/ZVColorView.h"
#include "Hearthkit/controls/ZVHyperLinkField.h"
#include "Hearthkit/controls/ZVScroller.h"
#include "Hearthkit/controls/ZVSkinView.h"
#include "Hearthkit/controls/ZVTextField.h"
#include "Hearthkit/controls/ZVToolTip.h"
#include "Hearthkit/controls/popups/FileNameView.h"
#include "Hearthkit/controls/popups/ZVPathPopupButton.h"
#include "Hearthkit/controls/popups/ZVPopUpPathButton.h"
#include "Hearthkit/controls/sidebar/ZVCategoryItemView.h"
#include "Hearthkit/controls/sidebar/ZVNavigationItemView.h"
#include "Hearthkit/controls/small/BadgeView.h"
#include "Hearthkit/controls/tiles/ZVAppsBlockView.h"
#include "Hearthkit/controls/tiles/ZVPropertyTableHeaderCell.h"
#include "Hearthkit/controls/tiles/ZVRoundButtonView.h"

namespace {

// The constructor attribute has the loader run this before main, or during dlopen if the library
// is loaded later. No GTK initialisation or open display can be assumed at this point, so the body
// should do nothing beyond registering types.
__attribute__((constructor)) void RegisterControlTypes() {
  // Registration happens while this array is filled, since each entry calls a get_type function. A
  // subclass registers its parent on the way: navigation_view_get_type asks for the SectionView
  // type first, so its place in the list does not matter. A new control needs an entry here to be
  // found by name before its first instance exists.
  const GType types[] = {
      hk_view_get_type(),
      flat_button_get_type(),
      color_view_get_type(),
      section_view_get_type(),
      navigation_view_get_type(),
      progress_indicator_with_rounded_rect_get_type(),
      zv_color_view_get_type(),
      zv_skin_view_get_type(),
      title_bar_view_get_type(),
      path_view_get_type(),
      zv_hyper_link_field_get_type(),
      zv_button_get_type(),
      zv_text_field_get_type(),
      zv_tool_tip_get_type(),
      zv_scroller_get_type(),
      hk_pop_up_button_get_type(),
      zv_pop_up_path_button_get_type(),
      zv_path_popup_button_get_type(),
      file_name_view_get_type(),
      zv_category_item_view_get_type(),
      zv_navigation_item_view_get_type(),
      zv_badge_get_type(),
      zv_apps_block_view_get_type(),
      zv_round_button_view_get_type(),
      zv_property_table_header_cell_get_type(),
      image_view_get_type(),
      badge_view_get_type(),
  };
  // Passing each value to g_type_ensure gives the calls above a visible use. GLib offers it
  // because get_type functions may be declared const, which lets a compiler drop a call whose
  // result is ignored.
  for (GType t : types) g_type_ensure(t);
}

}  // namespace
