// The optional pointer operations a view's delegate may answer; the view asks for each
// with dynamic_cast before the call and skips it when the delegate does not answer it.
#pragma once

#include <gtk/gtk.h>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/contract/HkObject.h"

class HK_EXPORT HkMouseEnteredResponder : public virtual HkObject {
 public:
  // The pointer came over view; event is the crossing or motion that brought it.
  virtual void mouseEntered(GtkWidget* view, const GdkEvent* event) = 0;
};

class HK_EXPORT HkMouseExitedResponder : public virtual HkObject {
 public:
  virtual void mouseExited(GtkWidget* view, const GdkEvent* event) = 0;
};
