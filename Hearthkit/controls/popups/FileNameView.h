// FileNameView: one row of a file list: a check button and an entry with the file's
// name, and the row's index. It has no behaviour of its own; the outlets are held
// without owning them (they read back as nullptr once their widgets are gone). Made in
// code it puts a check button at its left edge and the entry after it; an interface
// file gives its own children and names them through "checkBox" and
// "fileNameTextField". GType name "FileNameView"; properties "checkBox",
// "fileNameTextField", "row".
#pragma once

#include <cstdint>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/controls/kit/HkView.h"

struct HK_EXPORT FileNameView {
  HkView parent_instance;
  struct Fields {
    GtkWidget* checkBox = nullptr;           // weak
    GtkWidget* fileNameTextField = nullptr;  // weak
    int64_t row = 0;
    ~Fields();  // lets go of the outlets' weak references
  } f;

  static GtkWidget* initWithFrame(HkRect frame);
  GtkWidget* checkBox() const { return f.checkBox; }
  void setCheckBox(GtkWidget* button);
  GtkWidget* fileNameTextField() const { return f.fileNameTextField; }
  void setFileNameTextField(GtkWidget* entry);
  int64_t row() const { return f.row; }
  void setRow(int64_t row) { f.row = row; }
};

extern "C" HK_EXPORT GType file_name_view_get_type(void);
#define HK_TYPE_FILE_NAME_VIEW (file_name_view_get_type())
#define FILE_NAME_VIEW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), HK_TYPE_FILE_NAME_VIEW, FileNameView))
