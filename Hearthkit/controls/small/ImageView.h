// ImageView: a view showing an image (scaled down proportionally to fit, centred; never
// scaled up) that reports mouse release, pointer entry and pointer exit to its delegate.
// A mouse press is swallowed. The delegate is held without owning it and every call is
// skipped when there is none. The entry and exit area follows the view's bounds: a view
// that grows reports the pointer over its new part too.
//
// GType name "ImageView"; property "image" (GdkPixbuf).
#pragma once

#include <memory>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/contract/HkObject.h"
#include "Hearthkit/controls/kit/HkTrackingArea.h"
#include "Hearthkit/controls/kit/HkView.h"

struct ImageView;

class HK_EXPORT ImageViewDelegate : public virtual HkObject {
 public:
  virtual void imageViewMouseUp(ImageView* view) = 0;
  virtual void imageViewMouseEntered(ImageView* view) = 0;
  virtual void imageViewMouseExited(ImageView* view) = 0;
};

struct HK_EXPORT ImageView {
  HkView parent_instance;
  struct Fields {
    std::weak_ptr<ImageViewDelegate> delegate;
    HkTrackingArea trackArea;
    HkImage image;
  } f;

  static GtkWidget* initWithFrame(HkRect frame);

  std::shared_ptr<ImageViewDelegate> delegate() const { return f.delegate.lock(); }
  void setDelegate(const std::shared_ptr<ImageViewDelegate>& delegate) { f.delegate = delegate; }
  const HkImage& image() const { return f.image; }
  void setImage(HkImage image);
  // Renews the entry and exit area over the current bounds (each allocation runs it).
  void updateTrackingAreas();
  const HkTrackingArea& trackArea() const { return f.trackArea; }

  void mouseUp();
  void mouseEntered();
  void mouseExited();
};

// Draws the image into rect (bottom-left coordinates) scaled down proportionally to fit
// and centred, as the image view shows it.
HK_EXPORT void HkDrawImageFitting(cairo_t* cr, GdkPixbuf* image, const HkRect& rect);
// Draws the image scaled to fill rect (bottom-left coordinates), source-over.
HK_EXPORT void HkDrawImageInRect(cairo_t* cr, GdkPixbuf* image, const HkRect& rect);

extern "C" HK_EXPORT GType image_view_get_type(void);
#define HK_TYPE_IMAGE_VIEW (image_view_get_type())
#define IMAGE_VIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_IMAGE_VIEW, ImageView))
