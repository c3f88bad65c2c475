#pragma once
// How a connect to a name tries its addresses (Happy Eyeballs, RFC 8305),
// written once for both clients: the TCP transport drives it with blocking
// waits on a socket select, the HTTP client with its socket notices. Only
// the waiting differs; the order, the schedule and the error reported are
// these.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// The longest name DNS allows; a longer (or empty) one is refused before any
// look-up, since no name service would answer for it.
constexpr std::size_t kMaxHostNameLength = 255;

// The addresses in the order they are tried (RFC 8305, 4): the system's
// order, the families taking turns from the family of its first address.
// Every address is kept.
template <typename Address, typename FamilyOf>
std::vector<Address> AttemptOrder(const std::vector<Address>& addresses, FamilyOf familyOf) {
  if (addresses.empty()) return addresses;
  std::vector<Address> first, other;
  const auto firstFamily = familyOf(addresses.front());
  for (const Address& a : addresses) (familyOf(a) == firstFamily ? first : other).push_back(a);
  std::vector<Address> order;
  order.reserve(addresses.size());
  for (std::size_t i = 0; i < first.size() || i < other.size(); ++i) {
    if (i < first.size()) order.push_back(first[i]);
    if (i < other.size()) order.push_back(other[i]);
  }
  return order;
}

// The schedule of one connect over `count` addresses, in AttemptOrder. The
// first address starts at once; each next one when no attempt is pending
// (the one before failed), or kAttemptDelayMs after the last start,
// whichever comes first. When every attempt has failed the connect reports
// the first error, which is what a connect to that address alone reports.
// Times are platform::GetTickCount64() values.
class ConnectionAttempts {
 public:
  // RFC 8305's Connection Attempt Delay.
  static constexpr int kAttemptDelayMs = 250;

  explicit ConnectionAttempts(std::size_t count) : count_(count) {}

  // Whether the next address starts now, given whether any attempt is pending.
  bool NextDue(std::uint64_t now, bool pending) const { return next_ < count_ && (!pending || now >= next_start_); }
  // The index of the address to start now; the one after it is due
  // kAttemptDelayMs later.
  std::size_t Start(std::uint64_t now) {
    next_start_ = now + kAttemptDelayMs;
    return next_++;
  }
  // An attempt has failed with `error`: kept when it is the first; the next
  // address is due at once.
  void Failed(int error, std::uint64_t now) {
    if (first_error_ == 0) first_error_ = error;
    next_start_ = now;
  }
  // Every address has been started.
  bool Exhausted() const { return next_ >= count_; }
  // How long a wait may last from `now` before the next address is due: at
  // most `slice` ms, and `slice` itself when every address has started.
  int WaitBeforeNext(std::uint64_t now, int slice) const {
    if (Exhausted()) return slice;
    if (next_start_ <= now) return 0;
    const std::uint64_t left = next_start_ - now;
    return left < static_cast<std::uint64_t>(slice) ? static_cast<int>(left) : slice;
  }
  int FirstError() const { return first_error_; }

 private:
  std::size_t count_;
  std::size_t next_ = 0;
  std::uint64_t next_start_ = 0;
  int first_error_ = 0;
};

}  // namespace platform
