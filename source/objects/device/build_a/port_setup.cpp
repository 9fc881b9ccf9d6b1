/*
 * Reads the two port numbers from the registry and joins build A's auxiliary port and reset window
 * to a network handler. The constructor puts one reset-window object in both the network port's
 * and the auxiliary port's incoming lists. Close takes the handler off the auxiliary port, so it
 * must run before the handler goes away. After Close, OpenAuxiliaryPort answers E_FAIL.
 */
#include "objects/device/build_a/port_setup.h"

#include "objects/base/settings_keys.h"
#include "objects/link/builtin_filters.h"
#include "platform/registry/reg_key.h"
#include "platform/registry/registry.h"

BuildAPortNumbers ReadBuildAPortNumbers() {
  BuildAPortNumbers numbers;
  platform::RegKey key;
  // Create rather than open, so a missing key is made; when that fails both numbers keep their
  // defaults, 4 and 3.
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kRazurOduziKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                     KEY_READ | KEY_WRITE, nullptr, key.Out(), nullptr) != ERROR_SUCCESS) {
    return numbers;
  }
  numbers.network = platform::ReadRegistryDword(key.Get(), kBuildANetworkPortValue)
                        .value_or(BuildAPortNumbers::kDefaultNetwork);
  numbers.auxiliary = platform::ReadRegistryDword(key.Get(), kBuildAAuxiliaryPortValue)
                          .value_or(BuildAPortNumbers::kDefaultAuxiliary);
  return numbers;
}

BuildAPorts::BuildAPorts(CNetworkHandler* handler, const BuildAPortNumbers& numbers,
                         BuildAResetServices services)
    : auxiliary_(platform::MakeComObject<CPort>()), window_(new BuildAResetWindow(std::move(services))) {
  CPort* network = handler->Port();
  network->put_PortNumber(numbers.network);
  network->AddFilter(ref<FilterBase>(window_.Get()));

  auxiliary_->put_PortNumber(numbers.auxiliary);
  auxiliary_->SetPortBit(kAuxiliaryPortBit);
  auxiliary_->SetSendQueueLimit(CNetworkHandler::kSendQueueLimit);
  auxiliary_->SetReceiver(handler);
  // The order counts: BlockAuxReset consumes the arming and close frames before the shared reset
  // window, added last, can see them from this port.
  auxiliary_->AddFilter(ref<FilterBase>(new BlockLongExceptMe()));
  auxiliary_->AddFilter(ref<FilterBase>(new BlockAuxReset()));
  // The network reset acts from either port; the commands BlockAuxReset
  // takes never get here from the auxiliary port.
  auxiliary_->AddFilter(ref<FilterBase>(window_.Get()));
}

BuildAPorts::~BuildAPorts() { Close(); }

HRESULT BuildAPorts::OpenAuxiliaryPort() { return closed_ ? E_FAIL : auxiliary_->Open(); }

void BuildAPorts::Close() {
  if (closed_) return;
  closed_ = true;
  auxiliary_->Close();
  // No frame reaches the handler once the port is closed.
  auxiliary_->SetReceiver(nullptr);
  auxiliary_->Destroy();
}
