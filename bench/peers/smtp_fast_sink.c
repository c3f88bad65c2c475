/* The fastest SMTP sink we can write, so that in a comparison the sink is
 * never what sets the pace:
 *
 *   smtp_fast_sink [--port N] [--tls-port N] [--cert PEM --key PEM]
 *                  [--save DIR] [--lifetime S]
 *
 * One thread. It listens on 127.0.0.1 (--port, default a port the system
 * chooses; with --tls-port also a port of TLS from the first byte), prints
 * "PORT <n>" (and "TLSPORT <n>"), and serves one connection after the other
 * with TCP_NODELAY: a greeting, EHLO offering PIPELINING, AUTH LOGIN PLAIN
 * (any credentials pass) and, with a certificate and not yet in TLS,
 * STARTTLS; 250 to every other command, 354 to DATA and 250 after the
 * text's final ".", 221 to QUIT. Replies to everything one receive brought
 * leave in one write, as RFC 2920 asks of a server that offers pipelining.
 * With --save the text of message n, dots unstuffed, goes to
 * DIR/msg-<n>.eml. Exits after --lifetime seconds (default 600).
 *
 * The sink of smtp_sink.c serves each connection on a thread of its own;
 * this one shows what a client costs against a server that answers at once
 * on one thread. Both take their replies and text from sink_text.h.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "sink_text.h"

enum { kBufferSize = 1 << 20 };

static const char* save_dir;
static SSL_CTX* tls_context;
static int message_count;

struct session {
  struct sink_text t; /* replies and message text */
  int fd;
  SSL* tls;
  int auth_step; /* 0 none; 1 LOGIN user due; 2 LOGIN password due; 3 PLAIN due */
  int starttls_due;
};

static long receive(struct session* s, char* buffer, size_t size) {
  if (s->tls) {
    int n = SSL_read(s->tls, buffer, (int)size);
    return n > 0 ? n : -1;
  }
  ssize_t n = recv(s->fd, buffer, size, 0);
  return n > 0 ? (long)n : -1;
}

static long send_either(void* connection, const char* data, size_t size) {
  struct session* s = connection;
  return s->tls ? SSL_write(s->tls, data, (int)size) : (long)send(s->fd, data, size, MSG_NOSIGNAL);
}

static int command(struct session* s, const char* line, size_t length) {
  if (s->auth_step == 1) {
    s->auth_step = 2;
    return sink_reply(&s->t, "334 UGFzc3dvcmQ6\r\n");
  }
  if (s->auth_step) {
    s->auth_step = 0;
    return sink_reply(&s->t, "235 2.7.0 Authentication successful\r\n");
  }
  if (length >= 4 && (!strncasecmp(line, "EHLO", 4))) {
    sink_reply(&s->t, "250-sink\r\n250-PIPELINING\r\n250-8BITMIME\r\n");
    if (tls_context && !s->tls) sink_reply(&s->t, "250-STARTTLS\r\n");
    return sink_reply(&s->t, "250 AUTH LOGIN PLAIN\r\n");
  }
  if (length >= 4 && !strncasecmp(line, "HELO", 4)) return sink_reply(&s->t, "250 sink\r\n");
  if (length >= 8 && !strncasecmp(line, "STARTTLS", 8) && tls_context && !s->tls) {
    s->starttls_due = 1;
    return sink_reply(&s->t, "220 2.0.0 Ready to start TLS\r\n");
  }
  if (length >= 10 && !strncasecmp(line, "AUTH LOGIN", 10)) {
    s->auth_step = length > 11 ? 2 : 1;
    return sink_reply(&s->t, length > 11 ? "334 UGFzc3dvcmQ6\r\n" : "334 VXNlcm5hbWU6\r\n");
  }
  if (length >= 10 && !strncasecmp(line, "AUTH PLAIN", 10)) {
    if (length > 11) return sink_reply(&s->t, "235 2.7.0 Authentication successful\r\n");
    s->auth_step = 3;
    return sink_reply(&s->t, "334 \r\n");
  }
  if (length >= 4 && !strncasecmp(line, "DATA", 4)) {
    s->t.in_data = 1;
    s->t.at_line_start = 1;
    if (save_dir) {
      char path[4096];
      snprintf(path, sizeof path, "%s/msg-%d.eml", save_dir, ++message_count);
      s->t.saved = fopen(path, "wb");
    }
    return sink_reply(&s->t, "354 End data with <CR><LF>.<CR><LF>\r\n");
  }
  if (length >= 4 && !strncasecmp(line, "QUIT", 4)) {
    sink_reply(&s->t, "221 2.0.0 Bye\r\n");
    sink_flush(&s->t);
    return 0;
  }
  return sink_reply(&s->t, "250 2.0.0 Ok\r\n");
}

static void serve(int fd, int implicit_tls) {
  static char buffer[kBufferSize];
  struct session s = {.fd = fd};
  s.t.connection = &s;
  s.t.send = send_either;
  s.t.queued_reply = "250 2.0.0 Ok: queued\r\n";
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  struct timeval idle = {10, 0}; /* a client that stops talking is dropped */
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  if (implicit_tls) {
    s.tls = SSL_new(tls_context);
    SSL_set_fd(s.tls, fd);
    if (SSL_accept(s.tls) != 1) goto done;
  }
  if (!sink_reply(&s.t, "220 sink ESMTP\r\n") || !sink_flush(&s.t)) goto done;
  size_t held = 0;
  for (;;) {
    long n = receive(&s, buffer + held, sizeof buffer - held);
    if (n <= 0) break;
    held += (size_t)n;
    const char* p = buffer;
    const char* end = buffer + held;
    int open = 1;
    while (open && p < end) {
      if (s.t.in_data) {
        const char* stop = sink_take_text(&s.t, p, end);
        if (stop == p && s.t.in_data) break;
        p = stop;
        continue;
      }
      const char* lf = memchr(p, '\n', (size_t)(end - p));
      if (!lf) break;
      size_t length = (size_t)(lf - p);
      if (length && p[length - 1] == '\r') --length;
      open = command(&s, p, length);
      p = lf + 1;
      if (open && s.starttls_due) {
        s.starttls_due = 0;
        if (!sink_flush(&s.t)) open = 0;
        s.tls = SSL_new(tls_context);
        SSL_set_fd(s.tls, fd);
        if (open && SSL_accept(s.tls) != 1) open = 0;
        p = end; /* what came before the handshake is not carried over */
      }
    }
    if (!open) break;
    held = (size_t)(end - p);
    memmove(buffer, p, held);
    if (held == sizeof buffer) break;
    if (!sink_flush(&s.t)) break;
  }
done:
  if (s.t.saved) fclose(s.t.saved);
  if (s.tls) {
    SSL_shutdown(s.tls);
    SSL_free(s.tls);
  }
  close(fd);
}

static int listen_on(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, (struct sockaddr*)&address, sizeof address) || listen(fd, 128) ||
      getsockname(fd, (struct sockaddr*)&address, &size)) {
    perror("smtp_fast_sink: listen");
    exit(1);
  }
  return fd;
}

static int bound_port(int fd) {
  struct sockaddr_in address;
  socklen_t size = sizeof address;
  getsockname(fd, (struct sockaddr*)&address, &size);
  return ntohs(address.sin_port);
}

int main(int argc, char** argv) {
  int port = 0, tls_port = -1, lifetime = 600;
  const char *cert = NULL, *key = NULL;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--port") && i + 1 < argc) port = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--tls-port") && i + 1 < argc) tls_port = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--cert") && i + 1 < argc) cert = argv[++i];
    else if (!strcmp(argv[i], "--key") && i + 1 < argc) key = argv[++i];
    else if (!strcmp(argv[i], "--save") && i + 1 < argc) save_dir = argv[++i];
    else if (!strcmp(argv[i], "--lifetime") && i + 1 < argc) lifetime = atoi(argv[++i]);
    else {
      fprintf(stderr,
              "usage: smtp_fast_sink [--port N] [--tls-port N] [--cert PEM --key PEM] [--save DIR] "
              "[--lifetime S]\n");
      return 2;
    }
  }
  if (cert && key) {
    tls_context = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(tls_context, cert) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_context, key, SSL_FILETYPE_PEM) != 1) {
      fprintf(stderr, "smtp_fast_sink: cannot load %s / %s\n", cert, key);
      return 1;
    }
  }
  struct pollfd listeners[2] = {{.fd = listen_on(port), .events = POLLIN}, {.fd = -1}};
  int count = 1;
  if (tls_port >= 0 && tls_context) {
    listeners[1] = (struct pollfd){.fd = listen_on(tls_port), .events = POLLIN};
    count = 2;
  }
  /* A client may close before it reads the last reply (QUIT's). */
  signal(SIGPIPE, SIG_IGN);
  alarm((unsigned)lifetime);
  printf("PORT %d\n", bound_port(listeners[0].fd));
  if (count == 2) printf("TLSPORT %d\n", bound_port(listeners[1].fd));
  fflush(stdout);
  for (;;) {
    if (poll(listeners, (nfds_t)count, -1) <= 0) continue;
    for (int i = 0; i < count; ++i) {
      if (!(listeners[i].revents & POLLIN)) continue;
      int fd = accept(listeners[i].fd, NULL, NULL);
      if (fd >= 0) serve(fd, i == 1);
    }
  }
}
