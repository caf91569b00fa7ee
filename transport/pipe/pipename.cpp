/*
 * Turns an address into the address of a local stream socket. buildPipeName completes it to a full
 * pipe name, locatePipe splits off the server and passes on just the path of a pipe on this
 * machine, and pipeSocketAddress hashes that path into a file name under a folder such as
 * pipeFolder picks. Listener and client meet only when both arrive at the same folder and the same
 * case-folded path.
 */
#include "transport/pipe/pipename.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/win/codepage.h"
#include "transport/common/sha256.h"

namespace ipd {
namespace {

constexpr std::string_view kDefaultPipe = "\\\\.\\pipe\\sql\\query";
constexpr std::string_view kServerPipe = "\\pipe\\sql\\query";
constexpr std::string_view kPipePrefix = "\\pipe\\";

std::string folded(std::string_view text) {
    std::string result(text);
    vrnplat::upperBuffer(result.data(), result.size());
    return result;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && folded(a) == folded(b);
}

bool isThisHost(std::string_view server) {
    if (server == ".")
        return true;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return false;
    const std::string_view full(host);
    // The full host name and its first label both match: on "db1.lan", "DB1" is this host. Without
    // a dot, substr keeps the whole name.
    return equalIgnoringCase(server, full) ||
           equalIgnoringCase(server, full.substr(0, full.find('.')));
}

} // namespace

// The test for two backslashes must come before the test for one, which would put "\\." in front
// of an already complete name.
bool buildPipeName(const char* address, std::string& name) {
    const std::string_view a = address ? address : "";
    if (a.empty())
        name = kDefaultPipe;
    else if (a.size() >= 2 && a[0] == '\\' && a[1] == '\\')
        name = a;
    else if (a[0] == '\\')
        name = std::string("\\\\.").append(a);
    else
        name = std::string("\\\\").append(a).append(kServerPipe);
    return name.size() <= kMaxPipeName;
}

PipeLocation locatePipe(std::string_view name, std::string& pipePath) {
    if (name.size() < 3 || name[0] != '\\' || name[1] != '\\')
        return PipeLocation::Malformed;
    // In "\\.\pipe\a" the search finds index 3, giving server "." and path "\pipe\a"; index 2
    // would mean an empty server.
    const size_t slash = name.find('\\', 2);
    if (slash == std::string_view::npos || slash == 2)
        return PipeLocation::Malformed;
    const std::string_view server = name.substr(2, slash - 2);
    const std::string_view path = name.substr(slash);
    if (path.size() <= kPipePrefix.size() ||
        !equalIgnoringCase(path.substr(0, kPipePrefix.size()), kPipePrefix))
        return PipeLocation::Malformed;
    if (!isThisHost(server))
        return PipeLocation::Remote;
    pipePath = path;
    return PipeLocation::Local;
}

std::string pipeFolder() {
    if (const char* setting = std::getenv("VARNEL_PIPEDIR"); setting && *setting)
        return setting;
    if (access("/run/varnel", F_OK) == 0 || access("/run", W_OK) == 0)
        return "/run/varnel";
    // A relative TMPDIR is passed over, as its meaning would change with the working directory.
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && tmp[0] == '/' ? tmp : "/tmp";
    char uid[16];
    const auto end = std::to_chars(uid, uid + sizeof uid, unsigned(geteuid())).ptr;
    return folder.append("/varnel-pipes-").append(uid, end);
}

bool pipeSocketAddress(std::string_view pipePath, const std::string& folder, sockaddr_un& out) {
    // 128 bits of the digest name the socket: ample against accidental
    // collisions, and short enough to leave room for the folder.
    const std::string key = folded(pipePath);
    const auto digest = sha256(key.data(), key.size());
    static const char hex[] = "0123456789abcdef";
    std::string path = folder;
    path.push_back('/');
    for (int i = 0; i < 16; ++i) {
        path.push_back(hex[digest[i] >> 4]);
        path.push_back(hex[digest[i] & 15]);
    }
    std::memset(&out, 0, sizeof out);
    // The NUL must fit too: of Linux's 108 bytes, the slash and 32 hex digits leave 74 for the
    // folder.
    if (path.size() >= sizeof out.sun_path)
        return false;
    out.sun_family = AF_UNIX;
    std::memcpy(out.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace ipd
