/*
 * Tests enumerators that CreateEnumVariant builds in two forms: one from a vector of values, which
 * keeps a snapshot, and one over an EnumVariantSource that reads each value only when Next reaches
 * it. The fixture makes a three-value snapshot enumerator. Fetch calls Next and renders what came
 * back as text, so tests compare positions, return codes and contents. Source tests also watch the
 * optional holder object's reference count and destruction order, and whether IAgileObject is
 * answered in each threading mode.
 */
#include "platform/com/enum_variant.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/com/apartment.h"
#include "platform/com/object.h"
#include "support/dispatch_stub.h"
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
    // fetched is preset to a value no test expects, so Next must write it for the description to
    // come out right.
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
  // Next returns S_OK only when all n cells were filled; one value left for a request of two, or
  // none, gives S_FALSE.
  EXPECT_EQ(Fetch(enum_, 2, S_OK), "I4:1 BSTR:\"two\"");
  EXPECT_EQ(Fetch(enum_, 2, S_FALSE), "R8:3");
  EXPECT_EQ(Fetch(enum_, 1, S_FALSE), "");
  ASSERT_EQ(enum_->Reset(), S_OK);
  EXPECT_EQ(Fetch(enum_, 5, S_FALSE), "I4:1 BSTR:\"two\" R8:3");
}

TEST_F(EnumVariantTest, SkipAndClone) {
  // The clone starts where enum_ stands, at index 1, and then each advances on its own.
  EXPECT_EQ(enum_->Skip(1), S_OK);
  ComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(enum_->Clone(&clone), S_OK);
  EXPECT_EQ(Fetch(clone, 1, S_OK), "BSTR:\"two\"");
  // Each has its own position.
  EXPECT_EQ(Fetch(enum_, 1, S_OK), "BSTR:\"two\"");
  // Skipping past the end gives S_FALSE and leaves the position at the end.
  EXPECT_EQ(enum_->Skip(5), S_FALSE);
  EXPECT_EQ(Fetch(enum_, 1, S_FALSE), "");
  EXPECT_EQ(Fetch(clone, 1, S_OK), "R8:3");
}

TEST_F(EnumVariantTest, CallerErrors) {
  ComVariant one;
  EXPECT_EQ(enum_->Next(1, nullptr, nullptr), E_POINTER);
  std::vector<ComVariant> two(2);
  // For more than one element a count pointer is required.
  EXPECT_EQ(enum_->Next(2, two.data(), nullptr), E_POINTER);
  EXPECT_EQ(enum_->Next(1, &one, nullptr), S_OK);  // one element needs no count
  EXPECT_EQ(Describe(one), "I4:1");
  EXPECT_EQ(enum_->Clone(nullptr), E_POINTER);
  // A null array with a nonzero count is rejected.
  EXPECT_EQ(platform::CreateEnumVariant(nullptr, 2, &enum_), E_INVALIDARG);
}

// A source that reads value i as i * 10 when it is fetched, and fails for
// the index `failAt`.
class CountingSource : public platform::EnumVariantSource {
 public:
  // reads is mutable because Read is const; failAt starts at the largest size_t so no read fails
  // until a test sets it.
  explicit CountingSource(size_t count) : count_(count) {}
  size_t Count() const override { return count_; }
  HRESULT Read(size_t index, VARIANT* out) const override {
    ++reads;
    if (index == failAt) return E_OUTOFMEMORY;
    ComVariant(static_cast<LONG>(index * 10)).Detach(out);
    return S_OK;
  }
  size_t count_;
  size_t failAt = static_cast<size_t>(-1);
  mutable int reads = 0;
};

class EnumVariantSourceTest : public EnumVariantTest {};

// AddRef followed by Release leaves the count unchanged, and Release's return reports it.
ULONG RefCountOf(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

TEST_F(EnumVariantSourceTest, ValuesAreReadWhenFetchedAndClonesShareTheSource) {
  auto source = std::make_shared<CountingSource>(3);
  // Any object serves as the holder: here the fixture's enumerator.
  const ULONG unheld = RefCountOf(enum_.Get());
  ComPtr<IEnumVARIANT> e;
  ASSERT_EQ(platform::CreateEnumVariant(source, enum_.Get(), platform::EnumVariantThreading::kApartment, &e),
            S_OK);
  EXPECT_EQ(RefCountOf(enum_.Get()), unheld + 1);
  // Nothing is read at creation; fetching two values reads exactly two.
  EXPECT_EQ(source->reads, 0);
  EXPECT_EQ(Fetch(e, 2, S_OK), "I4:0 I4:10");
  EXPECT_EQ(source->reads, 2);
  ComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  // The clone starts at position 2 like e, so both fetches of five yield only I4:20 with S_FALSE.
  EXPECT_EQ(Fetch(clone, 5, S_FALSE), "I4:20");
  EXPECT_EQ(Fetch(e, 5, S_FALSE), "I4:20");
  EXPECT_EQ(e->Skip(1), S_FALSE);
  ASSERT_EQ(e->Reset(), S_OK);
  // Skip(3) from the start lands exactly on the end and returns S_OK; only skipping beyond it
  // gives S_FALSE.
  EXPECT_EQ(e->Skip(3), S_OK);
  EXPECT_EQ(Fetch(e, 1, S_FALSE), "");
  // The enumerator and its clone each hold the holder.
  EXPECT_EQ(RefCountOf(enum_.Get()), unheld + 2);
  e.Reset();
  clone.Reset();
  EXPECT_EQ(RefCountOf(enum_.Get()), unheld);
}

TEST_F(EnumVariantSourceTest, AFailedReadTakesBackTheValuesAndThePlaces) {
  auto source = std::make_shared<CountingSource>(4);
  source->failAt = 2;
  ComPtr<IEnumVARIANT> e;
  ASSERT_EQ(platform::CreateEnumVariant(source, nullptr, platform::EnumVariantThreading::kApartment, &e),
            S_OK);
  EXPECT_EQ(Fetch(e, 1, S_OK), "I4:0");
  std::vector<ComVariant> out(3);
  ULONG fetched = 99;
  // The request reads index 1, then fails at 2; the value already read is cleared, fetched is 0
  // and the position stays at 1.
  EXPECT_EQ(e->Next(3, out.data(), &fetched), E_OUTOFMEMORY);
  EXPECT_EQ(fetched, 0u);
  for (const ComVariant& cell : out) EXPECT_EQ(cell.vt, VT_EMPTY);
  source->failAt = static_cast<size_t>(-1);
  EXPECT_EQ(Fetch(e, 3, S_OK), "I4:10 I4:20 I4:30");  // it goes on where it stood
}

TEST_F(EnumVariantSourceTest, TheHolderOutlivesTheSource) {
  // A source that may reach its holder until it is destroyed, as a source
  // over a collection does.
  struct Holder : test_support::DispatchStub<platform::ComObject<IDispatch>> {
    bool* gone = nullptr;
    // Holder records its destruction through gone, which must point at live storage before the
    // enumerator can release it.
    ~Holder() override { *gone = true; }
  };
  struct HeldSource : CountingSource {
    explicit HeldSource(const bool& holderGone) : CountingSource(1), holderGone_(holderGone) {}
    // The enumerator must drop the source before the holder, or this check fails.
    ~HeldSource() override { EXPECT_FALSE(holderGone_) << "the holder went before the source"; }
    const bool& holderGone_;
  };
  bool holderGone = false;
  ComPtr<IEnumVARIANT> e;
  {
    // This reference ends with the block, leaving the enumerator as the holder's only owner.
    auto holder = platform::MakeComObject<Holder>();
    holder->gone = &holderGone;
    ASSERT_EQ(platform::CreateEnumVariant(std::make_shared<HeldSource>(holderGone),
                                          static_cast<IDispatch*>(holder.Get()),
                                          platform::EnumVariantThreading::kAgile, &e),
              S_OK);
  }
  ComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  e.Reset();
  EXPECT_FALSE(holderGone) << "the clone still holds it";
  clone.Reset();
  EXPECT_TRUE(holderGone);
}

TEST_F(EnumVariantSourceTest, OnlyAnAgileEnumeratorAnswersIAgileObject) {
  auto source = std::make_shared<CountingSource>(1);
  for (auto threading :
       {platform::EnumVariantThreading::kApartment, platform::EnumVariantThreading::kAgile}) {
    ComPtr<IEnumVARIANT> e;
    ASSERT_EQ(platform::CreateEnumVariant(source, nullptr, threading, &e), S_OK);
    EXPECT_EQ(static_cast<bool>(ComPtr<IAgileObject>::QueryFrom(e.Get())),
              threading == platform::EnumVariantThreading::kAgile);
  }
  ComPtr<IEnumVARIANT> e;
  // A null source is rejected with E_INVALIDARG.
  EXPECT_EQ(platform::CreateEnumVariant(nullptr, nullptr, platform::EnumVariantThreading::kAgile, &e),
            E_INVALIDARG);
  // The snapshot form hands out values that belong to the creating thread.
  EXPECT_FALSE(ComPtr<IAgileObject>::QueryFrom(enum_.Get()));
}

}  // namespace
