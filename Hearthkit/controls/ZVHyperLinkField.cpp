/*
 * Draws a line of text that lights up under the pointer, may be underlined, and tells a delegate
 * when it is clicked. The look is held as a Pango attribute list in f.attributes, which the
 * setters rebuild or copy and hand to Redraw. Pointer events set mouseInside and then call
 * setHighlight, which works out colour and underline from the flags. The URL is only stored here;
 * acting on a click is left to the delegate.
 */
#include "Hearthkit/controls/ZVHyperLinkField.h"

#include <new>

#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/kit/HkProperties.h"
#include "Hearthkit/controls/kit/HkText.h"

struct ZVHyperLinkFieldClass {
  HkViewClass parent_class;
};

G_DEFINE_TYPE(ZVHyperLinkField, zv_hyper_link_field, HK_TYPE_VIEW)

namespace {

enum { PROP_0, PROP_STRING_VALUE, PROP_HIGHLIGHT_COLOR, PROP_URL, PROP_IS_UNDERLINE_STYLE, PROP_HIGHLIGHT };

constexpr double kFontSize = 13;

// Takes every attribute of the type out of the list.
void RemoveAll(PangoAttrList* list, PangoAttrType type) {
  // The filter takes the matching attributes out of the list and returns them in a new one, or
  // null when there were none. Releasing that new list discards them. The lambda captures nothing,
  // as it must to serve as a C callback, so the type travels in the data pointer.
  PangoAttrList* removed = pango_attr_list_filter(
      list, [](PangoAttribute* a, gpointer t) -> gboolean { return a->klass->type == GPOINTER_TO_INT(t); },
      GINT_TO_POINTER(type));
  if (removed != nullptr) pango_attr_list_unref(removed);
}

// Over the whole text.
void AddWhole(PangoAttrList* list, PangoAttribute* attribute) {
  // The range is set before the list takes ownership of the attribute. Using change rather than
  // insert replaces an attribute of the same type, so repeated underlines do not pile up.
  attribute->start_index = PANGO_ATTR_INDEX_FROM_TEXT_BEGINNING;
  attribute->end_index = PANGO_ATTR_INDEX_TO_TEXT_END;
  pango_attr_list_change(list, attribute);
}

// Takes over the caller's reference and releases the old list, so never pass f.attributes itself
// without a reference of its own. Null means plain text.
void Redraw(ZVHyperLinkField* self, PangoAttrList* attributes) {
  if (self->f.attributes != nullptr) pango_attr_list_unref(self->f.attributes);
  self->f.attributes = attributes;
  gtk_widget_queue_draw(GTK_WIDGET(self));
}

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  ZVHyperLinkField* self = ZV_HYPER_LINK_FIELD(object);
  switch (id) {
    case PROP_STRING_VALUE: {
      const char* text = g_value_get_string(value);
      // A null text becomes empty, while a null URL below becomes no URL, which stays distinct
      // from an empty one.
      self->setStringValue(text != nullptr ? text : "");
      break;
    }
    case PROP_HIGHLIGHT_COLOR: self->setHighlightColor(HkColorFromValue(value)); break;
    case PROP_URL: {
      const char* text = g_value_get_string(value);
      self->setUrl(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
      break;
    }
    case PROP_IS_UNDERLINE_STYLE: self->setIsUnderlineStyle(g_value_get_boolean(value)); break;
    case PROP_HIGHLIGHT: self->setHighlight(g_value_get_boolean(value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  ZVHyperLinkField* self = ZV_HYPER_LINK_FIELD(object);
  switch (id) {
    case PROP_STRING_VALUE: g_value_set_string(value, self->f.stringValue.c_str()); break;
    case PROP_HIGHLIGHT_COLOR: HkColorToValue(value, self->highlightColor()); break;
    case PROP_URL: g_value_set_string(value, self->f.url ? self->f.url->c_str() : nullptr); break;
    case PROP_IS_UNDERLINE_STYLE: g_value_set_boolean(value, self->isUnderlineStyle()); break;
    case PROP_HIGHLIGHT: g_value_set_boolean(value, self->highlight()); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void draw_rect(HkView* view, cairo_t* cr, HkRect) {
  ZVHyperLinkField* self = ZV_HYPER_LINK_FIELD(view);
  PangoFontDescription* font = HkSystemFont(kFontSize);
  const HkSize size = HkMeasureText(GTK_WIDGET(view), self->f.stringValue, font);
  // Starts 2 in from the left and is centred vertically: a 16 high text in a height of 22 is
  // placed at y = 3.
  HkDrawText(cr, GTK_WIDGET(view), self->f.stringValue, font, HkColorNamed("textColor"),
             HkPoint{2, (view->bounds().height - size.height) / 2}, self->f.attributes);
  pango_font_description_free(font);
}

void realize(GtkWidget* widget) {
  // The parent goes first, because the window that receives the cursor exists only once the widget
  // is realized.
  GTK_WIDGET_CLASS(zv_hyper_link_field_parent_class)->realize(widget);
  GdkCursor* hand = gdk_cursor_new_from_name(gtk_widget_get_display(widget), "pointer");
  gdk_window_set_cursor(gtk_widget_get_window(widget), hand);
  // The name lookup can fail and give null; the window keeps its own reference to a cursor it was
  // given.
  if (hand != nullptr) g_object_unref(hand);
}

gboolean enter_notify(GtkWidget* widget, GdkEventCrossing*) {
  ZV_HYPER_LINK_FIELD(widget)->mouseEntered();
  return FALSE;
}
gboolean leave_notify(GtkWidget* widget, GdkEventCrossing*) {
  ZV_HYPER_LINK_FIELD(widget)->mouseExited();
  return FALSE;
}
// Claims the left button's press so that it does not travel on to parent widgets; other buttons
// pass through.
gboolean button_press(GtkWidget*, GdkEventButton* event) { return event->button == 1; }
gboolean button_release(GtkWidget* widget, GdkEventButton* event) {
  if (event->button != 1) return FALSE;
  ZV_HYPER_LINK_FIELD(widget)->mouseUp();
  return TRUE;
}

void finalize(GObject* object) {
  ZVHyperLinkField* self = ZV_HYPER_LINK_FIELD(object);
  // A raw pointer that the Fields destructor would not release, so it goes first.
  if (self->f.attributes != nullptr) pango_attr_list_unref(self->f.attributes);
  self->f.~Fields();
  G_OBJECT_CLASS(zv_hyper_link_field_parent_class)->finalize(object);
}

}  // namespace

static void zv_hyper_link_field_init(ZVHyperLinkField* self) { new (&self->f) ZVHyperLinkField::Fields(); }

static void zv_hyper_link_field_class_init(ZVHyperLinkFieldClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  object->finalize = finalize;
  g_object_class_install_property(object, PROP_STRING_VALUE, HkStringProperty("stringValue"));
  g_object_class_install_property(object, PROP_HIGHLIGHT_COLOR, HkColorProperty("highlightColor"));
  g_object_class_install_property(object, PROP_URL, HkStringProperty("url"));
  g_object_class_install_property(object, PROP_IS_UNDERLINE_STYLE, HkBoolProperty("isUnderlineStyle"));
  g_object_class_install_property(object, PROP_HIGHLIGHT, HkBoolProperty("highlight"));
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->realize = realize;
  widget->enter_notify_event = enter_notify;
  widget->leave_notify_event = leave_notify;
  widget->button_press_event = button_press;
  widget->button_release_event = button_release;
  HK_VIEW_CLASS(klass)->drawRect = draw_rect;
}

GtkWidget* ZVHyperLinkField::initWithFrame(HkRect frame) {
  auto* self = ZV_HYPER_LINK_FIELD(g_object_new(HK_TYPE_ZV_HYPER_LINK_FIELD, nullptr));
  self->parent_instance.setFrame(frame);
  return GTK_WIDGET(self);
}

void ZVHyperLinkField::setStringValue(const std::string& text) {
  f.stringValue = text;
  // New text starts plain, and the next setHighlight begins with an empty list.
  Redraw(this, nullptr);
}

void ZVHyperLinkField::setIsUnderlineStyle(bool on) {
  f.isUnderlineStyle = on;
  // From the plain text: colour and every other attribute are dropped.
  PangoAttrList* list = pango_attr_list_new();
  if (on) AddWhole(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  Redraw(this, list);
}

void ZVHyperLinkField::setHighlight(bool on) {
  f.highlight = on;
  // Edits a copy, since Redraw releases the old list; attributes not touched below carry over.
  PangoAttrList* list = f.attributes != nullptr ? pango_attr_list_copy(f.attributes) : pango_attr_list_new();
  if (on) {
    HkSetForeground(list, f.highlightColor.value_or(HkColorFrom8Bit(72, 159, 244)));
  } else {
    // Pango keeps colour and opacity as separate attributes, so both have to go for the text to
    // return to its normal look.
    RemoveAll(list, PANGO_ATTR_FOREGROUND);
    RemoveAll(list, PANGO_ATTR_FOREGROUND_ALPHA);
  }
  // The underline depends on the pointer, not on the argument. After a click with the pointer
  // still inside, setHighlight(false) removes the colour but keeps the underline.
  if (f.isUnderlineStyle && f.mouseInside) AddWhole(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  else RemoveAll(list, PANGO_ATTR_UNDERLINE);
  Redraw(this, list);
}

void ZVHyperLinkField::mouseEntered() {
  // Set before setHighlight, which reads it, and recorded even while the widget is insensitive.
  f.mouseInside = true;
  if (gtk_widget_is_sensitive(GTK_WIDGET(this))) setHighlight(true);
}

void ZVHyperLinkField::mouseExited() {
  // Cleared first, so that the setHighlight call also takes the underline away.
  f.mouseInside = false;
  if (gtk_widget_is_sensitive(GTK_WIDGET(this))) setHighlight(false);
}

void ZVHyperLinkField::mouseUp() {
  if (!gtk_widget_is_sensitive(GTK_WIDGET(this))) return;
  // The highlight is dropped before the delegate runs, so whatever the delegate does, the field is
  // already in its normal state.
  setHighlight(false);
  // The delegate is not owned and may be gone; lock keeps it alive during the call. One that does
  // not implement ZVHyperLinkFieldClicked is skipped.
  if (auto delegate = f.delegate.lock())
    if (auto* clicked = dynamic_cast<ZVHyperLinkFieldClicked*>(delegate.get())) clicked->linkFieldClicked(this);
}
