#include "net/stack.h"

#include <cstring>

#include "coders/date_text.h"
#include "framework/sysutils.h"
#include "net/exceptions.h"
#include "platform/connection_attempts.h"

TIdStack* GlobalStack = nullptr;

namespace {

struct ErrorEntry {
  int code;
  const char* text;
};
// The transport's own words for the socket errors ("Socket Error # 10061\r\n
// Connection refused."), which its messages and error boxes show. The HTTP
// component (http/powersock.cpp) has a table of its own for the same
// numbers on purpose: its words differ ("Connection refused", "Access" vs
// "Permission denied", no full stop) and reach its OnSocketError handlers
// as "10061:Connection refused", so one shared table would change what one
// of the two reports.
const ErrorEntry error_table[] = {
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Access denied."},
    {10014, "Bad address."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block. "},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Net dropped connection or reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send or receive after socket is closed."},
    {10059, "Too many references, cannot splice."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "File name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Directory not empty"},
};

// A part of an address text as a number; -1 when it is no integer.
long long PartValue(const std::string& part) {
  try {
    // The -1 fails each range check in ParseAddressText, so a part that is not a number and a
    // negative part are rejected in the same way.
    return SignedOrHexToInt64(part);
  } catch (const EConvertError&) {
    return -1;
  }
}
// Takes the wide value so that the test comes before the cast to a byte; 256 would otherwise
// become 0 and pass.
bool IsByte(long long v) { return v >= 0 && v <= 255; }

}  // namespace

TIdStack* CreateStack() { return StackClass(); }

// ---- TIdStack ----------------------------------------------------------

std::string TIdStack::LocalAddress() {
  TStringList* list = LocalAddresses();
  return list->Count() > 0 ? list->Strings(0) : std::string();
}

// The list is filled on first use and then kept; a later change of the machine's addresses shows
// only after RefreshLocalAddresses. The stack owns the list, so callers must not delete it.
TStringList* TIdStack::LocalAddresses() {
  if (!local_addresses_) {
    local_addresses_ = std::make_unique<TStringList>();
    RefreshLocalAddresses();
  }
  return local_addresses_.get();
}

// A code missing from the table still gives a message, with nothing after the line break. For
// 10061 the result is "Socket Error # 10061", a line break and "Connection refused."
std::string TIdStack::ErrorText(int code) {
  const char* text = "";
  for (const ErrorEntry& e : error_table)
    if (e.code == code) text = e.text;
  return Format("Socket Error # %d\r\n%s", code, text);
}

std::string TIdStack::AddressToText(const std::uint8_t address[4]) {
  return Format("%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
}

// When the text is invalid this throws and leaves the caller's four bytes as they were.
void TIdStack::TextToAddress(const std::string& text, std::uint8_t address[4]) {
  if (!ParseAddressText(text, address)) throw EIdInvalidIPAddress::ForText(text);
}

// Returns false for success and true for a failure whose code the caller listed as ignored; any
// other failure raises. A caller that ignores codes must therefore test the return value to know
// whether the operation worked.
bool TIdStack::CheckResult(long long result, std::initializer_list<int> ignored) {
  if (result != Id_SOCKET_ERROR) return false;
  // Fetched before anything else, since a further socket call may overwrite the last error.
  recorded_error_ = LastErrorCode();
  for (int code : ignored)
    if (code == recorded_error_) return true;
  RaiseErrorCode(recorded_error_);
}

void TIdStack::RaiseErrorCode(int code) { throw EIdSocketError(code, ErrorText(code)); }

void TIdStack::RecordAndRaise(int code) {
  recorded_error_ = code;
  RaiseErrorCode(code);
}

TIdStackSocketHandle TIdStack::OpenSocket(int type, int protocol, int family) {
  TIdStackSocketHandle s = SockCreate(family, type, protocol);
  if (s == Id_INVALID_SOCKET) throw EIdInvalidSocket();
  return s;
}

// Address text is returned as written, not normalised: "127.1" stays "127.1", which TextToAddress
// can read. A host made only of digits, such as "10", counts as an address and is not looked up.
std::string TIdStack::ResolveToAddress(const std::string& host) {
  if (UpperCase(host) == "LOCALHOST") return "127.0.0.1";
  if (IsAddressText(host)) return host;
  return HostByName(host);
}

bool TIdStack::IsAddressText(const std::string& text) { return AddressTextKind(text) != atInvalid; }

namespace {
std::string WithoutBrackets(const std::string& text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') return text.substr(1, text.size() - 2);
  return text;
}
}  // namespace

bool TIdStack::IsIPv6AddressText(const std::string& text) {
  std::uint8_t bytes[16];
  return platform::inet_pton(platform::AF_INET6, WithoutBrackets(text).c_str(), bytes) == 1;
}

std::string TIdStack::CanonicalIPv6Text(const std::string& text) {
  std::uint8_t bytes[16];
  if (platform::inet_pton(platform::AF_INET6, WithoutBrackets(text).c_str(), bytes) != 1) return text;
  return platform::inet_ntop(platform::AF_INET6, bytes);
}

std::vector<std::string> TIdStack::ResolveToAddresses(const std::string& host) {
  if (UpperCase(host) == "LOCALHOST") return {"127.0.0.1", "::1"};
  if (IsAddressText(host)) return {host};
  if (IsIPv6AddressText(host)) return {CanonicalIPv6Text(host)};
  int error = 0;
  const std::vector<std::string> all = LookUpAddresses(host, error);
  if (all.empty()) RecordAndRaise(error);
  return platform::AttemptOrder(all, FamilyOfAddress);
}

TIdIPAddressType TIdStack::AddressTextKind(const std::string& text) {
  TIdIPAddressType kind;
  // The result can be ignored because kind is written on failure too, as atInvalid.
  ParseAddressText(text, nullptr, &kind);
  return kind;
}

// Accepts the classic IPv4 forms of one to four parts, in which the last part fills all the bytes
// the earlier ones leave. Each output pointer may be null.
bool TIdStack::ParseAddressText(const std::string& text, std::uint8_t* bytes, TIdIPAddressType* kind,
                                int* addressClass) {
  std::string rest = text;
  std::string p1 = ExtractUpTo(rest, ".");
  std::string p2 = ExtractUpTo(rest, ".");
  std::string p3 = ExtractUpTo(rest, ".");
  const std::string& r = rest;
  std::uint8_t b[4] = {};
  TIdIPAddressType k = atInvalid;
  // Stays 0 for invalid text and for the single-number form, which has no class.
  int cls = 0;
  if (p2.empty()) {
    // One number holds all 32 bits: 2130706433 is 0x7F000001 and gives 127.0.0.1.
    long long v = PartValue(p1);
    if (v >= 0 && v <= 4294967295LL) {
      b[0] = static_cast<std::uint8_t>(v >> 24);
      b[1] = static_cast<std::uint8_t>(v >> 16);
      b[2] = static_cast<std::uint8_t>(v >> 8);
      b[3] = static_cast<std::uint8_t>(v);
      k = atNumeric;
    }
  } else if (p3.empty()) {
    // The second part fills three bytes, hence the 24-bit limit: in "10.66051" the 66051 is
    // 0x010203, giving 10.1.2.3.
    long long v1 = PartValue(p1), v2 = PartValue(p2);
    if (IsByte(v1) && v2 >= 0 && v2 <= 16777215) {
      b[0] = static_cast<std::uint8_t>(v1);
      b[1] = static_cast<std::uint8_t>(v2 >> 16);
      b[2] = static_cast<std::uint8_t>(v2 >> 8);
      b[3] = static_cast<std::uint8_t>(v2);
      k = atDotted;
      cls = 1;
    }
  } else if (r.empty()) {
    // The third part fills two bytes: in "172.16.258" the 258 is 0x0102, giving 172.16.1.2.
    long long v1 = PartValue(p1), v2 = PartValue(p2), v3 = PartValue(p3);
    if (IsByte(v1) && IsByte(v2) && v3 >= 0 && v3 <= 65535) {
      b[0] = static_cast<std::uint8_t>(v1);
      b[1] = static_cast<std::uint8_t>(v2);
      b[2] = static_cast<std::uint8_t>(v3 >> 8);
      b[3] = static_cast<std::uint8_t>(v3);
      k = atDotted;
      cls = 2;
    }
  } else {
    // Whatever follows the third dot is still in r, so "1.2.3.4.5" has "4.5" as its last part,
    // which is no integer.
    long long v1 = PartValue(p1), v2 = PartValue(p2), v3 = PartValue(p3), v4 = PartValue(r);
    if (IsByte(v1) && IsByte(v2) && IsByte(v3) && IsByte(v4)) {
      b[0] = static_cast<std::uint8_t>(v1);
      b[1] = static_cast<std::uint8_t>(v2);
      b[2] = static_cast<std::uint8_t>(v3);
      b[3] = static_cast<std::uint8_t>(v4);
      k = atDotted;
      // The address class A to E as 1 to 5, from the leading byte: 10 gives 1, 172 gives 2, 192
      // gives 3, 224 gives 4 and 240 gives 5.
      cls = v1 < 128 ? 1 : v1 < 192 ? 2 : v1 < 224 ? 3 : v1 < 240 ? 4 : 5;
    }
  }
  // Kind and class are reported for invalid text as well; the bytes are copied only for a valid
  // address.
  if (kind) *kind = k;
  if (addressClass) *addressClass = cls;
  if (k == atInvalid) return false;
  if (bytes) std::memcpy(bytes, b, 4);
  return true;
}

std::uint32_t TIdStack::TextToAddressValue(const std::string& text) {
  std::uint8_t b[4];
  TextToAddress(text, b);
  std::uint32_t v;
  std::memcpy(&v, b, 4);  // the bytes are already in network order
  return v;
}
