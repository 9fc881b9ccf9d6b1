/*
 * One relaxed atomic holds the build kind; it is kDesktop until SetCurrentBuild changes it.
 */
#include "runtime/build_kind.h"

#include <atomic>

namespace {

std::atomic<BuildKind> g_buildKind{BuildKind::kDesktop};

}  // namespace

BuildKind CurrentBuild() { return g_buildKind.load(std::memory_order_relaxed); }

void SetCurrentBuild(BuildKind kind) { g_buildKind.store(kind, std::memory_order_relaxed); }
