#include "platform/com/enum_variant.h"

#include <gtest/gtest.h>

#include "variant_test_util.h"

namespace {

using namespace testing_variants;

class EnumVariantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<ComVariant> values = {I4(1), Str(u"two"), R8(3.0)};
    ASSERT_EQ(platform::CreateEnumVariant(values, &enum_), S_OK);
    values[1] = I4(99);  // the enumerator holds a snapshot
  }
  // Fetches up to n and describes what came.
  std::string Fetch(IEnumVARIANT* e, ULONG n, HRESULT expected) {
    std::vector<ComVariant> out(n);
    ULONG fetched = 1234;
    EXPECT_EQ(e->Next(n, out.data(), &fetched), expected);
    std::string text;
    for (ULONG i = 0; i < fetched; ++i) text += (i ? " " : "") + Describe(out[i]);
    return text;
  }
  ComPtr<IEnumVARIANT> enum_;
};

TEST_F(EnumVariantTest, NextFillsUpToCount) {
  EXPECT_EQ(Fetch(enum_, 2, S_OK), "I4:1 BSTR:\"two\"");
  EXPECT_EQ(Fetch(enum_, 2, S_FALSE), "R8:3");
  EXPECT_EQ(Fetch(enum_, 1, S_FALSE), "");
  ASSERT_EQ(enum_->Reset(), S_OK);
  EXPECT_EQ(Fetch(enum_, 5, S_FALSE), "I4:1 BSTR:\"two\" R8:3");
}

TEST_F(EnumVariantTest, SkipAndClone) {
  EXPECT_EQ(enum_->Skip(1), S_OK);
  ComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(enum_->Clone(&clone), S_OK);
  EXPECT_EQ(Fetch(clone, 1, S_OK), "BSTR:\"two\"");
  // Each has its own position.
  EXPECT_EQ(Fetch(enum_, 1, S_OK), "BSTR:\"two\"");
  EXPECT_EQ(enum_->Skip(5), S_FALSE);
  EXPECT_EQ(Fetch(enum_, 1, S_FALSE), "");
  EXPECT_EQ(Fetch(clone, 1, S_OK), "R8:3");
}

TEST_F(EnumVariantTest, CallerErrors) {
  ComVariant one;
  EXPECT_EQ(enum_->Next(1, nullptr, nullptr), E_POINTER);
  std::vector<ComVariant> two(2);
  EXPECT_EQ(enum_->Next(2, two.data(), nullptr), E_POINTER);
  EXPECT_EQ(enum_->Next(1, &one, nullptr), S_OK);  // one element needs no count
  EXPECT_EQ(Describe(one), "I4:1");
  EXPECT_EQ(enum_->Clone(nullptr), E_POINTER);
  EXPECT_EQ(platform::CreateEnumVariant(nullptr, 2, &enum_), E_INVALIDARG);
}

}  // namespace
