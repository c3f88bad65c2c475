#include "framework/ui/controls.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QTextEdit>

#include "framework/application.h"
#include "framework/ui/form.h"
#include "framework/ui/qt_convert.h"

const char* const kDefaultFontName = "Liberation Sans";

namespace {

// A label that reports a click: press and release inside it with the left button.
class ClickLabel : public QLabel {
 public:
  explicit ClickLabel(QWidget* parent, TControl* control) : QLabel(parent), control_(control) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    pressed_ = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    QLabel::mouseReleaseEvent(event);
    if (click) control_->Click();
  }

 private:
  TControl* control_;
  bool pressed_ = false;
};

}  // namespace

TControl::TControl(TForm* form, QWidget* widget) : TComponent(form), form_(form), widget_(widget) {
  if (form != nullptr) font_ = form->Font();
  widget_->show();  // shown with the form unless made invisible
}

TControl::~TControl() {
  if (widget_) delete widget_.data();
}

int TControl::Left() const { return widget_ ? widget_->x() : 0; }
int TControl::Top() const { return widget_ ? widget_->y() : 0; }
int TControl::Width() const { return widget_ ? widget_->width() : 0; }
int TControl::Height() const { return widget_ ? widget_->height() : 0; }

void TControl::SetBounds(int left, int top, int width, int height) {
  if (widget_) widget_->setGeometry(left, top, width, height);
  AdjustSize();
}

bool TControl::Visible() const { return widget_ && !widget_->isHidden(); }
void TControl::SetVisible(bool visible) {
  if (widget_) widget_->setVisible(visible);
}
bool TControl::Enabled() const { return widget_ && widget_->isEnabled(); }
void TControl::SetEnabled(bool enabled) {
  if (widget_) widget_->setEnabled(enabled);
}

void TControl::SetFont(const TFont& font) {
  font_ = font;
  ApplyFont();
  AdjustSize();
}

void TControl::ApplyFont() {
  if (!widget_) return;
  widget_->setFont(ToQFont(font_));
  QPalette palette = widget_->palette();
  QColor color = ToQColor(font_.Color);
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::ButtonText, color);
  palette.setColor(QPalette::Text, color);
  widget_->setPalette(palette);
}

void TControl::SetCursor(TCursor cursor) {
  cursor_ = cursor;
  if (!widget_) return;
  switch (cursor) {
    case crHandPoint: widget_->setCursor(Qt::PointingHandCursor); break;
    case crIBeam: widget_->setCursor(Qt::IBeamCursor); break;
    case crArrow: widget_->setCursor(Qt::ArrowCursor); break;
    default: widget_->unsetCursor(); break;
  }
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

// ---- TLabel

TLabel::TLabel(TForm* form) : TControl(form, new ClickLabel(form->Widget(), this)) {
  Widget()->setFocusPolicy(Qt::NoFocus);
  static_cast<QLabel*>(Widget())->setTextFormat(Qt::PlainText);
  Widget()->setAutoFillBackground(false);
  ApplyFont();
  AdjustSize();
}

void TLabel::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (Widget()) static_cast<QLabel*>(Widget())->setText(ToQString(caption));
  AdjustSize();
}

void TLabel::SetAutoSize(bool autoSize) {
  auto_size_ = autoSize;
  AdjustSize();
}

void TLabel::AdjustSize() {
  if (auto_size_ && Widget()) Widget()->resize(Widget()->sizeHint());
}

// ---- TButton

TButton::TButton(TForm* form) : TControl(form, new QPushButton(form->Widget())) {
  ApplyFont();
  QObject::connect(static_cast<QPushButton*>(Widget()), &QPushButton::clicked, Widget(), [this] { Click(); });
}

std::string TButton::Caption() const {
  return Widget() ? FromQString(static_cast<QPushButton*>(Widget())->text()) : std::string();
}
void TButton::SetCaption(const std::string& caption) {
  if (Widget()) static_cast<QPushButton*>(Widget())->setText(ToQString(caption));
}

// ---- TCheckBox

TCheckBox::TCheckBox(TForm* form) : TControl(form, new QCheckBox(form->Widget())) {
  ApplyFont();
  QObject::connect(static_cast<QCheckBox*>(Widget()), &QCheckBox::clicked, Widget(), [this] { Click(); });
}

std::string TCheckBox::Caption() const {
  return Widget() ? FromQString(static_cast<QCheckBox*>(Widget())->text()) : std::string();
}
void TCheckBox::SetCaption(const std::string& caption) {
  if (Widget()) static_cast<QCheckBox*>(Widget())->setText(ToQString(caption));
}
bool TCheckBox::Checked() const { return Widget() && static_cast<QCheckBox*>(Widget())->isChecked(); }
void TCheckBox::SetChecked(bool checked) {
  if (Widget()) static_cast<QCheckBox*>(Widget())->setChecked(checked);
}

// ---- TRichEdit

TRichEdit::TRichEdit(TForm* form) : TControl(form, new QTextEdit(form->Widget())) {
  auto* edit = static_cast<QTextEdit*>(Widget());
  edit->setAcceptRichText(false);
  edit->setReadOnly(true);
  // Read-only still lets the user select and copy the quote.
  edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  edit->setFocusPolicy(Qt::StrongFocus);
  ApplyFont();
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Base, ToQColor(clWindow));
  edit->setPalette(palette);
}

std::string TRichEdit::Text() const {
  if (!Widget()) return {};
  return FromBoxDocument(*static_cast<QTextEdit*>(Widget())->document());
}

void TRichEdit::SetText(const std::string& text) {
  if (Widget()) static_cast<QTextEdit*>(Widget())->setPlainText(ToBoxText(text));
}

bool TRichEdit::ReadOnly() const { return Widget() && static_cast<QTextEdit*>(Widget())->isReadOnly(); }
void TRichEdit::SetReadOnly(bool readOnly) {
  if (Widget()) static_cast<QTextEdit*>(Widget())->setReadOnly(readOnly);
}
