// HkWebPanels: the modal panels a web page asks for (file choice, alert, confirm). The
// web view controller runs them through this interface so that tests answer them; the
// system set shows real GTK dialogs. Every call blocks the main thread in a nested main
// loop until the user answers. Runs on the main thread.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/web/BridgeHandlers.h"

class HK_EXPORT HkWebPanels {
 public:
  virtual ~HkWebPanels();
  // A file panel (files only, no folders); the chosen paths in order, nullopt when
  // cancelled. parent may be null.
  virtual std::optional<std::vector<std::string>> runOpenPanel(GtkWindow* parent, const HkOpenPanelRequest& request) = 0;
  // An alert with the message and one default button; returns once it is closed.
  virtual void runAlert(GtkWindow* parent, const std::string& message) = 0;
  // A confirm with the buttons "确定" and "取消", in that order; true for the first.
  virtual bool runConfirm(GtkWindow* parent, const std::string& message) = 0;

  // The real dialogs: GtkFileChooserDialog and GtkMessageDialog.
  static std::shared_ptr<HkWebPanels> system();
};

// Response ids of the confirm's buttons in the real dialog.
inline constexpr int kHkConfirmFirstButton = 1000;
inline constexpr int kHkConfirmSecondButton = 1001;
