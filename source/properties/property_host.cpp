/*
 * Implements the behaviour every host shares: installing and handing out a handler, filling rows
 * from it, routing keys and edits through its OnKey and Edit, and committing editor text back as
 * values. handler_, editor_ and currentRow_ are the shared state. SetHandler, ReloadHandler and
 * BeginEdit each attach the host, call Rebuild, then Refill, and Refill passes the row ids
 * answered by AddRow back through AssignId. Each change that reaches the handler runs inside a
 * PropertyChangeStep, so the environment's beginChange and endChange bracket it as one undo step.
 * The multi-property operations find a compound parameter by name and read or write one of its
 * parts.
 */
#include "properties/property_host.h"

#include "properties/property_handler.h"

namespace {

// Path buffers given to the slash conversions must hold this many characters, because the scan
// does not stop at the terminator.
constexpr size_t kPathChars = 260;

// One EndEdit at a time in the whole process: an editor that loses the
// focus while it is destroyed reports again, and that report is ignored.
bool g_endingEdit = false;

// True only when both handlers have the same count and each pair at one index matches by name,
// parameter kind and kind; a null description on either side is a mismatch. Refill then rewrites
// the values in place instead of adding rows again.
bool SameLayout(CPropertyHandlerBase* a, CPropertyHandlerBase* b) {
  if (a->GetCount() != b->GetCount()) return false;
  for (int i = 0; i < a->GetCount(); ++i) {
    PropertyDescription* x = a->Description(i);
    PropertyDescription* y = b->Description(i);
    if (!x || !y || x->name() != y->name() || x->paramKind() != y->paramKind() || x->kind() != y->kind()) {
      return false;
    }
  }
  return true;
}

}  // namespace

// A null handler, or a missing callback, gives a step that calls nothing.
PropertyChangeStep::PropertyChangeStep(CPropertyHandlerBase* handler)
    : environment_(handler ? &handler->Environment() : nullptr) {
  if (environment_ && environment_->beginChange) environment_->beginChange();
}

PropertyChangeStep::~PropertyChangeStep() {
  if (environment_ && environment_->endChange) environment_->endChange();
}

// The whole field is cleared first so no longer old text survives, and one place is kept for the
// zero: a 200-character name in the field 0-128 keeps 127 characters.
void MultiPropExchange::Put(size_t at, size_t end, std::u16string_view text) {
  size_t length = std::min(text.size(), end - at - 1);
  std::fill(chars + at, chars + end, u'\0');
  std::copy(text.begin(), text.begin() + length, chars + at);
}

// Stops at the first zero or at the field's end, whichever comes first.
std::u16string MultiPropExchange::Get(size_t at, size_t end) const {
  size_t length = 0;
  while (at + length < end && chars[at + length]) ++length;
  return std::u16string(chars + at, length);
}

int IPropertyHost::ToBackslashes(char16_t* path) {
  for (size_t i = 0; i < kPathChars; ++i) {
    if (path[i] == u'/') path[i] = u'\\';
  }
  return static_cast<int>(kPathChars);
}

int IPropertyHost::ToForwardSlashes(char16_t* path) {
  for (size_t i = 0; i < kPathChars; ++i) {
    if (path[i] == u'\\') path[i] = u'/';
  }
  return static_cast<int>(kPathChars);
}

PropertyHostImpl::PropertyHostImpl() = default;
PropertyHostImpl::~PropertyHostImpl() = default;

// The editor is dropped without a commit, and the handler is detached so it keeps no pointer to
// this host.
std::unique_ptr<CPropertyHandlerBase> PropertyHostImpl::ReleaseHandler() {
  editor_.reset();
  if (handler_) handler_->SetPropertyHost(nullptr);
  currentRow_ = -1;
  return std::move(handler_);
}

void PropertyHostImpl::SetHandler(std::unique_ptr<CPropertyHandlerBase> handler) {
  // 1. The same target: the new handler is prepared away from any window,
  // and the selected row (and, when the rows line up, the rows) stay.
  const bool sameTarget = handler_ && handler && handler_->TargetText() == handler->TargetText();
  int keepRow = -1;
  bool sameLayout = false;
  if (sameTarget) {
    // The dummy gives the new handler's Rebuild a host while the old rows still show; the handler
    // is detached again before the dummy leaves scope.
    CDummyPropertyHost temporary;
    handler->SetPropertyHost(&temporary);
    handler->Rebuild();
    // Read before handler_ is replaced, so this is the old handler's current row.
    keepRow = GetSelectedRow();
    sameLayout = SameLayout(handler_.get(), handler.get());
    handler->SetPropertyHost(nullptr);
  }
  // 2. The old handler goes, the new one comes.
  handler_ = std::move(handler);
  if (handler_) {
    handler_->SetPropertyHost(this);
    handler_->Rebuild();
  }
  Refill(keepRow, sameLayout);
}

void PropertyHostImpl::ReloadHandler(int selectRow) {
  if (!handler_) return;
  handler_->SetPropertyHost(this);
  handler_->Rebuild();
  Refill(selectRow, false);
}

// With keepRows, row id equals index and only values are rewritten; otherwise AddRow answers the
// id, and a negative answer (the default -1) assigns none.
void PropertyHostImpl::Refill(int selectRow, bool keepRows) {
  BeginFill(keepRows);
  if (handler_) {
    for (int i = 0; i < handler_->GetCount(); ++i) {
      int row;
      if (keepRows) {
        SetRowValue(i, handler_->GetDisplayValue(i, ValueForm::kDisplay));
        row = i;
      } else {
        row = AddRow(i);
      }
      if (row >= 0) handler_->AssignId(i, row);
    }
  }
  EndFill(selectRow, keepRows);
}

void PropertyHostImpl::RefreshRow(int row) {
  if (handler_) {
    const int index = handler_->IndexOfId(row);
    if (index >= 0) SetRowValue(row, handler_->GetDisplayValue(index, ValueForm::kDisplay));
  }
  RowRefreshed(row);
}

// With 5 rows, -3 becomes 0 and 9 becomes 4; no handler or no rows gives -1.
void PropertyHostImpl::SelectRow(int row) {
  const int count = handler_ ? handler_->GetCount() : 0;
  if (count == 0) {
    row = -1;
  } else if (row < 0) {
    row = 0;
  } else if (row > count - 1) {
    row = count - 1;
  }
  currentRow_ = row;
  RowSelected(row);
}

void PropertyHostImpl::BeginEdit(int row, int key) {
  // An open editor is ended and its text committed before another opens.
  if (editor_) EndEdit(false);
  PropertyRect rect;
  GetValueRect(row, &rect);
  rect.top -= 2;
  rect.bottom += 1;
  if (!handler_) return;
  EditRequest request;
  request.row = row;
  request.cell = rect;
  request.key = key;
  request.hostWindow = GetHostWindow();
  request.listWindow = GetListWindow();
  request.editor = &editor_;
  int flags = 0;
  {
    // A value picked at once (a list, a check, a dialog) is a step of its own.
    PropertyChangeStep step(handler_.get());
    // Edit may place the opened editor in editor_ through request.editor.
    flags = handler_->Edit(request);
  }
  if (flags != 0) RefreshRow(row);
  // Flag 4 rebuilds the rows and refills them with nothing selected.
  if (flags & kActionEditOrRebuild) {
    handler_->SetPropertyHost(this);
    handler_->Rebuild();
    Refill(-1, false);
  }
}

void PropertyHostImpl::EndEdit(bool cancel) {
  // Destroying the editor can make it report again; the flag turns that nested call away.
  if (g_endingEdit || !editor_) return;
  g_endingEdit = true;
  const int row = editor_->ItemId();
  if (cancel) {
    CommitEdit(row, true, nullptr);
  } else {
    std::u16string text = editor_->Text();
    if (text.size() > 1023) text.resize(1023);
    CommitEdit(row, false, &text);
  }
  editor_.reset();
  g_endingEdit = false;
}

bool PropertyHostImpl::DispatchKey(int key, intptr_t, KeyModifiers modifiers) {
  // No key handling while an editor is open, with no current row, or with no handler.
  if (editor_ || currentRow_ == -1 || !handler_) return false;
  const int row = currentRow_;
  int flags = 0;
  {
    PropertyChangeStep step(handler_.get());
    flags = handler_->OnKey(row, key);
  }
  if (flags & kActionRefreshRow) RefreshRow(row);
  // When the handler took the key (flag 1) the editor opens with key 0, so the key is not replayed
  // into it.
  if (flags & kActionEditOrRebuild) BeginEdit(row, (flags & kActionTaken) ? 0 : key);
  if (flags & kActionReloadAll) {
    ReloadHandler(-1);
  } else if (flags == 0 && key == 9) {
    SelectRow(modifiers == KeyModifiers::kShift ? currentRow_ - 1 : currentRow_ + 1);
  }
  return (flags & kActionTaken) != 0;
}

intptr_t PropertyHostImpl::OnKeyDown(UINT message, int key, intptr_t extra, KeyModifiers modifiers) {
  if (DispatchKey(key, extra, modifiers)) return 0;
  return DefaultProcessing(message, static_cast<WPARAM>(key), extra);
}

bool PropertyHostImpl::CommitEdit(int row, bool cancelled, const std::u16string* text) {
  // A cancel or missing text stores nothing, yet the edit still counts as handled.
  if (cancelled || !text || !handler_) return true;
  const int index = handler_->IndexOfId(row);
  std::u16string current;
  if (PropertyDescription* description = handler_->Description(index)) {
    description->GetValue(&current, ValueForm::kStored, nullptr);
  }
  // Only a text that differs from the stored value is set and applied; a description that cannot
  // be found leaves current empty.
  if (*text != current) {
    // The value is one undo step: never merged into what was done before
    // it (an insert, a paste, a move).
    PropertyChangeStep step(handler_.get());
    const int result = handler_->SetValueById(row, *text);
    handler_->ApplyById(row);
    // A result of 0 means the value was refused, so the row is not refreshed.
    if (result != 0) {
      RefreshRow(row);
      // The element was rebuilt: the row shows what was typed.
      if (result & kValueRecreate) SetRowValue(row, *text);
    }
  }
  return true;
}

MultiPropParam* PropertyHostImpl::FindMultiProp(const std::u16string& name, int* index) {
  if (index) *index = -1;
  if (!handler_) return nullptr;
  for (int i = 0; i < handler_->GetCount(); ++i) {
    auto* param = dynamic_cast<MultiPropParam*>(handler_->GetParam(i));
    if (param && param->Name() == name) {
      if (index) *index = i;
      return param;
    }
  }
  return nullptr;
}

int PropertyHostImpl::GetMultiPropValue(MultiPropExchange* buffer) {
  if (!buffer) return 0;
  MultiPropParam* param = FindMultiProp(buffer->Name(), nullptr);
  if (!param) return 0;
  const std::u16string part = param->GetPart(buffer->Part());
  // An empty part leaves the value field as the caller filled it, but the call still answers.
  if (!part.empty()) buffer->SetValue(part);
  return kMultiPropAnswered;
}

int PropertyHostImpl::SetMultiPropValue(MultiPropExchange* buffer) {
  if (!buffer) return 0;
  int index = -1;
  MultiPropParam* param = FindMultiProp(buffer->Name(), &index);
  if (!param) return 0;
  param->SetPart(buffer->Part(), buffer->Value());
  // The compound's whole raw value is written to the row numbered by the property's index.
  if (PropertyDescription* description = handler_->Description(index)) description->SetModified(true);
  SetRowValue(index, param->RawValue());
  return kMultiPropStored;
}
