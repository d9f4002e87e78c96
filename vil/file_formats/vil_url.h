// Fetching an HTTP or HTTPS URL into memory, for vil_load.
#pragma once

#include <cstdint>
#include <vector>

// True when `name` starts with "http://" or "https://".
bool vil_is_url(const char* name);

// The bounds of one fetch. The defaults are the layer's own; only tests pass others.
struct vil_url_limits {
  // Time allowed to connect, name resolution and TLS handshake included.
  long connect_seconds = 10;
  // A transfer slower than stall_bytes_per_second for this long is given up.
  long stall_seconds = 30;
  long stall_bytes_per_second = 1024;
  // The largest body accepted, whether its size is announced or not.
  std::uint64_t max_body_bytes = std::uint64_t{1} << 30;
};

// The body of `url`, fetched with libcurl. Redirects are followed (at most 5, to http and
// https only). Throws vil_error ("http: <what>") when the URL cannot be fetched: no
// connection, a time-out, an HTTP error status, a body cut short or over the bound.
std::vector<unsigned char> vil_url_fetch(const char* url,
                                         const vil_url_limits& limits = vil_url_limits());
