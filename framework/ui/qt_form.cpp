// The form on a top-level Qt widget.
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "framework/ui/form.h"
#include "framework/ui/qt_convert.h"
#include "framework/ui/qt_widget.h"
#include "platform/system.h"

namespace {

// The form's top-level widget: tells the form when it is shown and closed.
class FormWidget : public QWidget {
 public:
  explicit FormWidget(TForm* form) : form_(form) {}

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    TFormHandle::FitOuterSize(form_);
  }
  // Enter presses the default button (unless the focused control took it:
  // a button presses itself, a link opens); Esc does nothing (a form is no
  // dialogue: Esc never closes it).
  void keyPressEvent(QKeyEvent* event) override {
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
      for (QPushButton* button : findChildren<QPushButton*>())
        if (button->isDefault() && button->isVisible() && button->isEnabled()) {
          event->accept();
          button->click();
          return;
        }
    }
    if (key == Qt::Key_Escape) {
      event->accept();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  void closeEvent(QCloseEvent* event) override {
    QWidget::closeEvent(event);
    if (event->isAccepted()) TFormHandle::Closed(form_);
  }

 private:
  TForm* form_;
};

}  // namespace

TForm::TForm(TComponent* owner) : TComponent(owner), handle_(std::make_unique<TFormHandle>()) {
  auto* widget = new FormWidget(this);
  handle_->widget = widget;
  // System menu, minimise and close; no maximise.
  widget->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  widget->setAutoFillBackground(true);
  font_.Name = kDefaultFontName;
  font_.PixelHeight = 11;
  SetColor(clBtnFace);
  SetFont(font_);
}

TForm::~TForm() {
  // Qt deletes the controls' widgets with the form's; the controls
  // themselves go with the component base afterwards and see them gone.
  if (handle_->widget) delete handle_->widget.data();
}

std::string TForm::Caption() const {
  QWidget* widget = QtWidget(this);
  return widget ? FromQString(widget->windowTitle()) : std::string();
}
void TForm::SetCaption(const std::string& caption) {
  if (QWidget* widget = QtWidget(this)) widget->setWindowTitle(ToQString(caption));
}

int TForm::Left() const {
  QWidget* widget = QtWidget(this);
  return widget && widget->isVisible() ? widget->frameGeometry().x() : left_;
}
int TForm::Top() const {
  QWidget* widget = QtWidget(this);
  return widget && widget->isVisible() ? widget->frameGeometry().y() : top_;
}
int TForm::Width() const {
  QWidget* widget = QtWidget(this);
  return widget && widget->isVisible() ? widget->frameGeometry().width() : width_;
}
int TForm::Height() const {
  QWidget* widget = QtWidget(this);
  return widget && widget->isVisible() ? widget->frameGeometry().height() : height_;
}
int TForm::ClientWidth() const { return QtWidget(this) ? QtWidget(this)->width() : 0; }
int TForm::ClientHeight() const { return QtWidget(this) ? QtWidget(this)->height() : 0; }

void TForm::SetBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  QWidget* widget = QtWidget(this);
  if (widget == nullptr) return;
  widget->move(left, top);
  TFormHandle::FitOuterSize(this);
}

// The frame's thickness is known only once the window system has framed the
// window; until then the client area takes the whole outer size.
void TFormHandle::FitOuterSize(TForm* form) {
  QWidget* widget = QtWidget(form);
  if (widget == nullptr || form->width_ <= 0 || form->height_ <= 0) return;
  QSize frame(0, 0);
  if (widget->isVisible()) frame = widget->frameGeometry().size() - widget->geometry().size();
  widget->resize(std::max(1, form->width_ - frame.width()), std::max(1, form->height_ - frame.height()));
}

void TForm::SetColor(TColor color) {
  color_ = color;
  QWidget* widget = QtWidget(this);
  if (widget == nullptr) return;
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, ToQColor(color));
  widget->setPalette(palette);
}

void TForm::SetFont(const TFont& font) {
  font_ = font;
  if (QWidget* widget = QtWidget(this)) widget->setFont(ToQFont(font));
}

void TForm::Show() {
  DoCreate();
  QWidget* widget = QtWidget(this);
  if (widget == nullptr) return;
  UpdateTabOrder();
  widget->show();
  TFormHandle::FitOuterSize(this);
  if (TControl* first = FirstInTabOrder(); first != nullptr) QtWidget(first)->setFocus(Qt::OtherFocusReason);
}

void TForm::Close() {
  if (QWidget* widget = QtWidget(this)) widget->close();
}

bool TForm::Visible() const { return QtWidget(this) && QtWidget(this)->isVisible(); }

void TForm::UpdateTabOrder() {
  std::vector<TControl*> chain = TabOrderChain();
  // A control in the order takes the focus (a label, which otherwise takes none).
  for (TControl* control : chain)
    if (QtWidget(control)->focusPolicy() == Qt::NoFocus) QtWidget(control)->setFocusPolicy(Qt::StrongFocus);
  for (size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(QtWidget(chain[i - 1]), QtWidget(chain[i]));
}

bool ShellExecute(TForm* /*owner*/, const std::string& verb, const std::string& file, const std::string& /*parameters*/,
                  const std::string& /*directory*/, int /*showCommand*/) {
  // The address goes to the desktop's opener as one argument; the show mode
  // is the opened program's business on this desktop and is not passed on.
  if (verb != "open") return false;
  return platform::ShellOpen(file);
}
