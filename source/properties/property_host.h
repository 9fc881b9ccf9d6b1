// The property host: the side of the property system that shows one
// handler's properties as rows, turns keys and clicks into the handler's key
// rule, opens and closes its in-place editor and hands finished values back.
// The pane, the property dialogs and the theme editor are hosts; the
// window-less CDummyPropertyHost stands in while a handler is prepared.
//
// Everything here works without a window: a host's windows, rows and editor
// are reached through its virtual operations, which the window hosts
// implement as views.
//
// Threads: the UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/kernel/message_queue.h"

using platform::HWND;
using platform::LPARAM;
using platform::WPARAM;

class CPropertyHandlerBase;
class MultiPropParam;
struct PropertyEnvironment;

// The exchange record of the multi-property operations: 1280 characters,
// zero-filled by the caller; the compound's name in 0-127, the part's name
// in 128-255, the part's value in 256-1279, each a zero-terminated text.
struct MultiPropExchange {
  static constexpr size_t kNameAt = 0, kPartAt = 128, kValueAt = 256, kSize = 1280;
  char16_t chars[kSize] = {};

  void Put(size_t at, size_t end, std::u16string_view text);
  std::u16string Get(size_t at, size_t end) const;
  std::u16string Name() const { return Get(kNameAt, kPartAt); }
  std::u16string Part() const { return Get(kPartAt, kValueAt); }
  std::u16string Value() const { return Get(kValueAt, kSize); }
  // Texts that do not fit their field with its terminating zero are cut.
  void SetName(std::u16string_view text) { Put(kNameAt, kPartAt, text); }
  void SetPart(std::u16string_view text) { Put(kPartAt, kValueAt, text); }
  void SetValue(std::u16string_view text) { Put(kValueAt, kSize, text); }
};

constexpr int kMultiPropAnswered = 1234;
constexpr int kMultiPropStored = 4321;

// An open in-place editor as the host sees it: the row it edits, its text,
// and its end.
class IInplaceEditor {
 public:
  virtual ~IInplaceEditor() = default;
  // The row id it was opened for (the editor's "Lumivane_GetItemID").
  virtual int ItemId() const = 0;
  // Its text, at most 1023 characters.
  virtual std::u16string Text() const = 0;
};

// A value cell in host coordinates.
struct PropertyRect {
  LONG left = 0, top = 0, right = 0, bottom = 0;
};

// What a handler asks the host's window side to open over a value cell.
struct InplaceEditorSpec {
  enum class Type { kText, kMultiLineText, kSpin, kFileBrowse, kCombo };
  Type type = Type::kText;
  int row = -1;
  PropertyRect rect;  // the value cell in the host window's coordinates
  // The host that asks, and its list (the editor's parent).
  HWND hostWindow = nullptr;
  HWND listWindow = nullptr;
  std::u16string value;
  int key = 0;
  int minimum = 0, maximum = 0;         // spin
  std::vector<std::u16string> choices;  // combo
};

enum class KeyModifiers { kNone, kShift };

class IPropertyHost {
 public:
  virtual ~IPropertyHost() = default;
  virtual int GetMultiPropValue(MultiPropExchange* buffer) { return 0; }
  virtual int SetMultiPropValue(MultiPropExchange* buffer) { return 0; }
  virtual HWND GetHostWindow() = 0;
  virtual HWND GetListWindow() = 0;
  // Every forward slash among the 260 characters becomes a backslash (the
  // terminator does not stop the scan); answers 260.
  virtual int ToBackslashes(char16_t* path);
  virtual int ToForwardSlashes(char16_t* path);
  virtual void GetValueRect(int row, PropertyRect* rect) = 0;
  virtual intptr_t DefaultProcessing(UINT message, WPARAM wParam, LPARAM lParam) = 0;
  virtual void SetRowValue(int row, const std::u16string& text) = 0;
  virtual int BrowseForFile(UINT message, HWND editor, LPARAM lParam) { return 1; }
  virtual void BeginFill(bool keepRows) {}
  virtual void EndFill(int selectRow, bool keepRows) {}
  virtual int AddRow(int propertyIndex) { return -1; }
  virtual bool QueryEnabled(intptr_t, intptr_t) { return true; }
  virtual bool CommitEdit(int row, bool cancelled, const std::u16string* text) = 0;
  virtual void RowRefreshed(int row) {}
  virtual void RowSelected(int row) {}
  virtual int GetSelectedRow() = 0;
};

// One change made through a property host, as one step of the target's
// undo (PropertyEnvironment::beginChange and endChange) for the length of a
// scope. The handler's environment outlives the handler.
class PropertyChangeStep {
 public:
  explicit PropertyChangeStep(CPropertyHandlerBase* handler);
  ~PropertyChangeStep();
  PropertyChangeStep(const PropertyChangeStep&) = delete;
  PropertyChangeStep& operator=(const PropertyChangeStep&) = delete;

 private:
  const PropertyEnvironment* environment_;
};

// What every host shares: the handler it owns, the open editor, the current
// row, and the rules of filling, selecting, editing and committing.
class PropertyHostImpl : public IPropertyHost {
 public:
  PropertyHostImpl();
  ~PropertyHostImpl() override;
  PropertyHostImpl(const PropertyHostImpl&) = delete;
  PropertyHostImpl& operator=(const PropertyHostImpl&) = delete;

  int GetMultiPropValue(MultiPropExchange* buffer) override;
  int SetMultiPropValue(MultiPropExchange* buffer) override;
  bool CommitEdit(int row, bool cancelled, const std::u16string* text) override;
  int GetSelectedRow() override { return currentRow_; }

  // Installs a handler (or none), deleting the one held. A handler for the
  // same target keeps the selected row, and its rows are only rewritten
  // when its descriptions line up with the old ones.
  void SetHandler(std::unique_ptr<CPropertyHandlerBase> handler);
  CPropertyHandlerBase* Handler() const { return handler_.get(); }
  // Hands the handler out without deleting it (the frame deletes the
  // pane's handler when it leaves edit mode).
  std::unique_ptr<CPropertyHandlerBase> ReleaseHandler();
  void ReloadHandler(int selectRow);
  void Refill(int selectRow, bool keepRows);
  void RefreshRow(int row);
  void SelectRow(int row);
  void BeginEdit(int row, int key);
  void EndEdit(bool cancel);
  // Key 1 stands for a click on the value of the current row. True when
  // the handler took the key.
  bool DispatchKey(int key, intptr_t extra, KeyModifiers modifiers = KeyModifiers::kNone);
  intptr_t OnKeyDown(UINT message, int key, intptr_t extra, KeyModifiers modifiers = KeyModifiers::kNone);
  // The first property whose parameter is a compound with exactly this
  // name; null (and index -1) when there is none.
  MultiPropParam* FindMultiProp(const std::u16string& name, int* index);

  bool EditorOpen() const { return editor_ != nullptr; }

 protected:
  // The window hosts follow clicks: the hit row becomes current as it is
  // (-1 when nothing was hit), unlike SelectRow, which keeps it in range.
  void SetCurrentRow(int row) { currentRow_ = row; }
  int CurrentRow() const { return currentRow_; }
  IInplaceEditor* Editor() const { return editor_.get(); }

 private:
  std::unique_ptr<CPropertyHandlerBase> handler_;
  std::unique_ptr<IInplaceEditor> editor_;
  int currentRow_ = -1;
};

// The window-less host: no windows, no rows; used while a new handler is
// prepared, and by tests.
class CDummyPropertyHost : public PropertyHostImpl {
 public:
  HWND GetHostWindow() override { return nullptr; }
  HWND GetListWindow() override { return nullptr; }
  void GetValueRect(int, PropertyRect*) override {}
  intptr_t DefaultProcessing(UINT, WPARAM, LPARAM) override { return 1; }
  void SetRowValue(int, const std::u16string&) override {}
};
