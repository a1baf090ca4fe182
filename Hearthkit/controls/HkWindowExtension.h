// Window placement and the short-lived hint above a text field: the kit's extensions of
// GTK's window and text field.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "Hearthkit/HkExport.h"

namespace HkWindowExtension {

// Centres the window on a visible parent: x = (parent width - width) * 0.5 + parent x,
// likewise y; with no parent or a hidden one, centres it on its screen. Where window
// positions are unknown (Wayland) it asks to be centred on the parent instead.
HK_EXPORT void alignCenter(GtkWindow* window, GtkWindow* parent);
// alignCenter with the window's own parent (the window it is transient for).
HK_EXPORT void alignInCenterOfParent(GtkWindow* window);

}  // namespace HkWindowExtension

namespace HkTextFieldExtension {

// Shows the text for one second in a popup window transient for the field's window,
// its bottom edge 5 pixels above the field, in a 1-pixel border of the secondary label
// colour. Answers the popup (destroyed after the second), or nullptr for a field in no
// window, which shows nothing.
HK_EXPORT GtkWidget* prompt(GtkWidget* field, const std::string& label);

constexpr guint kPromptMilliseconds = 1000;

}  // namespace HkTextFieldExtension
