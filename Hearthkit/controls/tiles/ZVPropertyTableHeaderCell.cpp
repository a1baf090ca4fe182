#include "Hearthkit/controls/tiles/ZVPropertyTableHeaderCell.h"

#include <algorithm>
#include <vector>

#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/kit/HkGObject.h"
#include "Hearthkit/controls/kit/HkProperties.h"
#include "Hearthkit/controls/kit/HkText.h"

HK_DEFINE_CONTROL_TYPE(ZVPropertyTableHeaderCell, zv_property_table_header_cell, HK_TYPE_VIEW, HkViewClass)

namespace {

enum { PROP_0, PROP_TITLE, PROP_ASCENDING_TAG, PROP_TITILE_BACKGROUND_COLOR, PROP_HIGHLIGHTED };

constexpr double kTitleInset = 4;
constexpr double kRaise = 3;

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  auto* self = ZV_PROPERTY_TABLE_HEADER_CELL(object);
  const char* text = nullptr;
  switch (id) {
    case PROP_TITLE:
      text = g_value_get_string(value);
      self->setTitle(text != nullptr ? text : "");
      break;
    case PROP_ASCENDING_TAG:
      text = g_value_get_string(value);
      self->setAscendingTag(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
      break;
    case PROP_TITILE_BACKGROUND_COLOR:
      if (auto c = HkColorFromValue(value)) self->setTitileBackgroundColor(*c);
      break;
    case PROP_HIGHLIGHTED: self->highlight(g_value_get_boolean(value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  auto* self = ZV_PROPERTY_TABLE_HEADER_CELL(object);
  switch (id) {
    case PROP_TITLE: g_value_set_string(value, self->f.title.c_str()); break;
    case PROP_ASCENDING_TAG: g_value_set_string(value, self->f.ascendingTag ? self->f.ascendingTag->c_str() : nullptr); break;
    case PROP_TITILE_BACKGROUND_COLOR: HkColorToValue(value, self->f.titileBackgroundColor); break;
    case PROP_HIGHLIGHTED: g_value_set_boolean(value, self->f.highlighted); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// The attributes of the title's first character, over the whole of a text of `length`
// bytes.
PangoAttrList* FirstCharacterAttributes(PangoAttrList* title, guint length) {
  PangoAttrList* out = pango_attr_list_new();
  if (title == nullptr) return out;
  PangoAttrIterator* it = pango_attr_list_get_iterator(title);
  GSList* attrs = pango_attr_iterator_get_attrs(it);
  for (GSList* l = attrs; l != nullptr; l = l->next) {
    auto* a = static_cast<PangoAttribute*>(l->data);
    a->start_index = 0;
    a->end_index = length;
    pango_attr_list_insert(out, a);  // takes it
  }
  g_slist_free(attrs);
  pango_attr_iterator_destroy(it);
  return out;
}

void draw_rect(HkView* view, cairo_t* cr, HkRect dirty) {
  auto* self = ZV_PROPERTY_TABLE_HEADER_CELL(view);
  GtkWidget* widget = GTK_WIDGET(view);
  // The cell's background replaces what is below (copy).
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  gdk_cairo_set_source_rgba(cr, &self->f.titileBackgroundColor);
  cairo_rectangle(cr, dirty.x, dirty.y, dirty.width, dirty.height);
  cairo_fill(cr);
  cairo_restore(cr);
  HkRect rect = self->titleRectForBounds(dirty);
  rect.y += kRaise;
  self->f.titleRect = rect;
  PangoFontDescription* font = ZVPropertyTableHeaderCell::font();
  const std::string text = self->drawnText();
  PangoAttrList* attrs = nullptr;
  if (self->f.ascendingTag) attrs = FirstCharacterAttributes(self->f.titleAttributes, static_cast<guint>(text.size()));
  else if (self->f.titleAttributes != nullptr) attrs = pango_attr_list_ref(self->f.titleAttributes);
  cairo_save(cr);
  cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
  cairo_clip(cr);
  HkDrawText(cr, widget, text, font, HkColorNamed("labelColor"), HkPoint{rect.x, rect.y}, attrs);
  cairo_restore(cr);
  if (attrs != nullptr) pango_attr_list_unref(attrs);
  pango_font_description_free(font);
}

}  // namespace

static void zv_property_table_header_cell_setup(ZVPropertyTableHeaderCell* self) {
  self->f.titileBackgroundColor = HkColorFrom8Bit(245, 245, 245);
}

static void zv_property_table_header_cell_class_setup(ZVPropertyTableHeaderCellClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  g_object_class_install_property(object, PROP_TITLE, HkStringProperty("title"));
  g_object_class_install_property(object, PROP_ASCENDING_TAG, HkStringProperty("ascendingTag"));
  g_object_class_install_property(object, PROP_TITILE_BACKGROUND_COLOR, HkColorProperty("titileBackgroundColor"));
  g_object_class_install_property(object, PROP_HIGHLIGHTED, HkBoolProperty("highlighted"));
  HK_VIEW_CLASS(klass)->drawRect = draw_rect;
}

GtkWidget* ZVPropertyTableHeaderCell::initTextCell(const std::string& title) {
  auto* self = ZV_PROPERTY_TABLE_HEADER_CELL(g_object_new(HK_TYPE_ZV_PROPERTY_TABLE_HEADER_CELL, nullptr));
  self->f.title = title;
  PangoFontDescription* f = font();
  const HkSize size = HkMeasureText(GTK_WIDGET(self), title, f);
  pango_font_description_free(f);
  self->parent_instance.setFrame({0, 0, size.width + 2 * kTitleInset, 22});
  return GTK_WIDGET(self);
}

void ZVPropertyTableHeaderCell::attachToColumn(GtkTreeViewColumn* column) {
  gtk_tree_view_column_set_title(column, f.title.c_str());
  gtk_widget_show(GTK_WIDGET(this));
  gtk_tree_view_column_set_widget(column, GTK_WIDGET(this));
}

PangoFontDescription* ZVPropertyTableHeaderCell::font() { return HkSystemFont(12); }

HkRect ZVPropertyTableHeaderCell::titleRectForBounds(const HkRect& frame) const {
  PangoFontDescription* f12 = font();
  const HkSize size = HkMeasureText(GTK_WIDGET(const_cast<ZVPropertyTableHeaderCell*>(this)), "Ag", f12);
  pango_font_description_free(f12);
  return HkRect{frame.x + kTitleInset, frame.y + (frame.height - size.height) / 2, std::max(frame.width - 2 * kTitleInset, 0.0),
                size.height};
}

std::string ZVPropertyTableHeaderCell::drawnText() const {
  return f.ascendingTag ? f.title + *f.ascendingTag : f.title;
}

void ZVPropertyTableHeaderCell::setTitle(const std::string& title, PangoAttrList* attributes) {
  f.title = title;
  if (f.titleAttributes != nullptr) pango_attr_list_unref(f.titleAttributes);
  f.titleAttributes = attributes != nullptr ? pango_attr_list_copy(attributes) : nullptr;
  parent_instance.setNeedsDisplay();
}

void ZVPropertyTableHeaderCell::setAscendingTag(const std::optional<std::string>& tag) {
  f.ascendingTag = tag;
  parent_instance.setNeedsDisplay();
}

void ZVPropertyTableHeaderCell::setTitileBackgroundColor(const GdkRGBA& color) {
  f.titileBackgroundColor = color;
  parent_instance.setNeedsDisplay();
}

void ZVPropertyTableHeaderCell::highlight(bool on) {
  f.highlighted = on;
  parent_instance.setNeedsDisplay();
}
