// HTTP and HTTPS input: the body of a URL is fetched into memory with libcurl and then read
// like the bytes of a file. Every fetch is bounded: the time to connect, the time a transfer
// may stall and the size of the body are limited, redirects stay on http and https, and an
// HTTP error status is a failure, never a body to decode.
#include "vil/file_formats/vil_url.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "vil/vil_error.h"

namespace {

constexpr const char* kFormat = "http";
constexpr long kMaxRedirects = 5;

struct Body {
  std::vector<unsigned char> bytes;
  std::uint64_t max_bytes;
  bool too_large = false;
  bool out_of_memory = false;
};

// Appends what arrives. libcurl 7.88 does not apply its own size limit to a body of unknown
// length (chunked, or ended by closing), so the bound is enforced here: returning short
// makes libcurl abort the transfer.
std::size_t append(char* data, std::size_t size, std::size_t count, void* user) {
  Body& body = *static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (n > body.max_bytes - body.bytes.size()) {
    body.too_large = true;
    return 0;
  }
  try {
    body.bytes.insert(body.bytes.end(), data, data + n);
  } catch (const std::bad_alloc&) {
    body.out_of_memory = true;
    return 0;
  }
  return n;
}

void init_curl() {
  static const CURLcode status = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (status != CURLE_OK)
    vil_fail(kFormat, std::string("cannot start libcurl: ") + curl_easy_strerror(status));
}

}  // namespace

bool vil_is_url(const char* name) {
  return std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0;
}

std::vector<unsigned char> vil_url_fetch(const char* url, const vil_url_limits& limits) {
  init_curl();
  const std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) vil_fail(kFormat, "cannot start a libcurl transfer");
  CURL* const c = curl.get();
  Body body{{}, limits.max_body_bytes};
  char error[CURL_ERROR_SIZE] = "";
  const curl_off_t max_size = static_cast<curl_off_t>(limits.max_body_bytes);

  curl_easy_setopt(c, CURLOPT_URL, url);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  // No signals: libcurl would otherwise use SIGALRM for the name resolution time-out.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  // An error status fails the transfer instead of delivering the error page as the body.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connect_seconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.stall_bytes_per_second);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.stall_seconds);
  // Stops at once a body whose announced length is over the bound.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, max_size);
  // The command reads no environment: proxy variables are not consulted.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  // CURLOPT_ACCEPT_ENCODING stays unset: the body bound must count the bytes decoded, and
  // without compression the bytes received are the bytes decoded.

  const CURLcode status = curl_easy_perform(c);
  if (status == CURLE_OK) return std::move(body.bytes);

  const std::string bound =
      "the body is larger than " + std::to_string(limits.max_body_bytes) + " bytes";
  if (body.too_large || status == CURLE_FILESIZE_EXCEEDED) vil_fail(kFormat, bound);
  if (body.out_of_memory) vil_fail(kFormat, "out of memory for the body");
  if (status == CURLE_HTTP_RETURNED_ERROR) {
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    vil_fail(kFormat, "the server answered with HTTP status " + std::to_string(code));
  }
  vil_fail(kFormat, vil_one_line(*error ? error : curl_easy_strerror(status)));
}
