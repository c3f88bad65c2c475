/* The libcurl peer of an in-memory Get, for bench/run_all.sh:
 *
 *   curl_get [--huge] [--cacert CA] URL
 *
 * Downloads URL into one buffer reserved to the announced Content-Length (as
 * a careful libcurl program would), grown by doubling without one. --huge
 * reserves the buffer with mmap and advises it for huge pages
 * (MADV_HUGEPAGE), which spares most of the page faults of first touch.
 * Prints "memory <bytes> <seconds> s"; the time runs from the request to the
 * last byte, connect included. --cacert trusts the CA file CA (https).
 */
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <time.h>

struct body {
  char* data;
  size_t size, capacity;
  int huge, mapped;
};

static int reserve(struct body* b, size_t capacity) {
  if (capacity <= b->capacity) return 1;
  if (b->huge) {
    char* p = mmap(NULL, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return 0;
    madvise(p, capacity, MADV_HUGEPAGE);
    if (b->size) memcpy(p, b->data, b->size);
    if (b->mapped) munmap(b->data, b->capacity);
    b->data = p;
    b->mapped = 1;
  } else {
    char* p = realloc(b->data, capacity);
    if (p == NULL) return 0;
    b->data = p;
  }
  b->capacity = capacity;
  return 1;
}

static size_t on_header(char* line, size_t size, size_t n, void* user) {
  size_t length = size * n;
  if (length > 15 && strncasecmp(line, "Content-Length:", 15) == 0) {
    unsigned long long announced = strtoull(line + 15, NULL, 10);
    if (announced > 0 && !reserve(user, (size_t)announced)) return 0;
  }
  return length;
}

static size_t on_data(char* data, size_t size, size_t n, void* user) {
  struct body* b = user;
  size_t length = size * n;
  if (b->size + length > b->capacity) {
    size_t grown = b->capacity ? b->capacity * 2 : 65536;
    while (grown < b->size + length) grown *= 2;
    if (!reserve(b, grown)) return 0;
  }
  memcpy(b->data + b->size, data, length);
  b->size += length;
  return length;
}

int main(int argc, char** argv) {
  struct body b = {0};
  const char* ca = NULL;
  int arg = 1;
  for (;;) {
    if (arg + 1 < argc && strcmp(argv[arg], "--huge") == 0) {
      b.huge = 1;
      arg += 1;
    } else if (arg + 2 < argc && strcmp(argv[arg], "--cacert") == 0) {
      ca = argv[arg + 1];
      arg += 2;
    } else {
      break;
    }
  }
  if (arg + 1 != argc) {
    fprintf(stderr, "usage: curl_get [--huge] [--cacert CA] URL\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, argv[arg]);
  if (ca != NULL) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &b);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &b);
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  CURLcode rc = curl_easy_perform(curl);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  if (rc != CURLE_OK) {
    fprintf(stderr, "curl_get: %s\n", curl_easy_strerror(rc));
    return 1;
  }
  printf("memory %zu %.4f s\n", b.size, (double)(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  return 0;
}
