// A recording stand-in for the application, for tests of code that calls it
// back through IAtrivo (the objects library).
//
// Every call is recorded with its in-arguments, and answers what the test
// configured, or else what the desktop application answers without a
// project: S_OK for actions, the stored value for the network settings,
// E_POINTER for a missing output.
//
//   auto app = platform::MakeComObject<common_test::AtrivoTestDouble>();
//   app->SetScript(u" hidden script", engineGlobal);
//   app->SetProjectPath(u"/tmp/project");
//   ... code under test calls app ...
//   ASSERT_TRUE(app->WaitForCalls("Log", 1));
//   EXPECT_EQ(u"Restarting\r\n", app->LogLines()[0]);
//
// Threads: every method may be called from any thread; the object is agile,
// so the apartment layer hands it to every thread directly. The double never
// calls out while it holds its lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/atrivo.h"
#include "platform/com/object.h"

namespace common_test {

// One call: the operation's name ("Log", "get_ProjectPath" ...) and its
// in-arguments in order: BSTR as VT_BSTR (a null BSTR as VT_NULL), LONG as
// VT_I4, IDispatch* as VT_DISPATCH (counted), a VARIANT as a copy.
struct AtrivoCall {
  std::string method;
  std::vector<ComVariant> args;

  // Argument i as text (empty when it is not text).
  std::u16string Text(size_t i) const;
};

class AtrivoTestDouble : public platform::AgileComObject<IAtrivo> {
 public:
  AtrivoTestDouble() = default;

  // ---- Configuration ----

  // The result of one operation: a failure is returned at once and leaves
  // the outputs alone; a success code replaces the usual S_OK after the
  // usual work. Throws std::invalid_argument for a name IAtrivo lacks.
  void SetResult(const std::string& method, HRESULT hr);
  // What GetScript answers for the engine id (null forgets it).
  void SetScript(std::u16string_view id, IDispatch* script);
  // What UnPersist answers for the name; without one it answers S_FALSE and
  // leaves the output alone, as the application without a project does.
  void SetUnPersisted(std::u16string_view name, IDispatch* object);
  // What get_Version, get_document, get_window, get_Keypad or get_Messenger
  // answer. Without one: get_Version S_FALSE and null, the others E_FAIL.
  void SetObject(const std::string& getter, IDispatch* object);
  void SetProjectPath(std::u16string_view folder);
  // The `loaded` output of LoadScript; 1 unless set.
  void SetLoadScriptResult(LONG loaded);

  // ---- Inspection ----

  std::vector<AtrivoCall> Calls() const;
  std::vector<AtrivoCall> CallsOf(const std::string& method) const;
  size_t CountOf(const std::string& method) const;
  // The texts passed to Log, in order.
  std::vector<std::u16string> LogLines() const;
  // Waits until `method` has been called at least `count` times in all; a
  // bounded wait for calls made on other threads. False when time ran out.
  bool WaitForCalls(const std::string& method, size_t count,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Forgets the recorded calls (and the references they hold).
  void ClearCalls();

  // ---- IAtrivo ----
  STDMETHODIMP Log(BSTR text) override;
  STDMETHODIMP LoadScript(BSTR scriptId, BSTR fileName, LONG* loaded) override;
  STDMETHODIMP RemoveScript(BSTR scriptId) override;
  STDMETHODIMP Restart() override;
  STDMETHODIMP Persist(BSTR name, IDispatch* object) override;
  STDMETHODIMP UnPersist(BSTR name, IDispatch** object) override;
  STDMETHODIMP GoToPage(BSTR page) override;
  STDMETHODIMP GetScript(BSTR scriptId, IDispatch** script) override;
  STDMETHODIMP Calibrate(LONG mode) override;
  STDMETHODIMP get_Version(IDispatch** version) override;
  STDMETHODIMP put_DHCP(LONG on) override;
  STDMETHODIMP get_DHCP(LONG* on) override;
  STDMETHODIMP put_IPAddress(BSTR value) override;
  STDMETHODIMP get_IPAddress(BSTR* value) override;
  STDMETHODIMP put_Subnet(BSTR value) override;
  STDMETHODIMP get_Subnet(BSTR* value) override;
  STDMETHODIMP put_Gateway(BSTR value) override;
  STDMETHODIMP get_Gateway(BSTR* value) override;
  STDMETHODIMP put_DNS1(BSTR value) override;
  STDMETHODIMP get_DNS1(BSTR* value) override;
  STDMETHODIMP put_DNS2(BSTR value) override;
  STDMETHODIMP get_DNS2(BSTR* value) override;
  STDMETHODIMP SetLocalTime(IDispatch* date) override;
  STDMETHODIMP get_ProjectPath(BSTR* folder) override;
  STDMETHODIMP get_document(IDispatch** document) override;
  STDMETHODIMP get_window(IDispatch** window) override;
  STDMETHODIMP Close() override;
  STDMETHODIMP ShowKeyboard(VARIANT show) override;
  STDMETHODIMP get_Keypad(IDispatch** keypad) override;
  STDMETHODIMP get_Messenger(IDispatch** messenger) override;
  STDMETHODIMP CommitIPSettings() override;

 protected:
  ~AtrivoTestDouble() override = default;

 private:
  // Records the call and answers the result configured for it, if any.
  std::optional<HRESULT> Record(const char* method, std::vector<ComVariant> args);
  HRESULT PutSetting(const char* method, const char* key, BSTR value);
  HRESULT GetSetting(const char* method, const char* key, BSTR* value);
  HRESULT GetConfiguredObject(const char* method, IDispatch** out, HRESULT missing);

  mutable std::mutex mutex_;
  mutable std::condition_variable called_;
  std::vector<AtrivoCall> calls_;
  std::map<std::string, HRESULT> results_;
  std::map<std::u16string, ComPtr<IDispatch>> scripts_;
  std::map<std::u16string, ComPtr<IDispatch>> unpersisted_;
  std::map<std::string, ComPtr<IDispatch>> objects_;
  std::map<std::string, std::u16string> settings_;
  std::u16string projectPath_;
  LONG loadScriptResult_ = 1;
  LONG dhcp_ = 1;  // on, as a missing setting counts
};

}  // namespace common_test
