// HTTP input against a server on 127.0.0.1 that the test runs in a thread of its own: a good
// image, redirects, error statuses, bodies cut short or over the bound, stalls, no server.
// Nothing but the loopback address is ever contacted.
#include "vil/file_formats/vil_url.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "vil/vil_error.h"
#include "vil/vil_load.h"

namespace {

using Clock = std::chrono::steady_clock;

// A listening socket on 127.0.0.1 at a port the system picks.
int listen_loopback(int& port) {
  // SOCK_CLOEXEC keeps a program started by the test process from inheriting the listening socket.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The zeroed address leaves sin_port at 0, which makes bind choose a free port. getsockname then
  // overwrites addr with the real one, so it has to run after bind.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 8) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port = ntohs(addr.sin_port);
  return fd;
}

// Answers each request, one connection at a time, with the bytes scripted for its path, then
// closes the connection. Stops when destroyed, or by itself after a minute.
class LoopbackServer {
 public:
  // An entry that gives only the bytes leaves stall at false, so its connection is closed right
  // after sending.
  struct Reply {
    std::string bytes;
    // Keep the connection open after the bytes, until the client hangs up (at most 20 s).
    bool stall = false;
  };

  explicit LoopbackServer(std::map<std::string, Reply> replies) : replies_(std::move(replies)) {
    // Listening starts before the thread does: serve() needs the descriptor, and url() must have
    // the final port. A client that connects before the first accept waits in the listen backlog.
    listener_ = listen_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    // The flag has to be set before the join, or the join would last until serve() reaches its own
    // time limit. The listener is closed last because the thread polls it until it ends.
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  // True also when the peer has hung up or the socket has an error, since poll counts those as
  // events; the recv that follows then returns 0 or -1. A timeout or a failed poll gives false.
  static bool wait_readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }

  void serve() {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(60);
    while (!stop_ && Clock::now() < end) {
      // Waiting in slices of 50 ms lets the loop notice stop_ soon after the destructor sets it.
      if (!wait_readable(listener_, 50)) continue;
      const int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      answer(conn);
      ::close(conn);
    }
  }

  // The path of the request; reading stops at the blank line, or at bytes that are no HTTP
  // (a TLS handshake), or after two seconds.
  static std::string request_path(int conn) {
    std::string request;
    char buf[4096];
    const Clock::time_point end = Clock::now() + std::chrono::seconds(2);
    // The request may arrive in several pieces, so the blank line is looked for in everything
    // gathered so far.
    while (request.find("\r\n\r\n") == std::string::npos && Clock::now() < end) {
      if (!wait_readable(conn, 50)) continue;
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
      // A TLS handshake record starts with byte 0x16, outside 'A' to 'Z'. No scripted path matches
      // then, so the client gets the plain-text 404, which is what makes the https case fail.
      if (request[0] < 'A' || request[0] > 'Z') return "";
    }
    // For "GET /moved HTTP/1.1" start is 3 and stop is 10, so the six characters from index 4 on
    // are "/moved".
    const std::size_t start = request.find(' ');
    const std::size_t stop = request.find(' ', start + 1);
    return start == std::string::npos || stop == std::string::npos
               ? ""
               : request.substr(start + 1, stop - start - 1);
  }

  void answer(int conn) {
    const auto it = replies_.find(request_path(conn));
    const Reply reply = it != replies_.end()
                            ? it->second
                            : Reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
    std::size_t sent = 0;
    // send may take only part of the bytes, so the loop goes on from what was accepted.
    // MSG_NOSIGNAL turns a connection closed by the client into an error return; without it
    // SIGPIPE could end the whole test process.
    while (sent < reply.bytes.size()) {
      const ssize_t n =
          ::send(conn, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // the client gave up
      sent += static_cast<std::size_t>(n);
    }
    if (reply.stall) {
      char buf[4096];
      const Clock::time_point end = Clock::now() + std::chrono::seconds(20);
      // Bytes that still arrive are thrown away; recv returning 0 or less means the client is
      // gone. Later connections wait until this loop ends, as one thread serves them all.
      while (!stop_ && Clock::now() < end)
        if (wait_readable(conn, 50) && ::recv(conn, buf, sizeof buf, 0) <= 0) break;
    }
    ::shutdown(conn, SHUT_WR);
  }

  // Filled before the thread starts and only read afterwards, so it needs no lock.
  std::map<std::string, Reply> replies_;
  int listener_ = -1;
  int port_ = 0;
  // Atomic because the destructor writes it while the server thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string ok_with_length(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string chunked(const std::string& chunk, int count) {
  std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  char size[32];
  // Chunk sizes are written in hexadecimal: a chunk of 1000 bytes is announced as "3e8".
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  for (int i = 0; i < count; ++i) text += size + chunk + "\r\n";
  // The chunk of size 0 marks the end of the body.
  return text + "0\r\n\r\n";
}

std::string redirect(const std::string& location) {
  return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

const vil_image_view<vxl_byte>& the_image() {
  static const vil_image_view<vxl_byte> image =
      byte_image({{0, 10, 20, 30, 40}, {50, 60, 70, 80, 90}, {100, 110, 120, 130, 140}});
  return image;
}

std::string image_bytes() {
  const std::vector<unsigned char> bytes = pgm_bytes(the_image());
  return std::string(bytes.begin(), bytes.end());
}

LoopbackServer make_server() {
  // The server is built directly in the caller's variable. It could not be moved, since its thread
  // holds a pointer to it. "/short" announces 1000 bytes and sends 33, which leaves the 967 named
  // in the expected error. "/big-chunked" sends 20 chunks of 1000 bytes without announcing a
  // total, so its excess shows only as the body arrives.
  return LoopbackServer({
      {"/image.pgm", {ok_with_length(image_bytes())}},
      {"/chunked.pgm", {chunked(image_bytes(), 1)}},
      {"/moved", {redirect("/image.pgm")}},
      {"/loop", {redirect("/loop")}},
      {"/to-file", {redirect("file:///etc/hostname")}},
      {"/to-ftp", {redirect("ftp://127.0.0.1/image.pgm")}},
      {"/forbidden", {"HTTP/1.1 403 Forbidden\r\nContent-Length: 9\r\n\r\nforbidden"}},
      {"/server-error", {"HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"}},
      {"/short", {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(33, 'P')}},
      {"/big-announced", {ok_with_length(std::string(20000, 'x'))}},
      {"/big-chunked", {chunked(std::string(1000, 'x'), 20)}},
      {"/stall", {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nP5", true}},
      {"/text", {ok_with_length("just some text\n")}},
  });
}

// A port on 127.0.0.1 on which nothing listens.
std::string refused_url() {
  // Listening once and closing again yields a port number that was free a moment ago.
  int port = 0;
  ::close(listen_loopback(port));
  return "http://127.0.0.1:" + std::to_string(port) + "/image.pgm";
}

std::string fetch_error(const std::string& url, const vil_url_limits& limits) {
  try {
    vil_url_fetch(url.c_str(), limits);
  } catch (const vil_error& e) {
    return e.what();
  }
  // Matches none of the expected messages, so an unexpected success fails the test and shows up in
  // its output.
  return "(fetched)";
}

TEST(Url, ImageIsFetchedAndDecodedWithOrWithoutLengthAndThroughARedirect) {
  const LoopbackServer server = make_server();
  for (const char* path : {"/image.pgm", "/chunked.pgm", "/moved"}) {
    SCOPED_TRACE(path);
    testing::internal::CaptureStderr();
    const vil_image_view<vxl_byte> image(vil_load(server.url(path).c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(same_pixels(image, the_image()));
  }
}

TEST(Url, FailuresAreReportedWithTheirCause) {
  const LoopbackServer server = make_server();
  vil_url_limits small;
  // Lies between the small replies and the 20000 bytes of the two big ones.
  small.max_body_bytes = 5000;
  small.stall_seconds = 1;
  struct Case {
    std::string url;
    const char* message;
  };
  const std::vector<Case> cases = {
      {server.url("/missing.pgm"), "http: the server answered with HTTP status 404"},
      {server.url("/forbidden"), "http: the server answered with HTTP status 403"},
      {server.url("/server-error"), "http: the server answered with HTTP status 500"},
      {server.url("/short"), "http: transfer closed with 967 bytes remaining to read"},
      {server.url("/big-announced"), "http: the body is larger than 5000 bytes"},
      {server.url("/big-chunked"), "http: the body is larger than 5000 bytes"},
      {server.url("/stall"), "http: Operation too slow"},
      {server.url("/loop"), "http: Maximum (5) redirects followed"},
      {server.url("/to-file"), "http: Protocol \"file\" not supported or disabled in libcurl"},
      {server.url("/to-ftp"), "http: Protocol \"ftp\" not supported or disabled in libcurl"},
      // https is tried: the plain server's answer fails the TLS handshake.
      {"https://127.0.0.1:" + std::to_string(server.port()) + "/image.pgm", "SSL"},
      {refused_url(), "Couldn't connect to server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string error = fetch_error(c.url, small);
    // Only a part of the text is compared, so wording around the cause may differ.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(Url, CommandFailsWithOneLineNamingTheUrlAndNoOutput) {
  const LoopbackServer server = make_server();
  TempDir dir;
  const RunResult ok = run_watershed({server.url("/image.pgm"), dir.file("ok.pgm")});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(file_exists(dir.file("ok.pgm")));

  for (const std::string& url :
       {server.url("/missing.pgm"), server.url("/short"), server.url("/text"), refused_url()}) {
    SCOPED_TRACE(url);
    const RunResult r = run_watershed({url, dir.file("out.pgm")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Position 0 means that the message starts with this prefix, with nothing printed before it.
    EXPECT_EQ(r.err.find("vil_load: " + url + ": "), 0u) << r.err;
    // The first newline must also be the last character, so there is exactly one line. Empty
    // output would pass here, as both sides become npos, but fails the check before.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_FALSE(file_exists(dir.file("out.pgm")));
  }
}

TEST(Url, OnlyHttpAndHttpsNamesAreUrls) {
  EXPECT_TRUE(vil_is_url("http://127.0.0.1/a.pgm"));
  EXPECT_TRUE(vil_is_url("https://127.0.0.1/a.pgm"));
  for (const char* name : {"ftp://127.0.0.1/a.pgm", "file:///a.pgm", "http:/a.pgm", "a.pgm", ""})
    EXPECT_FALSE(vil_is_url(name)) << name;
  testing::internal::CaptureStderr();
  // A name that is no URL is opened as an ordinary file path, hence the system's message for a
  // missing file.
  EXPECT_FALSE(vil_load("file:///nonexistent.pgm"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vil_load: file:///nonexistent.pgm: cannot open: No such file or directory\n");
}

}  // namespace
