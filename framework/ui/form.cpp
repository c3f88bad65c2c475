// What every toolkit's forms share; the rest is in qt_form.cpp or
// win32_form.cpp.
#include "framework/ui/form.h"

#include <algorithm>
#include <vector>

#include "framework/application.h"
#include "framework/exception.h"
#include "framework/ui/backend.h"

void TForm::DoCreate() {
  if (created_) return;
  // Set before the handler runs, so a handler that shows the form does not start itself again.
  created_ = true;
  TNotifyEvent handler = OnCreate;
  if (handler) Application->Guard(this, [&] { handler(this); });
}

std::vector<TControl*> TForm::TabOrderChain() const {
  std::vector<TControl*> chain;
  for (int i = 0; i < ComponentCount(); ++i) {
    auto* control = dynamic_cast<TControl*>(Components(i));
    if (control != nullptr && control->TabOrder() >= 0 && control->HandleAllocated()) chain.push_back(control);
  }
  // Stable, so controls with equal TabOrder keep their component order: orders 2, 0, 2 come out as
  // second, first, third.
  std::stable_sort(chain.begin(), chain.end(), [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
  return chain;
}

TControl* TForm::FirstInTabOrder() const {
  std::vector<TControl*> chain = TabOrderChain();
  return chain.empty() ? nullptr : chain.front();
}

void TForm::Closed() {
  // The handler runs before the backend hears of the closing, which for the main form ends Run.
  if (OnClose) Application->Guard(this, [&] { OnClose(this); });
  if (TUiBackend* backend = TUiBackend::Instance()) backend->FormClosed(this);
}

// Takes over the form even on failure, when it is freed before the exception. It is registered
// before DoCreate, so the creation handler of the first form already finds it as MainForm.
void AdoptForm(TForm* form) {
  TUiBackend* backend = TUiBackend::Instance();
  if (backend == nullptr) {
    form->Free();
    throw Exception("The user interface is not initialised");
  }
  backend->AddForm(form);
  form->DoCreate();
}

// ---- TUiBackend

TUiBackend::~TUiBackend() {
  FreeForms();
  if (Application->Backend() == this) Application->SetBackend(nullptr);
}

TUiBackend* TUiBackend::Instance() { return dynamic_cast<TUiBackend*>(Application->Backend()); }

TForm* TUiBackend::FormOf(TObject* sender) const {
  // A null sender, or one that is no component, skips the loop and gets the main form.
  for (auto* component = dynamic_cast<TComponent*>(sender); component != nullptr; component = component->Owner())
    if (auto* form = dynamic_cast<TForm*>(component)) return form;
  return MainForm();
}

void TUiBackend::AddForm(TForm* form) {
  // A form listed twice would be freed twice by FreeForms.
  if (std::find(forms_.begin(), forms_.end(), form) == forms_.end()) forms_.push_back(form);
}

void TUiBackend::FormClosed(TForm* form) {
  if (form == MainForm()) Quit();
}

void TUiBackend::EndRequested() {
  CloseModalBoxes();
  // Also a hidden main form (minimised away, not shown yet): its closing
  // handler lets a waiting cycle give up.
  if (TForm* main = MainForm(); main != nullptr) main->Close();
  Quit();
}

void TUiBackend::FreeForms() {
  while (!forms_.empty()) {
    TForm* form = forms_.back();
    // Taken off the list before it is freed, so MainForm never returns a form that is being
    // destroyed.
    forms_.pop_back();
    form->Free();
  }
}
