// An I/O handler over bytes in memory, for testing the connection's parsers
// without sockets: it hands out at most `readSize` bytes per receive (one by
// default), reports the peer's close once the script is used up (when
// closeAtEnd), and records everything sent.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "net/io_handler.h"

class MemoryIOHandler : public TIdIOHandler {
 public:
  explicit MemoryIOHandler(std::string input, bool closeAtEnd = true, int readSize = 1)
      : TIdIOHandler(nullptr), input_(std::move(input)), close_at_end_(closeAtEnd), read_size_(readSize) {
    Open();
  }
  bool WaitReadable(int) override { return pos_ < input_.size() || close_at_end_; }
  int Recv(void* buffer, int length) override {
    std::size_t n = std::min<std::size_t>(
        {static_cast<std::size_t>(length), static_cast<std::size_t>(read_size_), input_.size() - pos_});
    std::memcpy(buffer, input_.data() + pos_, n);
    pos_ += n;
    ++recv_calls_;
    return static_cast<int>(n);
  }
  int Send(const void* buffer, int length) override {
    sent_.append(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
    return length;
  }
  void Feed(const std::string& more) { input_ += more; }
  const std::string& Sent() const { return sent_; }
  int RecvCalls() const { return recv_calls_; }

 private:
  std::string input_;
  std::size_t pos_ = 0;
  bool close_at_end_;
  int read_size_;
  std::string sent_;
  int recv_calls_ = 0;
};
