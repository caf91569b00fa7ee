// Dialogs as data and the live state of a shown dialog. A library describes
// each dialog as a DialogTemplate (its number, caption and controls); while the
// dialog is up, its DialogHandler moves values in and out of the controls
// through Dialog. How a dialog reaches a user is the dialog host's business
// (dialoghost.h): headless, scripted by a test, or in a window.
#ifndef KES_PLATFORM_WIN_DIALOG_H
#define KES_PLATFORM_WIN_DIALOG_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vrnexport.h"

namespace vrnplat {

enum class ControlKind {
    Label,       // static text
    Edit,        // one line of text
    Password,    // an edit field whose text is not shown
    CheckBox,
    RadioButton,
    ComboBox,    // an edit field with a list of choices
    Button,
    MenuItem,    // a command of the window's menu, pressed like a button
};

struct ControlTemplate {
    int id;
    ControlKind kind;
    std::string caption; // the label of a button or box, the text of a label
    size_t textLimit = 0; // bytes a user may type into an edit or combo box; 0: no limit
};

struct DialogTemplate {
    int number; // the template's number in its library
    std::string caption;
    std::vector<ControlTemplate> controls;
};

// Button ids with a meaning of their own: an OK or Cancel press that the
// handler leaves alone ends the dialog with that id as its result.
inline constexpr int kDialogOk = 1;
inline constexpr int kDialogCancel = 2;

struct ControlState {
    int id = 0;
    ControlKind kind = ControlKind::Label;
    std::string caption;
    std::string text; // edit and combo box text
    size_t textLimit = 0;
    bool checked = false;
    bool enabled = true;
    std::vector<std::string> items; // a combo box's list
    int selected = -1;              // index into items, -1 for none
};

// The controls of one shown dialog (or one page of a property sheet).
// Operations on an id the dialog does not have do nothing, and queries on one
// answer empty values, as the window system's calls do.
class VRN_EXPORT Dialog {
public:
    explicit Dialog(const DialogTemplate& dialogTemplate);

    const DialogTemplate& dialogTemplate() const { return *template_; }
    bool hasControl(int id) const;
    const ControlState* control(int id) const;
    const std::vector<ControlState>& controls() const { return controls_; }

    void setText(int id, std::string_view text);
    std::string getText(int id) const;
    // Limits what a user may type; text already there is kept.
    void limitText(int id, size_t limit);

    void setChecked(int id, bool checked);
    bool isChecked(int id) const;

    void addItem(int id, std::string_view item);
    void clearItems(int id);
    // Selects the first item that begins with `prefix` (without regard to
    // ASCII case) and shows it as the text; -1 and no change when none does.
    int selectItem(int id, std::string_view prefix);
    int selectedIndex(int id) const;
    std::vector<std::string> items(int id) const;

    void enable(int id, bool enabled);
    bool isEnabled(int id) const;

    void setFocus(int id);
    int focus() const { return focus_; }

    // Inside a property sheet: whether the sheet's OK button may be pressed.
    void enableSheetOk(bool enabled) { sheetOkEnabled_ = enabled; }
    bool sheetOkEnabled() const { return sheetOkEnabled_; }

    // Ends the dialog (the whole sheet, for a page) with this result.
    void end(int result);
    bool ended() const { return ended_; }
    int result() const { return result_; }

private:
    ControlState* find(int id);

    const DialogTemplate* template_;
    std::vector<ControlState> controls_;
    int focus_ = 0;
    bool sheetOkEnabled_ = true;
    bool ended_ = false;
    int result_ = 0;
};

enum class DialogEvent {
    Clicked,         // a button pressed, a box checked or cleared
    TextChanged,     // the user changed an edit or combo box text
    SelectionChanged, // the user chose an item of a combo box
    DoubleClicked     // the user double-clicked the chosen item of a combo box
};

// What a dialog does. One handler per dialog or page.
class VRN_EXPORT DialogHandler {
public:
    virtual ~DialogHandler();
    // Before the dialog (or page) is first shown: values into controls.
    virtual void onInit(Dialog& dialog);
    // A user action. True when handled; an OK or Cancel press left unhandled
    // ends the dialog with its id.
    virtual bool onCommand(Dialog& dialog, int controlId, DialogEvent event);
    // A property-sheet page is being left for another page.
    virtual void onLeave(Dialog& dialog);
    // The sheet's OK: controls into values. False keeps the sheet open on
    // this page.
    virtual bool onApply(Dialog& dialog);
};

} // namespace vrnplat

#endif
