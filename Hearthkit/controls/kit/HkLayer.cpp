/*
 * Paints a tree of layers with cairo. render moves to the layer's frame and, when a shadow shows,
 * runs renderBody twice: first into an alpha-only surface that BlurAlpha softens, then onto the
 * real context above the tinted result. renderBody calls render again for its sublayers, so the
 * recursion passes through both methods. Colours are read through presentationColor, where a
 * running animation overrides the model colour, and one `now` is handed down so that the whole
 * tree is sampled at the same moment.
 */
#include "Hearthkit/controls/kit/HkLayer.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Hearthkit/controls/kit/HkText.h"

namespace {

// Three box passes over an A8 image approximate a Gaussian blur of the given radius.
void BlurAlpha(cairo_surface_t* surface, int radius) {
  if (radius <= 0) return;
  // The pixels are edited directly, so cairo must finish its pending drawing first and be told of
  // the change at the end with cairo_surface_mark_dirty.
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<int> line(static_cast<size_t>(std::max(w, h)));
  // Half the window's width. A radius of 6 gives 3, so a pixel averages up to 7 neighbours and
  // three passes spread it 9 pixels each way.
  const int box = std::max(1, radius / 2);
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y) {  // rows
      // The row is copied first because the loop below overwrites data while later pixels still
      // need their neighbours' old values.
      for (int x = 0; x < w; ++x) line[x] = data[y * stride + x];
      for (int x = 0; x < w; ++x) {
        int sum = 0, n = 0;
        // The window is cut off at the image's edge and n counts only the pixels summed. Pixel x
        // itself is in the window, so n is at least 1.
        for (int k = std::max(0, x - box); k <= std::min(w - 1, x + box); ++k) sum += line[k], ++n;
        data[y * stride + x] = static_cast<unsigned char>(sum / n);
      }
    }
    for (int x = 0; x < w; ++x) {  // columns
      for (int y = 0; y < h; ++y) line[y] = data[y * stride + x];
      for (int y = 0; y < h; ++y) {
        int sum = 0, n = 0;
        for (int k = std::max(0, y - box); k <= std::min(h - 1, y + box); ++k) sum += line[k], ++n;
        data[y * stride + x] = static_cast<unsigned char>(sum / n);
      }
    }
  }
  cairo_surface_mark_dirty(surface);
}

}  // namespace

void HkRoundedRectPath(cairo_t* cr, const HkRect& rect, double r) {
  const double x = rect.x, y = rect.y, w = rect.width, h = rect.height;
  // A 40 by 10 rectangle asked for radius 8 gets 5, which makes its short ends half circles. A
  // negative side brings the radius to 0 and so the plain rectangle.
  r = std::max(0.0, std::min(r, std::min(w, h) / 2));
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // Without a new sub-path, cairo would join the first arc to the path's current point with a
  // line. The straight sides come from cairo joining each arc to the next.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

HkLayer::HkLayer() = default;

HkLayer::~HkLayer() {
  if (font_ != nullptr) pango_font_description_free(font_);
  if (mask_ != nullptr) g_object_unref(mask_);
}

std::optional<GdkRGBA> HkLayer::colorForKey(const std::string& key) const {
  auto it = colors_.find(key);
  if (it == colors_.end()) return std::nullopt;
  return it->second;
}

void HkLayer::setColorForKey(const std::string& key, const std::optional<GdkRGBA>& color) {
  if (color) colors_[key] = *color;
  else colors_.erase(key);
}

// An animation that has run out may still be in animations_, but it no longer counts and the model
// colour shows again. For the end value to stay visible, the model must hold it too.
std::optional<GdkRGBA> HkLayer::presentationColor(const std::string& key, double now) const {
  auto it = animations_.find(key);
  if (it != animations_.end()) {
    const HkBasicAnimation& a = it->second;
    bool finished = false;
    const double f = a.timing.fractionAt(now, &finished);
    if (!finished) {
      const GdkRGBA from = a.fromValue.value_or(GdkRGBA{a.toValue.red, a.toValue.green, a.toValue.blue, 0});
      return HkLerp(from, a.toValue, f);
    }
  }
  return colorForKey(key);
}

void HkLayer::setFont(const PangoFontDescription* font) {
  if (font_ != nullptr) pango_font_description_free(font_);
  font_ = font != nullptr ? pango_font_description_copy(font) : nullptr;
}

void HkLayer::setMask(GdkPixbuf* image, HkRect maskFrame) {
  // The new image is referenced before the old one is released, so setting the same image again
  // cannot drop its last reference.
  if (image != nullptr) g_object_ref(image);
  if (mask_ != nullptr) g_object_unref(mask_);
  mask_ = image;
  maskFrame_ = maskFrame;
}

// The negated comparison below also catches negative and NaN durations.
void HkLayer::addAnimation(HkBasicAnimation animation, const std::string& key) {
  // A zero duration takes the animation system's default, as the platform does.
  if (!(animation.timing.duration > 0)) animation.timing.duration = 0.25;
  if (animation.timing.beginTime == 0) animation.timing.beginTime = HkClock::now();
  animations_[key] = std::move(animation);
}

const HkBasicAnimation* HkLayer::animationForKey(const std::string& key) const {
  auto it = animations_.find(key);
  return it == animations_.end() ? nullptr : &it->second;
}

std::vector<std::string> HkLayer::animationKeys() const {
  std::vector<std::string> keys;
  for (const auto& [key, a] : animations_) keys.push_back(key);
  return keys;
}

// Finished animations still held in the map do not count, so this turns false once the last one in
// the tree has run out.
bool HkLayer::animating(double now) const {
  for (const auto& [key, a] : animations_) {
    bool finished = false;
    a.timing.fractionAt(now, &finished);
    if (!finished) return true;
  }
  for (const auto& s : sublayers)
    if (s->animating(now)) return true;
  return false;
}

void HkLayer::renderBody(cairo_t* cr, GtkWidget* widget, double now) const {
  const double w = frame.width, h = frame.height;
  cairo_save(cr);
  // This clip lasts until the final cairo_restore, so it cuts the text, sublayers and border as
  // well as the background.
  if (masksToBounds) {
    HkRoundedRectPath(cr, HkRect{0, 0, w, h}, cornerRadius);
    cairo_clip(cr);
  }
  if (auto bg = presentationColor("backgroundColor", now); bg && bg->alpha > 0) {
    gdk_cairo_set_source_rgba(cr, &*bg);
    if (mask_ != nullptr) {
      // The background seen through the image's alpha.
      cairo_save(cr);
      // The clip is needed because the padded pattern has no end: outside maskFrame_ the alpha of
      // the edge pixels would go on painting the background colour.
      cairo_rectangle(cr, maskFrame_.x, maskFrame_.y, maskFrame_.width, maskFrame_.height);
      cairo_clip(cr);
      cairo_translate(cr, maskFrame_.x, maskFrame_.y);
      // Maps image pixels onto maskFrame_: an image 32 pixels wide over a frame 16 wide is scaled
      // by 0.5.
      cairo_scale(cr, maskFrame_.width / gdk_pixbuf_get_width(mask_), maskFrame_.height / gdk_pixbuf_get_height(mask_));
      cairo_surface_t* image = gdk_cairo_surface_create_from_pixbuf(mask_, 1, nullptr);
      cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image);
      // Padded, so that the edge pixels are not blended with the clear outside.
      cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
      cairo_mask(cr, pattern);
      cairo_pattern_destroy(pattern);
      cairo_surface_destroy(image);
      cairo_restore(cr);
    } else {
      HkRoundedRectPath(cr, HkRect{0, 0, w, h}, cornerRadius);
      cairo_fill(cr);
    }
  }
  if (string && !string->empty()) {
    if (auto fg = presentationColor("foregroundColor", now)) {
      PangoLayout* layout = gtk_widget_create_pango_layout(widget, string->c_str());
      // Allocated only when no font was set. The layout copies the description, so the fallback is
      // freed here while font_ stays with the layer.
      PangoFontDescription* fallback = font_ == nullptr ? HkSystemFont(13) : nullptr;
      pango_layout_set_font_description(layout, font_ != nullptr ? font_ : fallback);
      gdk_cairo_set_source_rgba(cr, &*fg);
      cairo_move_to(cr, 0, 0);
      pango_cairo_show_layout(cr, layout);
      g_object_unref(layout);
      if (fallback != nullptr) pango_font_description_free(fallback);
    }
  }
  for (const auto& s : sublayers) s->render(cr, widget, now);
  if (auto border = presentationColor("borderColor", now); border && borderWidth > 0) {
    gdk_cairo_set_source_rgba(cr, &*border);
    cairo_set_line_width(cr, borderWidth);
    // A stroke is centred on its path, so the path is inset by half the line width. With width 2
    // and a layer 100 wide it runs from 1 to 99 and paints 0 to 100; a corner radius of 8 becomes
    // 7, which keeps the outer edge at 8.
    HkRoundedRectPath(cr, HkRect{borderWidth / 2, borderWidth / 2, w - borderWidth, h - borderWidth},
                      std::max(0.0, cornerRadius - borderWidth / 2));
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

void HkLayer::render(cairo_t* cr, GtkWidget* widget, double now) const {
  cairo_save(cr);
  cairo_translate(cr, frame.x, frame.y);
  const auto shadow = presentationColor("shadowColor", now);
  if (!shadow || shadow->alpha * shadowOpacity <= 0) {
    renderBody(cr, widget, now);
    cairo_restore(cr);
    return;
  }
  // The shadow: the body's alpha, blurred, in the shadow colour, under the body.
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(cairo_get_target(cr), &sx, &sy);
  // Room for the blur to spread on each side. Radius 3 gives 8, so a layer 100 wide at scale 2
  // needs (100 + 16) * 2 = 232 pixels.
  const double pad = std::ceil(shadowRadius * 2 + 2);
  const int pw = static_cast<int>(std::ceil((frame.width + 2 * pad) * sx));
  const int ph = static_cast<int>(std::ceil((frame.height + 2 * pad) * sy));
  cairo_surface_t* alpha = cairo_image_surface_create(CAIRO_FORMAT_A8, pw, ph);
  cairo_surface_set_device_scale(alpha, sx, sy);
  cairo_t* acr = cairo_create(alpha);
  cairo_translate(acr, pad, pad);
  renderBody(acr, widget, now);
  cairo_destroy(acr);
  // BlurAlpha counts raw pixels, so the radius is scaled as well: 3 becomes 6 at scale 2.
  BlurAlpha(alpha, static_cast<int>(std::lround(shadowRadius * sx)));
  GdkRGBA tint = *shadow;
  tint.alpha *= shadowOpacity;
  gdk_cairo_set_source_rgba(cr, &tint);
  // Subtracting pad cancels the margin inside the surface. shadowOffset.y grows upward while cr
  // grows downward, hence the sign change: an offset of -3 puts the shadow 3 lower.
  cairo_mask_surface(cr, alpha, shadowOffset.x - pad, -shadowOffset.y - pad);
  cairo_surface_destroy(alpha);
  renderBody(cr, widget, now);
  cairo_restore(cr);
}
