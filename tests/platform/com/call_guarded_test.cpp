/*
 * Checks CallGuarded, which runs a body and turns its outcome into an HRESULT: a returned code
 * passes through, a body with no result gives S_OK, std::bad_alloc gives E_OUTOFMEMORY and any
 * other thrown value gives E_FAIL. An optional handler sees only codes that come from exceptions,
 * and a code it returns becomes the result.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

#include "platform/com/object.h"

namespace {

using platform::CallGuarded;

TEST(CallGuardedTest, ExceptionsBecomeCodesAndABodyWithoutResultIsSOk) {
  EXPECT_EQ(CallGuarded([] { return S_FALSE; }), S_FALSE);
  EXPECT_EQ(CallGuarded([] { return E_INVALIDARG; }), E_INVALIDARG);
  EXPECT_EQ(CallGuarded([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
  EXPECT_EQ(CallGuarded([]() -> HRESULT { throw std::runtime_error("x"); }), E_FAIL);

  int ran = 0;
  EXPECT_EQ(CallGuarded([&] { ++ran; }), S_OK);
  EXPECT_EQ(CallGuarded([&] { throw std::bad_alloc(); }), E_OUTOFMEMORY);
  EXPECT_EQ(ran, 1);
}

TEST(CallGuardedTest, TheHandlerRunsOnlyAfterAnExceptionAndMayAnswerAnotherCode) {
  std::vector<HRESULT> seen;
  auto note = [&](HRESULT hr) { seen.push_back(hr); };
  EXPECT_EQ(CallGuarded([] { return E_INVALIDARG; }, note), E_INVALIDARG);  // a failure answered, not thrown
  EXPECT_EQ(CallGuarded([] { throw std::bad_alloc(); }, note), E_OUTOFMEMORY);
  EXPECT_EQ(CallGuarded([] { throw 1; }, note), E_FAIL);
  EXPECT_EQ(seen, (std::vector<HRESULT>{E_OUTOFMEMORY, E_FAIL}));

  auto unexpected = [](HRESULT hr) { return hr == E_OUTOFMEMORY ? hr : E_UNEXPECTED; };
  // S_OK survives a handler that maps everything but E_OUTOFMEMORY to E_UNEXPECTED, so the handler
  // is skipped when nothing is thrown.
  EXPECT_EQ(CallGuarded([] { return S_OK; }, unexpected), S_OK);
  EXPECT_EQ(CallGuarded([] { throw std::bad_alloc(); }, unexpected), E_OUTOFMEMORY);
  EXPECT_EQ(CallGuarded([] { throw std::logic_error("x"); }, unexpected), E_UNEXPECTED);
}

}  // namespace
