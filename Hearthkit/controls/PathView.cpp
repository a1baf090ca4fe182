/*
 * Draws a white, outlined box holding the icon and display name of one file. refreshPath stores
 * the path and asks for a redraw; draw_rect then looks up the icon and the name afresh. Nothing is
 * cached here, so a redraw picks up a changed icon or name, at the price of file queries while
 * drawing. With no path only the empty box appears.
 */
#include "Hearthkit/controls/PathView.h"

#include <new>

#include "Hearthkit/controls/kit/HkColor.h"
#include "Hearthkit/controls/kit/HkFileIcon.h"
#include "Hearthkit/controls/kit/HkProperties.h"
#include "Hearthkit/controls/kit/HkText.h"

struct PathViewClass {
  HkViewClass parent_class;
};

G_DEFINE_TYPE(PathView, path_view, HK_TYPE_VIEW)

namespace {

enum { PROP_0, PROP_PATH };

// The file's themed icon, or its guessed type's for a path that cannot be read.
GIcon* IconOf(const std::string& path) {
  GIcon* icon = HkFileIcon(path);
  // The guess uses the name alone, as no file data is passed: "notes.txt" gets the plain text icon
  // even if the file is gone. Either way the caller receives a reference it must release, which
  // DrawIcon does.
  if (icon == nullptr) {
    gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
    icon = g_content_type_get_icon(type);
    g_free(type);
  }
  return icon;
}

void DrawIcon(cairo_t* cr, const std::string& path, int scale) {
  GIcon* icon = IconOf(path);
  const HkRect r = PathView::kIconRect;
  GtkIconInfo* info = gtk_icon_theme_lookup_by_gicon_for_scale(
      gtk_icon_theme_get_default(), icon, static_cast<int>(r.width), scale,
      static_cast<GtkIconLookupFlags>(GTK_ICON_LOOKUP_FORCE_SIZE | GTK_ICON_LOOKUP_USE_BUILTIN));
  // A theme may have no picture for the icon, so the generic missing image is tried next. If that
  // fails too, the icon is skipped and the name is still drawn.
  if (info == nullptr)
    info = gtk_icon_theme_lookup_icon_for_scale(gtk_icon_theme_get_default(), "image-missing",
                                                static_cast<int>(r.width), scale,
                                                static_cast<GtkIconLookupFlags>(GTK_ICON_LOOKUP_FORCE_SIZE |
                                                                                GTK_ICON_LOOKUP_USE_BUILTIN));
  g_object_unref(icon);
  if (info == nullptr) return;
  GdkPixbuf* pixbuf = gtk_icon_info_load_icon(info, nullptr);
  g_object_unref(info);
  if (pixbuf == nullptr) return;
  const double pw = gdk_pixbuf_get_width(pixbuf), ph = gdk_pixbuf_get_height(pixbuf);
  cairo_save(cr);
  // Scaled into the rectangle and upright in the bottom-left context.
  cairo_translate(cr, r.x, r.y + r.height);
  // The negative y factor turns the pixbuf's top-down rows over. With a 64 pixel high pixbuf in a
  // rectangle 32 high, row 0 lands at r.y + 32 and the last row's end at r.y + 32 - 64 * 0.5 =
  // r.y.
  cairo_scale(cr, r.width / pw, -r.height / ph);
  gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  g_object_unref(pixbuf);
}

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  if (id == PROP_PATH) {
    const char* text = g_value_get_string(value);
    // A null string clears the path, while an empty string still counts as one; get_property hands
    // a cleared path back as null.
    PATH_VIEW(object)->setPath(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  const auto& path = PATH_VIEW(object)->f.path;
  if (id == PROP_PATH) g_value_set_string(value, path ? path->c_str() : nullptr);
  else G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

// The rectangle argument is ignored and the whole bounds are painted each time.
void draw_rect(HkView* view, cairo_t* cr, HkRect) {
  PathView* self = PATH_VIEW(view);
  const HkRect b = view->bounds();
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, 0, 0, b.width, b.height);
  cairo_fill(cr);
  const GdkRGBA outline = HkColorFrom8Bit(123, 123, 123);
  gdk_cairo_set_source_rgba(cr, &outline);
  cairo_set_line_width(cr, 1);
  // Cairo centres a stroke on its path, so half of the 1-wide line falls inside the bounds and
  // half outside.
  cairo_rectangle(cr, 0, 0, b.width, b.height);
  cairo_stroke(cr);
  if (!self->f.path) return;
  // Doubling the scale asks for twice the pixels the screen needs, so a screen at scale 1 loads a
  // scale 2 icon. DrawIcon shrinks it to the rectangle.
  DrawIcon(cr, *self->f.path, gtk_widget_get_scale_factor(GTK_WIDGET(view)) * 2);
  PangoFontDescription* font = HkSystemFont(12);
  HkDrawText(cr, GTK_WIDGET(view), PathView::displayNameOf(*self->f.path), font, HkColorNamed("textColor"),
             PathView::kNameOrigin);
  pango_font_description_free(font);
}

void finalize(GObject* object) {
  // Ends the path string's life by hand before the parent class finalizes, matching the placement
  // new in path_view_init.
  PATH_VIEW(object)->f.~Fields();
  G_OBJECT_CLASS(path_view_parent_class)->finalize(object);
}

}  // namespace

static void path_view_init(PathView* self) { new (&self->f) PathView::Fields(); }

static void path_view_class_init(PathViewClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = set_property;
  object->get_property = get_property;
  object->finalize = finalize;
  g_object_class_install_property(object, PROP_PATH, HkStringProperty("path"));
  // Installs the drawing hook in the class, so every PathView shares it and draw_rect gets its
  // instance through the view argument.
  HK_VIEW_CLASS(klass)->drawRect = draw_rect;
}

GtkWidget* PathView::initWithFrame(HkRect frame) {
  auto* self = PATH_VIEW(g_object_new(HK_TYPE_PATH_VIEW, nullptr));
  self->parent_instance.setFrame(frame);
  return GTK_WIDGET(self);
}

// Asks for a redraw even when the path is unchanged, which serves to show a file whose icon or
// name has changed on disk.
void PathView::refreshPath(const std::optional<std::string>& path) {
  f.path = path;
  parent_instance.setNeedsDisplay();
}

std::string PathView::displayNameOf(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  // The query blocks and fails for a file that does not exist. The fallback then takes the last
  // path element, so "/tmp/gone.txt" still shows as "gone.txt", converted to UTF-8 for Pango.
  GFileInfo* info =
      g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  g_object_unref(file);
  std::string name;
  if (info != nullptr) {
    // The returned string belongs to info, so it is copied into name before info is released.
    name = g_file_info_get_display_name(info);
    g_object_unref(info);
  } else {
    gchar* base = g_filename_display_basename(path.c_str());
    name = base;
    g_free(base);
  }
  return name;
}
