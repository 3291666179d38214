#include "wire_server.h"

#include <gtest/gtest.h>
#include <strings.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace ombrik::testing {
namespace {

#ifdef _WIN32
// Winsock equivalents of the POSIX invalid descriptor, full shutdown and send flags.
constexpr WireSocket kNoSocket = INVALID_SOCKET;
constexpr int kShutBoth = SD_BOTH;
constexpr int kSendFlags = 0;  // Winsock raises no SIGPIPE
using IoLength = int;
void CloseSocket(WireSocket fd) { ::closesocket(fd); }

// Winsock needs starting once per process before the first socket.
void StartSockets() {
  // The static initialiser runs WSAStartup only once, even when several threads construct servers.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("wire server: cannot start Winsock");
}
#else
constexpr WireSocket kNoSocket = -1;
constexpr int kShutBoth = SHUT_RDWR;
// With MSG_NOSIGNAL, a send to a closed peer returns an error instead of raising SIGPIPE and
// ending the test process.
constexpr int kSendFlags = MSG_NOSIGNAL;
using IoLength = std::size_t;
void CloseSocket(WireSocket fd) { ::close(fd); }
void StartSockets() {}
#endif

bool SendAll(WireSocket fd, const char* data, std::size_t n) {
  while (n > 0) {
    // Each send is capped at INT_MAX because Winsock takes an int length. The loop covers partial
    // sends.
    const auto sent = ::send(fd, data, static_cast<IoLength>(std::min<std::size_t>(n, INT_MAX)), kSendFlags);
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Reads more bytes into `buffer`; false at the end of the stream.
bool ReadMore(WireSocket fd, std::string& buffer) {
  char chunk[4096];
  // Zero means the peer closed the stream; a negative value is an error, which includes reads
  // ended by the destructor's shutdown.
  const auto n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// The request line is split at its first two spaces into method, target and version; every later
// non-empty line becomes a header line. Without a second space the target runs to the end of the
// line and the version is empty.
WireRequest ParseHead(const std::string& head) {
  WireRequest request;
  std::size_t lineStart = 0;
  bool first = true;
  while (lineStart < head.size()) {
    std::size_t end = head.find("\r\n", lineStart);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(lineStart, end - lineStart);
    // On the last line end equals head.size(), so lineStart passes the end and the loop stops.
    lineStart = end + 2;
    if (first) {
      std::size_t sp1 = line.find(' ');
      std::size_t sp2 = line.find(' ', sp1 + 1);
      request.method = line.substr(0, sp1);
      request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      request.version = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
      first = false;
    } else if (!line.empty()) {
      request.headerLines.push_back(line);
    }
  }
  return request;
}

}  // namespace

// A header matches only when the name is followed at once by a colon, compared without case, so
// Content-Type does not match Content-Types. Spaces after the colon are skipped, so X-Empty: gives
// an empty value.
std::string WireRequest::Header(const std::string& name) const {
  for (const auto& line : headerLines) {
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      std::size_t v = line.find_first_not_of(' ', name.size() + 1);
      return v == std::string::npos ? "" : line.substr(v);
    }
  }
  return {};
}

bool WireRequest::HasHeader(const std::string& name) const {
  for (const auto& line : headerLines) {
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      return true;
    }
  }
  return false;
}

// Content-Length always comes from body.size(), even when withBody is false, so a HEAD answer
// announces a length it never sends.
std::string HttpResponse(int status, const std::string& reason, const std::vector<std::string>& headers,
                         const std::string& body, bool withBody) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  if (withBody) out += body;
  return out;
}

WireServer::WireServer(Responder responder) : responder_(std::move(responder)) {
  if (!responder_) {
    // This default matches the test file's Ok responder.
    responder_ = [](const WireRequest& r) { return WireReply{HttpResponse(200, "OK", {}, "ok", r.method != "HEAD")}; };
  }
  StartSockets();
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listenFd_ == kNoSocket) throw std::runtime_error("wire server: no socket");
#ifndef _WIN32
  // On Windows this option would let another socket take the port too; an ephemeral port needs
  // nothing there.
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname reads it back into port_.
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0) {
    throw std::runtime_error("wire server: cannot listen on loopback");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The accept thread starts only after the socket is bound and listening.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

WireServer::~WireServer() {
  {
    // Setting stopping_ under the lock means an accept that finishes later sees the flag and
    // closes its socket rather than adding it.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutting down the client sockets makes each blocking recv in Serve return, so those threads
    // can end.
    for (WireSocket fd : clientFds_) ::shutdown(fd, kShutBoth);
#ifdef _WIN32
    // A blocking Winsock recv does not return on shutdown, only when its socket is closed.
    for (WireSocket fd : clientFds_) CloseSocket(fd);
    clientFds_.clear();
#endif
  }
  // Wakes any SendReply that is holding a stalled connection.
  stopped_.notify_all();
#ifdef _WIN32
  // Winsock's accept does not return on shutdown, only when the socket is closed.
  CloseSocket(listenFd_);
  acceptThread_.join();
#else
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptThread_.join();
  CloseSocket(listenFd_);
#endif
  // The Serve threads are joined before their descriptors are closed, so no thread uses a closed
  // socket.
  for (auto& t : threads_) t.join();
  for (WireSocket fd : clientFds_) CloseSocket(fd);
}

std::string WireServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<WireRequest> WireServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

WireRequest WireServer::Last() const {
  std::lock_guard lock(mutex_);
  // A missing request fails the test without aborting it; an empty WireRequest is returned so the
  // caller can go on.
  EXPECT_FALSE(requests_.empty()) << "the server received no request";
  return requests_.empty() ? WireRequest{} : requests_.back();
}

void WireServer::AcceptLoop() {
  int connections = 0;
  for (;;) {
    const WireSocket fd = ::accept(listenFd_, nullptr, nullptr);
    // accept fails once the destructor shuts down or closes the listener, and the thread ends.
    if (fd == kNoSocket) return;
    // The lock ties the stopping_ check to the push into clientFds_, so the destructor's shutdown
    // reaches every accepted socket.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      CloseSocket(fd);
      return;
    }
    clientFds_.push_back(fd);
    // Connection ids start at 1 and rise with each accepted socket.
    threads_.emplace_back([this, fd, id = ++connections] { Serve(fd, id); });
  }
}

void WireServer::Serve(WireSocket fd, int connection) {
  std::string buffer;
  for (;;) {
    std::size_t headEnd;
    // The buffer may already hold the start of the next request, left over from the previous
    // erase.
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore(fd, buffer)) return;  // the descriptor is closed by the destructor
    }
    WireRequest request = ParseHead(buffer.substr(0, headEnd));
    request.connection = connection;
    buffer.erase(0, headEnd + 4);
    std::size_t length = 0;
    if (request.HasHeader("Content-Length")) length = std::stoul(request.Header("Content-Length"));
    while (buffer.size() < length) {
      if (!ReadMore(fd, buffer)) return;
    }
    // Bytes beyond Content-Length stay in the buffer for the next request on this connection.
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    {
      std::lock_guard lock(mutex_);
      // The request is recorded before the responder runs, so Last() sees it even while the reply
      // stalls.
      requests_.push_back(request);
    }
    WireReply reply = responder_(request);
    // On a failed send or a close reply the socket is shut down but not closed; the destructor
    // closes it.
    if (!SendReply(fd, reply) || reply.close) {
      ::shutdown(fd, kShutBoth);
      return;
    }
  }
}

bool WireServer::SendReply(WireSocket fd, const WireReply& reply) {
  if (reply.pause.count() > 0) {
    // The piece size rounds up so the bytes fit in at most eight pieces; 440 bytes gives pieces of
    // 55.
    const std::size_t piece = (reply.bytes.size() + 7) / 8;
    for (std::size_t at = 0; at < reply.bytes.size(); at += piece) {
      // The pause comes before each piece, the first included.
      std::this_thread::sleep_for(reply.pause);
      if (!SendAll(fd, reply.bytes.data() + at, std::min(piece, reply.bytes.size() - at))) {
        return false;
      }
    }
    return true;
  }
  if (reply.stallAfter == std::string::npos) {
    return SendAll(fd, reply.bytes.data(), reply.bytes.size());
  }
  // Sends the stalled prefix, then blocks until the destructor sets stopping_. Returning false
  // makes Serve end the connection.
  SendAll(fd, reply.bytes.data(), std::min(reply.stallAfter, reply.bytes.size()));
  std::unique_lock lock(mutex_);
  stopped_.wait(lock, [this] { return stopping_; });
  return false;
}

}  // namespace ombrik::testing
