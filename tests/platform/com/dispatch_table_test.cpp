/*
 * Exercises the table-driven IDispatch implementation through a lamp object whose properties and
 * methods are listed in a static DispMember table and reached only through GetIDsOfNames and
 * Invoke. The fixture builds one CLamp and queries its IDispatch. Its Call and Put helpers reverse
 * source-order arguments into DISPPARAMS order before each Invoke. They also preset the
 * argument-error slot, so each test can see whether Invoke wrote it. The tests cover name lookup,
 * property get and put, argument coercion, optional and object arguments, caller errors, and the
 * object's QueryInterface identity.
 */
#include "platform/com/dispatch_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "variant_test_util.h"

// A dual interface as a module of the system declares one.
struct ILamp : IDispatch {
  STDMETHOD(get_Name)(BSTR* name) = 0;
  STDMETHOD(put_Name)(BSTR name) = 0;
  STDMETHOD(get_Level)(LONG* level) = 0;
  STDMETHOD(put_Level)(LONG level) = 0;
};
LV_INTERFACE_ID(ILamp, 0x1A3B0001, 0x0002, 0x0003, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08);

namespace {

using namespace testing_variants;

class CLamp : public platform::DispatchObject<CLamp, ILamp> {
 public:
  // Each entry pairs a name and DISPID with member pointers. Name binds the ILamp interface
  // methods while the others bind CLamp's own, so both forms are accepted. With DispOptional{1},
  // Fade runs with two arguments but rejects one, and the omitted callback arrives as VT_ERROR
  // holding DISP_E_PARAMNOTFOUND. Item uses DISPID_VALUE with an index parameter.
  static platform::DispTable<CLamp> DispatchMembers() {
    static const platform::DispMember<CLamp> kMembers[] = {
        platform::DispProp(u"Name", 1, &ILamp::get_Name, &ILamp::put_Name),
        platform::DispProp(u"Level", 2, &CLamp::get_Level, &CLamp::put_Level),
        platform::DispProp(u"On", 3, &CLamp::get_On),
        platform::DispMethod(u"Fade", 4, &CLamp::Fade, platform::DispOptional{1}),
        platform::DispMethod(u"Describe", 5, &CLamp::Describe),
        platform::DispMethod(u"Owner", 6, &CLamp::Owner),
        platform::DispProp(u"Item", DISPID_VALUE, &CLamp::get_Item, &CLamp::put_Item),
        platform::DispMethod(u"Scale", 7, &CLamp::Scale),
        platform::DispMethod(u"Fail", 8, &CLamp::Fail),
    };
    return kMembers;
  }

  STDMETHODIMP get_Name(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = name_.Copy();
    return S_OK;
  }
  STDMETHODIMP put_Name(BSTR name) override {
    name_ = ComBSTR(name);
    return S_OK;
  }
  STDMETHODIMP get_Level(LONG* level) override {
    *level = level_;
    return S_OK;
  }
  // Only 0 through 255 are stored; a put of 300 shows this E_INVALIDARG reaching the script caller
  // unchanged.
  STDMETHODIMP put_Level(LONG level) override {
    if (level < 0 || level > 255) return E_INVALIDARG;
    level_ = level;
    return S_OK;
  }
  // No setter is registered, so a put of On gets DISP_E_MEMBERNOTFOUND; it reads VARIANT_TRUE (-1)
  // whenever level_ is above zero.
  HRESULT get_On(VARIANT_BOOL* on) {
    *on = level_ > 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // Fade(level, time in ms, optional callback).
  HRESULT Fade(BYTE level, double seconds, VARIANT callback) {
    // Fade keeps its arguments for tests to inspect; because level is a BYTE, the dispatcher
    // rejects I4(256) with DISP_E_OVERFLOW.
    level_ = level;
    lastSeconds_ = seconds;
    lastCallback_ = callback;
    return S_OK;
  }
  HRESULT Describe(VARIANT_BOOL verbose, float factor, VARIANT* out) {
    std::u16string text = verbose ? u"verbose " : u"short ";
    text += factor > 1 ? u"big" : u"small";
    return ComVariant(text).Detach(out);
  }
  // The returned pointer is AddRef'd because the caller owns an out interface, while lastWho_ and
  // lastAlso_ hold no reference and serve only for comparison. Empty and script null both arrive
  // as nullptr.
  HRESULT Owner(IDispatch* who, IUnknown* also, IDispatch** out) {
    lastWho_ = who;
    lastAlso_ = also;
    *out = who;
    if (who) who->AddRef();
    return S_OK;
  }
  HRESULT get_Item(LONG index, BSTR* out) {
    if (index < 0 || index >= static_cast<LONG>(items_.size())) return E_INVALIDARG;
    *out = SysAllocString(items_[index].c_str());
    return S_OK;
  }
  // Putting index 3 into a one-item list resizes it to four, with the new middle entries empty; a
  // null BSTR is stored as empty text.
  HRESULT put_Item(LONG index, BSTR value) {
    if (index < 0) return E_INVALIDARG;
    if (static_cast<size_t>(index) >= items_.size()) items_.resize(index + 1);
    items_[index] = value ? value : u"";
    return S_OK;
  }
  // a arrives converted from I4(6) and b from the text "7", so the product 42 comes back typed as
  // ULONG, which is UI4.
  HRESULT Scale(ULONG a, USHORT b, ULONG* out) {
    *out = a * b;
    return S_OK;
  }
  // The dispatcher turns this escaping bad_alloc into E_OUTOFMEMORY rather than letting it leave
  // Invoke.
  HRESULT Fail() { throw std::bad_alloc(); }

  ComBSTR name_;
  LONG level_ = 0;
  double lastSeconds_ = 0;
  ComVariant lastCallback_;
  IDispatch* lastWho_ = nullptr;
  IUnknown* lastAlso_ = nullptr;
  std::vector<std::u16string> items_;
};

// Calls through IDispatch only, as the script engine does.
class DispatchTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lamp_ = platform::MakeComObject<CLamp>();
    ASSERT_EQ(lamp_->QueryInterface(&disp_), S_OK);
  }

  DISPID Id(const char16_t* name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    EXPECT_EQ(disp_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK)
        << platform::ToUtf8(name);
    return id;
  }

  // args in source order.
  HRESULT Call(const char16_t* name, WORD flags, std::vector<ComVariant> args, VARIANT* result = nullptr) {
    // IDispatch wants the last argument first, so {I4(200), R8(1.5)} becomes rgvarg[0] = R8(1.5)
    // and rgvarg[1] = I4(200); argErr indexes in the tests count in this order.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // All ones is never a real argument index here, so a test can tell whether Invoke reported
    // one.
    argErr_ = 0xFFFFFFFF;
    return disp_->Invoke(Id(name), IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, &argErr_);
  }

  HRESULT Put(const char16_t* name, std::vector<ComVariant> args) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID named = DISPID_PROPERTYPUT;
    // The one named argument marks rgvarg[0], the last source argument, as the value. For Item
    // {I4(1), Str("b")}, "b" is the value and the index lands in rgvarg[1].
    DISPPARAMS params{reversed.data(), &named, static_cast<UINT>(reversed.size()), 1};
    argErr_ = 0xFFFFFFFF;
    return disp_->Invoke(Id(name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr,
                         nullptr, &argErr_);
  }

  ComPtr<CLamp> lamp_;
  ComPtr<IDispatch> disp_;
  UINT argErr_ = 0;
};

// Both ids start at 7 so the test sees each unknown name overwritten with DISPID_UNKNOWN. No type
// information is offered.
TEST_F(DispatchTableTest, NamesResolveWithoutRegardToCase) {
  EXPECT_EQ(Id(u"level"), 2);
  EXPECT_EQ(Id(u"FADE"), 4);
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Brightness"), const_cast<LPOLESTR>(u"x")};
  DISPID ids[2] = {7, 7};
  EXPECT_EQ(disp_->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  UINT count = 9;
  EXPECT_EQ(disp_->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  ITypeInfo* info = nullptr;
  EXPECT_EQ(disp_->GetTypeInfo(0, 0, &info), E_NOTIMPL);
}

TEST_F(DispatchTableTest, PropertyGetAndPut) {
  ASSERT_EQ(Put(u"Name", {Str(u"Hall")}), S_OK);
  ComVariant r;
  ASSERT_EQ(Call(u"Name", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(Describe(r), "BSTR:\"Hall\"");
  // Text arguments are coerced to the parameter's type.
  ASSERT_EQ(Put(u"Level", {Str(u"128")}), S_OK);
  // DISPATCH_METHOD combined with DISPATCH_PROPERTYGET reads the property, whereas DISPATCH_METHOD
  // alone on Level fails in CallerErrors.
  ASSERT_EQ(Call(u"Level", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(Describe(r), "I4:128");
  ASSERT_EQ(Call(u"On", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(Describe(r), "BOOL:-1");
  // The member's own failure comes back unchanged.
  EXPECT_EQ(Put(u"Level", {I4(300)}), E_INVALIDARG);
  // Indexed property: index first, value named DISPID_PROPERTYPUT.
  ASSERT_EQ(Put(u"Item", {I4(1), Str(u"b")}), S_OK);
  // The index is passed as a double and converted to the LONG that get_Item takes.
  ASSERT_EQ(Call(u"Item", DISPATCH_PROPERTYGET, {R8(1.0)}, &r), S_OK);
  EXPECT_EQ(Describe(r), "BSTR:\"b\"");
}

TEST_F(DispatchTableTest, MethodsWithResultsAndOptionalArguments) {
  ComVariant r;
  ASSERT_EQ(Call(u"Describe", DISPATCH_METHOD, {Str(u"true"), R8(2.5)}, &r), S_OK);
  EXPECT_EQ(Describe(r), "BSTR:\"verbose big\"");
  ASSERT_EQ(Call(u"Scale", DISPATCH_METHOD, {I4(6), Str(u"7")}, &r), S_OK);
  EXPECT_EQ(Describe(r), "UI4:42");

  // The optional callback left out arrives as a missing-parameter error.
  ASSERT_EQ(Call(u"Fade", DISPATCH_METHOD, {I4(200), R8(1.5)}), S_OK);
  EXPECT_EQ(lamp_->level_, 200);
  EXPECT_EQ(lamp_->lastSeconds_, 1.5);
  EXPECT_EQ(lamp_->lastCallback_.vt, VT_ERROR);
  EXPECT_EQ(lamp_->lastCallback_.scode, DISP_E_PARAMNOTFOUND);
  ASSERT_EQ(Call(u"Fade", DISPATCH_METHOD, {I4(10), R8(0), Str(u"cb")}), S_OK);
  EXPECT_EQ(Describe(lamp_->lastCallback_), "BSTR:\"cb\"");

  // No result wanted: the result is freed, not leaked.
  EXPECT_EQ(Call(u"Describe", DISPATCH_METHOD, {Bool(false), R8(0)}), S_OK);
}

TEST_F(DispatchTableTest, ObjectArgumentsAndResults) {
  ComPtr<CLamp> other = platform::MakeComObject<CLamp>();
  ComVariant r;
  ASSERT_EQ(Call(u"Owner", DISPATCH_METHOD, {ComVariant(static_cast<IDispatch*>(other.Get())), Empty()}, &r),
            S_OK);
  EXPECT_EQ(r.vt, VT_DISPATCH);
  EXPECT_EQ(r.pdispVal, static_cast<IDispatch*>(other.Get()));
  EXPECT_EQ(lamp_->lastAlso_, nullptr);
  // A script null is a null object.
  ASSERT_EQ(Call(u"Owner", DISPATCH_METHOD, {Null(), Null()}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_DISPATCH);
  EXPECT_EQ(r.pdispVal, nullptr);
  // I4(1) cannot become an object; after reversal it sits at rgvarg[1], hence argErr_ 1.
  EXPECT_EQ(Call(u"Owner", DISPATCH_METHOD, {I4(1), Null()}, &r), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr_, 1u);
}

// Indexes count in reversed order: in Fade {I4(1), Str("soon")} the bad text is rgvarg[0], while
// Describe's bad first argument "maybe" is rgvarg[1]. Cases where no single argument is at fault
// leave all ones.
TEST_F(DispatchTableTest, CallerErrors) {
  struct Case {
    const char* name;
    const char16_t* member;
    WORD flags;
    std::vector<ComVariant> args;
    HRESULT expected;
    UINT argErr;  // expected argument index (in DISPPARAMS order), or all ones
  };
  const UINT none = 0xFFFFFFFF;
  const Case cases[] = {
      {"too few", u"Fade", DISPATCH_METHOD, {I4(1)}, DISP_E_BADPARAMCOUNT, none},
      {"too many", u"Describe", DISPATCH_METHOD, {I4(1), I4(2), I4(3)}, DISP_E_BADPARAMCOUNT, none},
      {"get with arguments", u"Level", DISPATCH_PROPERTYGET, {I4(1)}, DISP_E_BADPARAMCOUNT, none},
      {"text for a number", u"Fade", DISPATCH_METHOD, {I4(1), Str(u"soon")}, DISP_E_TYPEMISMATCH, 0},
      {"first argument wrong", u"Describe", DISPATCH_METHOD, {Str(u"maybe"), R8(1)}, DISP_E_TYPEMISMATCH, 1},
      {"byte overflow", u"Fade", DISPATCH_METHOD, {I4(256), R8(1)}, DISP_E_OVERFLOW, 1},
      {"property called as method", u"Level", DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, none},
      {"method read as property",
       u"Describe",
       DISPATCH_PROPERTYGET,
       {Bool(true), R8(1)},
       DISP_E_MEMBERNOTFOUND,
       none},
      {"put of read-only", u"On", DISPATCH_PROPERTYPUT, {Bool(true)}, DISP_E_MEMBERNOTFOUND, none},
      {"put without the named value", u"Level", DISPATCH_PROPERTYPUT, {I4(1)}, DISP_E_PARAMNOTFOUND, none},
      {"exception stays inside", u"Fail", DISPATCH_METHOD, {}, E_OUTOFMEMORY, none},
  };
  for (const auto& c : cases) {
    ComVariant r(u"before");
    EXPECT_EQ(Call(c.member, c.flags, c.args, &r), c.expected) << c.name;
    EXPECT_EQ(argErr_, c.argErr) << c.name;
  }

  // Invoke is also called directly with an unknown DISPID, with a riid other than IID_NULL, and
  // with null DISPPARAMS.
  DISPPARAMS empty{nullptr, nullptr, 0, 0};
  ComVariant r;
  EXPECT_EQ(disp_->Invoke(99, IID_NULL, 0, DISPATCH_METHOD, &empty, &r, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(disp_->Invoke(2, IID_IUnknown, 0, DISPATCH_PROPERTYGET, &empty, &r, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(disp_->Invoke(2, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, &r, nullptr, nullptr), E_INVALIDARG);
}

// The value is read through plVal, so put_Level receives 77 rather than a pointer.
TEST_F(DispatchTableTest, ByReferenceArgumentsAreRead) {
  LONG level = 77;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &level;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&ref, &named, 1, 1};
  ASSERT_EQ(
      disp_->Invoke(Id(u"Level"), IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr),
      S_OK);
  EXPECT_EQ(lamp_->level_, 77);
}

// ILamp and IDispatch must yield the same IUnknown pointer, by which COM identifies one object; a
// null out pointer gets E_POINTER.
TEST(ComObject, QueryInterfaceAndIdentity) {
  ComPtr<CLamp> lamp = platform::MakeComObject<CLamp>();
  ComPtr<ILamp> asLamp;
  ComPtr<IDispatch> asDisp;
  ComPtr<IUnknown> unk1, unk2;
  ASSERT_EQ(lamp->QueryInterface(&asLamp), S_OK);
  ASSERT_EQ(asLamp->QueryInterface(IID_PPV_ARGS(&asDisp)), S_OK);
  ASSERT_EQ(asLamp->QueryInterface(IID_PPV_ARGS(&unk1)), S_OK);
  ASSERT_EQ(asDisp->QueryInterface(IID_PPV_ARGS(&unk2)), S_OK);
  EXPECT_EQ(unk1.Get(), unk2.Get());
  ComPtr<IEnumVARIANT> no;
  EXPECT_EQ(lamp->QueryInterface(&no), E_NOINTERFACE);
  EXPECT_EQ(no.Get(), nullptr);
  ComPtr<IAgileObject> agile;
  EXPECT_EQ(lamp->QueryInterface(&agile), E_NOINTERFACE);
  EXPECT_EQ(lamp->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

}  // namespace
