/*
 * Checks the in-process class registry: RegisterClass adds a CLSID with its ProgIDs and a creation
 * function, and CLSIDFromProgID, ProgIDFromCLSID, CLSIDFromString, CoCreateInstance and
 * CoGetClassObject look entries up. The fixture registers CTicker under CLSID_Ticker before each
 * test and unregisters it afterwards, so every test starts from one known entry. The fixture never
 * registers CLSID_Missing, which serves as the unknown class.
 */
#include "platform/com/class_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/com/object.h"

struct ITicker : IUnknown {
  // A minimal interface whose one method lets a test tell that the created object is a CTicker.
  STDMETHOD_(int, Ticks)() = 0;
};
// Gives ITicker an IID so IID_PPV_ARGS can name it.
LV_INTERFACE_ID(ITicker, 0xC1A55001, 0x1111, 0x2222, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA);

namespace {

LV_DEFINE_GUID(CLSID_Ticker, 0xC1A55002, 0x1111, 0x2222, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAB);
LV_DEFINE_GUID(CLSID_Missing, 0xC1A55003, 0x1111, 0x2222, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAC);

class CTicker : public platform::ComObject<ITicker> {
 public:
  STDMETHODIMP_(int) Ticks() override { return 3; }
};

class ClassRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ClassEntry entry;
    entry.clsid = CLSID_Ticker;
    entry.progId = u"Lumivane.Ticker.1";
    entry.versionIndependentProgId = u"Lumivane.Ticker";
    // create is the factory function; an entry without one is refused, as UnregisterAndReplace
    // shows.
    entry.create = platform::CreateInstanceOf<CTicker>;
    ASSERT_EQ(platform::RegisterClass(entry), S_OK);
  }
  void TearDown() override { platform::UnregisterClass(CLSID_Ticker); }
};

TEST_F(ClassRegistryTest, ProgIdLookups) {
  struct Case {
    const char16_t* text;
    HRESULT expected;
  };
  // A ProgID matches with or without its version suffix and regardless of letter case, while an
  // unregistered version and the empty string give CO_E_CLASSSTRING.
  const Case cases[] = {
      {u"Lumivane.Ticker.1", S_OK}, {u"Lumivane.Ticker", S_OK},
      {u"LUMIVANE.ticker", S_OK},   {u"Lumivane.Ticker.2", CO_E_CLASSSTRING},
      {u"", CO_E_CLASSSTRING},
  };
  for (const auto& c : cases) {
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(CLSIDFromProgID(c.text, &clsid), c.expected);
    if (SUCCEEDED(c.expected)) {
      EXPECT_EQ(clsid, CLSID_Ticker);
    }
  }

  LPOLESTR progId = nullptr;
  // The versioned ProgID comes back in memory the caller frees with CoTaskMemFree; for an unknown
  // CLSID the out pointer is set to null.
  ASSERT_EQ(ProgIDFromCLSID(CLSID_Ticker, &progId), S_OK);
  EXPECT_EQ(std::u16string(progId), u"Lumivane.Ticker.1");
  CoTaskMemFree(progId);
  EXPECT_EQ(ProgIDFromCLSID(CLSID_Missing, &progId), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(progId, nullptr);
}

TEST_F(ClassRegistryTest, ClsidFromStringTakesBracedGuidsOrProgIds) {
  CLSID clsid = GUID_NULL;
  std::u16string braced = platform::GuidToString(CLSID_Missing);
  ASSERT_EQ(CLSIDFromString(braced.c_str(), &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_Missing);  // a well-formed GUID need not be registered
  // A string without braces is looked up as a ProgID, without regard to case.
  ASSERT_EQ(CLSIDFromString(u"lumivane.ticker", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_Ticker);
  EXPECT_EQ(CLSIDFromString(u"{not-a-guid}", &clsid), CO_E_CLASSSTRING);
}

TEST_F(ClassRegistryTest, CreateInstance) {
  ComPtr<ITicker> ticker;
  ASSERT_EQ(CoCreateInstance(CLSID_Ticker, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&ticker)), S_OK);
  EXPECT_EQ(ticker->Ticks(), 3);

  ComPtr<IUnknown> unk;
  EXPECT_EQ(CoCreateInstance(CLSID_Missing, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&unk)), REGDB_E_CLASSNOTREG);
  // The class is found for in-process requests but not for a local-server request.
  EXPECT_EQ(CoCreateInstance(CLSID_Ticker, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&unk)),
            REGDB_E_CLASSNOTREG);
  ComPtr<IDispatch> disp;
  // CTicker does not answer IDispatch, and the out pointer is left null.
  EXPECT_EQ(CoCreateInstance(CLSID_Ticker, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&disp)), E_NOINTERFACE);
  EXPECT_EQ(disp.Get(), nullptr);

  // Aggregation: refused for classes that do not support it, and always
  // for an interface other than IUnknown.
  ComPtr<IUnknown> outer = ticker.Get();
  EXPECT_EQ(CoCreateInstance(CLSID_Ticker, outer, CLSCTX_ALL, IID_PPV_ARGS(&unk)), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoCreateInstance(CLSID_Ticker, outer, CLSCTX_ALL, IID_PPV_ARGS(&ticker)), CLASS_E_NOAGGREGATION);
}

TEST_F(ClassRegistryTest, ClassObjectCreatesInstances) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_Ticker, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)), S_OK);
  ComPtr<ITicker> ticker;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&ticker)), S_OK);
  EXPECT_EQ(ticker->Ticks(), 3);
  // LockServer is accepted; its effect is not observed here.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(CoGetClassObject(CLSID_Missing, CLSCTX_ALL, nullptr, IID_PPV_ARGS(&factory)),
            REGDB_E_CLASSNOTREG);
}

TEST_F(ClassRegistryTest, UnregisterAndReplace) {
  // Unregistering drops the ProgIDs too, and a second unregister reports the class as not
  // registered.
  EXPECT_EQ(platform::UnregisterClass(CLSID_Ticker), S_OK);
  CLSID clsid;
  EXPECT_EQ(CLSIDFromProgID(u"Lumivane.Ticker", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(platform::UnregisterClass(CLSID_Ticker), REGDB_E_CLASSNOTREG);

  // A new entry for the same CLSID replaces the old one, ProgIDs included.
  platform::ClassEntry entry;
  entry.clsid = CLSID_Ticker;
  entry.progId = u"Other.Name.1";
  entry.create = platform::CreateInstanceOf<CTicker>;
  ASSERT_EQ(platform::RegisterClass(entry), S_OK);
  entry.progId = u"Third.Name.1";
  // Registering again under the same CLSID replaces the previous ProgID rather than adding a
  // second one.
  ASSERT_EQ(platform::RegisterClass(entry), S_OK);
  EXPECT_EQ(CLSIDFromProgID(u"Other.Name.1", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID(u"Third.Name.1", &clsid), S_OK);

  entry.create = nullptr;
  EXPECT_EQ(platform::RegisterClass(entry), E_INVALIDARG);
}

// Registration and creation from several threads at once (run under TSan).
TEST_F(ClassRegistryTest, ThreadSafe) {
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &created] {
      platform::ClassEntry entry;
      entry.clsid = CLSID_Missing;
      // Each thread's CLSID differs from CLSID_Missing only in its last byte, set to the thread
      // index, so the four threads register distinct classes while all of them create
      // CLSID_Ticker.
      entry.clsid.Data4[7] = static_cast<BYTE>(t);
      entry.progId = u"Thread.Class." + std::u16string(1, static_cast<char16_t>(u'0' + t));
      entry.create = platform::CreateInstanceOf<CTicker>;
      for (int i = 0; i < 200; ++i) {
        platform::RegisterClass(entry);
        ComPtr<ITicker> ticker;
        if (SUCCEEDED(CoCreateInstance(CLSID_Ticker, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&ticker)))) ++created;
        CLSID clsid;
        CLSIDFromProgID(entry.progId.c_str(), &clsid);
        platform::UnregisterClass(entry.clsid);
      }
    });
  }
  for (auto& t : threads) t.join();
  // CLSID_Ticker stays registered throughout, so each of 4 threads × 200 iterations creates one
  // instance: 800.
  EXPECT_EQ(created.load(), 800);
}

}  // namespace
