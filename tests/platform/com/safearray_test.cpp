/*
 * Checks the SafeArray functions: bounds and element access in one and two dimensions, lock
 * counting, and how BSTR, interface and VARIANT elements are copied and referenced. ArrayPtr
 * destroys arrays through SafeArrayDestroy and fails the test if that reports an error, so an
 * array meant to stay locked is managed by hand. Counted increments a caller's counter on
 * destruction, showing when the last reference held by an array, copy or variant goes.
 */
#include <gtest/gtest.h>

#include "platform/com/object.h"
#include "variant_test_util.h"

// A counted object to watch references held by arrays.
struct ICounted : IUnknown {};
LV_INTERFACE_ID(ICounted, 0x5A1E0001, 0x0001, 0x0001, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80);

namespace {

using namespace testing_variants;

class Counted : public platform::ComObject<ICounted> {
 public:
  // destroyed_ must outlive the object; tests pass a local counter.
  ~Counted() override { ++*destroyed_; }
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}

 private:
  int* destroyed_;
};

struct SafeArrayDeleter {
  void operator()(SAFEARRAY* psa) const { EXPECT_EQ(SafeArrayDestroy(psa), S_OK); }
};
using ArrayPtr = std::unique_ptr<SAFEARRAY, SafeArrayDeleter>;

TEST(SafeArray, VectorBoundsAndElements) {
  // Lower bound 1 with three elements spans indexes 1 through 3, and a VT_I4 cell is four bytes.
  ArrayPtr a(SafeArrayCreateVector(VT_I4, 1, 3));
  ASSERT_TRUE(a);
  EXPECT_EQ(SafeArrayGetDim(a.get()), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(a.get()), 4u);
  LONG lb = 0, ub = 0;
  EXPECT_EQ(SafeArrayGetLBound(a.get(), 1, &lb), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(a.get(), 1, &ub), S_OK);
  EXPECT_EQ(lb, 1);
  EXPECT_EQ(ub, 3);
  // Only dimension 1 exists.
  EXPECT_EQ(SafeArrayGetLBound(a.get(), 2, &lb), DISP_E_BADINDEX);

  for (LONG i = 1; i <= 3; ++i) {
    LONG v = i * 10;
    ASSERT_EQ(SafeArrayPutElement(a.get(), &i, &v), S_OK);
  }
  LONG idx = 2, got = 0;
  EXPECT_EQ(SafeArrayGetElement(a.get(), &idx, &got), S_OK);
  EXPECT_EQ(got, 20);

  // Just outside either end.
  for (LONG bad : {0, 4, -2147483647 - 1}) {
    // 0 and 4 sit just outside 1..3; the lowest LONG is written as -2147483647 - 1 so the
    // expression stays a 32-bit int.
    EXPECT_EQ(SafeArrayGetElement(a.get(), &bad, &got), DISP_E_BADINDEX) << bad;
    EXPECT_EQ(SafeArrayPutElement(a.get(), &bad, &got), DISP_E_BADINDEX) << bad;
  }
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(a.get(), &vt), S_OK);
  EXPECT_EQ(vt, VT_I4);
}

TEST(SafeArray, EmptyVectorHasUpperBoundBelowLower) {
  ArrayPtr a(SafeArrayCreateVector(VT_UI1, 0, 0));
  ASSERT_TRUE(a);
  LONG ub = 0;
  EXPECT_EQ(SafeArrayGetUBound(a.get(), 1, &ub), S_OK);
  // Zero elements from lower bound 0 give lb + count - 1 = -1.
  EXPECT_EQ(ub, -1);
  void* data = nullptr;
  EXPECT_EQ(SafeArrayAccessData(a.get(), &data), S_OK);
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(SafeArrayUnaccessData(a.get()), S_OK);
}

TEST(SafeArray, TwoDimensionsFirstIndexVariesFastest) {
  // Each bound is {element count, lower bound}.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 10}};  // [0..1] x [10..12]
  ArrayPtr a(SafeArrayCreate(VT_I2, 2, bounds));
  ASSERT_TRUE(a);
  LONG lb = 0;
  EXPECT_EQ(SafeArrayGetLBound(a.get(), 2, &lb), S_OK);
  EXPECT_EQ(lb, 10);
  for (LONG i = 0; i < 2; ++i) {
    for (LONG j = 10; j < 13; ++j) {
      LONG idx[2] = {i, j};
      SHORT v = static_cast<SHORT>(i * 100 + j);
      ASSERT_EQ(SafeArrayPutElement(a.get(), idx, &v), S_OK);
    }
  }
  SHORT* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a.get(), reinterpret_cast<void**>(&data)), S_OK);
  // Cell (i, j) lies at offset i + 2 * (j - 10), so (1,10) is offset 1 holding 110 and (0,11) is
  // offset 2 holding 11.
  EXPECT_EQ(data[0], 10);   // (0,10)
  EXPECT_EQ(data[1], 110);  // (1,10)
  EXPECT_EQ(data[2], 11);   // (0,11)
  EXPECT_EQ(SafeArrayUnaccessData(a.get()), S_OK);
  LONG bad[2] = {2, 10};
  SHORT v = 0;
  // i = 2 is past the first dimension's 0..1.
  EXPECT_EQ(SafeArrayGetElement(a.get(), bad, &v), DISP_E_BADINDEX);
}

TEST(SafeArray, LocksAreCounted) {
  // A raw pointer is used because destroy is expected to fail while locked, and ownership later
  // passes to holder.
  SAFEARRAY* a = SafeArrayCreateVector(VT_R8, 0, 2);
  ASSERT_TRUE(a);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
  ASSERT_EQ(SafeArrayLock(a), S_OK);
  // AccessData counts as one lock, so after Lock the count is two; destroy fails until both are
  // undone, and a further unlock finds zero.
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnlock(a), S_OK);
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
  EXPECT_EQ(SafeArrayUnlock(a), E_UNEXPECTED);  // not locked any more

  // A variant holding a locked array keeps it when cleared fails.
  ComVariant holder;
  holder.vt = VT_ARRAY | VT_R8;
  holder.parray = a;
  ASSERT_EQ(SafeArrayLock(a), S_OK);
  // The failed clear leaves vt and parray in place, so the later Clear can still free the array.
  EXPECT_EQ(VariantClear(&holder), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(holder.parray, a);
  EXPECT_EQ(SafeArrayUnlock(a), S_OK);
  EXPECT_EQ(holder.Clear(), S_OK);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, BstrElementsAreOwnedCopies) {
  ArrayPtr a(SafeArrayCreateVector(VT_BSTR, 0, 2));
  ASSERT_TRUE(a);
  LONG i = 0;
  ComBSTR text(u"hello");
  ASSERT_EQ(SafeArrayPutElement(a.get(), &i, text.Get()), S_OK);
  BSTR stored = nullptr;
  {
    BSTR* cells = nullptr;
    ASSERT_EQ(SafeArrayAccessData(a.get(), reinterpret_cast<void**>(&cells)), S_OK);
    stored = cells[0];
    // A new BSTR array starts with null cells.
    EXPECT_EQ(cells[1], nullptr);
    SafeArrayUnaccessData(a.get());
  }
  EXPECT_NE(stored, text.Get());  // a copy, not the caller's string

  // Putting a cell's own string back over it must not read freed memory.
  ASSERT_EQ(SafeArrayPutElement(a.get(), &i, stored), S_OK);

  BSTR out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(a.get(), &i, &out), S_OK);
  // GetElement returns a separate string the caller must free, hence Adopt.
  ComBSTR owned = ComBSTR::Adopt(out);
  EXPECT_EQ(owned.Str(), u"hello");

  // A copy of the array copies the strings.
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(a.get(), &copy), S_OK);
  ArrayPtr copyHolder(copy);
  BSTR fromCopy = nullptr;
  ASSERT_EQ(SafeArrayGetElement(copy, &i, &fromCopy), S_OK);
  EXPECT_EQ(ComBSTR::Adopt(fromCopy).Str(), u"hello");
}

TEST(SafeArray, InterfaceAndVariantElementsHoldReferences) {
  int destroyed = 0;
  {
    ComPtr<Counted> obj = platform::MakeComObject<Counted>(&destroyed);
    ArrayPtr units(SafeArrayCreateVector(VT_UNKNOWN, 0, 1));
    ArrayPtr variants(SafeArrayCreateVector(VT_VARIANT, 0, 2));
    LONG i = 0;
    // Each array takes its own reference, so dropping the test's two leaves the object alive.
    ASSERT_EQ(SafeArrayPutElement(units.get(), &i, obj->Identity()), S_OK);
    ComVariant v(obj->Identity());
    ASSERT_EQ(SafeArrayPutElement(variants.get(), &i, &v), S_OK);
    v.Clear();
    obj = nullptr;
    EXPECT_EQ(destroyed, 0);  // the arrays still hold it

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(variants.get(), &copy), S_OK);
    units.reset();
    variants.reset();
    EXPECT_EQ(destroyed, 0);  // the copy holds its own reference
    ComVariant out;
    // out takes its own reference; after copy is destroyed it is the last holder, released when
    // the block ends.
    ASSERT_EQ(SafeArrayGetElement(copy, &i, &out), S_OK);
    EXPECT_EQ(out.vt, VT_UNKNOWN);
    LONG second = 1;
    ComVariant empty;
    ASSERT_EQ(SafeArrayGetElement(copy, &second, &empty), S_OK);
    EXPECT_EQ(empty.vt, VT_EMPTY);
    ASSERT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(destroyed, 0);  // out still holds one
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(SafeArray, VariantCopyDeepCopiesArrays) {
  ComVariant a;
  a.vt = VT_ARRAY | VT_BSTR;
  a.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
  LONG i = 0;
  ComBSTR text(u"x");
  ASSERT_EQ(SafeArrayPutElement(a.parray, &i, text.Get()), S_OK);
  ComVariant b(a);
  // The ComVariant copy makes a new array, so clearing a leaves b's string intact.
  ASSERT_NE(b.parray, a.parray);
  a.Clear();
  BSTR out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(b.parray, &i, &out), S_OK);
  EXPECT_EQ(ComBSTR::Adopt(out).Str(), u"x");
}

TEST(SafeArray, BadCreationRequests) {
  SAFEARRAYBOUND b{1, 0};
  // Zero dimensions, a VT_EMPTY element type and null bounds each give nullptr.
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &b), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &b), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
  // Two dimensions of 2^32 - 1 elements times the VARIANT size exceed 64 bits, so creation returns
  // nullptr.
  SAFEARRAYBOUND huge[2] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 2, huge), nullptr);
}

}  // namespace
