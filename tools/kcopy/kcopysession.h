// kcopy's login to the server through the client library: the password
// from a file, KCOPY_PASSWORD or a prompt (the command line only when the
// user gave -P), a bulk-copy login declaring the connection's character
// set, and the server's messages gathered for the copy to judge.
#ifndef KES_TOOLS_KCOPY_KCOPYSESSION_H
#define KES_TOOLS_KCOPY_KCOPYSESSION_H

#include <string>
#include <vector>

#include "platform/client/clientlibrary.h"
#include "tools/kcopy/kcopyoptions.h"

namespace kcopy {

// A server message of severity above 10: the reason a batch was refused.
struct ServerError {
    int32_t number = 0;
    std::string text;
};

class KcopySession {
public:
    KcopySession() = default;
    KcopySession(const KcopySession&) = delete;
    KcopySession& operator=(const KcopySession&) = delete;
    ~KcopySession();

    // Logs on as the options say; false, having said why on stderr.
    bool open(const KcopyOptions& options);

    ClientContext* context() const { return ctx_; }
    ClientConnection* connection() const { return con_; }

    // The server's errors since the last call, and whether the client
    // library reported a lost or broken connection.
    std::vector<ServerError> takeErrors();
    bool connectionLost() const;
    // While set, the client library's messages are not printed (for calls
    // whose failure is an answer, not an error).
    void quietClientMessages(bool quiet);

private:
    ClientContext* ctx_ = nullptr;
    ClientConnection* con_ = nullptr;
    ClientLocale* locale_ = nullptr;
    bool initialised_ = false;
    bool connected_ = false;
};

// Where the password comes from, in this order: -P, --password-file,
// KCOPY_PASSWORD, a prompt on the terminal. False, with the reason, when
// none gives one.
bool findPassword(const KcopyOptions& options, std::string& password, std::string& error);

} // namespace kcopy

#endif
