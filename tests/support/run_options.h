// Run options that reach a test's loopback album service: its origin, and trust in its own
// certificate (never switching certificate checks off).
#pragma once

#include <chrono>
#include <string>

#include "catalogue/listing.h"
#include "download/download.h"

namespace ombrik::testing {

inline NetworkSettings Trusting(const std::string& certificatePem) {
  NetworkSettings network;
  network.caPem = certificatePem;
  return network;
}

inline ListingOptions ExtractionReaching(const std::string& origin, const std::string& certificatePem = {}) {
  ListingOptions options;
  options.apiOrigin = origin;
  options.network = Trusting(certificatePem);
  return options;
}

inline DownloadOptions DownloadTrusting(const std::string& certificatePem) {
  DownloadOptions options;
  options.fetch.network = Trusting(certificatePem);
  return options;
}

// Network settings that give up soon: a hang shows as a slow test, not a stuck one.
inline NetworkSettings Impatient(std::chrono::milliseconds connect, std::chrono::milliseconds stall,
                                 const std::string& certificatePem = {}) {
  NetworkSettings network = Trusting(certificatePem);
  network.connectTimeout = connect;
  network.stallTimeout = stall;
  return network;
}

}  // namespace ombrik::testing
