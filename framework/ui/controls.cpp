// What every toolkit's controls share; the rest is in qt_controls.cpp or
// win32_controls.cpp.
#include "framework/ui/controls.h"

#include "framework/application.h"
#include "framework/ui/form.h"

void TControl::SetFont(const TFont& font) {
  font_ = font;
  ApplyFont();
  AdjustSize();
}

void TControl::SetTabOrder(int order) {
  tab_order_ = order;
  if (form_ != nullptr) form_->UpdateTabOrder();
}

void TControl::Click() {
  // A copy: the handler may destroy the control, and OnClick with it.
  TNotifyEvent handler = OnClick;
  if (handler) Application->Guard(this, [&] { handler(this); });
}

void TLabel::SetCaption(const std::string& caption) {
  caption_ = caption;
  ShowCaption();
  AdjustSize();
}

void TLabel::SetUtf8(bool utf8) {
  utf8_ = utf8;
  ShowCaption();
  AdjustSize();
}

void TLabel::SetAutoSize(bool autoSize) {
  auto_size_ = autoSize;
  AdjustSize();
}

std::string NormalizeLineEnds(const std::string& text, const std::string& lineEnd) {
  std::string lines;
  lines.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines += lineEnd;
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      lines += text[i];
    }
  }
  return lines;
}
