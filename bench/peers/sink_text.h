/* What the benchmarks' SMTP sinks share: replies held until everything one
 * receive brought has been answered (RFC 2920 asks that of a server that
 * offers pipelining), and the message text taken up to its final ".",
 * dots unstuffed, optionally saved. Each sink gives its own way to send. */
#ifndef TERVOLIN_BENCH_SINK_TEXT_H
#define TERVOLIN_BENCH_SINK_TEXT_H

#include <stdio.h>
#include <string.h>

/* Sends `size` bytes of `data` on the connection; the bytes sent, <= 0 on failure. */
typedef long (*sink_send_fn)(void* connection, const char* data, size_t size);

struct sink_text {
  void* connection;
  sink_send_fn send;
  int in_data, at_line_start;
  FILE* saved;
  const char* queued_reply; /* the answer to the text's final "." */
  char out[8192];           /* replies not yet written */
  size_t out_held;
};

static int sink_flush(struct sink_text* s) {
  const char* text = s->out;
  size_t left = s->out_held;
  s->out_held = 0;
  while (left > 0) {
    long n = s->send(s->connection, text, left);
    if (n <= 0) return 0;
    text += n;
    left -= (size_t)n;
  }
  return 1;
}

static int sink_reply(struct sink_text* s, const char* text) {
  size_t length = strlen(text);
  if (s->out_held + length > sizeof s->out && !sink_flush(s)) return 0;
  memcpy(s->out + s->out_held, text, length);
  s->out_held += length;
  return 1;
}

/* Consumes message text in [p, end); returns where it stopped: the end, the
 * byte after the final ".", or a line start that needs more bytes. */
static const char* sink_take_text(struct sink_text* s, const char* p, const char* end) {
  while (p < end) {
    if (s->at_line_start && *p == '.') {
      if (end - p < 3) return p; /* ".", ".\r": wait for more */
      if (p[1] == '\r' && p[2] == '\n') {
        s->in_data = 0;
        if (s->saved) fclose(s->saved);
        s->saved = NULL;
        return sink_reply(s, s->queued_reply) ? p + 3 : end;
      }
      ++p; /* a stuffed dot */
    }
    const char* lf = memchr(p, '\n', (size_t)(end - p));
    const char* stop = lf ? lf + 1 : end;
    if (s->saved) fwrite(p, 1, (size_t)(stop - p), s->saved);
    s->at_line_start = lf != NULL;
    p = stop;
  }
  return p;
}

#endif
