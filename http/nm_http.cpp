#include "http/nm_http.h"

#include <algorithm>
#include <vector>

#include "framework/streams.h"
#include "framework/sysutils.h"
#include "http/chunked_decoder.h"
#include "http/nm_url.h"
#include "http/nm_uu_processor.h"

namespace {

constexpr std::size_t kMaxPathLength = 256;
constexpr std::size_t kMaxHeaderValueLength = 256;

const char* const kMethodNames[] = {"GET",  "OPTIONS", "HEAD",   "POST", "PUT",    "PATCH",
                                    "COPY", "MOVE",    "DELETE", "LINK", "UNLINK", "TRACE"};

// Position (0-based) of the n-th occurrence (1-based n) of `c`; npos if fewer.
std::string::size_type NthPos(const std::string& s, char c, int n) {
  std::string::size_type p = std::string::npos;
  for (int i = 0; i < n; ++i) {
    p = s.find(c, p == std::string::npos ? 0 : p + 1);
    if (p == std::string::npos) return p;
  }
  return p;
}

std::string WithoutLineEnd(const std::string& line) {
  std::string::size_type end = line.size();
  if (end > 0 && line[end - 1] == '\n') --end;
  if (end > 0 && line[end - 1] == '\r') --end;
  return line.substr(0, end);
}

// The field-th (1-based) text between single blanks.
std::string Field(const std::string& line, int field) {
  std::string::size_type start = 0;
  for (int i = 1; i < field; ++i) {
    start = line.find(' ', start);
    if (start == std::string::npos) return std::string();
    ++start;
  }
  std::string::size_type end = line.find(' ', start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool HasLineBreakOrNul(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

bool IsEmptyLine(const std::string& line) { return line.empty() || line == "\r\n" || line == "\n"; }

// A status code: exactly three digits.
bool IsStatusCode(const std::string& field) {
  return field.size() == 3 && std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A text from a server as an error message quotes it: at most 256 bytes.
std::string Quoted(const std::string& text) {
  return text.size() <= kMaxHeaderValueLength ? text : text.substr(0, kMaxHeaderValueLength) + "...";
}

// `text` without the blanks (SP, HTAB) around it.
std::string TrimBlanks(const std::string& text) {
  const std::string::size_type first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The value of a header line "Name: value" (the blanks around the value
// dropped) when its name is `name` (compared without regard to case),
// else nothing. Unlike the fields read by their first blank-separated
// field, this one counts without the blank after the colon too.
bool HeaderValue(const std::string& line, const std::string& name, std::string& value) {
  if (line.size() <= name.size() || line[name.size()] != ':' || !SameText(line.substr(0, name.size()), name))
    return false;
  value = TrimBlanks(WithoutLineEnd(line.substr(name.size() + 1)));
  return true;
}

// The transfer codings of a Transfer-Encoding list, in lower case, empty
// elements dropped.
std::vector<std::string> TransferCodings(const std::string& list) {
  std::vector<std::string> codings;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type comma = list.find(',', start);
    const std::string coding =
        LowerCase(TrimBlanks(list.substr(start, comma == std::string::npos ? comma : comma - start)));
    if (!coding.empty()) codings.push_back(coding);
    if (comma == std::string::npos) return codings;
    start = comma + 1;
  }
}

// A cookie as taken over from "Set-Cookie", marked "Secure" among its attributes.
bool IsSecureCookie(const std::string& cookie) {
  std::string::size_type p = cookie.find(';');
  while (p != std::string::npos) {
    std::string::size_type next = cookie.find(';', p + 1);
    std::string attribute = Trim(cookie.substr(p + 1, next == std::string::npos ? std::string::npos : next - p - 1));
    if (LowerCase(attribute) == "secure") return true;
    p = next;
  }
  return false;
}

// An HTTP method token: what may stand before the first blank of a request line.
bool IsToken(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              std::string("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string::npos;
    if (!ok) return false;
  }
  return true;
}

// The scheme a URL reference starts with (RFC 3986: a letter, then letters,
// digits, "+", "-" or "."), in lower case; empty when it names none.
std::string SchemeOf(const std::string& reference) {
  std::string::size_type colon = reference.find(':');
  if (colon == std::string::npos || colon == 0) return std::string();
  for (std::string::size_type i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(reference[i]);
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return std::string();
  }
  return LowerCase(reference.substr(0, colon));
}

// "." and ".." segments of an absolute path taken out (RFC 3986, 5.2.4).
std::string RemoveDotSegments(const std::string& path) {
  std::vector<std::string> kept;
  std::string::size_type start = 1;
  for (;;) {
    const std::string::size_type slash = path.find('/', start);
    const bool last = slash == std::string::npos;
    const std::string segment = path.substr(start, last ? std::string::npos : slash - start);
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      if (last) kept.emplace_back();
    } else if (segment == ".") {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out;
  for (const std::string& segment : kept) out += "/" + segment;
  return out.empty() ? "/" : out;
}

// An IPv6 address as a URL writes it: hexadecimal groups and colons (the
// last 32 bits may be dotted), no zone. The connect checks the rest.
bool LooksLikeIPv6(const std::string& text) {
  if (text.find(':') == std::string::npos) return false;
  for (unsigned char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string TNMHTTP::UrlHost(const std::string& host) {
  if (host.find(':') == std::string::npos || host[0] == '[') return host;
  return "[" + host + "]";
}

std::string TNMHTTP::ResolveReference(const std::string& base, const std::string& reference) {
  const std::string ref = reference.substr(0, reference.find('#'));  // a fragment is never requested
  if (!SchemeOf(ref).empty()) return ref;
  const std::string scheme = SchemeOf(base);
  if (ref.rfind("//", 0) == 0) return scheme + ":" + ref;
  // The base: scheme "://" authority, then path and query.
  const std::string::size_type authorityStart = scheme.size() + 3;
  std::string::size_type pathStart = base.find_first_of("/?", authorityStart);
  if (pathStart == std::string::npos) pathStart = base.size();
  const std::string prefix = base.substr(0, pathStart);
  const std::string::size_type baseQuery = base.find('?', pathStart);
  std::string basePath =
      base.substr(pathStart, baseQuery == std::string::npos ? std::string::npos : baseQuery - pathStart);
  if (basePath.empty()) basePath = "/";
  if (ref.empty()) return base.substr(0, base.find('#'));

  const std::string::size_type q = ref.find('?');
  const std::string path = ref.substr(0, q);
  const std::string query = q == std::string::npos ? std::string() : ref.substr(q);
  if (path.empty())
    return prefix + basePath +
           (q == std::string::npos && baseQuery != std::string::npos ? base.substr(baseQuery) : query);
  if (path[0] == '/') return prefix + RemoveDotSegments(path) + query;
  return prefix + RemoveDotSegments(basePath.substr(0, basePath.rfind('/') + 1) + path) + query;
}

std::string TNMHTTP::CurrentUrl() const {
  const int defaultPort = secure_url_ ? 443 : 80;
  std::string url = secure_url_ ? "https://" : "http://";
  url += UrlHost(Host());
  if (Port() != defaultPort) url += ":" + IntToStr(Port());
  return url + (request_path_.empty() ? std::string("/") : request_path_);
}

TNMHTTP::TNMHTTP(TComponent* owner)
    : TPowersock(owner), header_info_(std::make_unique<THeaderInfo>()),
      request_lines_(std::make_unique<TExStringList>()) {}

TNMHTTP::~TNMHTTP() = default;

void TNMHTTP::Abort() {
  SetGate();
  Cancel();
}

// ---- request methods -------------------------------------------------------

void TNMHTTP::Start(CmdType cmd, const std::string& url, const std::function<void()>& store) {
  // A request made while this component's connection is in use (from a
  // handler run by one of its waits) is refused before it changes anything
  // the running transaction still needs: URL, host, port, request, data.
  if (exchanging_) throw ESockAlreadyConnected();
  if (store) store();
  target_url_ = url;
  method_code_ = cmd;
  RunTransaction();
}

void TNMHTTP::Options(const std::string& url) { Start(cmdOPTIONS, url); }
void TNMHTTP::Get(const std::string& url) { Start(cmdGET, url); }
void TNMHTTP::Head(const std::string& url) { Start(cmdHEAD, url); }
void TNMHTTP::Delete(const std::string& url) { Start(cmdDELETE, url); }

void TNMHTTP::Post(const std::string& url, const std::string& data) {
  Start(cmdPOST, url, [&] {
    if (form_encode_body_ && !output_file_mode_) {
      TNMURL encoder(nullptr);
      send_data_ = encoder.UrlEncode(data);
    } else {
      send_data_ = data;
    }
  });
}

void TNMHTTP::Put(const std::string& url, const std::string& data) {
  Start(cmdPUT, url, [&] { send_data_ = data; });
}

void TNMHTTP::Patch(const std::string& url, const std::string& data) {
  Start(cmdPATCH, url, [&] { send_data_ = data; });
}

void TNMHTTP::Trace(const std::string& url, const std::string& data) {
  Start(cmdTRACE, url, [&] { send_data_ = data; });
}

void TNMHTTP::Copy(const std::string& url, const std::string& destination) {
  Start(cmdCOPY, url, [&] { uri_value_ = destination; });
}

void TNMHTTP::Move(const std::string& url, const std::string& destination) {
  Start(cmdMOVE, url, [&] { uri_value_ = destination; });
}

void TNMHTTP::Link(const std::string& url, const std::string& link) {
  Start(cmdLINK, url, [&] {
    uri_value_ = link;
    send_data_ = "Send.dat";
  });
}

void TNMHTTP::Unlink(const std::string& url, const std::string& link) {
  Start(cmdUNLINK, url, [&] {
    uri_value_ = link;
    send_data_ = "Send.dat";
  });
}

void TNMHTTP::Custom(const std::string& url, const std::string& data) {
  Start(cmdCustom, url, [&] { send_data_ = data; });
}

bool TNMHTTP::HasBody() const {
  switch (method_code_) {
    case cmdPOST:
    case cmdPUT:
    case cmdPATCH:
    case cmdLINK:
    case cmdUNLINK:
    case cmdTRACE:
    case cmdCustom: return true;
    default: return false;
  }
}

// ---- the transaction ---------------------------------------------------------

void TNMHTTP::RunTransaction() {
  if (exchanging_) throw ESockAlreadyConnected();
  int repeats = 0;
  for (;;) {
    ParseUrl();
    // The caller's credentials (and its own cookie) belong to the URL it asked for.
    if (repeats == 0) caller_origin_ = {secure_url_, LowerCase(Host()), Port()};
    BuildRequest();
    CheckRequestLines();
    if (OnAboutToSend) OnAboutToSend(this);

    bool takeLocation = false;
    const int status = Exchange(takeLocation);

    if (status >= 300 && status <= 302 && !takeLocation) return;  // nowhere to go
    if (status >= 300 && status <= 398) {
      if (!received_cookie_.empty()) {
        header_info_->SetCookie(received_cookie_);
        taken_cookie_ = received_cookie_;
        taken_cookie_host_ = Host();
      }
      bool handled = false;
      if (OnRedirect) OnRedirect(this, handled);
      if (handled) return;
      if (takeLocation) FollowLocation();
    }
    if (status == 401 && OnAuthenticationNeeded) OnAuthenticationNeeded(this);
    if (status < 299 || status > 399) return;
    if (++repeats > kMaxRedirects) throw Exception("Too many redirections");
  }
}

void TNMHTTP::FollowLocation() {
  // The location is a reference relative to the URL that answered: only one
  // that starts with a scheme names a scheme; "//host:port/p" and paths keep
  // the current scheme (and a path keeps the port too).
  const std::string next = ResolveReference(CurrentUrl(), target_url_);
  const std::string scheme = SchemeOf(next);
  // Any other scheme would be fetched as http from its host and port
  // (file:///etc/passwd from this host, ftp://host:21/ as an HTTP request).
  if (scheme != "http" && scheme != "https") throw ESockError("Redirect to an unsupported scheme refused: " + next);
  if (secure_url_ && scheme != "https" && !allow_insecure_redirect_)
    throw ESockError("Redirect from https to http refused: " + next);
  // The request takes at most kMaxPathLength bytes of a path: a longer one
  // would be requested cut.
  const std::string::size_type path = NthPos(next, '/', 3);
  if (path != std::string::npos && next.size() - path > kMaxPathLength)
    throw ESockError(Format("Redirect location too long to follow (a path of %zu bytes, at most %zu)",
                            next.size() - path, kMaxPathLength));
  target_url_ = next;
}

// One request and its response on a connection of its own, from Connect to
// Disconnect. Returns the status; `takeLocation` tells whether TargetUrl now
// holds the response's location.
int TNMHTTP::Exchange(bool& takeLocation) {
  const TFlagScope inUse(exchanging_);  // until the Disconnect below
  int status = 0;
  try {
    Connect();
  } catch (const ESockAlreadyConnected&) {
    throw;  // a second transaction while one is connected leaves that one alone
  } catch (...) {
    try {
      Disconnect();
    } catch (...) {
    }
    throw;
  }

  try {
    if (secure_url_) {
      if (!Proxy().empty()) OpenTunnel();
      StartTLS(Host());
    }
    SendRequest();
    SetReplyCode(0);
    ReadResponseHeader();
    ReceiveBody();
    status = ReplyCode();
    if (status < 299) {
      if (OnSuccess) OnSuccess(method_code_);
      ReportStatus(2, "Transaction Completed");
    }
    if (status > 399 && OnFailure) OnFailure(method_code_);
    takeLocation = status >= 300 && status <= 302 && location_in_response_;
    if (takeLocation && location_unsafe_) throw ESockError("Redirect location contains CR, LF or NUL");
    if (takeLocation && location_length_ > kMaxHeaderValueLength)
      throw ESockError(Format("Redirect location too long to follow (%zu bytes, at most %zu)", location_length_,
                              kMaxHeaderValueLength));
    if (takeLocation) target_url_ = redirect_location_;
  } catch (...) {
    try {
      Disconnect();
    } catch (...) {
    }
    throw;
  }
  Disconnect();
  return status;
}

void TNMHTTP::ReceiveBody() {
  if (chunked_) {
    ReceiveChunkedBody();
    return;
  }
  if (input_file_mode_) {
    CaptureFile(body_);
    CheckBodyComplete();
    return;
  }
  body_.clear();
  body_.shrink_to_fit();  // the room of an earlier, larger body is given back
  const long long reserved = ReserveBody();
  // Room reserved for an announced length that never came is given back.
  auto releaseUnused = [&] {
    if (reserved - static_cast<long long>(body_.size()) > kBufferSize) body_.shrink_to_fit();
  };
  try {
    if (max_body_size_ > 0)
      CaptureStringLimited(body_, max_body_size_, Format("Response body longer than %lld bytes", max_body_size_));
    else CaptureString(body_, -1);
  } catch (...) {
    releaseUnused();
    throw;
  }
  releaseUnused();
  CheckBodyComplete();
}

void TNMHTTP::ReceiveChunkedBody() {
  std::unique_ptr<TFileStream> file;
  if (input_file_mode_) {
    file = std::make_unique<TFileStream>(body_, fmCreate);
  } else {
    body_.clear();
    body_.shrink_to_fit();
  }
  const std::string tooLong = Format("Response body longer than %lld bytes", max_body_size_);
  auto keep = [&](const char* data, std::size_t size) {
    if (file) {
      file->WriteBuffer(data, static_cast<long long>(size));
    } else if (max_body_size_ > 0 && static_cast<long long>(body_.size() + size) > max_body_size_) {
      body_.append(data, static_cast<std::size_t>(max_body_size_ - static_cast<long long>(body_.size())));
      throw ESockError(tooLong);
    } else {
      body_.append(data, size);
    }
  };
  // The trailer's fields are header fields: the header's cap holds for them.
  TChunkedDecoder decoder(max_header_size_);
  CaptureInto([&] { return !decoder.Done(); },
              [&](const char* data, int size) { decoder.Feed(data, static_cast<std::size_t>(size), keep); });
  // The body ends with its last chunk, not with the connection.
  if (!decoder.Done()) throw ESockError("Response body cut short: the chunked body ended before its last chunk");
}

bool TNMHTTP::BodyExpected() const {
  const int status = ReplyCode();
  return method_code_ != cmdHEAD && !(status >= 100 && status <= 199) && status != 204 && status != 304;
}

void TNMHTTP::CheckBodyComplete() const {
  // A HEAD answer, 1xx, 204 and 304 carry no body whatever their length says.
  if (!BodyExpected()) return;
  if (length_announced_ && ReceivedCount() < DeclaredLength())
    throw ESockError(Format("Response body cut short: %lld of %lld bytes", ReceivedCount(), DeclaredLength()));
  if (!length_announced_ && TlsEndedWithoutNotice())
    throw ESockError("Response body cut short: the server ended TLS without a close notice");
}

long long TNMHTTP::ReserveBody() {
  // The announced length only sizes the buffer; the body is still whatever
  // comes up to the close. Growing a large body chunk by chunk would copy it
  // again and again and touch fresh memory each time. What a body may hold
  // bounds what is reserved.
  if (DeclaredLength() <= 0) return 0;
  const long long reserve = std::min(DeclaredLength(), max_body_size_ > 0 ? max_body_size_ : kMaxBodyReserve);
  try {
    body_.reserve(static_cast<std::size_t>(reserve));
  } catch (const std::exception&) {
    return 0;  // only a hint: without it the body grows as it comes
  }
  return reserve;
}

void TNMHTTP::ParseUrl() {
  if (target_url_.empty()) throw Exception("Empty URL");
  if (Port() == 0) SetPort(80);
  const bool hasDoubleSlash = target_url_.find("//") != std::string::npos;

  std::string::size_type p;
  if (hasDoubleSlash) {
    p = NthPos(target_url_, '/', 3);
    request_path_ = p == std::string::npos ? std::string() : target_url_.substr(p);
  } else {
    p = target_url_.find('/');
    request_path_ = p == std::string::npos ? std::string() : target_url_.substr(p);
  }
  if (request_path_.size() > kMaxPathLength) request_path_.resize(kMaxPathLength);

  std::string::size_type colon = target_url_.find(':');
  if (colon != std::string::npos) {
    std::string scheme = LowerCase(target_url_.substr(0, colon));
    if (scheme == "gopher") SetPort(70);
    else if (scheme == "ftp") SetPort(21);
    else if (scheme == "https" && !allow_secure_) throw Exception("HTTP Secure Socket is not supported");
    else if (scheme == "https") SetPort(443);
    else SetPort(80);
    secure_url_ = scheme == "https";
  }

  std::string hostPart;
  if (hasDoubleSlash) {
    std::string::size_type second = NthPos(target_url_, '/', 2);
    std::string::size_type third = NthPos(target_url_, '/', 3);
    hostPart = target_url_.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
  } else if (target_url_[0] != '/') {
    hostPart = target_url_.substr(0, target_url_.find('/'));
  }

  // An IPv6 address stands in brackets, its port after them:
  // "[2001:db8::1]:8080". Host takes the address without the brackets.
  std::string name = hostPart;
  std::string::size_type portColon = hostPart.find(':');
  const std::string::size_type bracket = hostPart.find('[');
  if (bracket != std::string::npos && hostPart.find('@') < bracket)
    throw EConvertError("A user name or password in the URL is not supported (set UserId and Password): " +
                        target_url_);
  if (bracket != std::string::npos && bracket < portColon) {
    const std::string::size_type close = hostPart.find(']');
    if (close == std::string::npos || !LooksLikeIPv6(hostPart.substr(1, close - 1)) ||
        (close + 1 < hostPart.size() && hostPart[close + 1] != ':'))
      throw EConvertError("'" + hostPart + "' is not an IPv6 address in brackets with an optional port");
    name = hostPart.substr(1, close - 1);
    portColon = close + 1 < hostPart.size() ? close + 1 : std::string::npos;
  } else if (portColon != std::string::npos) {
    name = hostPart.substr(0, portColon);
  }
  if (portColon != std::string::npos) {
    std::string::size_type next = hostPart.find(':', portColon + 1);
    const std::string portText =
        hostPart.substr(portColon + 1, next == std::string::npos ? std::string::npos : next - portColon - 1);
    const int port = StrToInt(portText);
    // The socket takes 16 bits: -2 would connect to 65534, 65616 to 80.
    if (port < 0 || port > 65535) throw EConvertError("'" + portText + "' is not a valid port number");
    SetPort(port);
  }
  if (!name.empty()) SetHost(name);

  if (request_path_.empty()) {
    request_path_ = "/";
    target_url_ += "/";
  }
}

void TNMHTTP::BuildRequest() {
  request_lines_->Clear();
  std::string method;
  if (method_code_ == cmdCustom) {
    if (custom_method_.empty()) throw Exception("Custom request method not set");
    if (!IsToken(custom_method_)) throw Exception("Invalid custom request method");
    method = custom_method_;
  } else {
    method = kMethodNames[method_code_];
  }
  // Through a tunnel the proxy sees only TLS: the request is the direct one.
  const bool viaProxy = !Proxy().empty() && !secure_url_;
  request_lines_->Add(method + " " + (viaProxy ? target_url_ : request_path_) + " HTTP/1.0");
  if (viaProxy) {
    request_lines_->Add("Proxy-Connection: Keep-Alive");
    request_lines_->Add("Host: " + UrlHost(Host()));
  }
  request_lines_->SetHeader("Host", UrlHost(Host()));
  request_lines_->Add("Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff");
  request_lines_->Add("Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript");
  request_lines_->SetHeader("User-Agent", header_info_->LocalProgram());
  request_lines_->SetHeader("From", header_info_->LocalMailAddress());
  // A cookie goes only to the host it came from: one taken over from a
  // response to that response's host, the caller's own to the host the
  // caller asked for. One the server marked "Secure" never goes out in the clear.
  const std::string& cookie = header_info_->Cookie();
  const std::string& cookieHost =
      !taken_cookie_.empty() && cookie == taken_cookie_ ? taken_cookie_host_ : caller_origin_.host;
  const bool withheld = (allow_secure_ && !secure_url_ && IsSecureCookie(cookie)) || !SameText(cookieHost, Host());
  request_lines_->SetHeader("Cookie", withheld ? std::string() : cookie);
  request_lines_->SetHeader("Referer", header_info_->Referer());
  // The credentials go only to the origin (scheme, host, port) they were given for.
  const bool sameOrigin =
      caller_origin_.secure == secure_url_ && SameText(caller_origin_.host, Host()) && caller_origin_.port == Port();
  if (sameOrigin && !header_info_->UserId().empty() && !header_info_->Password().empty()) {
    TStringStream in(header_info_->UserId() + ":" + header_info_->Password());
    TStringStream out;
    TNMUUProcessor encoder(nullptr);
    encoder.SetMethod(uuMime);
    encoder.SetInputStream(&in);
    encoder.SetOutputStream(&out);
    encoder.EncodeStream();
    std::string joined;
    for (char c : out.DataString())
      if (c != '\r' && c != '\n') joined += c;
    request_lines_->SetHeader("Authorization", "Basic " + joined);
  }
  request_lines_->Add("Content-type: application/x-www-form-urlencoded");
  if (method_code_ == cmdCOPY || method_code_ == cmdMOVE) request_lines_->Add("URI-header: " + uri_value_);
  if (method_code_ == cmdLINK || method_code_ == cmdUNLINK) request_lines_->Add("Link: " + uri_value_);
  if (HasBody()) {
    long long length;
    if (output_file_mode_) {
      TFileStream file(send_data_, fmOpenRead | fmShareDenyWrite);
      length = file.Size();
    } else {
      length = static_cast<long long>(send_data_.size());
    }
    request_lines_->Add("Content-Length: " + IntToStr(length));
  }
}

void TNMHTTP::CheckRequestLines() const {
  // Every value from a caller or a server (URL, header values) must stay on
  // its own line: a CR, LF or NUL would end the line early or start another.
  for (int i = 0; i < request_lines_->Count(); ++i) {
    const std::string& line = request_lines_->Strings(i);
    if (!HasLineBreakOrNul(line)) continue;
    if (i == 0) throw Exception("The request line contains CR, LF or NUL");
    throw Exception("Request header \"" + line.substr(0, line.find(':')) + "\" contains CR, LF or NUL");
  }
}

void TNMHTTP::SendRequest() {
  Write(request_lines_->Text());
  Writeln("");
  if (!HasBody()) return;
  if (output_file_mode_) {
    SendFile(send_data_);
    return;
  }
  // The whole body, NUL bytes included (Write would stop at the first one,
  // short of the Content-Length announced), in pieces SendBuffer can take.
  constexpr std::size_t kPiece = 0xffff;
  for (std::size_t at = 0; at < send_data_.size(); at += kPiece)
    SendBuffer(send_data_.data() + at, static_cast<std::uint16_t>(std::min(kPiece, send_data_.size() - at)));
}

void TNMHTTP::ReadResponseHeader() {
  SetDeclaredLength(0);
  length_announced_ = false;
  received_cookie_.clear();
  location_in_response_ = false;
  location_unsafe_ = false;
  location_length_ = 0;
  transfer_coding_.clear();
  chunked_ = false;
  std::unique_ptr<TFileStream> file;
  if (output_file_mode_) file = std::make_unique<TFileStream>(header_, fmCreate);
  else header_.clear();
  auto keep = [&](const std::string& line) {
    if (file) file->WriteString(line);
    else header_ += line;
  };

  long long headerBytes = 0;
  auto next = [&] { return ReadHeaderLine(headerBytes); };

  std::string line = next();
  if (!line.empty()) {
    keep(line);
    const std::string status = WithoutLineEnd(line);
    const std::string code = Field(status, 2);
    if (!IsStatusCode(code)) throw ESockError("Malformed status line: " + Quoted(status));
    SetReplyCode(static_cast<std::int16_t>(StrToInt(code)));
  }
  do {
    line = next();
    std::string name = UpperCase(Field(line, 1));
    if (std::string value; HeaderValue(line, "Transfer-Encoding", value)) {
      transfer_coding_ += (transfer_coding_.empty() || value.empty() ? "" : ", ") + value;
    } else if (name == "SET-COOKIE:") {
      // A cookie that would break the next request's header is dropped.
      std::string cookie = WithoutLineEnd(line.substr(12)).substr(0, kMaxHeaderValueLength);
      if (!HasLineBreakOrNul(cookie)) received_cookie_ = cookie;
    } else if (name == "LOCATION:") {
      // One longer than RedirectLocation holds is refused, never followed cut.
      std::string location = WithoutLineEnd(line.substr(10));
      location_length_ = location.size();
      location_unsafe_ = HasLineBreakOrNul(location);
      if (!location_unsafe_ && location_length_ <= kMaxHeaderValueLength) redirect_location_ = location;
      location_in_response_ = true;
    } else if (name == "CONTENT-LENGTH:") {
      std::string::size_type p = line.find_first_of("0123456789", 16);
      long long value = 0;
      for (; p != std::string::npos && p < line.size() && line[p] >= '0' && line[p] <= '9'; ++p) {
        if (value < (1LL << 50)) value = value * 10 + (line[p] - '0');
      }
      SetDeclaredLength(value);
      length_announced_ = true;
    }
    keep(line);
  } while (!IsEmptyLine(line));

  // A transfer coding frames the body (RFC 9112, 6.1): chunked is undone;
  // any other would leave Body in a form that is not the page's.
  const std::vector<std::string> codings = TransferCodings(transfer_coding_);
  if (codings.empty() || !BodyExpected()) return;
  if (codings.size() != 1 || codings[0] != "chunked")
    throw ESockError("Unsupported transfer coding: " + Quoted(transfer_coding_));
  chunked_ = true;
}

std::string TNMHTTP::ReadHeaderLine(long long& bytes) {
  std::string line = ReadLn();
  bytes += static_cast<long long>(line.size());
  if (max_header_size_ > 0 && bytes > max_header_size_)
    throw ESockError(Format("Response header longer than %d bytes", max_header_size_));
  return line;
}

void TNMHTTP::OpenTunnel() {
  const std::string target = UrlHost(Host()) + ":" + IntToStr(Port());
  Write("CONNECT " + target + " HTTP/1.0\r\nHost: " + target + "\r\n\r\n");
  long long bytes = 0;
  const std::string status = WithoutLineEnd(ReadHeaderLine(bytes));
  if (!status.empty()) {
    // The proxy's header lines, up to the empty line (or its close).
    while (!IsEmptyLine(ReadHeaderLine(bytes))) {
    }
  }
  const int code = StrToIntDef(Field(status, 2), 0);
  if (code < 200 || code > 299)
    throw ESockError("Proxy refused the tunnel: " + (status.empty() ? std::string("no answer") : status));
}
