// Real proxy programs for the tests, each started on a free loopback port with its own
// temporary configuration and stopped when the object goes. A missing program fails the test:
// the install script provides both.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "testsupport/loopback_server.h"

namespace ombrik::testing {

class ProxyProcess {
 public:
  ~ProxyProcess();
  ProxyProcess(const ProxyProcess&) = delete;
  ProxyProcess& operator=(const ProxyProcess&) = delete;

  // "127.0.0.1:<port>", the form WebRequest takes.
  std::string address() const;
  int port() const { return port_; }
  // False when the program is missing or never began to listen; error() says why.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 protected:
  ProxyProcess() = default;
  void Launch(const std::string& program, const std::vector<std::string>& args);
  void Fail(std::string why) { error_ = std::move(why); }

  int port_ = 0;
  std::string tempDir_;

 private:
  pid_t pid_ = -1;
  std::string error_;
};

// tinyproxy: an HTTP proxy that also tunnels with CONNECT.
class TinyProxy : public ProxyProcess {
 public:
  TinyProxy();
};

// microsocks: a SOCKS5 proxy.
class MicroSocks : public ProxyProcess {
 public:
  MicroSocks();
};

// An HTTPS proxy: stunnel taking TLS with its own self-signed certificate in front of a
// tinyproxy. Clients must trust certificatePem().
class TlsProxy : public ProxyProcess {
 public:
  TlsProxy();
  const std::string& certificatePem() const { return certificatePem_; }

 private:
  TinyProxy inner_;
  std::string certificatePem_;
};

// One proxy of each kind, for tests that send the same requests through them all.
struct ProxySet {
  TinyProxy http;
  MicroSocks socks;
  TlsProxy tls;
  // Why one of them is not listening; empty when all are.
  std::string error() const;
};

using testsupport::FreeLoopbackPort;

}  // namespace ombrik::testing
