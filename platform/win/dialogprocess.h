// One running vrndialog program and the socket the window backend speaks to it
// through (dialogwire.h). The program starts with the socket as descriptor 3,
// its standard input and output on /dev/null and no other descriptor of ours;
// it is ready once it said so, which it does only when it could open the
// display. Destroying the object closes the socket, which ends the program,
// and reaps it (killing it if it lingers).
#ifndef KES_PLATFORM_WIN_DIALOGPROCESS_H
#define KES_PLATFORM_WIN_DIALOGPROCESS_H

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/win/dialogwire.h"

namespace vrnplat {

class DialogProcess {
  public:
    // Starts the program and waits up to readyTimeoutMs for it to be ready.
    // Null when it could not start or open the display.
    static std::unique_ptr<DialogProcess> start(const std::string& program, int readyTimeoutMs);
    ~DialogProcess();
    DialogProcess(const DialogProcess&) = delete;
    DialogProcess& operator=(const DialogProcess&) = delete;

    pid_t pid() const { return pid_; }
    // False once the program is gone or spoke out of turn.
    bool alive() const { return fd_ >= 0; }
    // Sends a frame; a failure ends the conversation.
    bool send(wire::Writer& writer);
    // The next frame's body; anything but a frame ends the conversation.
    wire::Received receive(std::string& body, int timeoutMs = -1);
    // Ends the conversation because of what the program sent, and says so on
    // standard error (never the message itself: it may hold a password).
    void refuse(const char* why);

  private:
    DialogProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    void hangUp();

    pid_t pid_;
    int fd_; // owned; -1 once the conversation is over
};

} // namespace vrnplat

#endif
