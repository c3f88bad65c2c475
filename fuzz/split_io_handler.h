// An I/O handler over bytes in memory that hands them out in the pieces a
// fuzz input chooses (a receive never returns more than the current piece),
// then reports the peer's close. Everything sent is recorded.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/component.h"
#include "net/io_handler.h"
#include "net/tcp_connection.h"

class SplitIOHandler : public TIdIOHandler {
 public:
  SplitIOHandler(std::string input, std::vector<int> pieces)
      : TIdIOHandler(nullptr), input_(std::move(input)), pieces_(std::move(pieces)) {
    Open();
  }
  bool WaitReadable(int) override { return true; }  // data or the close
  int Recv(void* buffer, int length) override {
    std::size_t piece = pieces_.empty() ? 1 : static_cast<std::size_t>(pieces_[next_++ % pieces_.size()]);
    std::size_t n = std::min({static_cast<std::size_t>(length), std::max<std::size_t>(piece, 1), input_.size() - pos_});
    std::memcpy(buffer, input_.data() + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }
  int Send(const void* buffer, int length) override {
    sent_.append(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
    return length;
  }
  const std::string& Input() const { return input_; }
  const std::string& Sent() const { return sent_; }
  std::size_t Consumed() const { return pos_; }

 private:
  std::string input_;
  std::vector<int> pieces_;
  std::size_t next_ = 0;
  std::size_t pos_ = 0;
  std::string sent_;
};

// Piece sizes 1..64 taken from the provider (up to 16 of them).
template <class Provider>
std::vector<int> TakePieces(Provider& data) {
  std::vector<int> pieces(data.template ConsumeIntegralInRange<int>(1, 16));
  for (int& p : pieces) p = data.template ConsumeIntegralInRange<int>(1, 64);
  return pieces;
}

// The socket stack lives while any network component does; one component
// kept for the whole run spares every input setting the stack up anew.
inline void KeepNetworkStack() { static TIdComponent keeper(nullptr); }

// A connection that reads the rest of a fuzz input through a SplitIOHandler,
// in a receive size and in pieces that the input chooses first.
class SplitConnection {
 public:
  template <class Provider>
  explicit SplitConnection(Provider& data) {
    static const int kReceiveSizes[] = {1, 7, 64, 32768};
    connection_.SetRecvBufferSize(kReceiveSizes[data.template ConsumeIntegralInRange<int>(0, 3)]);
    std::vector<int> pieces = TakePieces(data);
    handler_ = std::make_unique<SplitIOHandler>(data.ConsumeRemainingBytesAsString(), std::move(pieces));
    connection_.SetIOHandler(handler_.get());
  }
  ~SplitConnection() { connection_.SetIOHandler(nullptr); }
  SplitConnection(const SplitConnection&) = delete;
  SplitConnection& operator=(const SplitConnection&) = delete;

  TIdTCPConnection& Connection() { return connection_; }
  const std::string& Input() const { return handler_->Input(); }

 private:
  std::unique_ptr<SplitIOHandler> handler_;
  TIdTCPConnection connection_;
};
