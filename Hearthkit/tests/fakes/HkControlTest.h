// HkControlTest: the base of the controls' tests. Skips without Xvfb (HkRender), keeps
// what a test made for it to be destroyed at the end (off-screen windows, real windows,
// interface files), and builds a control from an interface file by class name.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/HkRender.h"

class HkControlTest : public ::testing::Test {
 protected:
  void SetUp() override { HK_RENDER_OR_SKIP(); }
  void TearDown() override {
    for (GtkWidget* w : shown_) HkRender::Destroy(w);
    for (GtkWidget* w : windows_) gtk_widget_destroy(w);
    for (GtkBuilder* b : builders_) g_object_unref(b);
    HkRender::Pump();
  }

  // Keeps a widget the test draws (its off-screen window goes at the end).
  GtkWidget* Keep(GtkWidget* widget) {
    shown_.push_back(widget);
    return widget;
  }
  template <typename T>
  T* Keep(GtkWidget* widget) {
    return reinterpret_cast<T*>(Keep(widget));
  }
  // Keeps a real window, destroyed at the end.
  GtkWidget* KeepWindow(GtkWidget* window) {
    windows_.push_back(window);
    return window;
  }

  // <object class='cls' id='v'>properties</object>, read by GtkBuilder; the object
  // lives as long as the test.
  GObject* FromFile(const std::string& cls, const std::string& properties = "") {
    const std::string xml = "<interface><object class='" + cls + "' id='v'>" + properties + "</object></interface>";
    GtkBuilder* builder = gtk_builder_new_from_string(xml.c_str(), -1);
    builders_.push_back(builder);
    GObject* object = gtk_builder_get_object(builder, "v");
    if (GTK_IS_WIDGET(object)) shown_.push_back(GTK_WIDGET(object));
    return object;
  }

 private:
  std::vector<GtkWidget*> shown_, windows_;
  std::vector<GtkBuilder*> builders_;
};
