/*
 * Turns a GtkButton into a flat coloured one by replacing its drawing and styling the label it
 * creates. The title text lives in GtkButton's own label, while colours and radius live in f.
 * Title and title colour changes both end in updateAttributedTitle, which makes sure the text is
 * there and then colours it. The background stays hidden until a colour is first stored, after
 * which it is always drawn.
 */
#include "Hearthkit/controls/ZVButton.h"

#include <algorithm>
#include <new>

#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/kit/HkProperties.h"
#include "Hearthkit/controls/kit/HkText.h"

struct ZVButtonClass {
  GtkButtonClass parent_class;
};

G_DEFINE_TYPE(ZVButton, zv_button, GTK_TYPE_BUTTON)

namespace {

enum { PROP_0, PROP_CORNER_RADIUS, PROP_BACKGROUND_COLOR, PROP_TITLE_COLOR, PROP_TITLE };

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  ZVButton* self = ZV_BUTTON(object);
  switch (id) {
    case PROP_CORNER_RADIUS: self->setCornerRadius(g_value_get_double(value)); break;
    case PROP_BACKGROUND_COLOR:
      // A value without a colour is ignored, so once shown the background cannot be removed
      // through this property.
      if (auto c = HkColorFromValue(value)) self->setBackgroundColor(*c);
      break;
    case PROP_TITLE_COLOR:
      if (auto c = HkColorFromValue(value)) self->setTitleColor(*c);
      break;
    case PROP_TITLE: {
      const char* t = g_value_get_string(value);
      // Null is turned into an empty title, because std::string cannot be built from a null
      // pointer.
      self->setTitle(t != nullptr ? t : "");
      break;
    }
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  ZVButton* self = ZV_BUTTON(object);
  switch (id) {
    case PROP_CORNER_RADIUS: g_value_set_double(value, self->cornerRadius()); break;
    case PROP_BACKGROUND_COLOR: HkColorToValue(value, self->backgroundColor()); break;
    case PROP_TITLE_COLOR: HkColorToValue(value, self->titleColor()); break;
    case PROP_TITLE: g_value_set_string(value, self->title().c_str()); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// The background (once set), then the label; no bezel and no border.
gboolean draw(GtkWidget* widget, cairo_t* cr) {
  // The parent's draw is not called, which keeps the theme's button frame away. The label
  // therefore has to be drawn by hand below, after the background so that it lies on top.
  ZVButton* self = ZV_BUTTON(widget);
  if (auto bg = self->shownBackground()) {
    const double w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    HkRoundedRectPath(cr, HkRect{0, 0, w, h}, self->f.cornerRadius);
    gdk_cairo_set_source_rgba(cr, &*bg);
    cairo_fill(cr);
  }
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget)))
    gtk_container_propagate_draw(GTK_CONTAINER(widget), child, cr);
  // Lets other handlers of the draw signal run as well.
  return FALSE;
}

void finalize(GObject* object) {
  ZV_BUTTON(object)->f.~Fields();
  G_OBJECT_CLASS(zv_button_parent_class)->finalize(object);
}

}  // namespace

static void zv_button_init(ZVButton* self) {
  new (&self->f) ZVButton::Fields();
  // Replaces the fixed default in Fields with the named colour, which has to be looked up at run
  // time.
  self->f.titleColor = HkColorNamed("labelColor");
  gtk_button_set_relief(GTK_BUTTON(self), GTK_RELIEF_NONE);
}

static void zv_button_class_init(ZVButtonClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  object->finalize = finalize;
  g_object_class_install_property(object, PROP_CORNER_RADIUS, HkDoubleProperty("cornerRadius"));
  g_object_class_install_property(object, PROP_BACKGROUND_COLOR, HkColorProperty("backgroundColor"));
  g_object_class_install_property(object, PROP_TITLE_COLOR, HkColorProperty("titleColor"));
  g_object_class_install_property(object, PROP_TITLE, HkStringProperty("title"));
  GTK_WIDGET_CLASS(klass)->draw = draw;
}

void ZVButton::setCornerRadius(double radius) {
  f.cornerRadius = radius;
  gtk_widget_queue_draw(GTK_WIDGET(this));
}

// Separate from backgroundColor(), which answers white even before a colour was set; drawing needs
// to tell that default from a white set on purpose.
std::optional<GdkRGBA> ZVButton::shownBackground() const {
  if (!f.backgroundShown) return std::nullopt;
  return f.backgroundColor;
}

void ZVButton::setBackgroundColor(const GdkRGBA& color) {
  f.backgroundColor = color;
  f.backgroundShown = true;
  gtk_widget_queue_draw(GTK_WIDGET(this));
}

void ZVButton::setTitleColor(const GdkRGBA& color) {
  f.titleColor = color;
  updateAttributedTitle(title(), color);
}

std::string ZVButton::title() const {
  // GTK's getter takes a non-const button though it only reads. The text belongs to the button, so
  // a copy is returned.
  const char* label = gtk_button_get_label(GTK_BUTTON(const_cast<ZVButton*>(this)));
  return label != nullptr ? label : "";
}

// Setting the label can replace the child widget, and its attributes with it, so the colour is
// applied again afterwards.
void ZVButton::setTitle(const std::string& title) {
  gtk_button_set_label(GTK_BUTTON(this), title.c_str());
  updateAttributedTitle(title, f.titleColor);
}

void ZVButton::updateAttributedTitle(const std::string& title, const GdkRGBA& color) {
  // The null test is needed because title() reports a missing label as "", which would equal an
  // empty title and leave no label to style. Unchanged text is not set again.
  if (gtk_button_get_label(GTK_BUTTON(this)) == nullptr || title != this->title())
    gtk_button_set_label(GTK_BUTTON(this), title.c_str());
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(this));
  // The button may hold something other than a plain label, such as an image; then the attributes
  // are not applied.
  if (label == nullptr || !GTK_IS_LABEL(label)) return;
  PangoAttrList* list = pango_attr_list_new();
  HkSetForeground(list, color);
  gtk_label_set_attributes(GTK_LABEL(label), list);
  // The label keeps its own reference to the list, so ours is given up.
  pango_attr_list_unref(list);
  // Justification centres the lines of a longer title against each other; xalign centres the text
  // within the label.
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_xalign(GTK_LABEL(label), 0.5);
}
