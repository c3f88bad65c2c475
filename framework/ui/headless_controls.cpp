// The controls as plain state (headless_backend.h).
#include "framework/ui/controls.h"
#include "framework/ui/form.h"
#include "framework/ui/headless_backend.h"

// What the window is laid out for on Linux (as the Qt controls use it).
const char* const kDefaultFontName = "Liberation Sans";

TControl::TControl(TForm* form, std::unique_ptr<TControlHandle> handle)
    : TComponent(form), form_(form), handle_(std::move(handle)) {
  if (form != nullptr) font_ = form->Font();
}

TControl::~TControl() = default;

bool TControl::HandleAllocated() const { return true; }
void TControl::SetAccessibleName(const std::string& name) { accessible_name_ = name; }

int TControl::Left() const { return handle_->left; }
int TControl::Top() const { return handle_->top; }
int TControl::Width() const { return handle_->width; }
int TControl::Height() const { return handle_->height; }

void TControl::SetBounds(int left, int top, int width, int height) {
  handle_->left = left;
  handle_->top = top;
  handle_->width = width;
  handle_->height = height;
  AdjustSize();
}

bool TControl::Visible() const { return handle_->visible; }
void TControl::SetVisible(bool visible) { handle_->visible = visible; }
bool TControl::Enabled() const { return handle_->enabled; }
void TControl::SetEnabled(bool enabled) { handle_->enabled = enabled; }

void TControl::ApplyFont() {}
void TControl::SetCursor(TCursor cursor) { cursor_ = cursor; }

// As a mouse click: a check box toggles first; a disabled control takes none.
void TControl::SimulateClick() {
  if (!handle_->enabled) return;
  if (auto* box = dynamic_cast<TCheckBox*>(this)) box->SetChecked(!box->Checked());
  Click();
}

TLabel::TLabel(TForm* form) : TControl(form, std::make_unique<TControlHandle>()) {}
void TLabel::ShowCaption() { Handle()->text = caption_; }
void TLabel::AdjustSize() {}  // no font metrics to fit a size to

TButton::TButton(TForm* form) : TControl(form, std::make_unique<TControlHandle>()) {}
std::string TButton::Caption() const { return Handle()->text; }
void TButton::SetCaption(const std::string& caption) { Handle()->text = caption; }
void TButton::SetDefault(bool isDefault) { default_ = isDefault; }

TCheckBox::TCheckBox(TForm* form) : TControl(form, std::make_unique<TControlHandle>()) {}
std::string TCheckBox::Caption() const { return Handle()->text; }
void TCheckBox::SetCaption(const std::string& caption) { Handle()->text = caption; }
bool TCheckBox::Checked() const { return Handle()->checked; }
void TCheckBox::SetChecked(bool checked) { Handle()->checked = checked; }

TRichEdit::TRichEdit(TForm* form) : TControl(form, std::make_unique<TControlHandle>()) {}
std::string TRichEdit::Text() const { return Handle()->text; }
void TRichEdit::SetText(const std::string& text) { Handle()->text = NormalizeLineEnds(text, "\r\n"); }
bool TRichEdit::ReadOnly() const { return Handle()->read_only; }
void TRichEdit::SetReadOnly(bool readOnly) { Handle()->read_only = readOnly; }

// No notification area: the icon's state only.
TTrayIcon::TTrayIcon(TForm* form) : TComponent(form), form_(form), handle_(std::make_unique<TTrayIconHandle>()) {}
TTrayIcon::~TTrayIcon() = default;
void TTrayIcon::SetHint(const std::string& hint) { hint_ = hint; }
void TTrayIcon::SetVisible(bool visible) { visible_ = visible; }
void TTrayIcon::ShowBalloonHint(const std::string& title, const std::string& text) {
  balloon_title_ = title;
  balloon_hint_ = text;
}
bool TTrayIcon::Shown() const { return false; }
