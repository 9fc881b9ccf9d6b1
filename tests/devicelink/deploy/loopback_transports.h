// The desktop's links aimed at a zirovod-host of the test on 127.0.0.1:
// discovery asks only its port, the pairing code is the one given, and no
// code is kept between deploys.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devicelink/deploy/deploy_thread.h"
#include "devicelink/eth_deploy.h"
#include "devicelink/host/host_fixture.h"

namespace devicelink::host_test {

// A desktop that has paired with no panel yet.
class NoStoredPairingCodes : public PairingCodeStore {
 public:
  bool Load(std::uint32_t, std::string*) override { return false; }
  void Save(std::uint32_t, const std::string&) override {}
  void Forget(std::uint32_t) override {}
};

// `answerMs` bounds each request's wait for its answer, `quietMs` the
// discovery's wait for the host's answer (and the quiet after it).
inline EthDeployOptions LoopbackOptions(std::uint16_t discoveryPort, std::string code,
                                        DWORD answerMs = kAnswerMs, DWORD quietMs = 300) {
  EthDeployOptions options;
  options.discovery.destinations = {SyncAddress::Loopback(discoveryPort)};
  options.discovery.sourcePort = 0;
  options.discovery.quietMs = quietMs;
  options.discovery.localAddresses = [] {
    return std::vector<SyncAddress>{SyncAddress::Make(127, 0, 0, 1, 0)};
  };
  options.requestTimeoutMs = answerMs;
  options.store = std::make_shared<NoStoredPairingCodes>();
  options.pairingCode = [code](const std::string&, std::uint32_t, std::string* out) {
    *out = code;
    return true;
  };
  return options;
}

inline std::function<DeployTransports()> LoopbackTransports(std::uint16_t discoveryPort, std::string code,
                                                            DWORD answerMs = kAnswerMs, DWORD quietMs = 300) {
  return [discoveryPort, code, answerMs, quietMs] {
    DeployTransports transports;
    transports.ethernet = new CEthDeploy(LoopbackOptions(discoveryPort, code, answerMs, quietMs));
    return transports;
  };
}

}  // namespace devicelink::host_test
