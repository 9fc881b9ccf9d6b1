// The standard command ids of the property system's dialogs.
#pragma once

namespace properties::view {

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

}  // namespace properties::view
