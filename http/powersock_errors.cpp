#include "http/powersock.h"

#include <cstdint>

#include "framework/application.h"
#include "framework/sysutils.h"
#include "platform/system.h"

namespace {

struct ErrorEntry {
  int number;
  const char* text;
};

// This component's words for the socket errors, as ErrorText and
// OnSocketError give them ("10061:Connection refused"). The transport
// (net/stack.cpp) words the same numbers its own way; the two tables stay
// apart because each text is what its component reports.
const ErrorEntry kErrorTable[] = {
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Wrong protocol type for socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Can't assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection or reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references, can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to Host"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disc quota exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Network subsystem is unavailable"},
    {10092, "Incompatible version of WINSOCK.DLL"},
    {10093, "Successful WSAStartup not yet performed"},
    {11001, "Host not found"},
    {11002, "Non-Authoritative Host not found"},
    {11003, "Non-Recoverable error: FORMERR, REFUSED, NOTIMP"},
    {11004, "Valid name, no data record of requested type"},
};
static_assert(sizeof kErrorTable / sizeof kErrorTable[0] == 50);

}  // namespace

// ---- status, errors, time-out ------------------------------------------------

void TPowersock::ReportStatus(int level, const std::string& text) {
  if (level > report_level_) return;
  status_text_ = text;
  if (being_destroyed_ || !OnStatus) return;
  try {
    OnStatus(this, text);
  } catch (...) {
  }
}

std::string TPowersock::ErrorText(int number) {
  ReportStatus(8, "Looking Up Error Message");
  if (number == 0) return std::string();
  for (const ErrorEntry& e : kErrorTable)
    if (e.number == number) return IntToStr(number) + ":" + e.text;
  return "Unknown Error No. " + IntToStr(number);
}

void TPowersock::CheckSocketError(int ignore) {
  last_socket_error_ = platform::WSAGetLastError();
  if (last_socket_error_ == ignore || last_socket_error_ <= 10000) return;
  std::string text = ErrorText(last_socket_error_);
  if (OnSocketError) OnSocketError(this, static_cast<std::int16_t>(last_socket_error_), text);
  throw ESockError(text);
}

void TPowersock::TimerOn() {
  ReportStatus(8, "Timer On");
  timed_out_ = false;
  timer_->SetEnabled(false);
  timer_->SetInterval(timeout_ > 0 ? static_cast<unsigned>(timeout_) : 0);
  timer_->SetEnabled(true);
}

void TPowersock::TimerOff() {
  ReportStatus(8, "Timer Off");
  timer_->SetEnabled(false);
}

void TPowersock::RestartSilence() {
  ReportStatus(8, "Timer On");
  timed_out_ = false;
  last_bytes_tick_ = platform::GetTickCount64();
}

void TPowersock::TimerTriggered(TObject*) {
  if (capturing_ && timeout_ > 0) {
    std::uint64_t silent = platform::GetTickCount64() - last_bytes_tick_;
    if (silent < static_cast<std::uint64_t>(timeout_)) {
      // Bytes came since the timer was armed: wait for the rest of the silence.
      timer_->SetEnabled(false);
      timer_->SetInterval(static_cast<unsigned>(static_cast<std::uint64_t>(timeout_) - silent));
      timer_->SetEnabled(true);
      return;
    }
  }
  ReportStatus(8, "Timer Triggered");
  TimerOff();
  timed_out_ = true;
  gate_ = true;
  Abort();
}

int TPowersock::WaitSliceMs() {
  // With a window on screen the toolkit's own input is not in the platform
  // queue, so a wait wakes often to let it run. Without one a wait still
  // wakes now and then: the read and capture loops look at the socket
  // again, so a readiness change that was missed costs a second at most
  // instead of hanging.
  return Application->Backend() != nullptr ? 40 : 1000;
}

void TPowersock::WaitAndPump() {
  platform::WaitMessage(WaitSliceMs());
  Application->ProcessMessages();
}

bool TPowersock::WaitWritable(int ms) {
  platform::fd_set set;
  platform::FD_ZERO(&set);
  platform::FD_SET(socket_, &set);
  platform::timeval tv{ms / 1000, (ms % 1000) * 1000L};
  const bool forBytes = tls_ready_ && tls_write_wants_read_;
  return platform::select(0, forBytes ? &set : nullptr, forBytes ? nullptr : &set, nullptr, &tv) > 0;
}
