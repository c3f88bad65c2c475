// A one-thread HTTP server on 127.0.0.1 for the HTTP fuzz target: for each
// connection it writes the response
// the current input chose (the first connection of a round gets it, later
// ones - redirections - a short "200" page), reads the request until the
// client closes, and closes. Its own translation
// unit holds the socket headers, which clash with the platform layer's names.
#pragma once

#include <memory>
#include <string>

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();

  int Port() const;
  // The response of the next round's first connection.
  void SetResponse(std::string response);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
