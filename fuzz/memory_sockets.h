// Sockets in memory for the HTTP fuzz target. The event-driven client calls
// the platform's socket functions directly; the target is linked with
// --wrap for the few it uses (socket, setsockopt, WSAAsyncSelect, connect,
// recv, send, select, closesocket), and those land here instead of in the
// system. Each connect is answered at once by a peer that has already sent
// its whole response and closed: the notices a real one would give come
// through the message queue in the same order (connect and write room, then
// read and close), the first receive finds nothing yet ("would block"), the
// next ones hand out the response, and then the close (0).
//
// The first connection after SetResponse gets that response, every later
// one (a redirection, a repeated request) the short page below. Nothing
// leaves the process, and no thread or kernel socket is involved.
#pragma once

#include <string>

namespace memory_sockets {

inline constexpr const char* kLaterResponse = "HTTP/1.0 200 OK\r\n\r\nok";

// Starts a round: the next connection's response.
void SetResponse(std::string response);
// Connections opened since SetResponse.
int Connections();

}  // namespace memory_sockets
