/* The libcurl peer of a large message, for bench/run_all.sh:
 *
 *   curl_send PORT FILE
 *
 * Uploads the message text in FILE (already encoded, dots not stuffed:
 * libcurl stuffs them) to the SMTP server on 127.0.0.1:PORT, from
 * sender@example.com to phone@sms.example.com, reading the file in 64 KiB
 * pieces. Prints "upload 1 <seconds> s", connect included.
 */
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: curl_send PORT FILE\n");
    return 2;
  }
  FILE* file = fopen(argv[2], "rb");
  if (file == NULL) {
    perror(argv[2]);
    return 1;
  }
  setvbuf(file, NULL, _IOFBF, 65536);
  char url[64];
  snprintf(url, sizeof url, "smtp://127.0.0.1:%d", atoi(argv[1]));
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  struct curl_slist* rcpt = curl_slist_append(NULL, "phone@sms.example.com");
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, "sender@example.com");
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_READDATA, file);
  curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 65536L);
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  CURLcode rc = curl_easy_perform(curl);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  if (rc != CURLE_OK) {
    fprintf(stderr, "curl_send: %s\n", curl_easy_strerror(rc));
    return 1;
  }
  printf("upload 1 %.4f s\n", (double)(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  fclose(file);
  return 0;
}
