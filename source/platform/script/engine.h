// The script engine: one global environment on its thread's shared heap,
// the host's site, named items, queued script text and its states.
//
// Threads: every method is for the thread that created the engine (a call
// from elsewhere answers RPC_E_WRONG_THREAD; other threads come through the
// apartment layer) except InterruptScriptThread, GetScriptState and
// GetScriptThreadState, which any thread may call directly. Close from
// inside the engine's own running script stops that script and finishes
// when it has unwound.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/com/object.h"
#include "platform/script/active_script.h"
#include "platform/script/heap.h"

namespace platform::script {

class Engine final : public ComObject<IActiveScript, IActiveScriptParse> {
 public:
  Engine() = default;
  // Makes the engine's global environment; fails when the heap cannot.
  HRESULT Init();

  // IActiveScript
  STDMETHODIMP SetScriptSite(IActiveScriptSite* site) override;
  STDMETHODIMP GetScriptSite(REFIID riid, void** ppv) override;
  STDMETHODIMP SetScriptState(SCRIPTSTATE state) override;
  STDMETHODIMP GetScriptState(SCRIPTSTATE* state) override;
  STDMETHODIMP Close() override;
  STDMETHODIMP AddNamedItem(LPCOLESTR name, DWORD flags) override;
  STDMETHODIMP AddTypeLib(REFGUID typeLib, DWORD major, DWORD minor, DWORD flags) override;
  STDMETHODIMP GetScriptDispatch(LPCOLESTR itemName, IDispatch** dispatch) override;
  STDMETHODIMP GetCurrentScriptThreadID(SCRIPTTHREADID* id) override;
  STDMETHODIMP GetScriptThreadID(DWORD osThreadId, SCRIPTTHREADID* id) override;
  STDMETHODIMP GetScriptThreadState(SCRIPTTHREADID id, SCRIPTTHREADSTATE* state) override;
  STDMETHODIMP InterruptScriptThread(SCRIPTTHREADID id, const EXCEPINFO* excepinfo, DWORD flags) override;
  STDMETHODIMP Clone(IActiveScript** clone) override;

  // IActiveScriptParse
  STDMETHODIMP InitNew() override;
  STDMETHODIMP AddScriptlet(LPCOLESTR defaultName, LPCOLESTR code, LPCOLESTR itemName, LPCOLESTR subItemName,
                            LPCOLESTR eventName, LPCOLESTR delimiter, DWORD sourceContextCookie,
                            ULONG startingLineNumber, DWORD flags, BSTR* name, EXCEPINFO* excepinfo) override;
  STDMETHODIMP ParseScriptText(LPCOLESTR code, LPCOLESTR itemName, IUnknown* context, LPCOLESTR delimiter,
                               DWORD sourceContextCookie, ULONG startingLineNumber, DWORD flags,
                               VARIANT* result, EXCEPINFO* excepinfo) override;

  // For the heap and the bridge (home thread).
  uint32_t Id() const { return id_; }
  duk_context* Context() const { return ctx_; }
  uint32_t GlobalSlot() const { return globalSlot_; }
  void AddView(ScriptObject* view) { views_.insert(view); }
  void RemoveView(ScriptObject* view) { views_.erase(view); }
  bool InterruptRequested() const { return interrupt_.load(std::memory_order_acquire); }
  // The time limit of the run under way (0: none), whether it has passed at
  // `now`, and a fresh start of its time.
  DWORD RunLimit() const { return runLimit_; }
  bool RunOutOfTime(DWORD now) const { return runLimit_ && now - runStart_ >= runLimit_; }
  void RestartRunTime(DWORD now) { runStart_ = now; }
  // The object behind a visible named item, asked of the site on first use.
  HRESULT ResolveItem(const std::u16string& name, ComPtr<IUnknown>& object);

  // Marks a C++ entry into this engine's script: keeps the engine alive,
  // tells the site, puts it on the heap's call stack; the last one out
  // finishes a Close that came from inside script.
  class Entry {
   public:
    // engine may be null (a view whose engine is unknown).
    Entry(Heap& heap, Engine* engine);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    // No entry into this engine's script is under way below this one.
    bool Outermost() const { return outermost_; }

   private:
    Heap& heap_;
    ComPtr<Engine> engine_;
    bool outermost_ = false;
  };

  // What a C++ caller gets for a script error: reported to the site when no
  // script of this engine is below to catch it (SCRIPT_E_REPORTED), else
  // handed back in the exception record (DISP_E_EXCEPTION) so that the
  // script below gets it through the C++ that it called. An interruption
  // answers E_ABORT.
  HRESULT FailWith(ScriptErrorInfo& error, bool outermost, EXCEPINFO* excepinfo);

 protected:
  ~Engine() override;

 private:
  struct NamedItem {
    DWORD flags = 0;
    ComPtr<IUnknown> object;  // once asked of the site
  };
  static constexpr uint32_t kNoSlot = 0xFFFFFFFF;

  bool OnHome() const { return std::this_thread::get_id() == home_; }
  bool Closed() const { return !heap_ || closing_ || state_.load() == SCRIPTSTATE_CLOSED; }
  void ChangeState(SCRIPTSTATE state);
  void RunQueued();
  HRESULT Run(uint32_t functionSlot, VARIANT* result, EXCEPINFO* excepinfo);
  HRESULT DefineItem(const std::u16string& name, DWORD flags);
  void Teardown();
  void Report(const ScriptErrorInfo& error);

  std::thread::id home_;
  std::shared_ptr<Heap> heap_;
  uint32_t id_ = 0;
  uint32_t threadSlot_ = kNoSlot;
  uint32_t globalSlot_ = kNoSlot;
  duk_context* ctx_ = nullptr;
  ComPtr<IActiveScriptSite> site_;
  std::atomic<SCRIPTSTATE> state_{SCRIPTSTATE_UNINITIALIZED};
  bool initialized_ = false;  // InitNew done
  bool closing_ = false;      // Close asked while script of this engine runs
  bool tornDown_ = false;
  std::map<std::u16string, NamedItem> items_;
  std::vector<uint32_t> queued_;  // compiled text waiting for the start
  std::vector<uint32_t> blocks_;
  std::unordered_set<ScriptObject*> views_;
  int depth_ = 0;                // C++ entries into this engine under way
  std::atomic<int> running_{0};  // depth_ != 0, readable from any thread
  DWORD runLimit_ = 0;           // of the run under way
  DWORD runStart_ = 0;           // tick at which that run's time began
  std::atomic<bool> interrupt_{false};
  std::mutex interruptMutex_;
  EXCEPINFO interruptInfo_{};  // what the interrupter said; guarded by interruptMutex_
};

}  // namespace platform::script
