/* A lean SMTP sink for the benchmarks, so that the sink is never what sets
 * the pace:
 *
 *   smtp_sink [--pipelining] [--save DIR] [--lifetime S]
 *
 * Listens on 127.0.0.1 (a port the system chooses), prints "PORT <n>", and
 * serves each connection on a thread of its own: a greeting, EHLO offering
 * AUTH LOGIN (any credentials pass) and, with --pipelining, PIPELINING
 * (RFC 2920), 250 to every other command, 354 to DATA
 * and 250 after the text's final ".", 221 to QUIT. The text is scanned line
 * by line with memchr and dropped; with --save the text of message n, dots
 * unstuffed, goes to DIR/msg-<n>.eml. Exits after --lifetime seconds
 * (default 600). The replies to everything one receive brought leave in
 * one write, as RFC 2920 asks of a server that offers pipelining.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sink_text.h"

enum { kBufferSize = 1 << 20 };

static const char* save_dir;
static int pipelining;
static atomic_int message_count;

struct session {
  struct sink_text t; /* replies and message text */
  int fd;
  int auth_lines;
};

static long send_plain(void* connection, const char* data, size_t size) {
  return (long)send(*(int*)connection, data, size, MSG_NOSIGNAL);
}

static int command(struct session* s, const char* line, size_t length) {
  if (s->auth_lines > 0) {
    --s->auth_lines;
    return sink_reply(&s->t, s->auth_lines ? "334 UGFzc3dvcmQ6\r\n" : "235 Authenticated\r\n");
  }
  if (length >= 4 && strncasecmp(line, "EHLO", 4) == 0)
    return sink_reply(&s->t, pipelining ? "250-lean.sink\r\n250-PIPELINING\r\n250-AUTH LOGIN\r\n250 OK\r\n"
                                        : "250-lean.sink\r\n250-AUTH LOGIN\r\n250 OK\r\n");
  if (length >= 4 && strncasecmp(line, "AUTH", 4) == 0) {
    s->auth_lines = 2;
    return sink_reply(&s->t, "334 VXNlcm5hbWU6\r\n");
  }
  if (length >= 4 && strncasecmp(line, "DATA", 4) == 0) {
    s->t.in_data = 1;
    s->t.at_line_start = 1;
    int n = atomic_fetch_add(&message_count, 1) + 1;
    if (save_dir) {
      char path[4096];
      snprintf(path, sizeof path, "%s/msg-%d.eml", save_dir, n);
      s->t.saved = fopen(path, "wb");
    }
    return sink_reply(&s->t, "354 Go ahead\r\n");
  }
  if (length >= 4 && strncasecmp(line, "QUIT", 4) == 0) {
    sink_reply(&s->t, "221 Bye\r\n");
    sink_flush(&s->t);
    return 0;
  }
  return sink_reply(&s->t, "250 OK\r\n");
}

static void* serve(void* arg) {
  struct session s = {.fd = (int)(intptr_t)arg};
  s.t.connection = &s.fd;
  s.t.send = send_plain;
  s.t.queued_reply = "250 OK\r\n";
  char* buffer = malloc(kBufferSize);
  size_t held = 0;
  int open = buffer != NULL && sink_reply(&s.t, "220 lean.sink ready\r\n") && sink_flush(&s.t);
  while (open) {
    ssize_t n = recv(s.fd, buffer + held, kBufferSize - held, 0);
    if (n <= 0) break;
    const char* p = buffer;
    const char* end = buffer + held + n;
    while (open && p < end) {
      if (s.t.in_data) {
        const char* stop = sink_take_text(&s.t, p, end);
        if (stop == p) break;
        p = stop;
        continue;
      }
      const char* lf = memchr(p, '\n', (size_t)(end - p));
      if (lf == NULL) {
        if (end - p >= kBufferSize / 2) open = 0; /* no command is that long */
        break;
      }
      open = command(&s, p, (size_t)(lf - p));
      p = lf + 1;
    }
    if (!sink_flush(&s.t)) open = 0;
    held = (size_t)(end - p);
    memmove(buffer, p, held);
  }
  if (s.t.saved) fclose(s.t.saved);
  free(buffer);
  close(s.fd);
  return NULL;
}

int main(int argc, char** argv) {
  int lifetime = 600;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--pipelining") == 0) {
      pipelining = 1;
    } else if (strcmp(argv[i], "--save") == 0 && i + 1 < argc) {
      save_dir = argv[++i];
    } else if (strcmp(argv[i], "--lifetime") == 0 && i + 1 < argc) {
      lifetime = atoi(argv[++i]);
    } else {
      fprintf(stderr, "usage: smtp_sink [--pipelining] [--save DIR] [--lifetime S]\n");
      return 2;
    }
  }
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  socklen_t len = sizeof a;
  if (bind(listener, (struct sockaddr*)&a, sizeof a) != 0 || listen(listener, 128) != 0 ||
      getsockname(listener, (struct sockaddr*)&a, &len) != 0) {
    perror("smtp_sink");
    return 1;
  }
  printf("PORT %d\n", ntohs(a.sin_port));
  fflush(stdout);
  alarm((unsigned)lifetime); /* the default action ends the process */
  for (;;) {
    int fd = accept(listener, NULL, NULL);
    if (fd < 0) continue;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&thread, &attr, serve, (void*)(intptr_t)fd) != 0) close(fd);
    pthread_attr_destroy(&attr);
  }
}
