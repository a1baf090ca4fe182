/*
 * Starts loading url once the base class has set up the view.
 */
#include "Hearthkit/web/SubWebViewController.h"

std::shared_ptr<SubWebViewController> SubWebViewController::create() {
  return std::shared_ptr<SubWebViewController>(new SubWebViewController());
}

void SubWebViewController::viewDidLoad() {
  WebViewController::viewDidLoad();
  if (url) loadPage(*url);
}
