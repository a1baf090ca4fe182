// The object model the contract is written in: every interface derives (virtually)
// from HkObject, objects are held by std::shared_ptr, a non-owning reference is a
// std::weak_ptr. An optional operation is an interface of its own with that one
// operation; the caller asks whether an object answers it with dynamic_cast and skips
// the call when it does not. Nothing throws across these interfaces.
// Dictionaries, arrays, numbers and texts are Json::Value.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>  // GdkRGBA
#include <json/json.h>

#include <functional>
#include <memory>
#include <string>

#include "Hearthkit/HkExport.h"

// Opaque GTK types: the contract passes them through without using them.
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

class HK_EXPORT HkObject {
 public:
  virtual ~HkObject();
};

using HkObjectPtr = std::shared_ptr<HkObject>;

// A notification: its name, the object that sent it (may be empty) and its details.
struct HK_EXPORT HkNotification {
  std::string name;
  HkObjectPtr object;
  Json::Value userInfo;
};

// An image: a GdkPixbuf held by one reference, released with the last owner.
using HkImage = std::shared_ptr<GdkPixbuf>;
// Takes over one reference of pixbuf (nullptr gives an empty image).
HK_EXPORT HkImage HkImageAdopt(GdkPixbuf* pixbuf);

// A view controller owns one view widget: loadView makes it, viewDidLoad follows.
class HK_EXPORT HkViewController : public virtual HkObject {
 public:
  // The view, made by loadView on first use.
  GtkWidget* view();
  virtual void loadView() {}
  virtual void viewDidLoad() {}

 protected:
  GtkWidget* view_ = nullptr;
  bool loaded_ = false;
};
using HkViewControllerPtr = std::shared_ptr<HkViewController>;
