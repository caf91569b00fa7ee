// Where cpinstall's output goes. Every text passes through the character-set
// translation when one is set up, then to standard output or standard error,
// flushed at once so that it interleaves with the message handlers' output.
#ifndef KES_TOOLS_CPINSTALL_CONSOLE_H
#define KES_TOOLS_CPINSTALL_CONSOLE_H

#include <functional>
#include <string>

namespace cpinstall {

class Console {
public:
    using Writer = std::function<void(const std::string&)>;
    using Translation = std::function<std::string(const std::string&)>;

    // Standard output and standard error, without translation.
    Console();
    Console(Writer out, Writer err) : out_(std::move(out)), err_(std::move(err)) {}

    void setTranslation(Translation translation) { translation_ = std::move(translation); }

    void print(const std::string& text) const;
    void printError(const std::string& text) const;
    // One of the program's own errors, in its frame.
    void error(const std::string& message) const;

private:
    std::string translated(const std::string& text) const;

    Writer out_;
    Writer err_;
    Translation translation_;
};

} // namespace cpinstall

#endif
