// Pipe names and where they live. An address becomes a pipe name by the
// classic rules:
//   empty or missing          -> \\.\pipe\sql\query (the local default pipe)
//   \name                     -> \\.\name
//   \\server\pipe\name        -> unchanged
//   server                    -> \\server\pipe\sql\query
// A pipe of this machine (server "." or this host's name) is a local stream
// socket in the pipe folder, named by a digest of the case-folded pipe path,
// because pipe names ignore case and may be longer than a socket path holds.
//
// The pipe folder is the setting VARNEL_PIPEDIR (process environment); by
// default /run/varnel when that exists or /run is writable, else
// <TMPDIR or /tmp>/varnel-pipes-<user id>.
#ifndef KES_TRANSPORT_PIPE_PIPENAME_H
#define KES_TRANSPORT_PIPE_PIPENAME_H

#include <string>
#include <string_view>
#include <sys/un.h>

namespace ipd {

// Pipe names are at most this many characters.
constexpr size_t kMaxPipeName = 260;

// False when the name would be longer than kMaxPipeName.
bool buildPipeName(const char* address, std::string& name);

enum class PipeLocation { Local, Remote, Malformed };

// Where a pipe name points. For a local pipe, `pipePath` receives the part
// after the server ("\pipe\sql\query").
PipeLocation locatePipe(std::string_view name, std::string& pipePath);

std::string pipeFolder();

// The socket address of a local pipe path in `folder`. False when the path
// would not fit a socket address.
bool pipeSocketAddress(std::string_view pipePath, const std::string& folder, sockaddr_un& out);

} // namespace ipd

#endif
