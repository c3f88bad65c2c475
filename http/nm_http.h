// TNMHTTP: the HTTP/1.0 client component. Each request method runs one
// complete transaction: parse the URL, build the request header, connect
// (directly or through a proxy), send the request and its body, read the
// status and header lines, receive the body until the server closes, report
// through events, close, and follow redirections. The call returns when the
// transaction has ended; while it waits it keeps the message queue running.
//
// A response with an HTTP error status is not a failure: OnFailure is raised
// and Body holds the error page. Failures are exceptions, raised after the
// connection was closed. A body shorter than its Content-Length fails with
// ESockError "Response body cut short: N of M bytes", and over TLS a body
// without a Content-Length that ends without the server's close notice with
// "Response body cut short: the server ended TLS without a close notice";
// Body (or its file) keeps the bytes that came.
//
// Decisions of this implementation:
//  - Method code 12 is Custom(URL, data): its request line uses CustomMethod,
//    which must be set to an HTTP method token ("Custom request method not
//    set" / "Invalid custom request method" otherwise, before connecting).
//  - Link and Unlink announce "Content-Length" for SendData ("Send.dat", or
//    that file's size in OutputFileMode) and send that body too, so the
//    server is not left waiting for bytes that never come.
//  - A transaction follows at most kMaxRedirects redirections (and repeats
//    for a 299 or 303-399 status); one more fails with Exception
//    "Too many redirections".
//  - A request method called while this component's connection is in use
//    (by a handler that runs inside one of its waits, in any phase from
//    connecting to the end of the body) fails with ESockError "Already
//    connected" before it changes any state of the running transaction.
//  - Nothing from a caller or a server becomes a new line of a request: a
//    "Set-Cookie" value with CR, LF or NUL is dropped (the cookie is not
//    taken); a 300-302 response whose "Location" holds one fails with
//    ESockError "Redirect location contains CR, LF or NUL"; a request whose
//    line or header values (URL, HeaderInfo, URI or Link value) hold one
//    fails before connecting with Exception "The request line contains CR,
//    LF or NUL" or "Request header \"<name>\" contains CR, LF or NUL".
//  - A response's "Location" is resolved as an RFC 3986 reference against
//    the URL that answered (ResolveReference), so TargetUrl holds an
//    absolute URL after a redirection is followed (a handler that sets
//    Handled in OnRedirect still finds the location as it came).
//  - The caller's credentials (UserId, Password) go only to the origin
//    (scheme, host, port) of the URL passed to the request method; a cookie
//    taken over from a response only to the host that set it, the caller's
//    own Cookie only to the host of that URL.
//  - The request body (SendData) is sent whole, NUL bytes included, in
//    pieces of at most 65,535 bytes, so it may be of any length.
//  - A status line without a reason phrase ("HTTP/1.0 404") gives its code.
//    The code is exactly three digits: a status line whose second field is
//    anything else ("HTTP/1.0 65736 Server Error", "HTTP/1.0 20 OK") fails
//    with ESockError "Malformed status line: <line>".
//  - A body sent in the chunked transfer coding (Transfer-Encoding:
//    chunked, which some servers send whatever the request's version) is
//    decoded, into Body or its file (TChunkedDecoder): Body holds the
//    page's own bytes, under the same MaxBodySize; the trailer counts
//    against MaxHeaderSize ("Response trailer longer than %d bytes"); the
//    body ends with its last chunk, and a stream that ends before it fails
//    with ESockError "Response body cut short: the chunked body ended
//    before its last chunk". Any other transfer coding fails with
//    ESockError "Unsupported transfer coding: <value>" before the body is
//    read. Content-Length does not count beside a transfer coding.
//  - A redirection is followed only to http and https: a location of any
//    other scheme (file:, ftp:, gopher:, ...) fails with ESockError
//    "Redirect to an unsupported scheme refused: <URL>", and one longer
//    than the client holds (256 bytes, or a path over 256 bytes once
//    resolved) with ESockError "Redirect location too long to follow (N
//    bytes, at most 256)", before anything is sent there.
//  - A 300-302 response without a "Location" header is not followed: the
//    transaction ends with that response (no cookie taken over, no
//    OnRedirect), instead of reusing a location of an earlier response.
//
// Secure URLs (AllowSecure, off by default; off, "https" fails with "HTTP
// Secure Socket is not supported" before any connection). On: "https"
// selects port 443 (unless the URL names one) and TLS, with the server's
// certificate checked for Host against the system's trust store and
// CAFile; a failed check fails the transaction with ESockTLSError naming
// the reason. A URL without a scheme keeps the scheme of the one before, as
// it keeps its host and port. Redirections from http to https are followed
// within the same bound; from https to http only with AllowInsecureRedirect.
// A cookie taken over with the attribute "Secure" is sent over TLS only. Through a proxy an https URL opens a
// tunnel first ("CONNECT host:port HTTP/1.0"; a status other than 2xx
// fails with ESockError "Proxy refused the tunnel: <status line>"), and the
// request inside it is the one sent without a proxy.
//
// IPv6. A URL names an IPv6 address in brackets, its port after them
// ("http://[2001:db8::1]:8080/x"); Host then holds the address without the
// brackets, and the Host header, the CONNECT target and the URL a relative
// redirection is resolved against write it in brackets again. Anything in
// the brackets other than hexadecimal groups, colons and dots (a zone, for
// one), or text after them other than ":port", fails with EConvertError
// before connecting, and so does a user name before the brackets
// ("user@[::1]"), which a URL cannot carry here.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "http/ex_string_list.h"
#include "http/powersock.h"

// The optional request header values.
class THeaderInfo : public TPersistent {
 public:
  const std::string& LocalMailAddress() const { return local_mail_address_; }  // "From"
  void SetLocalMailAddress(const std::string& v) { local_mail_address_ = v; }
  const std::string& LocalProgram() const { return local_program_; }  // "User-Agent"
  void SetLocalProgram(const std::string& v) { local_program_ = v; }
  const std::string& Cookie() const { return cookie_; }  // "Cookie"
  void SetCookie(const std::string& v) { cookie_ = v; }
  const std::string& Referer() const { return referer_; }  // "Referer"
  void SetReferer(const std::string& v) { referer_ = v; }
  const std::string& UserId() const { return user_id_; }  // "Authorization" with Password
  void SetUserId(const std::string& v) { user_id_ = v; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& v) { password_ = v; }

 private:
  std::string local_mail_address_, local_program_, cookie_, referer_, user_id_, password_;
};

enum CmdType {
  cmdGET = 0,
  cmdOPTIONS = 1,
  cmdHEAD = 2,
  cmdPOST = 3,
  cmdPUT = 4,
  cmdPATCH = 5,
  cmdCOPY = 6,
  cmdMOVE = 7,
  cmdDELETE = 8,
  cmdLINK = 9,
  cmdUNLINK = 10,
  cmdTRACE = 11,
  cmdCustom = 12,
};

using TResultEvent = std::function<void(CmdType cmd)>;

class TNMHTTP : public TPowersock {
 public:
  static constexpr int kMaxRedirects = 20;
  // What one response may put into memory, by default (see MaxHeaderSize and
  // MaxBodySize).
  static constexpr int kDefaultMaxHeaderSize = 256 * 1024;
  static constexpr long long kDefaultMaxBodySize = 64LL * 1024 * 1024;

  explicit TNMHTTP(TComponent* owner);
  ~TNMHTTP() override;

  // Published properties.
  const std::string& Body() const { return body_; }
  void SetBody(const std::string& v) { body_ = v; }
  const std::string& Header() const { return header_; }
  void SetHeader(const std::string& v) { header_ = v; }
  THeaderInfo* HeaderInfo() const { return header_info_.get(); }
  bool InputFileMode() const { return input_file_mode_; }
  void SetInputFileMode(bool v) { input_file_mode_ = v; }
  bool OutputFileMode() const { return output_file_mode_; }
  void SetOutputFileMode(bool v) { output_file_mode_ = v; }
  bool FormEncodeBody() const { return form_encode_body_; }
  void SetFormEncodeBody(bool v) { form_encode_body_ = v; }
  const std::string& CustomMethod() const { return custom_method_; }
  void SetCustomMethod(const std::string& v) { custom_method_ = v; }
  // The most bytes a response's status and header lines may take, line ends
  // included, in both modes; more fail with ESockError "Response header
  // longer than %d bytes". 0: no cap.
  int MaxHeaderSize() const { return max_header_size_; }
  void SetMaxHeaderSize(int bytes) { max_header_size_ = bytes; }
  // The most bytes of a body received into Body (not in InputFileMode, which
  // streams to its file); more fail with ESockError "Response body longer
  // than %lld bytes", Body then holding the first MaxBodySize bytes. 0: no cap.
  long long MaxBodySize() const { return max_body_size_; }
  void SetMaxBodySize(long long bytes) { max_body_size_ = bytes; }
  // Whether "https" URLs are fetched over TLS (see above). Default false.
  bool AllowSecure() const { return allow_secure_; }
  void SetAllowSecure(bool v) { allow_secure_ = v; }
  // Whether a redirection from an https URL to one in the clear is followed.
  // Default false: it fails with ESockError "Redirect from https to http
  // refused: <URL>", after the https response and before anything is sent
  // in the clear.
  bool AllowInsecureRedirect() const { return allow_insecure_redirect_; }
  void SetAllowInsecureRedirect(bool v) { allow_insecure_redirect_ = v; }

  // `reference` resolved against the absolute URL `base` (RFC 3986, 5.2):
  // a reference that starts with a scheme stands as it is, "//authority..."
  // takes the base's scheme, a path or query takes the base's scheme and
  // authority (port included); dot segments are removed, fragments dropped.
  static std::string ResolveReference(const std::string& base, const std::string& reference);
  // The host as a URL, the Host header and CONNECT write it: an IPv6
  // address in brackets ("[2001:db8::1]"), anything else as it is.
  static std::string UrlHost(const std::string& host);

  TNotifyEvent OnAboutToSend;
  TResultEvent OnSuccess;
  TResultEvent OnFailure;
  THandlerEvent OnRedirect;
  TNotifyEvent OnAuthenticationNeeded;

  // Transaction state, kept between calls.
  const std::string& TargetUrl() const { return target_url_; }
  const std::string& RequestPath() const { return request_path_; }
  TExStringList* RequestLines() const { return request_lines_.get(); }
  CmdType MethodCode() const { return method_code_; }
  const std::string& SendData() const { return send_data_; }
  const std::string& UriValue() const { return uri_value_; }
  const std::string& RedirectLocation() const { return redirect_location_; }
  const std::string& ReceivedCookie() const { return received_cookie_; }

  // Sets Gate and cancels, so that whatever waits ends.
  void Abort() override;

  virtual void RunTransaction();
  virtual void ParseUrl();
  virtual void BuildRequest();
  virtual void ReadResponseHeader();
  virtual void SendRequest();
  virtual void Options(const std::string& url);
  virtual void Get(const std::string& url);
  virtual void Post(const std::string& url, const std::string& data);
  virtual void Put(const std::string& url, const std::string& data);
  virtual void Head(const std::string& url);
  virtual void Patch(const std::string& url, const std::string& data);
  virtual void Delete(const std::string& url);
  virtual void Trace(const std::string& url, const std::string& data);
  virtual void Copy(const std::string& url, const std::string& destination);
  virtual void Move(const std::string& url, const std::string& destination);
  virtual void Link(const std::string& url, const std::string& link);
  virtual void Unlink(const std::string& url, const std::string& link);
  virtual void Custom(const std::string& url, const std::string& data);

 private:
  // The most memory that an announced Content-Length reserves ahead when
  // MaxBodySize sets no smaller bound.
  static constexpr long long kMaxBodyReserve = 1LL << 30;
  // Refuses while the connection is in use; else runs `store` (which keeps
  // the method's arguments) and the transaction.
  void Start(CmdType cmd, const std::string& url, const std::function<void()>& store = {});
  int Exchange(bool& takeLocation);
  // Refuses request lines with CR, LF or NUL, before anything is sent.
  void CheckRequestLines() const;
  // Receives the body into Body or its file.
  void ReceiveBody();
  // Fails when the body fell short of its Content-Length, or, without one,
  // ended with a TLS session that the server did not close with its close
  // notice (a cut connection ends so too). Body keeps what came.
  void CheckBodyComplete() const;
  // Reserves room for an announced body; returns the bytes reserved.
  long long ReserveBody();
  bool HasBody() const;
  // Whether the response carries a body (not for HEAD, 1xx, 204 and 304).
  bool BodyExpected() const;
  // The body in the chunked transfer coding, decoded into Body or its file.
  void ReceiveChunkedBody();
  // One status or header line, counted against MaxHeaderSize in `bytes`.
  std::string ReadHeaderLine(long long& bytes);
  // The tunnel through the proxy to Host:Port (CONNECT).
  void OpenTunnel();
  // The URL of the request just made, absolute (scheme, host, port, path).
  std::string CurrentUrl() const;
  // TargetUrl (a response's location) resolved against CurrentUrl; refuses
  // to leave https unless AllowInsecureRedirect.
  void FollowLocation();

  struct Origin {
    bool secure = false;
    std::string host;
    int port = 0;
  };

  std::string body_ = "Default.htm";
  std::string header_ = "Head.txt";
  std::unique_ptr<THeaderInfo> header_info_;
  bool input_file_mode_ = false;
  bool output_file_mode_ = false;
  bool form_encode_body_ = true;
  std::string custom_method_;
  int max_header_size_ = kDefaultMaxHeaderSize;
  long long max_body_size_ = kDefaultMaxBodySize;
  bool allow_secure_ = false;
  bool secure_url_ = false;  // the URL being fetched is "https"
  bool allow_insecure_redirect_ = false;
  Origin caller_origin_;           // of the URL the caller asked for
  std::string taken_cookie_;       // the cookie taken over from a redirection...
  std::string taken_cookie_host_;  // ...and the host that set it

  std::string target_url_;
  std::string request_path_;
  std::unique_ptr<TExStringList> request_lines_;
  CmdType method_code_ = cmdGET;
  std::string send_data_;
  std::string uri_value_;
  std::string redirect_location_;
  std::string received_cookie_;
  bool location_in_response_ = false;
  bool length_announced_ = false;    // the response has a Content-Length
  bool location_unsafe_ = false;     // the response's Location held CR, LF or NUL
  std::size_t location_length_ = 0;  // of the response's Location
  std::string transfer_coding_;      // the response's Transfer-Encoding values, joined
  bool chunked_ = false;             // the body comes in the chunked transfer coding
  bool exchanging_ = false;          // from Connect to Disconnect of a transaction
};
