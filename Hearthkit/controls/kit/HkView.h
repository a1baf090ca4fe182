// HkView: the base of the kit's views, a GTK container drawn in the views' own
// coordinates (origin bottom-left, y up). Subclasses draw in the drawRect slot with the
// cairo context already turned that way; children sit at frames in the same
// coordinates and are placed again on every allocation, so a child at y 0 stays on the
// bottom edge while the parent grows. GType name "HkView".
//
// Main thread only, like every GTK widget.
#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/controls/kit/HkAnimation.h"
#include "Hearthkit/controls/kit/HkGeometry.h"

struct HkViewPrivate;

struct HK_EXPORT HkView {
  GtkContainer parent_instance;
  HkViewPrivate* priv;

  // A new view (floating reference) sized to the frame; the origin is used when it is
  // added to another HkView without a frame of its own.
  static GtkWidget* initWithFrame(HkRect frame);

  // Adds a child at a frame in this view's coordinates.
  void addSubview(GtkWidget* child, HkRect frame);
  // Moves or resizes a child; a widget that is not a child is left alone.
  void setFrameOf(GtkWidget* child, HkRect frame);
  // The child's frame; an empty rectangle for a widget that is not a child.
  HkRect frameOf(GtkWidget* child) const;
  std::vector<GtkWidget*> subviews() const;
  // Moves a child to a frame over time (the animating proxy): frameOf answers the new
  // frame at once, while the child is placed at the frame the animation has reached
  // on HkClock each time it is laid out. from is the frame shown now.
  void animateFrameOf(GtkWidget* child, HkRect to, double duration, HkTiming timing);
  // Shows a child at frames between its frame (0) and `to` (1) as the timing gives them
  // on HkClock, leaving its frame as it is: once the animation has run out the child
  // stands at its frame again (a transform that is removed on completion).
  void addTransientFrameAnimation(GtkWidget* child, HkRect to, const HkAnimationTiming& timing);
  // Where the child is shown now (its frame when nothing moves it).
  HkRect presentationFrameOf(GtkWidget* child) const;
  // True while a frame animation of a child runs.
  bool animating() const;

  // (0, 0, width, height): the allocation once allocated, before that the size asked for.
  HkRect bounds() const;
  // This view's frame in its HkView parent, else its bounds.
  HkRect frame() const;
  // Sets the size asked for and, inside an HkView parent, the frame there.
  void setFrame(HkRect frame);

  // For a child the caller keeps a reference to in *slot: takes it off this view when it
  // is a child here, drops that reference and sets *slot to nullptr (nothing for none).
  void releaseOwnedSubview(GtkWidget** slot);

  // Asks for a redraw of the whole view (GTK draws whole widgets) and counts the request.
  void setNeedsDisplay();
  // Redraw requests made through setNeedsDisplay since the view was made.
  int displayRequests() const;
};

struct HkViewClass {
  GtkContainerClass parent_class;
  // Draws the view's own content; cr is in the view's coordinates (origin bottom-left,
  // y up) and dirty is the whole bounds. Children draw after it.
  void (*drawRect)(HkView* self, cairo_t* cr, HkRect dirty);
};

extern "C" HK_EXPORT GType hk_view_get_type(void);
#define HK_TYPE_VIEW (hk_view_get_type())
#define HK_VIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_VIEW, HkView))
#define HK_IS_VIEW(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), HK_TYPE_VIEW))
#define HK_VIEW_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST((klass), HK_TYPE_VIEW, HkViewClass))
#define HK_VIEW_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS((obj), HK_TYPE_VIEW, HkViewClass))
