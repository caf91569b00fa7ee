/*
 * Shows a dialog or a sheet of pages as GTK widgets for a host that keeps the state. build makes
 * the widgets once from the opening message; after that applyState copies each state message onto
 * them, and the first one read without error also shows the window. User input goes the other way:
 * GTK signals reach static handlers, which find the control by the numbers tagged on its widget
 * and pass a numbered action to report_. The applying_ flag keeps changes made by applyState from
 * being reported as input. drive works the widgets themselves, so its actions run through the same
 * handlers.
 */
#include "platform/win/vrndialog/dialogwindow.h"

#include <algorithm>

namespace vrndialog {

using vrnplat::ControlKind;
using vrnplat::UserAction;
namespace wire = vrnplat::wire;

namespace {

// GtkEntry holds at most this many characters.
constexpr uint32_t kEntryMaxLength = 65535;

// "&Ping" marks P as the key to press with Alt, as GTK's "_Ping" does.
std::string mnemonicOf(const std::string& caption) {
    std::string out;
    for (size_t i = 0; i < caption.size(); ++i) {
        char c = caption[i];
        // A doubled ampersand is one literal ampersand and has to be tested before the single one.
        // "R&&D _x &Go" becomes "R&D __x _Go", since GTK would take a lone underscore for a
        // mnemonic.
        if (c == '&' && i + 1 < caption.size() && caption[i + 1] == '&') {
            out += '&';
            ++i;
        } else if (c == '&') {
            out += '_';
        } else if (c == '_') {
            out += "__";
        } else {
            out += c;
        }
    }
    return out;
}

UserAction makeAction(UserAction::Kind kind, int id, std::string text = {}, bool on = true) {
    UserAction action{kind};
    action.id = id;
    action.text = std::move(text);
    action.on = on;
    return action;
}

// The page is stored plus one because a widget without the data reads back as 0. Control 2 of page
// 0 is stored as 1 and 2, and controlOf takes the one off again.
void tag(GtkWidget* widget, size_t page, size_t index) {
    g_object_set_data(G_OBJECT(widget), "vrn-page", GSIZE_TO_POINTER(page + 1));
    g_object_set_data(G_OBJECT(widget), "vrn-index", GSIZE_TO_POINTER(index));
}

bool isText(ControlKind kind) {
    return kind == ControlKind::Edit || kind == ControlKind::Password ||
           kind == ControlKind::ComboBox;
}

} // namespace

ControlWidget* Page::find(int id) {
    for (ControlWidget& c : controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

DialogWindow::~DialogWindow() {
    if (window_ != nullptr)
        gtk_widget_destroy(window_);
}

ControlWidget* DialogWindow::controlOf(GtkWidget* widget) {
    size_t page = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(widget), "vrn-page"));
    size_t index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(widget), "vrn-index"));
    if (page == 0 || page > pages_.size() || index >= pages_[page - 1].controls.size())
        return nullptr;
    return &pages_[page - 1].controls[index];
}

// Sends an action under the next sequence number. textControl is given when the action changes a
// control's text: its lastSeq then tells applyControl whether the host has caught up. After
// actions 5 and 6 on a field, a state acknowledging 5 leaves the text alone and one acknowledging
// 6 may set it.
void DialogWindow::send(UserAction action, ControlWidget* textControl) {
    if (applying_)
        return;
    ++seq_;
    if (textControl != nullptr)
        textControl->lastSeq = seq_;
    report_(seq_, action);
}

// A combo box reports a choice from its list as Choose and typing as Fill;
// choosing also sets its text, which is not typing.
void DialogWindow::onChanged(GtkWidget* widget, gpointer self) {
    auto* me = static_cast<DialogWindow*>(self);
    ControlWidget* c = me->controlOf(widget);
    if (c == nullptr || me->applying_)
        return;
    std::string text = gtk_entry_get_text(c->entry);
    if (c->kind == ControlKind::ComboBox) {
        int active = gtk_combo_box_get_active(GTK_COMBO_BOX(c->widget));
        bool chosen = active >= 0 && static_cast<size_t>(active) < c->items.size();
        // The combo box and its entry share this handler and carry the same tag. Typing that
        // leaves no item active gives -1, so the combo box's own signal reports nothing and the
        // entry's signal sends the Fill.
        if (widget == c->widget) {
            if (chosen)
                me->send(
                    makeAction(UserAction::Choose, c->id, c->items[static_cast<size_t>(active)]),
                    c);
            return;
        }
        if (chosen && text == c->items[static_cast<size_t>(active)])
            return;
    }
    me->send(makeAction(UserAction::Fill, c->id, std::move(text)), c);
}

// Enter in a combo box acts on its chosen item, as a double click in a list.
void DialogWindow::onActivate(GtkWidget* widget, gpointer self) {
    auto* me = static_cast<DialogWindow*>(self);
    ControlWidget* c = me->controlOf(widget);
    if (c == nullptr)
        return;
    if (c->kind == ControlKind::MenuItem)
        me->send(makeAction(UserAction::Press, c->id));
    else
        me->send(makeAction(UserAction::DoubleClick, c->id));
}

void DialogWindow::onToggled(GtkWidget* widget, gpointer self) {
    auto* me = static_cast<DialogWindow*>(self);
    ControlWidget* c = me->controlOf(widget);
    if (c == nullptr)
        return;
    bool on = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget));
    // A radio button that another one of its group turned off is not a click.
    if (c->kind == ControlKind::RadioButton && !on)
        return;
    me->send(makeAction(UserAction::Check, c->id, {}, on));
}

void DialogWindow::onClicked(GtkWidget* widget, gpointer self) {
    auto* me = static_cast<DialogWindow*>(self);
    if (widget == me->sheetOk_)
        return me->send(makeAction(UserAction::SheetOk, 0));
    if (widget == me->sheetCancel_)
        return me->send(makeAction(UserAction::SheetCancel, 0));
    if (ControlWidget* c = me->controlOf(widget))
        me->send(makeAction(UserAction::Press, c->id));
}

void DialogWindow::onSwitchPage(GtkNotebook*, GtkWidget*, guint page, gpointer self) {
    auto* me = static_cast<DialogWindow*>(self);
    // send would drop the report anyway, but activePage_ must not follow switches that applyState
    // causes, as applyState sets it itself. On the user's switch it changes at once, so drive
    // looks on the new page without waiting for the host.
    if (me->applying_)
        return;
    me->activePage_ = page;
    me->send(makeAction(UserAction::ShowPage, static_cast<int>(page)));
}

gboolean DialogWindow::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<DialogWindow*>(self)->send(makeAction(UserAction::Close, 0));
    return TRUE; // the host closes the window
}

gboolean DialogWindow::onDraw(GtkWidget*, cairo_t*, gpointer self) {
    auto* me = static_cast<DialogWindow*>(self);
    if (me->drawn_)
        return FALSE;
    me->drawn_ = true;
    // After this frame is on the screen.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* window = static_cast<DialogWindow*>(data);
            GdkWindow* gdk = gtk_widget_get_window(window->window_);
            window->onScreen_ = gdk != nullptr;
            if (gdk != nullptr && window->onShown) {
                // Waits until the display server has handled the drawing requests, so that onShown
                // is not called ahead of the picture. The origin is in screen coordinates.
                gdk_display_sync(gdk_window_get_display(gdk));
                int x = 0, y = 0;
                gdk_window_get_origin(gdk, &x, &y);
                window->onShown(x, y, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
            }
            return G_SOURCE_REMOVE;
        },
        me);
    return FALSE;
}

// Makes one page from the message: a menu bar on top, a two-column grid of captions and fields,
// and buttons at the bottom. page must be an element of pages_, as its index comes from its
// address.
GtkWidget* DialogWindow::buildPage(wire::Reader& open, Page& page, bool inSheet) {
    size_t pageIndex = static_cast<size_t>(&page - pages_.data());
    uint32_t count = open.count(9);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    GtkWidget* menuBar = gtk_menu_bar_new();
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    gtk_box_set_spacing(GTK_BOX(buttons), 6);
    gtk_container_set_border_width(GTK_CONTAINER(buttons), 12);
    bool hasMenu = false;
    int row = 0;
    GSList* radioGroup = nullptr; // of the run of radio buttons being laid out
    GtkWidget* radioNone = nullptr;
    // A label followed by a field or text without a caption of its own is
    // that one's caption, beside it on its row, as dialog templates write it.
    GtkWidget* captionLabel = nullptr;
    int captionRow = -1;
    // Moves the waiting label into column 0 of its row and puts the widget beside it; false means
    // that nothing was placed and the caller must do so. With row at 3, a label takes row 3 across
    // both columns and row becomes 4; a field without a caption then joins it on row 3 and row
    // stays 4.
    auto besideCaption = [&](GtkWidget* label, const std::string& caption, GtkWidget* widget) {
        if (!caption.empty() || label == nullptr)
            return false;
        // The grid holds the reference that keeps the label alive, so another is taken for the
        // time between removal and attaching.
        g_object_ref(label);
        gtk_container_remove(GTK_CONTAINER(grid), label);
        gtk_grid_attach(GTK_GRID(grid), label, 0, captionRow, 1, 1);
        g_object_unref(label);
        gtk_grid_attach(GTK_GRID(grid), widget, 1, captionRow, 1, 1);
        return true;
    };
    page.controls.resize(count);
    for (uint32_t i = 0; i < count && open.ok(); ++i) {
        ControlWidget& c = page.controls[i];
        c.id = open.i32();
        c.kind = static_cast<ControlKind>(open.enumeration(wire::kLastControlKind));
        std::string caption = open.str();
        if (!open.ok())
            break;
        // Any other kind of control ends the run, and a later radio button starts a new group with
        // a hidden member of its own.
        if (c.kind != ControlKind::RadioButton)
            radioGroup = nullptr;
        // Cleared for each control, so that a label can serve just the control right after it:
        // with a check box in between, the field gets a row without a caption.
        GtkWidget* precedingLabel = captionLabel;
        captionLabel = nullptr;
        switch (c.kind) {
        case ControlKind::Label:
            c.widget = gtk_label_new(caption.c_str());
            gtk_label_set_xalign(GTK_LABEL(c.widget), 0);
            gtk_label_set_line_wrap(GTK_LABEL(c.widget), TRUE);
            if (besideCaption(precedingLabel, caption, c.widget))
                break;
            captionLabel = caption.empty() ? nullptr : c.widget;
            captionRow = row;
            gtk_grid_attach(GTK_GRID(grid), c.widget, 0, row++, 2, 1);
            break;
        case ControlKind::Edit:
        case ControlKind::Password:
        case ControlKind::ComboBox:
            if (c.kind == ControlKind::ComboBox) {
                c.widget = gtk_combo_box_text_new_with_entry();
                c.entry = GTK_ENTRY(gtk_bin_get_child(GTK_BIN(c.widget)));
                // The tag call after the switch covers just c.widget, so the inner entry gets its
                // tag here; without it controlOf would find nothing for typing or Enter.
                tag(GTK_WIDGET(c.entry), pageIndex, i);
                g_signal_connect(c.widget, "changed", G_CALLBACK(onChanged), this);
                g_signal_connect(c.entry, "changed", G_CALLBACK(onChanged), this);
                g_signal_connect(c.entry, "activate", G_CALLBACK(onActivate), this);
            } else {
                c.widget = gtk_entry_new();
                c.entry = GTK_ENTRY(c.widget);
                gtk_entry_set_activates_default(c.entry, TRUE);
                if (c.kind == ControlKind::Password) {
                    gtk_entry_set_visibility(c.entry, FALSE);
                    gtk_entry_set_input_purpose(c.entry, GTK_INPUT_PURPOSE_PASSWORD);
                }
                g_signal_connect(c.widget, "changed", G_CALLBACK(onChanged), this);
            }
            gtk_widget_set_hexpand(c.widget, TRUE);
            if (besideCaption(precedingLabel, caption, c.widget)) {
                gtk_label_set_mnemonic_widget(GTK_LABEL(precedingLabel), c.widget);
                break;
            }
            if (!caption.empty()) {
                c.label = gtk_label_new_with_mnemonic(mnemonicOf(caption).c_str());
                gtk_label_set_xalign(GTK_LABEL(c.label), 0);
                gtk_label_set_mnemonic_widget(GTK_LABEL(c.label), c.widget);
                gtk_grid_attach(GTK_GRID(grid), c.label, 0, row, 1, 1);
            }
            gtk_grid_attach(GTK_GRID(grid), c.widget, 1, row++, 1, 1);
            break;
        case ControlKind::CheckBox:
            c.widget = gtk_check_button_new_with_mnemonic(mnemonicOf(caption).c_str());
            g_signal_connect(c.widget, "toggled", G_CALLBACK(onToggled), this);
            gtk_grid_attach(GTK_GRID(grid), c.widget, 1, row++, 1, 1);
            break;
        case ControlKind::RadioButton:
            // A run of radio buttons is one group, with a hidden member that
            // is on when none of the others is.
            if (radioGroup == nullptr) {
                radioNone = gtk_radio_button_new(nullptr);
                // Keeps the gtk_widget_show_all calls in applyState from revealing it. As the
                // first of its group it starts on, so the visible buttons start off.
                gtk_widget_set_no_show_all(radioNone, TRUE);
                gtk_grid_attach(GTK_GRID(grid), radioNone, 0, row, 1, 1);
                radioGroup = gtk_radio_button_get_group(GTK_RADIO_BUTTON(radioNone));
            }
            c.widget = gtk_radio_button_new_with_mnemonic(radioGroup, mnemonicOf(caption).c_str());
            // GTK puts a new member at the head of the list, so the group is fetched again before
            // the next button joins.
            radioGroup = gtk_radio_button_get_group(GTK_RADIO_BUTTON(c.widget));
            c.noneRadio = radioNone;
            g_signal_connect(c.widget, "toggled", G_CALLBACK(onToggled), this);
            gtk_grid_attach(GTK_GRID(grid), c.widget, 1, row++, 1, 1);
            break;
        case ControlKind::Button:
            c.widget = gtk_button_new_with_mnemonic(mnemonicOf(caption).c_str());
            g_signal_connect(c.widget, "clicked", G_CALLBACK(onClicked), this);
            gtk_container_add(GTK_CONTAINER(buttons), c.widget);
            // GTK accepts as default just a widget that can be one, so the order of the two calls
            // matters. On a sheet the default is the sheet's own OK, made in build.
            if (c.id == vrnplat::kDialogOk && !inSheet) {
                gtk_widget_set_can_default(c.widget, TRUE);
                gtk_window_set_default(GTK_WINDOW(window_), c.widget);
            }
            break;
        case ControlKind::MenuItem:
            c.widget = gtk_menu_item_new_with_mnemonic(mnemonicOf(caption).c_str());
            g_signal_connect(c.widget, "activate", G_CALLBACK(onActivate), this);
            gtk_menu_shell_append(GTK_MENU_SHELL(menuBar), c.widget);
            hasMenu = true;
            break;
        }
        tag(c.widget, pageIndex, i);
    }
    if (hasMenu)
        gtk_box_pack_start(GTK_BOX(box), menuBar, FALSE, FALSE, 0);
    else
        gtk_widget_destroy(menuBar);
    gtk_box_pack_start(GTK_BOX(box), grid, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(box), buttons, FALSE, FALSE, 0);
    return box;
}

bool DialogWindow::build(wire::Reader& open, Report report) {
    report_ = std::move(report);
    std::string caption = open.str();
    bool isSheet = open.boolean();
    uint32_t pageCount = open.count(12);
    if (!open.ok() || pageCount == 0 || (!isSheet && pageCount != 1))
        return false;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), caption.c_str());
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
    g_signal_connect_after(window_, "draw", G_CALLBACK(onDraw), this);
    // Sized once before the pages are built, because buildPage works out indices from the start of
    // this vector.
    pages_.resize(pageCount);
    if (!isSheet) {
        open.str(); // the page title: a plain dialog shows its caption
        open.i32(); // the template number: nothing to show
        gtk_container_add(GTK_CONTAINER(window_), buildPage(open, pages_[0], false));
        return open.done();
    }
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    notebook_ = gtk_notebook_new();
    for (uint32_t i = 0; i < pageCount && open.ok(); ++i) {
        std::string title = open.str();
        open.i32();
        GtkWidget* content = buildPage(open, pages_[i], true);
        gtk_notebook_append_page(GTK_NOTEBOOK(notebook_), content,
                                 gtk_label_new_with_mnemonic(mnemonicOf(title).c_str()));
    }
    // Connected after the pages are in, because adding the first page makes it current and emits
    // this signal, which would be reported as the user's switch.
    g_signal_connect(notebook_, "switch-page", G_CALLBACK(onSwitchPage), this);
    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    gtk_box_set_spacing(GTK_BOX(buttons), 6);
    gtk_container_set_border_width(GTK_CONTAINER(buttons), 12);
    sheetOk_ = gtk_button_new_with_mnemonic("_OK");
    sheetCancel_ = gtk_button_new_with_mnemonic("_Cancel");
    g_signal_connect(sheetOk_, "clicked", G_CALLBACK(onClicked), this);
    g_signal_connect(sheetCancel_, "clicked", G_CALLBACK(onClicked), this);
    gtk_container_add(GTK_CONTAINER(buttons), sheetOk_);
    gtk_container_add(GTK_CONTAINER(buttons), sheetCancel_);
    gtk_widget_set_can_default(sheetOk_, TRUE);
    gtk_window_set_default(GTK_WINDOW(window_), sheetOk_);
    gtk_box_pack_start(GTK_BOX(box), notebook_, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(box), buttons, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    return open.done();
}

// Sets one control to what the host says, with applying_ on. Values are compared first, so that an
// unchanged field keeps its cursor and an unchanged list its choice.
void DialogWindow::applyControl(ControlWidget& c, const std::string& text, uint32_t limit,
                                bool checked, bool enabled, int selected,
                                std::vector<std::string> items, uint32_t ack) {
    gtk_widget_set_sensitive(c.widget, enabled);
    if (c.label != nullptr)
        gtk_widget_set_sensitive(c.label, enabled);
    // The user's own typing is ahead of the host while actions on this
    // control are still on their way.
    bool textCurrent = ack >= c.lastSeq;
    switch (c.kind) {
    case ControlKind::Label:
        if (text != gtk_label_get_text(GTK_LABEL(c.widget)))
            gtk_label_set_text(GTK_LABEL(c.widget), text.c_str());
        break;
    case ControlKind::ComboBox:
        if (items != c.items) {
            gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(c.widget));
            for (const std::string& item : items)
                gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(c.widget), item.c_str());
            c.items = std::move(items);
        }
        // An index past the list clears the choice: with 3 items, 3 becomes -1. Choosing writes
        // the item's text into the entry, so the host's text is set afterwards, by falling
        // through, and has the last word.
        if (textCurrent && gtk_combo_box_get_active(GTK_COMBO_BOX(c.widget)) != selected)
            gtk_combo_box_set_active(GTK_COMBO_BOX(c.widget),
                                     selected < static_cast<int>(c.items.size()) ? selected : -1);
        [[fallthrough]];
    case ControlKind::Edit:
    case ControlKind::Password:
        // The limit is capped before the cast: 4294967295 becomes 65535, where the cast alone
        // would give -1. GTK reads 0 as no limit. It is set before the text because GTK cuts
        // longer text to it.
        gtk_entry_set_max_length(c.entry, static_cast<gint>(std::min(limit, kEntryMaxLength)));
        if (textCurrent && text != gtk_entry_get_text(c.entry))
            gtk_entry_set_text(c.entry, text.c_str());
        break;
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
        // GTK does not let an active radio button be switched off by itself, so the hidden member
        // is switched on instead. Going from A to B, A's record turns the hidden one on and B's
        // then turns it off again; if B's comes first, A is already off and needs nothing.
        if (checked !=
            static_cast<bool>(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c.widget)))) {
            if (checked || c.kind == ControlKind::CheckBox)
                gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c.widget), checked);
            else
                gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c.noneRadio), TRUE);
        }
        break;
    case ControlKind::Button:
    case ControlKind::MenuItem:
        break;
    }
}

bool DialogWindow::applyState(wire::Reader& state) {
    uint32_t ack = state.u32();
    uint32_t active = state.u32();
    uint32_t pageCount = state.count(9);
    if (!state.ok() || pageCount != pages_.size() || active >= pageCount)
        return false;
    // No return may come between here and the reset below, or later user input would be dropped.
    applying_ = true;
    bool sheetOk = true;
    for (uint32_t p = 0; p < pageCount && state.ok(); ++p) {
        Page& page = pages_[p];
        int focus = state.i32();
        bool pageSheetOk = state.boolean();
        // The sheet's OK needs the consent of the first page and the active one. With pages 0 to 2
        // and page 2 active, page 1 has no say.
        if (p == 0 || p == active)
            sheetOk = sheetOk && pageSheetOk;
        uint32_t count = state.count(22);
        for (uint32_t i = 0; i < count && state.ok(); ++i) {
            int id = state.i32();
            std::string text = state.str();
            uint32_t limit = state.u32();
            bool checked = state.boolean();
            bool enabled = state.boolean();
            int selected = state.i32();
            uint32_t itemCount = state.count(4);
            std::vector<std::string> items;
            for (uint32_t k = 0; k < itemCount && state.ok(); ++k)
                items.push_back(state.str());
            ControlWidget* c = page.find(id);
            if (c == nullptr) {
                // An unknown id marks the whole message as failed; controls set before it keep
                // their new values.
                state.fail();
                break;
            }
            if (state.ok())
                applyControl(*c, text, limit, checked, enabled, selected, std::move(items), ack);
            // The text may be that of a password field, so this copy is wiped once the widget has
            // its own.
            wire::wipe(text);
        }
        // Focus moves when the host's wish changes, not with each state, so the user's own move to
        // another field is not undone.
        if (focus != page.focus) {
            page.focus = focus;
            if (ControlWidget* c = page.find(focus))
                gtk_widget_grab_focus(c->entry ? GTK_WIDGET(c->entry) : c->widget);
        }
    }
    if (notebook_ != nullptr) {
        if (gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook_)) != static_cast<int>(active)) {
            gtk_widget_show_all(notebook_); // a notebook shows only pages that are visible
            gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook_), static_cast<int>(active));
        }
        gtk_widget_set_sensitive(sheetOk_, sheetOk);
    }
    activePage_ = active;
    // The first showing waits for the values, so the user does not see an unfilled dialog. It
    // happens while applying_ is on, so signals it sets off are not reported.
    if (!shown_ && state.ok()) {
        shown_ = true;
        gtk_widget_show_all(window_);
        gtk_window_present(GTK_WINDOW(window_));
    }
    applying_ = false;
    return state.done();
}

// Does an action as the user would, and refuses with false what the user could not do. True means
// the widget was worked, not that an action was reported: filling in the text already there
// changes nothing and sends nothing.
bool DialogWindow::drive(const UserAction& action) {
    if (!gtk_widget_is_sensitive(window_))
        return false;
    switch (action.kind) {
    case UserAction::ShowPage:
        if (notebook_ == nullptr || action.id < 0 ||
            static_cast<size_t>(action.id) >= pages_.size())
            return false;
        gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook_), action.id);
        return true;
    case UserAction::SheetOk:
    case UserAction::SheetCancel: {
        GtkWidget* button = action.kind == UserAction::SheetOk ? sheetOk_ : sheetCancel_;
        if (button == nullptr || !gtk_widget_is_sensitive(button))
            return false;
        gtk_button_clicked(GTK_BUTTON(button));
        return true;
    }
    case UserAction::Close:
        onDelete(window_, nullptr, this);
        return true;
    default:
        break;
    }
    // Controls are looked up on the active page alone, as those of another page are out of the
    // user's sight.
    ControlWidget* c = pages_[activePage_].find(action.id);
    if (c == nullptr || !gtk_widget_is_sensitive(c->widget))
        return false;
    switch (action.kind) {
    case UserAction::Fill:
        if (!isText(c->kind))
            return false;
        gtk_entry_set_text(c->entry, action.text.c_str());
        return true;
    case UserAction::Check:
        // A radio button goes off when another goes on, so a request to turn one off is refused.
        if (c->kind == ControlKind::CheckBox ||
            (c->kind == ControlKind::RadioButton && action.on)) {
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c->widget), action.on);
            return true;
        }
        return false;
    case UserAction::Choose: {
        auto at = std::find(c->items.begin(), c->items.end(), action.text);
        if (c->kind != ControlKind::ComboBox || at == c->items.end())
            return false;
        gtk_combo_box_set_active(GTK_COMBO_BOX(c->widget),
                                 static_cast<gint>(at - c->items.begin()));
        return true;
    }
    case UserAction::Press:
        if (c->kind == ControlKind::Button)
            gtk_button_clicked(GTK_BUTTON(c->widget));
        else if (c->kind == ControlKind::MenuItem)
            gtk_menu_item_activate(GTK_MENU_ITEM(c->widget));
        else
            return false;
        return true;
    case UserAction::DoubleClick:
        if (c->kind != ControlKind::ComboBox)
            return false;
        g_signal_emit_by_name(c->entry, "activate");
        return true;
    default:
        return false;
    }
}

// Greys the window as a whole, which also makes drive refuse its actions. Each control keeps its
// own setting beneath, so releasing brings back what applyControl had set.
void DialogWindow::hold(bool on) {
    gtk_widget_set_sensitive(window_, !on);
}

void DialogWindow::setWaitCursor(bool on) {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk == nullptr)
        return;
    GdkCursor* cursor =
        on ? gdk_cursor_new_from_name(gdk_window_get_display(gdk), "wait") : nullptr;
    // A null cursor brings back the default one. The window takes its own reference, so ours is
    // given up below.
    gdk_window_set_cursor(gdk, cursor);
    if (cursor != nullptr)
        g_object_unref(cursor);
    // Sends the request now rather than when the main loop next runs, which matters if the caller
    // is about to keep it busy.
    gdk_display_flush(gdk_window_get_display(gdk));
}

} // namespace vrndialog
