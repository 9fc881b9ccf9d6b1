/*
 * Tests the script-facing packet object (CPacketOb) against the packet record it wraps. It covers
 * how Assign turns script arrays, text, safe arrays, enumerators and library collections into
 * bytes. It also covers byte access by index and by decimal name, header and address fields,
 * several objects sharing one record, delivery of the PacketSent function, concurrent use from
 * several threads, and use from a script engine on a single-threaded apartment thread. TestObject
 * instances answer dispatch members through On handlers, and the helpers here use them to build
 * objects shaped like script arrays, enumerables and collections. The parameterized AssignCase
 * table drives Assign with those objects.
 */
#include "objects/link/packet_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/common_test_util.h"
#include "common/dispatch_helpers.h"
#include "objects/base/collections.h"
#include "objects/global/module.h"
#include "objects/objects_test_support.h"
#include "platform/com/apartment_test_support.h"
#include "platform/com/enum_variant.h"
#include "platform/script/script_test_util.h"

namespace {

using apartment_test::StaThread;
using apartment_test::TestObject;
using apartment_test::Worker;
using objects_test::GetById;
using objects_test::PutById;
using platform::MakeComObject;
using Bytes = std::vector<BYTE>;

// Sets the record's bytes directly rather than through Assign, so no check byte or other
// completion is added; with no argument the packet starts empty.
ComPtr<CPacketOb> NewPacketObject(const Bytes& bytes = {}) {
  ComPtr<CPacketOb> packet = MakeComObject<CPacketOb>();
  packet->Packet()->SetBytes(bytes);
  return packet;
}

// Returns the record's bytes, so tests compare what the record holds rather than what the object
// reports.
Bytes BytesOf(CPacketOb* packet) { return packet->Packet()->Bytes(); }

// The ID of a member, or the failure of the look-up.
HRESULT LookUpId(IDispatch* object, const char16_t* name, DISPID* id) {
  // GetIDsOfNames takes an array of non-const name pointers, so the single name is wrapped in a
  // one-element array and its constness cast away.
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
}

// A failed look-up is returned as is and no read is attempted.
HRESULT GetByName(IDispatch* object, const char16_t* name, VARIANT* value) {
  DISPID id = 0;
  RETURN_IF_FAILED(LookUpId(object, name, &id));
  return GetById(object, id, value);
}

HRESULT PutByName(IDispatch* object, const char16_t* name, VARIANT value) {
  DISPID id = 0;
  RETURN_IF_FAILED(LookUpId(object, name, &id));
  return PutById(object, id, value);
}

// An array-like script stand-in: "length" and members "0", "1", ...
ComPtr<TestObject> ArrayLike(const std::vector<ComVariant>& elements, LONG length) {
  ComPtr<TestObject> array = MakeComObject<TestObject>();
  // "length" answers DISPID 1 with the given length, not elements.size(), so a case can claim more
  // elements than it supplies (four with length 5, or one with length 5000).
  array->On(u"length", 1, [length](DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) {
    result->vt = VT_I4;
    result->lVal = length;
    return S_OK;
  });
  // Element i answers the decimal name "i" with DISPID 100 + i; an index at or past
  // elements.size() has no member, so Assign sees it as missing.
  for (size_t i = 0; i < elements.size(); ++i) {
    ComVariant element = elements[i];
    array->On(
        script_test::U16(std::to_string(i)), static_cast<DISPID>(100 + i),
        [element](DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) { return VariantCopy(result, &element); });
  }
  return array;
}

// Wraps each LONG in a ComVariant so the values read back as script numbers.
std::vector<ComVariant> Numbers(std::initializer_list<LONG> values) {
  std::vector<ComVariant> out;
  for (LONG v : values) out.emplace_back(v);
  return out;
}

// An object with "count" and "_NewEnum" giving an enumerator (or whatever
// `items` is) over the values.
ComPtr<TestObject> Enumerable(const std::vector<ComVariant>& values) {
  ComPtr<TestObject> object = MakeComObject<TestObject>();
  // The count is fixed at construction from values.size().
  object->On(u"count", 1,
             [n = static_cast<LONG>(values.size())](DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) {
               result->vt = VT_I4;
               result->lVal = n;
               return S_OK;
             });
  // Each _NewEnum call builds a fresh enumerator over its own copy of the values, so every
  // enumeration starts at the first value; Detach hands the enumerator's reference to the result
  // VARIANT.
  object->On(u"_NewEnum", DISPID_NEWENUM, [values](DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) {
    ComPtr<IEnumVARIANT> items;
    RETURN_IF_FAILED(platform::CreateEnumVariant(values, items.AddressOf()));
    result->vt = VT_UNKNOWN;
    result->punkVal = items.Detach();
    return S_OK;
  });
  return object;
}

// A real library collection of objects whose values are the numbers.
ComPtr<STLObjectCollection<IDispatch>> CollectionOf(std::initializer_list<LONG> values) {
  // Each element is an object whose default member (DISPID_VALUE) gives the number, so Assign must
  // read each element's value to get its byte; a failed Add is reported without stopping the
  // build.
  auto collection = MakeComObject<STLObjectCollection<IDispatch>>();
  for (LONG value : values) {
    ComPtr<TestObject> element = MakeComObject<TestObject>();
    element->On(u"", DISPID_VALUE, [value](DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) {
      result->vt = VT_I4;
      result->lVal = value;
      return S_OK;
    });
    EXPECT_EQ(collection->Add(ComVariant(static_cast<IDispatch*>(element.Get()))), S_OK);
  }
  return collection;
}

// A library collection stand-in: answers the collection interface and
// gives `items` as its _NewEnum.
class FakeCollection : public TestObject {
 public:
  // _NewEnum copies items_ into the result, so an empty ComVariant gives an empty result and any
  // object given is returned whatever its kind.
  explicit FakeCollection(ComVariant items) : items_(std::move(items)) {
    On(u"_NewEnum", DISPID_NEWENUM,
       [this](DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) { return VariantCopy(result, &items_); });
  }
  // Answers the collection interface ID with its IDispatchEx pointer, taking the reference a
  // successful QueryInterface must return; every other ID goes to TestObject.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IGenericCollection) {
      AddRef();
      *ppv = static_cast<IDispatchEx*>(this);
      return S_OK;
    }
    return TestObject::QueryInterface(riid, ppv);
  }

 private:
  ComVariant items_;
};

// Builds a zero-based one-dimensional safe array of the given element type; VT_VARIANT elements
// are stored unconverted, so text such as "8" reaches Assign as text.
ComVariant SafeArrayOf(VARTYPE type, const std::vector<ComVariant>& values) {
  SAFEARRAY* array = SafeArrayCreateVector(type, 0, static_cast<ULONG>(values.size()));
  for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
    ComVariant element;
    if (type == VT_VARIANT) {
      SafeArrayPutElement(array, &i, const_cast<ComVariant*>(&values[static_cast<size_t>(i)]));
      continue;
    }
    EXPECT_EQ(element.ChangeType(type, &values[static_cast<size_t>(i)]), S_OK);
    // The value is first converted to the array's type; the VARIANT union's members share one
    // start address, so &element.bVal points at the converted value whatever its width.
    SafeArrayPutElement(array, &i, &element.bVal);
  }
  ComVariant v;
  v.vt = static_cast<VARTYPE>(VT_ARRAY | type);
  v.parray = array;
  return v;
}

// Completes a copy in place, so the expected bytes come from the same completion that Assign is
// expected to apply.
Bytes LongFrame(Bytes bytes) {
  CompleteLongFrame(bytes);
  return bytes;
}

// ---- Assign ----

struct AssignCase {
  // Also used as the test's name suffix, so each one must be unique and a valid identifier.
  const char* name;
  // A factory rather than a value, so each run builds its own COM objects.
  std::function<ComVariant()> value;
  HRESULT expected;
  Bytes bytes;  // after the call; the packet holds {0xEE} before
};

// The packet's bytes before every Assign, and the expected bytes after any failure, which shows
// that a failed Assign leaves the record untouched.
const Bytes kBefore = {0xEE};

class AssignTest : public testing::TestWithParam<AssignCase> {};

TEST_P(AssignTest, ReplacesTheBytesByTheValuesKind) {
  const AssignCase& c = GetParam();
  ComPtr<CPacketOb> packet = NewPacketObject(kBefore);
  // Decodes first so there are flags to compare; unchanged flags after Assign mean a caller must
  // decode again to see the new bytes.
  packet->Packet()->QuickDecode();
  const WORD flagsBefore = packet->Packet()->Decoded().flags;
  EXPECT_EQ(packet->Assign(c.value()), c.expected);
  EXPECT_EQ(BytesOf(packet.Get()), c.bytes);
  EXPECT_EQ(packet->Packet()->Decoded().flags, flagsBefore) << "Assign never decodes";
}

// Case names come from AssignCase::name through the last argument.
INSTANTIATE_TEST_SUITE_P(
    Values, AssignTest,
    testing::Values(
        // A script array of seven gets its check byte: 0x100 - (0x1C + 1 + 0x60 + 1).
        AssignCase{"ArrayOfSeven",
                   [] {
                     // Sum of the seven bytes: 0x1C + 1 + 0x60 + 1 = 0x7E, so the check byte is
                     // 0x100 - 0x7E = 0x82.
                     return ComVariant(ArrayLike(Numbers({0x1C, 1, 0, 0x60, 0, 0, 1}), 7).Get());
                   },
                   S_OK,
                   {0x1C, 0x01, 0x00, 0x60, 0x00, 0x00, 0x01, 0x82}},
        // A given eighth byte is replaced by the check byte.
        AssignCase{"ArrayOfEight",
                   [] {
                     // The check byte is computed over the first seven bytes only, so the given
                     // 0x55 is dropped for the same 0x82.
                     return ComVariant(ArrayLike(Numbers({0x1C, 1, 0, 0x60, 0, 0, 1, 0x55}), 8).Get());
                   },
                   S_OK,
                   {0x1C, 0x01, 0x00, 0x60, 0x00, 0x00, 0x01, 0x82}},
        // Nine elements are kept as given.
        AssignCase{"ArrayOfNine",
                   [] {
                     // With nine bytes no check byte is computed; 0x55 stays in place.
                     return ComVariant(ArrayLike(Numbers({0x1C, 1, 0, 0x60, 0, 0, 1, 0x55, 9}), 9).Get());
                   },
                   S_OK,
                   {0x1C, 0x01, 0x00, 0x60, 0x00, 0x00, 0x01, 0x55, 0x09}},
        // Elements that are not bytes (text, 300) and missing ones are left out.
        AssignCase{"ArraySkipsWhatIsNoByte",
                   [] {
                     // Length 5 over four elements leaves "4" missing; "x" is text and 300 is
                     // above 0xFF, so only 5 and 6 remain, and two bytes get no check byte.
                     return ComVariant(ArrayLike({ComVariant(LONG{5}), ComVariant(u"x"),
                                                  ComVariant(LONG{300}), ComVariant(LONG{6})},
                                                 5)
                                           .Get());
                   },
                   S_OK,
                   {0x05, 0x06}},
        // A sparse array claiming more elements than any frame has.
        AssignCase{"ArrayLongerThanAnyFrame", [] { return ComVariant(ArrayLike(Numbers({1}), 5000).Get()); },
                   E_INVALIDARG, kBefore},
        // Text: its UTF-16LE storage bytes.
        AssignCase{"String", [] { return ComVariant(u"AB"); }, S_OK, {0x41, 0x00, 0x42, 0x00}},
        AssignCase{"EmptyString", [] { return ComVariant(u""); }, E_INVALIDARG, kBefore},
        // Safe arrays: bytes as they are (no completion), variants converted.
        AssignCase{"ByteSafeArray",
                   [] {
                     // Bytes are taken verbatim: seven bytes stay seven, unlike the script array
                     // of the same bytes.
                     return SafeArrayOf(VT_UI1, Numbers({0x1C, 1, 0, 0x60, 0, 0, 1}));
                   },
                   S_OK,
                   {0x1C, 0x01, 0x00, 0x60, 0x00, 0x00, 0x01}},
        AssignCase{"VariantSafeArray",
                   [] {
                     // The integer 7 and the text "8" are both converted to bytes.
                     return SafeArrayOf(VT_VARIANT, {ComVariant(LONG{7}), ComVariant(u"8")});
                   },
                   S_OK,
                   {0x07, 0x08}},
        AssignCase{"IntegerSafeArray",
                   [] {
                     // A VT_I4 array is refused outright, even though both values would fit in a
                     // byte.
                     return SafeArrayOf(VT_I4, Numbers({1, 2}));
                   },
                   E_INVALIDARG, kBefore},
        // Enumerators complete the script-only kind and long frames too.
        AssignCase{"EnumeratorScriptKind",
                   [] {
                     // 1 + 2 + 3 + 4 + 5 + 6 = 21, and 0x3C + 21 = 0x51, so the check byte is
                     // 0x100 - 0x51 = 0xAF.
                     return ComVariant(Enumerable(Numbers({0x3C, 1, 2, 3, 4, 5, 6})).Get());
                   },
                   S_OK,
                   {0x3C, 1, 2, 3, 4, 5, 6, static_cast<BYTE>(0x100 - (0x3C + 21))}},
        AssignCase{"EnumeratorLongFrame",
                   [] {
                     // Because the expected bytes come from CompleteLongFrame, this checks that
                     // the enumerator path applies long-frame completion, not what that completion
                     // writes.
                     return ComVariant(Enumerable(Numbers({0xAC, 1, 0x10, 0x20, 0x30})).Get());
                   },
                   S_OK, LongFrame({0xAC, 1, 0x10, 0x20, 0x30})},
        AssignCase{"EnumeratorOfFortyBytes",
                   [] {
                     // Forty values 0 to 39, all valid bytes.
                     std::vector<ComVariant> values;
                     for (LONG i = 0; i < 40; ++i) values.emplace_back(i);
                     return ComVariant(Enumerable(values).Get());
                   },
                   S_OK,
                   [] {
                     // Expected unchanged: forty bytes get no completion.
                     Bytes b;
                     for (BYTE i = 0; i < 40; ++i) b.push_back(i);
                     return b;
                   }()},
        // Library collections.
        AssignCase{"CollectionEnumerator",
                   [] {
                     // The one enumerator is returned by every _NewEnum call; the result of
                     // CreateEnumVariant is not checked.
                     ComPtr<IEnumVARIANT> items;
                     platform::CreateEnumVariant(Numbers({0x5C, 1, 2, 3, 4, 5, 6}), items.AddressOf());
                     // Check byte: 0x5C + 21 = 0x71, so 0x100 - 0x71 = 0x8F.
                     return ComVariant(static_cast<IDispatch*>(
                         MakeComObject<FakeCollection>(ComVariant(items.Get())).Get()));
                   },
                   S_OK,
                   {0x5C, 1, 2, 3, 4, 5, 6, static_cast<BYTE>(0x100 - (0x5C + 21))}},
        // A real one: read through its enumerator, so a frame kind that only
        // script sends (0x3C) is completed too.
        AssignCase{"RealCollection",
                   [] {
                     // Passed as IDispatch reached through the collection interface, so Assign
                     // sees a real collection whose elements each give their byte through their
                     // default value.
                     auto collection = CollectionOf({0x3C, 1, 2, 3, 4, 5, 6});
                     return ComVariant(
                         static_cast<IDispatch*>(static_cast<IGenericCollection*>(collection.Get())));
                   },
                   S_OK,
                   {0x3C, 1, 2, 3, 4, 5, 6, static_cast<BYTE>(0x100 - (0x3C + 21))}},
        AssignCase{"CollectionWithoutEnumerator",
                   [] {
                     // An empty _NewEnum result leaves no enumerator to read, so Assign fails and
                     // the bytes stay as before.
                     return ComVariant(
                         static_cast<IDispatch*>(MakeComObject<FakeCollection>(ComVariant()).Get()));
                   },
                   E_INVALIDARG, kBefore},
        AssignCase{
            "CollectionEnumeratorOfAnotherKind",
            [] {
              // _NewEnum gives an object that is not an enumerator; the expected result is S_OK
              // with the bytes unchanged.
              ComPtr<TestObject> other = MakeComObject<TestObject>();
              return ComVariant(static_cast<IDispatch*>(
                  MakeComObject<FakeCollection>(ComVariant(static_cast<IUnknown*>(other.Get()))).Get()));
            },
            S_OK, kBefore},
        // Neither array, text nor object.
        AssignCase{"Number", [] { return ComVariant(LONG{5}); }, E_FAIL, kBefore},
        AssignCase{"NullObject", [] { return ComVariant(static_cast<IDispatch*>(nullptr)); }, E_INVALIDARG,
                   kBefore},
        AssignCase{"ObjectOfNoKnownShape",
                   [] { return ComVariant(static_cast<IDispatch*>(MakeComObject<TestObject>().Get())); },
                   E_INVALIDARG, kBefore}),
    [](const testing::TestParamInfo<AssignCase>& info) { return info.param.name; });

// ---- Bytes by index and by name ----

TEST(PacketObject, BytesByIndexAndByDecimalName) {
  // Past the first byte, each byte equals its index, so a value read back names its own position.
  ComPtr<CPacketOb> packet = NewPacketObject({0x1C, 1, 2, 3, 4, 5, 6, 7});
  IDispatch* dispatch = packet.Get();

  // Decimal names below the count are the bytes.
  DISPID id = 0;
  // A byte's DISPID is kFirstByteDispID plus its index, here + 3.
  ASSERT_EQ(LookUpId(dispatch, u"3", &id), S_OK);
  EXPECT_EQ(id, CPacketOb::kFirstByteDispID + 3);
  ComVariant value;
  ASSERT_EQ(GetById(dispatch, id, &value), S_OK);
  EXPECT_EQ(value.vt, VT_UI1);
  EXPECT_EQ(value.bVal, 3);
  // A LONG of 0x42 fits in a byte, so writing by DISPID succeeds and reaches the record.
  EXPECT_EQ(PutById(dispatch, CPacketOb::kFirstByteDispID + 2, ComVariant(LONG{0x42})), S_OK);
  EXPECT_EQ(packet->Packet()->GetAt(2), 0x42);

  // At the count a decimal name is a new empty member, not a byte.
  ASSERT_EQ(LookUpId(dispatch, u"8", &id), S_OK);
  EXPECT_GE(id, DecodedPacket::kFirstNamedValueDispID);
  value.Clear();
  EXPECT_EQ(GetById(dispatch, id, &value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);
  EXPECT_EQ(packet->get_Item(ComVariant(LONG{8}), &value), E_INVALIDARG);

  // Interface names win, whatever their case.
  ASSERT_EQ(LookUpId(dispatch, u"COUNT", &id), S_OK);
  // The interface's Count DISPID is expected even for the upper-case spelling.
  EXPECT_EQ(id, 0x259);
}

TEST(PacketObject, ItemPutGrowsTheBytesWithinAFrame) {
  struct Case {
    const char* name;
    ComVariant index;
    ComVariant value;
    HRESULT expected;
    Bytes bytes;
  };
  const Bytes eight = {0x1C, 1, 2, 3, 4, 5, 6, 7};
  // Each case starts from the same eight bytes and lists the bytes expected after put_Item.
  const Case cases[] = {
      {"InPlace", ComVariant(LONG{1}), ComVariant(LONG{9}), S_OK, {0x1C, 9, 2, 3, 4, 5, 6, 7}},
      // Growth fills with 0xFF up to the new byte.
      {"Beyond", ComVariant(LONG{10}), ComVariant(LONG{5}), S_OK, {0x1C, 1, 2, 3, 4, 5, 6, 7, 0xFF, 0xFF, 5}},
      // The growth stays when the value is no byte.
      {"ValueNoByte",
       ComVariant(LONG{9}),
       ComVariant(LONG{256}),
       E_INVALIDARG,
       {0x1C, 1, 2, 3, 4, 5, 6, 7, 0xFF, 0xFF}},
      {"IndexNoNumber", ComVariant(u"x"), ComVariant(LONG{5}), E_INVALIDARG, eight},
      {"Negative", ComVariant(LONG{-1}), ComVariant(LONG{5}), E_INVALIDARG, eight},
      // No frame is longer than 1024 bytes: a script index cannot make one.
      {"PastTheLongestFrame", ComVariant(LONG{1024}), ComVariant(LONG{5}), E_INVALIDARG, eight},
      {"LastOfTheLongestFrame", ComVariant(LONG{1023}), ComVariant(LONG{5}), S_OK,
       [&] {
         // Indices 8 to 1022 are filled with 0xFF and index 1023 gets 5, giving exactly 1024
         // bytes.
         Bytes b = eight;
         b.resize(1024, 0xFF);
         b[1023] = 5;
         return b;
       }()},
  };
  // A fresh packet per case, so growth left behind by one case cannot affect the next.
  for (const Case& c : cases) {
    ComPtr<CPacketOb> packet = NewPacketObject(eight);
    EXPECT_EQ(packet->put_Item(c.index, c.value), c.expected) << c.name;
    EXPECT_EQ(BytesOf(packet.Get()), c.bytes) << c.name;
  }
}

TEST(PacketObject, AddAndRemoveBytes) {
  // Sequence: Add 4 gives {1,2,3,4}; text is refused; Remove(0) gives {2,3,4}; Remove(3) is at the
  // count and is refused.
  ComPtr<CPacketOb> packet = NewPacketObject({1, 2, 3});
  EXPECT_EQ(packet->Add(ComVariant(LONG{4})), S_OK);
  EXPECT_EQ(packet->Add(ComVariant(u"no byte")), E_INVALIDARG);
  EXPECT_EQ(packet->Remove(ComVariant(LONG{0})), S_OK);
  EXPECT_EQ(packet->Remove(ComVariant(LONG{3})), E_INVALIDARG);
  EXPECT_EQ(BytesOf(packet.Get()), (Bytes{2, 3, 4}));
  LONG count = 0;
  EXPECT_EQ(packet->get_Count(&count), S_OK);
  EXPECT_EQ(count, 3);
  // A null out-pointer is refused with E_POINTER rather than written through.
  EXPECT_EQ(packet->get_Count(nullptr), E_POINTER);
}

TEST(PacketObject, SafeArrayCopyOfTheBytes) {
  ComPtr<CPacketOb> packet = NewPacketObject({7, 8, 9});
  ComVariant array;
  // Only VT_UI1 is accepted; the result is a new zero-based array holding a copy of the bytes.
  ASSERT_EQ(packet->GetSafeArray(VT_UI1, &array), S_OK);
  ASSERT_EQ(array.vt, VT_ARRAY | VT_UI1);
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(array.parray, 1, &lower);
  SafeArrayGetUBound(array.parray, 1, &upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 2);
  BYTE* data = nullptr;
  // Access must be matched by SafeArrayUnaccessData before the ComVariant frees the array.
  ASSERT_EQ(SafeArrayAccessData(array.parray, reinterpret_cast<void**>(&data)), S_OK);
  EXPECT_EQ(Bytes(data, data + 3), (Bytes{7, 8, 9}));
  SafeArrayUnaccessData(array.parray);

  ComVariant refused;
  // A refused type leaves the output VARIANT empty.
  EXPECT_EQ(packet->GetSafeArray(VT_I4, &refused), E_INVALIDARG);
  EXPECT_EQ(refused.vt, VT_EMPTY);
}

// ---- Header and decoded fields ----

TEST(PacketObject, NewPacketDefaults) {
  // An empty new packet is expected to report count 0, one destination port, 0xFFFFFFFF in the
  // ULONG port number and kDefaultPacketDelay.
  ComPtr<CPacketOb> packet = NewPacketObject();
  LONG count = -1;
  ULONG ports = 0, port = 0, delay = 0;
  EXPECT_EQ(packet->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(packet->get_DestinationPorts(&ports), S_OK);
  EXPECT_EQ(ports, 1u);
  EXPECT_EQ(packet->get_PortNumber(&port), S_OK);
  EXPECT_EQ(port, 0xFFFFFFFFu);
  EXPECT_EQ(packet->get_Delay(&delay), S_OK);
  EXPECT_EQ(delay, kDefaultPacketDelay);

  // While a Global is running, its packet delay.
  SetNewPacketDelay(75);
  ComPtr<CPacketOb> later = NewPacketObject();
  ClearNewPacketDelay();
  EXPECT_EQ(later->get_Delay(&delay), S_OK);
  EXPECT_EQ(delay, 75u);

  // With nothing decoded there is no addressing mode, so Area and Channel are not found, while
  // Fade reads 0.
  LONG value = -1;
  EXPECT_EQ(packet->get_Area(&value), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(packet->get_Channel(&value), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(packet->get_Fade(&value), S_OK);
  EXPECT_EQ(value, 0);
}

TEST(PacketObject, AddressFieldsFollowTheAddressingMode) {
  // The completed logical frame from ArrayOfSeven, check byte 0x82 included.
  ComPtr<CPacketOb> packet = NewPacketObject({0x1C, 1, 0, 0x60, 0, 0, 1, 0x82});
  LONG area = 0;
  BYTE device = 0;
  // Before the mode is known no address may be set.
  EXPECT_EQ(packet->put_Area(3), DISP_E_MEMBERNOTFOUND);
  // Choosing logical addressing allows Area but not DeviceCode.
  EXPECT_EQ(packet->put_Logical(1), S_OK);
  EXPECT_EQ(packet->put_Area(3), S_OK);
  EXPECT_EQ(packet->get_Area(&area), S_OK);
  EXPECT_EQ(area, 3);
  EXPECT_EQ(packet->put_DeviceCode(2), DISP_E_MEMBERNOTFOUND);
  // The other mode clears the address.
  EXPECT_EQ(packet->put_Logical(0), S_OK);
  // Switching modes clears the area, which is then reported as not found.
  EXPECT_EQ(packet->get_Area(&area), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(packet->put_DeviceCode(2), S_OK);
  EXPECT_EQ(packet->get_DeviceCode(&device), S_OK);
  EXPECT_EQ(device, 2);
  // The same mode again keeps it.
  EXPECT_EQ(packet->put_Logical(0), S_OK);
  // Setting the mode already in force keeps the device code.
  EXPECT_EQ(packet->get_DeviceCode(&device), S_OK);
  // Written fields never touch the bytes; a decode overwrites them.
  EXPECT_EQ(BytesOf(packet.Get()), (Bytes{0x1C, 1, 0, 0x60, 0, 0, 1, 0x82}));
  // QuickDecode re-reads the bytes and discards the written fields: the bytes give logical mode,
  // with byte 1 (1 here) as the area.
  EXPECT_EQ(packet->QuickDecode(), S_OK);
  EXPECT_EQ(packet->get_DeviceCode(&device), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(packet->get_Area(&area), S_OK);
  EXPECT_EQ(area, 1);
}

TEST(PacketObject, InterfacePropertyWinsOverANamedValueOfTheSameName) {
  // A decoded level event keeps its fade as a named value, while the Fade
  // property reads the (invalid) decoded field.
  ref<PacketBase> record(new COMPacket);
  // The named "Fade" value is stored in the record's decoded named values, apart from the decoded
  // Fade field.
  record->SetBytes({0x5C, 0, 1, 0x92, 0x10, 0x20, 0x30, 0});
  record->QuickDecode();
  ASSERT_EQ(record->SetField(u"Fade", ComVariant(LONG{1000})), S_OK);
  ComPtr<IDispatch> object = MakePacketObject(record);
  ComVariant fade;
  // Name look-up resolves to the interface property first, so the script sees the decoded field
  // (0), not the named value 1000.
  ASSERT_EQ(GetByName(object.Get(), u"Fade", &fade), S_OK);
  EXPECT_EQ(fade.vt, VT_I4);
  EXPECT_EQ(fade.lVal, 0);
  ComVariant named;
  DISPID id = 0;
  ASSERT_EQ(record->Decoded().namedValues.LookupName(u"Fade", 0, &id), S_OK);
  ASSERT_EQ(record->Decoded().namedValues.GetValue(id, &named), S_OK);
  EXPECT_EQ(named.lVal, 1000);
}

// ---- Records, links and sharing ----

TEST(PacketObject, ObjectsOfOneRecordShareBytesAndMembers) {
  // Both objects wrap the same record, so members and bytes written through one are seen through
  // the other.
  ref<PacketBase> record(new COMPacket);
  record->SetBytes({1, 2});
  ComPtr<IDispatch> first = MakePacketObject(record);
  ComPtr<IDispatch> second = MakePacketObject(record);
  ASSERT_TRUE(first && second);
  // The newest object holds the record's link.
  EXPECT_EQ(static_cast<IUnknown*>(record->ScriptObject()), ComPtr<IUnknown>::QueryFrom(second.Get()).Get());

  // "Tag" is stored with the record; the look-up of "tag" matches it regardless of case.
  EXPECT_EQ(PutByName(first.Get(), u"Tag", ComVariant(u"kitchen")), S_OK);
  ComVariant tag;
  EXPECT_EQ(GetByName(second.Get(), u"tag", &tag), S_OK);
  EXPECT_EQ(script_test::Text(tag), u"kitchen");
  // A byte written through the second object lands in the shared record.
  EXPECT_EQ(PutById(second.Get(), CPacketOb::kFirstByteDispID + 1, ComVariant(LONG{9})), S_OK);
  EXPECT_EQ(record->GetAt(1), 9);

  // Any object of the record maps back to it, not only the one holding the link.
  EXPECT_EQ(PacketOfScriptObject(first.Get()).Get(), record.Get());
  // The older object's release leaves the newer one's link alone.
  first = nullptr;
  EXPECT_EQ(static_cast<IUnknown*>(record->ScriptObject()), ComPtr<IUnknown>::QueryFrom(second.Get()).Get());
  second = nullptr;
  // Releasing the last object clears the link, and a count of 1 means only this test's reference
  // is left.
  EXPECT_EQ(record->ScriptObject(), nullptr);
  EXPECT_EQ(record->RefCount(), 1);
}

TEST(PacketObject, WithoutARecordEveryMemberFails) {
  // A record that is not a script packet's.
  ref<PacketBase> plain(new PacketBase);
  IPacket* raw = nullptr;
  ASSERT_TRUE(CreatePacketOb(plain, &raw));
  // Adopt takes over the reference CreatePacketOb returned without adding another.
  ComPtr<IPacket> object = ComPtr<IPacket>::Adopt(raw);
  LONG count = 0;
  EXPECT_EQ(object->get_Count(&count), E_FAIL);
  EXPECT_EQ(object->Assign(ComVariant(u"AB")), E_FAIL);
  ComVariant value;
  EXPECT_EQ(object->get_Item(ComVariant(LONG{0}), &value), E_FAIL);
  EXPECT_EQ(PacketOfScriptObject(object.Get()), nullptr);
  // Its own members still work.
  EXPECT_EQ(PutByName(object.Get(), u"Tag", ComVariant(LONG{1})), S_OK);
}

TEST(PacketObject, PacketSentGoesWithTheObjectThatSetIt) {
  std::atomic<int> calls{0};
  std::atomic<LONG> sentCount{-1};
  ComPtr<TestObject> function = MakeComObject<TestObject>();
  // Counts calls and records the Count of the single object argument, or -1 if the argument is
  // missing or is not an object.
  function->On(u"", DISPID_VALUE, [&](DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
    ++calls;
    LONG count = -1;
    if (params->cArgs == 1 && params->rgvarg[0].vt == VT_DISPATCH) {
      GetIntPropertyByName(params->rgvarg[0].pdispVal, u"Count", &count);
    }
    sentCount = count;
    return S_OK;
  });

  // While the object lives, writing the packet calls its function with a
  // packet object of the same record.
  ComPtr<CPacketOb> packet = NewPacketObject({0x1C, 1, 2, 3, 4, 5, 6, 7});
  // The function is kept by the record; it is compared by IUnknown because only that interface
  // gives an object's identity.
  ASSERT_EQ(packet->put_PacketSent(function.Get()), S_OK);
  ComPtr<IDispatch> stored;
  EXPECT_EQ(packet->get_PacketSent(stored.AddressOf()), S_OK);
  EXPECT_EQ(ComPtr<IUnknown>::QueryFrom(stored.Get()).Get(),
            ComPtr<IUnknown>::QueryFrom(function.Get()).Get());
  // Drops the read-back reference so only the record's registration holds the function.
  stored = nullptr;
  ref<COMPacket> record = packet->Packet();
  // Port 1 and time 500; a non-empty call is returned only because a function is registered and
  // its object is alive.
  PacketSentCall call = record->MarkSent(1, 500);
  ASSERT_TRUE(call);
  // Deliver makes a new packet object of the same record and calls the function with it, which
  // sees the eight bytes.
  EXPECT_EQ(call.Deliver(&MakePacketObject), S_OK);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sentCount, 8);

  // A packet that script let go before it was written calls nothing.
  ASSERT_EQ(packet->put_PacketSent(function.Get()), S_OK);
  packet = nullptr;
  EXPECT_FALSE(record->HasPacketSent());
  EXPECT_FALSE(record->MarkSent(1, 600));
  EXPECT_EQ(calls, 1);
}

// Event handlers on several pool threads use one packet object at once:
// members made, written and read, fields and bytes changed.
TEST(PacketObject, ConcurrentMembersAndFieldsStayConsistent) {
  // Three threads of 300 rounds each create and write names Tag0 to Tag4, toggle the addressing
  // mode, write byte 2 and read byte 3 of one object; the join keeps `packet` alive for every
  // thread.
  ComPtr<CPacketOb> packet = NewPacketObject({0x1C, 1, 0, 0x60, 0, 0, 1, 0x82});
  constexpr int kThreads = 3;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&packet, t] {
      IDispatch* dispatch = packet.Get();
      for (int i = 0; i < kRounds; ++i) {
        const std::u16string name = u"Tag" + script_test::U16(std::to_string(i % 5));
        EXPECT_EQ(PutByName(dispatch, name.c_str(), ComVariant(LONG{i})), S_OK);
        ComVariant value;
        EXPECT_EQ(GetByName(dispatch, name.c_str(), &value), S_OK);
        EXPECT_EQ(packet->put_Logical(t % 2), S_OK);
        LONG logical = 0;
        EXPECT_EQ(packet->get_Logical(&logical), S_OK);
        EXPECT_EQ(packet->put_Item(ComVariant(LONG{2}), ComVariant(LONG{i & 0xFF})), S_OK);
        ComVariant byte;
        EXPECT_EQ(GetById(dispatch, CPacketOb::kFirstByteDispID + 3, &byte), S_OK);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Each name was made once.
  EXPECT_EQ(packet->Packet()->Decoded().namedValues.LiveCount(), 5);
}

// ---- From script ----

// An engine on a single-threaded apartment thread, as a page's.
class PacketScript : public testing::Test {
 protected:
  // Attaches the module, then creates the engine on the apartment thread; every later use of the
  // engine goes through sta_.Run so it stays on that thread.
  void SetUp() override {
    ASSERT_EQ(CMyComModule::Instance().Attach(), S_OK);
    probe_ = MakeComObject<TestObject>();
    // probe.Where() lets script report the thread it runs on.
    probe_->On(u"Where", 1, apartment_test::ReportThread());
    sta_.Run([this] {
      engine_ = std::make_unique<script_test::TestEngine>();
      engine_->AddItem(u"probe", probe_.Get());
    });
  }
  void TearDown() override {
    // The engine is destroyed on the thread that created it, before the fixture's members go away.
    sta_.Run([this] { engine_.reset(); });
  }

  HRESULT Run(const std::u16string& code) {
    return sta_.Run([&] { return engine_->Run(code); });
  }
  std::string Eval(const std::u16string& expression) {
    return sta_.Run([&] { return engine_->EvalText(expression); });
  }
  // The script object an expression gives (a packet is free-threaded, so
  // it may be used from the test's thread).
  ComPtr<IDispatch> Object(const std::u16string& expression) {
    // Evaluates on the engine's thread and returns the object, or null when the result is not an
    // object.
    return sta_.Run([&] {
      ComVariant value = engine_->Eval(expression);
      return value.vt == VT_DISPATCH ? ComPtr<IDispatch>(value.pdispVal) : nullptr;
    });
  }

  StaThread sta_;
  ComPtr<TestObject> probe_;
  std::unique_ptr<script_test::TestEngine> engine_;
};

TEST_F(PacketScript, CreatedByEitherProgIdAndFilledFromAnArray) {
  // Both ProgIDs must create packets; p's seven-byte array gets its check byte, while q's bytes
  // added by Add get none.
  ASSERT_EQ(Run(u"var p = new ActiveXObject('Lumivane.Packet');\n"
                u"var q = new ActiveXObject('Lumivane.Packet.1');\n"
                u"p.Assign([0x1c, 1, 0, 0x60, 0, 0, 1]);\n"
                u"q.Add(0x5c); q.Add(7);\n"
                u"p.Tag = 'kitchen';"),
            S_OK);
  // p.Count is 8 with the check byte 0x82 (130) at index 7; p(3) calls the default member for byte
  // 3, 0x60 = 96; Area and Logical come from decoding the bytes.
  const std::pair<const char16_t*, const char*> checks[] = {
      {u"p.Count", "8"},
      {u"p.Item(7)", "130"},  // the check byte 0x82
      {u"p(3)", "96"},
      {u"p.DestinationPorts", "1"},
      {u"p.PortNumber", "4294967295"},
      {u"p.Delay", "30"},
      {u"(p.QuickDecode(), p.Area)", "1"},
      {u"p.Logical", "1"},
      {u"p.Tag", "kitchen"},
      {u"p.tag", "kitchen"},
      {u"q.Count + ':' + q.Item(1)", "2:7"},
  };
  for (const auto& [expression, expected] : checks) {
    EXPECT_EQ(Eval(expression), expected) << script_test::U8(expression);
  }
}

TEST_F(PacketScript, BytesByIndexFromScript) {
  // Index assignment from script writes byte 1 after Assign has completed the frame.
  ASSERT_EQ(Run(u"var p = new ActiveXObject('Lumivane.Packet');\n"
                u"p.Assign([0x1c, 1, 0, 0x60, 0, 0, 1]);\n"
                u"p[1] = 2;"),
            S_OK);
  // p[0] + p[3] = 0x1C + 0x60 = 28 + 96 = 124, and the text index '3' reaches the same byte as 3.
  const std::pair<const char16_t*, const char*> checks[] = {
      {u"p[7]", "130"},  {u"p[0] + p[3]", "124"},       {u"p[1]", "2"},
      {u"p['3']", "96"}, {u"typeof p[8]", "undefined"},  // a new empty member, not a byte
  };
  for (const auto& [expression, expected] : checks) {
    EXPECT_EQ(Eval(expression), expected) << script_test::U8(expression);
  }
  // The script's p[1] = 2 must reach the record, not only the script's view.
  EXPECT_EQ(PacketOfScriptObject(Object(u"p").Get())->GetAt(1), 2);
}

TEST_F(PacketScript, DecodedFieldsAreMembersOfTheEventObject) {
  ASSERT_EQ(Run(u"function describe(packet) {\n"
                u"  return packet.Level + '/' + packet.Count + '/' + packet.Area + '/' + packet[3];\n"
                u"}"),
            S_OK);
  // What a decoder hands script for a received level frame.
  ref<PacketBase> record(new COMPacket);
  // Byte 1 is 5, which Area reports, and byte 3 is 0x60 = 96; Level comes from the named value set
  // below.
  record->SetBytes({0x1C, 5, 0, 0x60, 0, 0, 1, 0});
  record->QuickDecode();
  ASSERT_EQ(record->SetField(u"Level", ComVariant(LONG{200})), S_OK);
  ComPtr<IDispatch> event = MakePacketObject(record);
  ComPtr<IDispatch> describe = Object(u"describe");
  ASSERT_TRUE(describe);
  ComVariant result;
  // Called on the engine's thread with the event object as its single argument; the expected text
  // is Level/Count/Area/byte 3.
  EXPECT_EQ(sta_.Run([&] { return CallScriptCallback(describe.Get(), ComVariant(event.Get()), &result); }),
            S_OK);
  EXPECT_EQ(script_test::Text(result), u"200/8/5/96");
}

TEST_F(PacketScript, PacketSentRunsOnThePagesThreadWhenAWorkerWritesThePacket) {
  // The function records the count, tag, port number and the thread it runs on.
  ASSERT_EQ(
      Run(u"var sent = [];\n"
          u"var p = new ActiveXObject('Lumivane.Packet');\n"
          u"p.Assign([0x1c, 1, 0, 0x60, 0, 0, 1]);\n"
          u"p.Tag = 'lounge';\n"
          u"p.PacketSent = function (packet) {\n"
          u"  sent.push(packet.Count + ':' + packet.Tag + ':' + packet.PortNumber + ':' + probe.Where());\n"
          u"};"),
      S_OK);
  ref<PacketBase> record = PacketOfScriptObject(Object(u"p").Get());
  ASSERT_TRUE(record);

  // The port's side: written, then the function is called from a thread of
  // the library (never under the packet's lock).
  HRESULT delivered = E_FAIL;
  // A multithreaded worker plays the port: MarkSent stamps port 0 and time 1234, and the lock
  // depth of 0 shows the call is returned with the record's lock already released.
  Worker writer([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
      PacketSentCall call = record->MarkSent(0, 1234);
      EXPECT_EQ(record->LockDepth(), 0);
      delivered = call.Deliver(&MakePacketObject);
    }
    CoUninitialize();
  });
  writer.Join();
  EXPECT_EQ(delivered, S_OK);
  // The port number 0 set by MarkSent and the apartment thread's ID show the function ran on the
  // page's thread with the record's data.
  EXPECT_EQ(Eval(u"sent.join()"), "8:lounge:0:" + std::to_string(sta_.id()));
}

}  // namespace
