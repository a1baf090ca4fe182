// SubWebViewController: the controller of a window a page opened through the bridge.
// It makes its own view and loads its url when the view is made; its page has the whole
// bridge of its own (the windows it opens are its own). Internal to Hearthkit.
#pragma once

#include <memory>

#include "Hearthkit/web/WebViewController.h"

class HK_EXPORT SubWebViewController : public WebViewController {
 public:
  static std::shared_ptr<SubWebViewController> create();
  void viewDidLoad() override;

 protected:
  SubWebViewController() = default;
};
