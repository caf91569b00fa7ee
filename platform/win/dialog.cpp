/*
 * Keeps the live state of a dialog's controls and lets handlers read and change it by control id.
 * The constructor copies the template's controls into ControlState records, and the other
 * operations look a record up through find, so an unknown id falls through harmlessly. Nothing
 * here draws or waits: end() just records a result, which the dialog loop checks between actions.
 * The DialogHandler defaults at the end let a handler override just the events it needs.
 */
#include "platform/win/dialog.h"

#include "platform/win/codepage.h"

namespace vrnplat {
namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (prefix.size() > text.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (upperChar(static_cast<unsigned char>(text[i])) !=
            upperChar(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

} // namespace

// Keeps a pointer to the template, not a copy, so the template must outlive the dialog. The
// controls stay in template order, which the grouping of radio buttons relies on.
Dialog::Dialog(const DialogTemplate& dialogTemplate) : template_(&dialogTemplate) {
    for (const ControlTemplate& c : dialogTemplate.controls) {
        ControlState state;
        state.id = c.id;
        state.kind = c.kind;
        state.caption = c.caption;
        state.textLimit = c.textLimit;
        // A label's caption doubles as its text, so getText answers it; other kinds start with
        // empty text.
        if (c.kind == ControlKind::Label)
            state.text = c.caption;
        controls_.push_back(std::move(state));
    }
}

// With duplicate ids the first control wins. The pointer stays valid for the dialog's life because
// controls_ does not grow after the constructor.
ControlState* Dialog::find(int id) {
    for (ControlState& c : controls_)
        if (c.id == id)
            return &c;
    return nullptr;
}

// The cast lets both lookups share one search; find itself changes nothing.
const ControlState* Dialog::control(int id) const { return const_cast<Dialog*>(this)->find(id); }

bool Dialog::hasControl(int id) const { return control(id) != nullptr; }

void Dialog::setText(int id, std::string_view text) {
    if (ControlState* c = find(id))
        c->text = text;
}

std::string Dialog::getText(int id) const {
    const ControlState* c = control(id);
    return c ? c->text : std::string();
}

void Dialog::limitText(int id, size_t limit) {
    if (ControlState* c = find(id))
        c->textLimit = limit;
}

void Dialog::setChecked(int id, bool checked) {
    if (ControlState* c = find(id))
        c->checked = checked;
}

bool Dialog::isChecked(int id) const {
    const ControlState* c = control(id);
    return c && c->checked;
}

void Dialog::addItem(int id, std::string_view item) {
    if (ControlState* c = find(id))
        c->items.emplace_back(item);
}

void Dialog::clearItems(int id) {
    if (ControlState* c = find(id)) {
        c->items.clear();
        // The old index would point into a list that is now empty. The text is left as it was.
        c->selected = -1;
    }
}

int Dialog::selectItem(int id, std::string_view prefix) {
    ControlState* c = find(id);
    if (c == nullptr)
        return -1;
    for (size_t i = 0; i < c->items.size(); ++i) {
        // With items "Red" and "Green", the prefix "gr" selects index 1 and sets the text to
        // "Green". An empty prefix matches the first item.
        if (startsWithIgnoringCase(c->items[i], prefix)) {
            c->selected = static_cast<int>(i);
            c->text = c->items[i];
            return c->selected;
        }
    }
    return -1;
}

int Dialog::selectedIndex(int id) const {
    const ControlState* c = control(id);
    return c ? c->selected : -1;
}

std::vector<std::string> Dialog::items(int id) const {
    const ControlState* c = control(id);
    return c ? c->items : std::vector<std::string>();
}

void Dialog::enable(int id, bool enabled) {
    if (ControlState* c = find(id))
        c->enabled = enabled;
}

bool Dialog::isEnabled(int id) const {
    const ControlState* c = control(id);
    return c && c->enabled;
}

void Dialog::setFocus(int id) {
    if (hasControl(id))
        focus_ = id;
}

void Dialog::end(int result) {
    // A later call replaces the result; ended_ is not reset.
    ended_ = true;
    result_ = result;
}

DialogHandler::~DialogHandler() = default;
void DialogHandler::onInit(Dialog&) {}
// False leaves OK and Cancel to the loop, which then ends a plain dialog with the pressed id.
bool DialogHandler::onCommand(Dialog&, int, DialogEvent) { return false; }
void DialogHandler::onLeave(Dialog&) {}
bool DialogHandler::onApply(Dialog&) { return true; }

} // namespace vrnplat
