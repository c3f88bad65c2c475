#include "framework/ui/form.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "framework/application.h"
#include "framework/exception.h"
#include "framework/ui/qt_backend.h"
#include "framework/ui/qt_convert.h"
#include "platform/system.h"

// The form's top-level widget: tells the form when it is shown and closed.
class FormWidget : public QWidget {
 public:
  explicit FormWidget(TForm* form) : form_(form) {}

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    form_->FitOuterSize();
  }
  void closeEvent(QCloseEvent* event) override {
    QWidget::closeEvent(event);
    if (event->isAccepted()) form_->Closed();
  }

 private:
  TForm* form_;
};

TForm::TForm(TComponent* owner) : TComponent(owner) {
  auto* widget = new FormWidget(this);
  widget_ = widget;
  // System menu, minimise and close; no maximise.
  widget->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  widget->setAutoFillBackground(true);
  font_.Name = kDefaultFontName;
  font_.PixelHeight = 11;
  SetColor(clBtnFace);
  SetFont(font_);
}

TForm::~TForm() {
  // Qt deletes the controls' widgets with the form's; the controls
  // themselves go with the component base afterwards and see them gone.
  if (widget_) delete widget_.data();
}

std::string TForm::Caption() const { return widget_ ? FromQString(widget_->windowTitle()) : std::string(); }
void TForm::SetCaption(const std::string& caption) {
  if (widget_) widget_->setWindowTitle(ToQString(caption));
}

int TForm::Left() const { return widget_ && widget_->isVisible() ? widget_->frameGeometry().x() : left_; }
int TForm::Top() const { return widget_ && widget_->isVisible() ? widget_->frameGeometry().y() : top_; }
int TForm::Width() const {
  return widget_ && widget_->isVisible() ? widget_->frameGeometry().width() : width_;
}
int TForm::Height() const {
  return widget_ && widget_->isVisible() ? widget_->frameGeometry().height() : height_;
}
int TForm::ClientWidth() const { return widget_ ? widget_->width() : 0; }
int TForm::ClientHeight() const { return widget_ ? widget_->height() : 0; }

void TForm::SetBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  if (!widget_) return;
  widget_->move(left, top);
  FitOuterSize();
}

// The frame's thickness is known only once the window system has framed the
// window; until then the client area takes the whole outer size.
void TForm::FitOuterSize() {
  if (!widget_ || width_ <= 0 || height_ <= 0) return;
  QSize frame(0, 0);
  if (widget_->isVisible()) frame = widget_->frameGeometry().size() - widget_->geometry().size();
  widget_->resize(std::max(1, width_ - frame.width()), std::max(1, height_ - frame.height()));
}

void TForm::SetColor(TColor color) {
  color_ = color;
  if (!widget_) return;
  QPalette palette = widget_->palette();
  palette.setColor(QPalette::Window, ToQColor(color));
  widget_->setPalette(palette);
}

void TForm::SetFont(const TFont& font) {
  font_ = font;
  if (widget_) widget_->setFont(ToQFont(font));
}

void TForm::DoCreate() {
  if (created_) return;
  created_ = true;
  TNotifyEvent handler = OnCreate;
  if (handler) Application->Guard(this, [&] { handler(this); });
}

void TForm::Show() {
  DoCreate();
  if (!widget_) return;
  UpdateTabOrder();
  widget_->show();
  FitOuterSize();
  if (TControl* first = FirstInTabOrder(); first != nullptr && first->Widget() != nullptr)
    first->Widget()->setFocus(Qt::OtherFocusReason);
}

void TForm::Close() {
  if (widget_) widget_->close();
}

bool TForm::Visible() const { return widget_ && widget_->isVisible(); }

namespace {
std::vector<TControl*> FocusChain(const TForm* form) {
  std::vector<TControl*> chain;
  for (int i = 0; i < form->ComponentCount(); ++i) {
    auto* control = dynamic_cast<TControl*>(form->Components(i));
    if (control != nullptr && control->TabOrder() >= 0 && control->Widget() != nullptr) chain.push_back(control);
  }
  std::stable_sort(chain.begin(), chain.end(),
                   [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
  return chain;
}
}  // namespace

void TForm::UpdateTabOrder() {
  std::vector<TControl*> chain = FocusChain(this);
  for (size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1]->Widget(), chain[i]->Widget());
}

TControl* TForm::FirstInTabOrder() const {
  std::vector<TControl*> chain = FocusChain(this);
  return chain.empty() ? nullptr : chain.front();
}

void TForm::Closed() {
  if (TQtBackend* backend = TQtBackend::Instance()) backend->FormClosed(this);
}

void AdoptForm(TForm* form) {
  TQtBackend* backend = TQtBackend::Instance();
  if (backend == nullptr) {
    form->Free();
    throw Exception("The user interface is not initialised");
  }
  backend->AddForm(form);
  form->DoCreate();
}

bool ShellExecute(TForm* /*owner*/, const std::string& verb, const std::string& file,
                  const std::string& /*parameters*/, const std::string& /*directory*/, int /*showCommand*/) {
  if (verb != "open") return false;
  return platform::ShellOpen(file);
}
