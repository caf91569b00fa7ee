// The backend for processes without a display: dialogs cannot be shown, and a
// message box goes to standard error so that its text is not lost.
#include <unistd.h>

#include "platform/win/dialoghost.h"

namespace vrnplat {
namespace {

void writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

const char* iconWord(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Information: return "information";
    case MessageIcon::Warning: return "warning";
    case MessageIcon::Error: return "error";
    case MessageIcon::Question: return "question";
    case MessageIcon::None: break;
    }
    return "message";
}

class HeadlessDialogs final : public DialogBackend {
public:
    bool canShowDialogs() const override { return false; }
    void opened(const DialogSession&) override {}
    std::optional<UserAction> nextAction(const DialogSession&) override { return std::nullopt; }
    void refused(const DialogSession&, const UserAction&, const std::string&) override {}
    void closed(const DialogSession&, int) override {}
    int messageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                   MessageButtons) override {
        // One write, so lines of concurrent boxes do not interleave.
        writeAll(STDERR_FILENO, caption + " (" + iconWord(icon) + "): " + text + "\n");
        return kDialogOk;
    }
    void beep(MessageIcon) override {}
    void setWaitCursor(bool) override {}
    void showHelp(const std::string&, int) override {}
};

} // namespace

DialogBackend& headlessDialogs() {
    static HeadlessDialogs backend;
    return backend;
}

} // namespace vrnplat
