/*
 * Tests VariantChangeType and VarCmp through table cases, each naming an input, a target type,
 * optional flags, the expected HRESULT and, on success, the expected value. RunCases converts into
 * a destination preset to "untouched" and compares through Describe, so a failed conversion must
 * leave the destination unchanged. Further tests cover in-place and by-reference conversion, and
 * objects converted through their DISPID_VALUE property using ValueObject. The rest cover exact
 * text round trips of doubles and how VarCmp orders mixed types, text, null and NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/com/unknown.h"
#include "variant_test_util.h"

namespace {

using namespace testing_variants;

struct Case {
  const char* name;
  ComVariant in;
  VARTYPE vt;
  HRESULT hr;
  ComVariant out;  // expected value when hr succeeds
  // Most cases leave flags at 0; failing cases leave out empty because it is not compared.
  USHORT flags = 0;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComVariant dest(u"untouched");
    HRESULT hr = VariantChangeType(&dest, &c.in, c.flags, c.vt);
    EXPECT_EQ(hr, c.hr);
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(Describe(dest), Describe(c.out));
    } else {
      // A failed conversion leaves the destination as it was.
      EXPECT_EQ(Describe(dest), "BSTR:\"untouched\"");
    }
  }
}

TEST(VariantChangeType, TextToBool) {
  // Text becomes a bool when it is a true or false word in any case, with blanks trimmed, or a
  // number, where nonzero means true; "yes" and "truex" are neither.
  RunCases({
      {"true word", Str(u"true"), VT_BOOL, S_OK, Bool(true)},
      {"any case", Str(u"TrUe"), VT_BOOL, S_OK, Bool(true)},
      {"false word with blanks", Str(u"  False "), VT_BOOL, S_OK, Bool(false)},
      {"zero", Str(u"0"), VT_BOOL, S_OK, Bool(false)},
      {"zero as decimal", Str(u"0.0"), VT_BOOL, S_OK, Bool(false)},
      {"one", Str(u"1"), VT_BOOL, S_OK, Bool(true)},
      {"negative", Str(u"-7"), VT_BOOL, S_OK, Bool(true)},
      {"small fraction is not zero", Str(u"0.001"), VT_BOOL, S_OK, Bool(true)},
      {"word", Str(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
      {"empty text", Str(u""), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
      {"truth with tail", Str(u"truex"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
  });
}

TEST(VariantChangeType, BoolToText) {
  // True is -1 as a number, so it fits I4 but overflows UI1; VARIANT_ALPHABOOL makes text
  // conversion produce words.
  RunCases({
      {"true as number", Bool(true), VT_BSTR, S_OK, Str(u"-1")},
      {"false as number", Bool(false), VT_BSTR, S_OK, Str(u"0")},
      {"true as word", Bool(true), VT_BSTR, S_OK, Str(u"True"), VARIANT_ALPHABOOL},
      {"false as word", Bool(false), VT_BSTR, S_OK, Str(u"False"), VARIANT_ALPHABOOL},
      {"true to I4", Bool(true), VT_I4, S_OK, I4(-1)},
      {"true to UI1 overflows", Bool(true), VT_UI1, DISP_E_OVERFLOW, {}},
      {"number to bool", I4(5), VT_BOOL, S_OK, Bool(true)},
      {"zero double to bool", R8(0.0), VT_BOOL, S_OK, Bool(false)},
  });
}

// Integers round half to even: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2. The long 2.5000…0001 is
// exactly 2.5 as a double yet must give 3, so the extra digits of the text decide.
TEST(VariantChangeType, TextToIntegers) {
  // &H in either case reads hexadecimal: &HFFFF fills 16 bits and reads as -1 in an I2, while
  // &H10000 needs a 17th bit. The I8 and UI8 maxima exceed a double's 53-bit precision, so they
  // must convert without passing through a double.
  RunCases({
      {"plain", Str(u"12"), VT_I4, S_OK, I4(12)},
      {"sign and blanks", Str(u"  -42 "), VT_I4, S_OK, I4(-42)},
      {"plus sign", Str(u"+7"), VT_I4, S_OK, I4(7)},
      {"half rounds to even (down)", Str(u"2.5"), VT_I4, S_OK, I4(2)},
      {"half rounds to even (up)", Str(u"3.5"), VT_I4, S_OK, I4(4)},
      {"negative half to even", Str(u"-2.5"), VT_I4, S_OK, I4(-2)},
      {"above half rounds up", Str(u"2.5000000000000000000000000000000000000000001"), VT_I4, S_OK, I4(3)},
      {"below half rounds down", Str(u"2.49999"), VT_I4, S_OK, I4(2)},
      {"exponent", Str(u"1.5e3"), VT_I4, S_OK, I4(1500)},
      {"hex", Str(u"&HFF"), VT_I4, S_OK, I4(255)},
      {"hex lower case", Str(u"&h1f"), VT_UI1, S_OK, Of(VT_UI1, 31)},
      {"hex fills a short", Str(u"&HFFFF"), VT_I2, S_OK, Of(VT_I2, -1)},
      {"hex too wide for a short", Str(u"&H10000"), VT_I2, DISP_E_OVERFLOW, {}},
      {"I4 maximum", Str(u"2147483647"), VT_I4, S_OK, I4(2147483647)},
      {"I4 overflow", Str(u"2147483648"), VT_I4, DISP_E_OVERFLOW, {}},
      {"I4 minimum", Str(u"-2147483648"), VT_I4, S_OK, I4(std::numeric_limits<LONG>::min())},
      {"UI4 maximum", Str(u"4294967295"), VT_UI4, S_OK, Of(VT_UI4, 4294967295u)},
      {"UI4 negative", Str(u"-1"), VT_UI4, DISP_E_OVERFLOW, {}},
      {"UI1 overflow", Str(u"256"), VT_UI1, DISP_E_OVERFLOW, {}},
      {"I8 maximum exactly", Str(u"9223372036854775807"), VT_I8, S_OK, Of(VT_I8, 9223372036854775807LL)},
      {"UI8 maximum exactly", Str(u"18446744073709551615"), VT_UI8, S_OK,
       Of(VT_UI8, 18446744073709551615ULL)},
      {"huge overflows", Str(u"1e300"), VT_I4, DISP_E_OVERFLOW, {}},
      {"beyond double overflows", Str(u"1e400"), VT_R8, DISP_E_OVERFLOW, {}},
      {"letters", Str(u"12abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"blank only", Str(u"   "), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"lone sign", Str(u"-"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"comma is no decimal point", Str(u"1,5"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"hex without digits", Str(u"&H"), VT_I4, DISP_E_TYPEMISMATCH, {}},
  });
}

TEST(VariantChangeType, TextToDecimals) {
  // VT_CY holds the value times 10000: "12.34567" becomes 123456.7 and rounds to 123457, and
  // "0.00005" becomes 0.5, which rounds to even 0. Dec(314, 2) stands for 3.14, matching the text
  // "3.14". A date's fraction is the time of day, 0.5625 * 24 = 13.5 giving 13:30; February 29
  // does not exist in 2023.
  RunCases({
      {"point is the separator", Str(u"3.25"), VT_R8, S_OK, R8(3.25)},
      {"leading point", Str(u".5"), VT_R8, S_OK, R8(0.5)},
      {"trailing point", Str(u"5."), VT_R8, S_OK, R8(5.0)},
      {"negative exponent", Str(u"-1.5E-3"), VT_R8, S_OK, R8(-0.0015)},
      {"nearest double", Str(u"0.1"), VT_R8, S_OK, R8(0.1)},
      {"single precision", Str(u"0.1"), VT_R4, S_OK, Of(VT_R4, 0.1f)},
      {"single overflow", Str(u"1e39"), VT_R4, DISP_E_OVERFLOW, {}},
      {"decimal keeps digits", Str(u"3.14"), VT_DECIMAL, S_OK, Dec(314, 2)},
      {"negative decimal", Str(u"-0.5"), VT_DECIMAL, S_OK, Dec(5, 1, true)},
      {"decimal rounds beyond 28 places", Str(u"0.00000000000000000000000000015"), VT_DECIMAL, S_OK,
       Dec(2, 28)},
      {"decimal too large", Str(u"1e30"), VT_DECIMAL, DISP_E_OVERFLOW, {}},
      {"currency", Str(u"12.34567"), VT_CY, S_OK, Of(VT_CY, 123457)},
      {"currency half to even", Str(u"0.00005"), VT_CY, S_OK, Of(VT_CY, 0)},
      {"comma", Str(u"3,25"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {"text date", Str(u"2024-02-29 13:30"), VT_DATE, S_OK, Of(VT_DATE, 45351.5625)},
      {"no such day", Str(u"2023-02-29"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
  });
}

TEST(VariantChangeType, NumbersToText) {
  // Doubles become the shortest text that reads back the same. Large and small magnitudes switch
  // to exponent form with a sign and two digits, as 1E+20 and -2.5E-07 show. Currency 125000
  // divided by 10000 is 12.5. A date with no fraction prints only the date, and one below 1 only
  // the time: 0.75 of a day is 18:00.
  RunCases({
      {"integer", I4(-1234), VT_BSTR, S_OK, Str(u"-1234")},
      {"unsigned byte", Of(VT_UI1, 200), VT_BSTR, S_OK, Str(u"200")},
      {"signed char", Of(VT_I1, -5), VT_BSTR, S_OK, Str(u"-5")},
      {"UI8", Of(VT_UI8, 18446744073709551615ULL), VT_BSTR, S_OK, Str(u"18446744073709551615")},
      {"shortest double", R8(0.1), VT_BSTR, S_OK, Str(u"0.1")},
      {"third", R8(1.0 / 3), VT_BSTR, S_OK, Str(u"0.3333333333333333")},
      {"whole double", R8(1500.0), VT_BSTR, S_OK, Str(u"1500")},
      {"large double", R8(1e20), VT_BSTR, S_OK, Str(u"1E+20")},
      {"small double", R8(-2.5e-7), VT_BSTR, S_OK, Str(u"-2.5E-07")},
      {"float shortest", Of(VT_R4, 0.1f), VT_BSTR, S_OK, Str(u"0.1")},
      {"currency", Of(VT_CY, 125000), VT_BSTR, S_OK, Str(u"12.5")},
      {"decimal", Dec(150, 2, true), VT_BSTR, S_OK, Str(u"-1.5")},
      {"date", Of(VT_DATE, 45351.5625), VT_BSTR, S_OK, Str(u"2024-02-29 13:30:00")},
      {"date alone", Of(VT_DATE, 45351.0), VT_BSTR, S_OK, Str(u"2024-02-29")},
      {"time alone", Of(VT_DATE, 0.75), VT_BSTR, S_OK, Str(u"18:00:00")},
      {"empty", Empty(), VT_BSTR, S_OK, Str(u"")},
      {"error code", Of(VT_ERROR, 5), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
      {"null", Null(), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
  });
}

TEST(VariantChangeType, BetweenNumbers) {
  // -3.5 rounds to -4, the even neighbour, and NaN reports overflow. 0x80000000 is one past I4's
  // maximum. Currency 25000 is 2.5, which rounds to 2, and 1.00015 scales to about 10001.5, which
  // becomes 10002. An error code converts to I4 as its scode but not to a double. A by-reference
  // target is refused as a bad type.
  RunCases({
      {"double to int rounds half to even", R8(2.5), VT_I4, S_OK, I4(2)},
      {"double to int rounds up", R8(-3.5), VT_I2, S_OK, Of(VT_I2, -4)},
      {"double too big for int", R8(3e9), VT_I4, DISP_E_OVERFLOW, {}},
      {"NaN to int", R8(std::nan("")), VT_I4, DISP_E_OVERFLOW, {}},
      {"I4 to UI1 fits", I4(255), VT_UI1, S_OK, Of(VT_UI1, 255)},
      {"I4 to UI1 overflows", I4(256), VT_UI1, DISP_E_OVERFLOW, {}},
      {"negative to unsigned", I4(-1), VT_UI2, DISP_E_OVERFLOW, {}},
      {"UI4 to I4 overflows", Of(VT_UI4, 0x80000000u), VT_I4, DISP_E_OVERFLOW, {}},
      {"I8 to R8", Of(VT_I8, 1LL << 53), VT_R8, S_OK, R8(9007199254740992.0)},
      {"currency to int", Of(VT_CY, 25000), VT_I4, S_OK, I4(2)},
      {"decimal to double", Dec(314, 2), VT_R8, S_OK, R8(3.14)},
      {"double to decimal", R8(0.1), VT_DECIMAL, S_OK, Dec(1, 1)},
      {"int to decimal", I4(-7), VT_DECIMAL, S_OK, Dec(7, 0, true)},
      {"double to currency", R8(1.00015), VT_CY, S_OK, Of(VT_CY, 10002)},
      {"empty to number", Empty(), VT_I4, S_OK, I4(0)},
      {"int to date", I4(2), VT_DATE, S_OK, Of(VT_DATE, 2.0)},
      {"date out of range", R8(1e7), VT_DATE, DISP_E_OVERFLOW, {}},
      {"error to I4", Of(VT_ERROR, static_cast<LONG>(DISP_E_PARAMNOTFOUND)), VT_I4, S_OK,
       I4(static_cast<LONG>(DISP_E_PARAMNOTFOUND))},
      {"error to double", Of(VT_ERROR, 1), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {"null to int", Null(), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"to empty always", I4(3), VT_EMPTY, S_OK, Empty()},
      {"empty to null", Empty(), VT_NULL, S_OK, Null()},
      {"number to object", I4(3), VT_DISPATCH, DISP_E_TYPEMISMATCH, {}},
      {"to a by-reference type", I4(3), VT_I4 | VT_BYREF, DISP_E_BADVARTYPE, {}},
  });
}

TEST(VariantChangeType, InPlaceAndByReference) {
  ComVariant v(u"41.5");
  // Source and destination are the same variant; "41.5" becomes 42, the even neighbour.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(Describe(v), "I4:42");

  ComVariant t(u"keep me");
  // The original text survives a failed in-place conversion, so the variant must not be cleared
  // before the result is known.
  EXPECT_EQ(VariantChangeType(&t, &t, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Describe(t), "BSTR:\"keep me\"");

  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Describe(v), "BSTR:\"42\"");

  LONG target = 7;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &target;
  ComVariant out;
  // A by-reference source is read through plVal, and converting it leaves target unchanged.
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Describe(out), "BSTR:\"7\"");
  EXPECT_EQ(target, 7);
}

// An object whose DISPID_VALUE property is a fixed value.
class ValueObject : public IDispatch {
 public:
  explicit ValueObject(VARIANT value) : value_(value) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  // Release never deletes: these objects live on the stack, and tests check that refs_ returns to
  // 1.
  STDMETHODIMP_(ULONG) Release() override { return --refs_; }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    // Every call is counted, rejected ones too, so tests can see whether a conversion asked for
    // the value.
    ++calls_;
    if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    return VariantCopy(result, &value_);
  }
  ULONG refs_ = 1;
  int calls_ = 0;

 private:
  ComVariant value_;
};

TEST(VariantChangeType, ObjectsConvertThroughTheirValue) {
  ValueObject obj(Str(u"17"));
  ComVariant v(static_cast<IDispatch*>(&obj));
  ComVariant out;
  // Conversion invokes the DISPID_VALUE property once and converts the "17" it returns.
  ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(Describe(out), "I4:17");
  EXPECT_EQ(obj.calls_, 1);

  // VARIANT_NOVALUEPROP suppresses that call, so calls_ stays 1 and out keeps its 17.
  EXPECT_EQ(VariantChangeType(&out, &v, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(obj.calls_, 1);
  EXPECT_EQ(Describe(out), "I4:17");

  // The same object as IUnknown, and back to IDispatch.
  ComVariant unk;
  // Converting to VT_UNKNOWN and back to VT_DISPATCH arrives at the same object pointer.
  ASSERT_EQ(VariantChangeType(&unk, &v, 0, VT_UNKNOWN), S_OK);
  EXPECT_EQ(unk.vt, VT_UNKNOWN);
  ComVariant disp;
  ASSERT_EQ(VariantChangeType(&disp, &unk, 0, VT_DISPATCH), S_OK);
  EXPECT_EQ(disp.pdispVal, static_cast<IDispatch*>(&obj));

  // A null object has no value; an empty value is a null object.
  ComVariant nullObj(static_cast<IDispatch*>(nullptr));
  EXPECT_EQ(VariantChangeType(&out, &nullObj, 0, VT_I4), DISP_E_TYPEMISMATCH);
  ComVariant none;
  ASSERT_EQ(VariantChangeType(&out, &none, 0, VT_DISPATCH), S_OK);
  EXPECT_EQ(out.vt, VT_DISPATCH);
  EXPECT_EQ(out.pdispVal, nullptr);

  v.Clear();
  unk.Clear();
  disp.Clear();
  // These Clear calls release every reference the conversions took, returning refs_ to its
  // starting 1.
  EXPECT_EQ(obj.refs_, 1u);
}

TEST(VariantChangeType, ObjectWhoseValueIsAnObjectDoesNotConvert) {
  ValueObject inner(I4(1));
  ValueObject outer(ComVariant(static_cast<IDispatch*>(&inner)));
  ComVariant v(static_cast<IDispatch*>(&outer));
  ComVariant out;
  // Only one level of value is followed: outer's value is itself an object, so conversion fails
  // without invoking inner.
  EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(inner.calls_, 0);
}

TEST(VariantChangeType, TextRoundTripsDoubles) {
  const double values[] = {0.1,   1.0 / 3, 123456.789, 1e-300, 5e-324, 1.7976931348623157e308, -9.87654321e15,
                           2.0e-5};
  // Each double must come back exactly equal after text and back, including the smallest subnormal
  // and the largest finite value.
  for (double d : values) {
    ComVariant v(d);
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_R8), S_OK);
    EXPECT_EQ(v.dblVal, d) << Describe(v);
  }
}

TEST(VarCmp, OrdersValues) {
  struct CmpCase {
    const char* name;
    ComVariant a, b;
    HRESULT expected;
    ULONG flags = 0;
  };
  // Mixed numeric types compare by value, so 2 equals 2.0 and currency 15000 equals 1.5, and the
  // UI8 maximum stays above I8 -1. Texts compare by code unit, putting "a" above "A" unless
  // NORM_IGNORECASE is given. Any number is below any text, so 99 is below "1". Null on either
  // side, or NaN, gives VARCMP_NULL.
  const CmpCase cases[] = {
      {"ints", I4(1), I4(2), VARCMP_LT},
      {"int and double", I4(2), R8(2.0), VARCMP_EQ},
      {"double above int", R8(2.5), I4(2), VARCMP_GT},
      {"negative decimals", Dec(15, 1, true), Dec(149, 2, true), VARCMP_LT},
      {"decimal and int", Dec(200, 2), I4(2), VARCMP_EQ},
      {"currency and double", Of(VT_CY, 15000), R8(1.5), VARCMP_EQ},
      {"large unsigned", Of(VT_UI8, 18446744073709551615ULL), Of(VT_I8, -1), VARCMP_GT},
      {"bool true is -1", Bool(true), I4(-1), VARCMP_EQ},
      {"empty is zero", Empty(), I4(0), VARCMP_EQ},
      {"texts ordinal", Str(u"abc"), Str(u"abd"), VARCMP_LT},
      {"case matters", Str(u"a"), Str(u"A"), VARCMP_GT},
      {"ignoring case", Str(u"abc"), Str(u"ABC"), VARCMP_EQ, NORM_IGNORECASE},
      {"prefix is less", Str(u"ab"), Str(u"abc"), VARCMP_LT},
      {"empty is empty text", Empty(), Str(u""), VARCMP_EQ},
      {"number below text", I4(99), Str(u"1"), VARCMP_LT},
      {"text above number", Str(u"1"), R8(5), VARCMP_GT},
      {"null left", Null(), I4(1), VARCMP_NULL},
      {"null right", Str(u"x"), Null(), VARCMP_NULL},
      {"both null", Null(), Null(), VARCMP_NULL},
      {"NaN has no order", R8(std::nan("")), R8(1), VARCMP_NULL},
      {"error code", Of(VT_ERROR, 1), I4(1), DISP_E_TYPEMISMATCH},
  };
  for (const auto& c : cases) {
    // The copies give VarCmp the non-const pointers it takes, since the cases are const.
    ComVariant a = c.a, b = c.b;
    EXPECT_EQ(VarCmp(&a, &b, LOCALE_USER_DEFAULT, c.flags), c.expected) << c.name;
  }
}

}  // namespace
