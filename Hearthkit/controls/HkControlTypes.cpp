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

namespace {

__attribute__((constructor)) void RegisterControlTypes() {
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
  };
  for (GType t : types) g_type_ensure(t);
}

}  // namespace
