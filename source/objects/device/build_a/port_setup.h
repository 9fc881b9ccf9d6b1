// Build A's ports: the network port (port id 1) on serial port "Port0" and
// the auxiliary port (port id 2) on serial port "Port1", both values
// DWORDs under HKEY_LOCAL_MACHINE\Software\Lumivane\RazurOduzi\ (4 and 3
// when missing or not DWORDs, or when the key cannot be opened), each with
// a send queue of 64 packets.
//
// Filters: the network handler keeps its own (the decoders on its incoming
// list, the outgoing filters, BlockLongExceptMe on the network port); build
// A adds its reset window (reset_window.h) to the network port's incoming
// list, and gives the auxiliary port BlockLongExceptMe, BlockAuxReset
// (aux_reset_filter.h) and then the same reset window. So the arming and
// close commands act only from the network port, while the network reset
// acts from either. Frames the auxiliary port passes go to the network
// handler's incoming list as the network port's do.
//
//   BuildAPorts ports(handler, ReadBuildAPortNumbers(), services);
//   ports.OpenAuxiliaryPort();
//   ...
//   ports.Close();   // before the network handler is torn down
//
// Threads: construction, OpenAuxiliaryPort and Close on the thread that
// starts and stops the network handler.
#pragma once

#include "objects/device/build_a/aux_reset_filter.h"
#include "objects/device/build_a/reset_window.h"
#include "objects/link/network_handler.h"

inline constexpr const char16_t* kBuildANetworkPortValue = u"Port0";
inline constexpr const char16_t* kBuildAAuxiliaryPortValue = u"Port1";

struct BuildAPortNumbers {
  static constexpr DWORD kDefaultNetwork = 4;
  static constexpr DWORD kDefaultAuxiliary = 3;
  DWORD network = kDefaultNetwork;
  DWORD auxiliary = kDefaultAuxiliary;
};

// Opens the key (making it when missing) and reads both values.
BuildAPortNumbers ReadBuildAPortNumbers();

class BuildAPorts {
 public:
  // The auxiliary port's bit in destination masks.
  static constexpr DWORD kAuxiliaryPortBit = 2;

  // Gives the handler's network port its number and the reset window, and
  // makes the auxiliary port (not opened). `handler` must outlive Close.
  BuildAPorts(CNetworkHandler* handler, const BuildAPortNumbers& numbers, BuildAResetServices services);
  // Closes.
  ~BuildAPorts();
  BuildAPorts(const BuildAPorts&) = delete;
  BuildAPorts& operator=(const BuildAPorts&) = delete;

  // Opens the auxiliary port on its device; its Open result.
  HRESULT OpenAuxiliaryPort();
  // Closes the auxiliary port, lets go of the handler and tears the port
  // down; a second call does nothing.
  void Close();

  CPort* AuxiliaryPort() const { return auxiliary_.Get(); }
  BuildAResetWindow* ResetWindow() const { return window_.Get(); }

 private:
  ComPtr<CPort> auxiliary_;
  ref<BuildAResetWindow> window_;
  bool closed_ = false;
};
