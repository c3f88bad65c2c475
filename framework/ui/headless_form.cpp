// The form as plain state (headless_backend.h).
#include "framework/ui/form.h"
#include "framework/ui/headless_backend.h"
#include "platform/system.h"

TForm::TForm(TComponent* owner) : TComponent(owner), handle_(std::make_unique<TFormHandle>()) {
  font_.Name = kDefaultFontName;
  font_.PixelHeight = 11;
}

TForm::~TForm() = default;

std::string TForm::Caption() const { return handle_->caption; }
void TForm::SetCaption(const std::string& caption) { handle_->caption = caption; }

int TForm::Left() const { return left_; }
int TForm::Top() const { return top_; }
int TForm::Width() const { return width_; }
int TForm::Height() const { return height_; }
// Without a frame the client area takes the whole outer size.
int TForm::ClientWidth() const { return width_; }
int TForm::ClientHeight() const { return height_; }

void TForm::SetBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
}

void TForm::SetColor(TColor color) { color_ = color; }
void TForm::SetFont(const TFont& font) { font_ = font; }

void TForm::Show() {
  DoCreate();
  handle_->visible = true;
}

void TForm::Close() {
  if (!handle_->visible) return;
  handle_->visible = false;
  TFormHandle::Closed(this);
}

bool TForm::Visible() const { return handle_->visible; }

void TForm::UpdateTabOrder() {}

bool ShellExecute(TForm* /*owner*/, const std::string& verb, const std::string& file, const std::string& /*parameters*/,
                  const std::string& /*directory*/, int /*showCommand*/) {
  if (verb != "open") return false;
  return platform::ShellOpen(file);
}
