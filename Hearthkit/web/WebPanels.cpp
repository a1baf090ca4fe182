/*
 * Implements the page's panels as modal GTK dialogs. Each call builds a dialog, runs it in a
 * nested main loop, reads the answer and destroys the dialog, so nothing is kept between calls.
 * That lets system() hand the same instance to all its callers.
 */
#include "Hearthkit/web/WebPanels.h"

HkWebPanels::~HkWebPanels() = default;

namespace {

// "*.[pP][nN][gG]": GTK 3's patterns match case-sensitively. An extension holding a
// pattern character gives no pattern (nullopt): it would match other names.
std::optional<std::string> CaseInsensitivePattern(const std::string& extension) {
  if (extension.find_first_of("*?[]\\") != std::string::npos) return std::nullopt;
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    // Digits, punctuation and non-ASCII bytes have no second case and go in as they are: "mp4"
    // gives "*.[mM][pP]4".
    if (upper == lower) {
      pattern += c;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

class SystemPanels : public HkWebPanels {
 public:
  std::optional<std::vector<std::string>> runOpenPanel(GtkWindow* parent, const HkOpenPanelRequest& request) override {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.allowsMultipleSelection);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // With neither types nor extensions no filter is set and the dialog lists all files. Otherwise
    // one matching rule is enough for a file to be listed.
    if (!request.mimeTypes.empty() || !request.extensions.empty()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      for (const auto& m : request.mimeTypes) gtk_file_filter_add_mime_type(filter, m.c_str());
      for (const auto& e : request.extensions)
        if (auto pattern = CaseInsensitivePattern(e)) gtk_file_filter_add_pattern(filter, pattern->c_str());
      // The chooser takes over the filter's floating reference, so there is no unref here.
      gtk_file_chooser_set_filter(chooser, filter);
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    std::optional<std::vector<std::string>> out;
    // Cancel, Escape and closing the dialog give other responses and leave out as nullopt.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      out.emplace();
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* l = files; l != nullptr; l = l->next) out->push_back(static_cast<char*>(l->data));
      // The paths were copied into strings above; the list and its names belong to this call and
      // are freed together.
      g_slist_free_full(files, g_free);
    }
    gtk_widget_destroy(dialog);
    return out;
  }

  void runAlert(GtkWindow* parent, const std::string& message) override {
    // The message is an argument of "%s", so a percent sign in it is shown as text and not read as
    // a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s",
                                               message.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }

  bool runConfirm(GtkWindow* parent, const std::string& message) override {
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                               message.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", kHkConfirmFirstButton);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "取消", kHkConfirmSecondButton);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kHkConfirmFirstButton);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Closing the dialog without a button gives one of GTK's negative responses, which counts as
    // the second button.
    return response == kHkConfirmFirstButton;
  }
};

}  // namespace

std::shared_ptr<HkWebPanels> HkWebPanels::system() {
  static const std::shared_ptr<HkWebPanels> panels = std::make_shared<SystemPanels>();
  return panels;
}
