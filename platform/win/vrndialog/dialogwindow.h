// One dialog or property sheet as a GTK window, built from the templates of an
// Open message: edits, password fields (bullets), combo boxes, check boxes,
// radio buttons, labels, buttons and menu items, laid out in the order the
// template gives them. It shows the host's state and reports what the user
// does as actions (dialogwire.h) through the callback it was given.
#ifndef KES_PLATFORM_WIN_VRNDIALOG_DIALOGWINDOW_H
#define KES_PLATFORM_WIN_VRNDIALOG_DIALOGWINDOW_H

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win/dialogwire.h"

namespace vrndialog {

struct ControlWidget {
    int id = 0;
    vrnplat::ControlKind kind = vrnplat::ControlKind::Label;
    GtkWidget* widget = nullptr;    // owned by the window
    GtkWidget* label = nullptr;     // an edit's or combo box's caption, if any
    GtkWidget* noneRadio = nullptr; // the hidden member of a radio group: none checked
    GtkEntry* entry = nullptr;      // the text field of an edit, password or combo box
    uint32_t lastSeq = 0;           // of the last text action sent for it
    std::vector<std::string> items; // a combo box's list as shown
};

struct Page {
    std::vector<ControlWidget> controls;
    int focus = 0; // the focus last given by the host
    ControlWidget* find(int id);
};

class DialogWindow {
  public:
    // Sends one action; the window numbers them.
    using Report = std::function<void(uint32_t seq, const vrnplat::UserAction&)>;
    // Builds the window from an Open body. False when the body is malformed.
    bool build(vrnplat::wire::Reader& open, Report report);
    ~DialogWindow();

    // Shows a State body. False when it is malformed or does not fit the
    // templates.
    bool applyState(vrnplat::wire::Reader& state);
    // Does what a user would; false when no user could have.
    bool drive(const vrnplat::UserAction& action);
    void hold(bool on);
    void setWaitCursor(bool on);
    GtkWindow* window() const { return GTK_WINDOW(window_); }
    // Whether the window is on screen (onShown has been called).
    bool onScreen() const { return onScreen_; }
    // Called once the window is first drawn on screen.
    std::function<void(int x, int y, int width, int height)> onShown;

  private:
    static void onChanged(GtkWidget* widget, gpointer self);
    static void onActivate(GtkWidget* widget, gpointer self);
    static void onToggled(GtkWidget* widget, gpointer self);
    static void onClicked(GtkWidget* widget, gpointer self);
    static void onSwitchPage(GtkNotebook*, GtkWidget*, guint page, gpointer self);
    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean onDraw(GtkWidget*, cairo_t*, gpointer self);

    GtkWidget* buildPage(vrnplat::wire::Reader& open, Page& page, bool inSheet);
    ControlWidget* controlOf(GtkWidget* widget);
    void send(vrnplat::UserAction action, ControlWidget* textControl = nullptr);
    void applyControl(ControlWidget& c, const std::string& text, uint32_t limit, bool checked,
                      bool enabled, int selected, std::vector<std::string> items, uint32_t ack);

    Report report_;
    GtkWidget* window_ = nullptr;
    GtkWidget* notebook_ = nullptr; // a sheet's pages
    GtkWidget* sheetOk_ = nullptr;
    GtkWidget* sheetCancel_ = nullptr;
    std::vector<Page> pages_;
    size_t activePage_ = 0;
    uint32_t seq_ = 0;
    bool applying_ = false; // the host's state is going in: no actions
    bool shown_ = false;
    bool drawn_ = false;
    bool onScreen_ = false;
};

} // namespace vrndialog

#endif
