#include "fuzz/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

struct LoopbackServer::State {
  int listener = -1;
  int port = 0;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::string response;
  int served = 0;

  void Serve() {
    while (!stop) {
      int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // The response goes out at once: waiting for the request's blank line
      // would wait on the client's Nagle delay for its last piece each time.
      std::string reply;
      {
        std::lock_guard<std::mutex> lock(mutex);
        reply = served++ == 0 ? response : "HTTP/1.0 200 OK\r\n\r\nok";
      }
      for (std::size_t sent = 0; sent < reply.size();) {
        ssize_t n = send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      shutdown(client, SHUT_WR);
      // Let the client read everything before the socket goes (a close with
      // unread bytes would reset the connection).
      char sink[4096];
      pollfd p{client, POLLIN, 0};
      while (poll(&p, 1, 2000) > 0 && recv(client, sink, sizeof sink, 0) > 0) {
      }
      close(client);
    }
  }
};

LoopbackServer::LoopbackServer() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s.listener, 16) != 0)
    std::abort();
  socklen_t length = sizeof address;
  getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &length);
  s.port = ntohs(address.sin_port);
  s.thread = std::thread([&s] { s.Serve(); });
}

LoopbackServer::~LoopbackServer() {
  state_->stop = true;
  shutdown(state_->listener, SHUT_RDWR);
  state_->thread.join();
  close(state_->listener);
}

int LoopbackServer::Port() const { return state_->port; }

void LoopbackServer::SetResponse(std::string response) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->response = std::move(response);
  state_->served = 0;
}
