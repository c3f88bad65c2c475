// The controls on Qt widgets.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QTextDocument>
#include <QTextEdit>

#include "framework/application.h"
#include "framework/ui/controls.h"
#include "framework/ui/form.h"
#include "framework/ui/qt_convert.h"
#include "framework/ui/qt_widget.h"

const char* const kDefaultFontName = "Liberation Sans";

namespace {

// A label that reports a click: press and release inside it with the left
// button, or Enter or Space while it has the focus (a label in the focus
// order, a link), which it then shows with the style's focus frame.
class ClickLabel : public QLabel {
 public:
  // TLabel passes its own address before its base is constructed, so the pointer may only be
  // stored here, not used.
  explicit ClickLabel(QWidget* parent, TControl* control) : QLabel(parent), control_(control) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
      event->accept();
      control_->Click();
      return;
    }
    QLabel::keyPressEvent(event);
  }
  void paintEvent(QPaintEvent* event) override {
    QLabel::paintEvent(event);
    if (!hasFocus()) return;
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
  }
  void focusInEvent(QFocusEvent* event) override {
    QLabel::focusInEvent(event);
    update();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QLabel::focusOutEvent(event);
    update();
  }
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

// The handle only watches the widget through a QPointer. Deleting it falls to the Qt parent or to
// ~TControl, whichever comes first.
std::unique_ptr<TControlHandle> Wrap(QWidget* widget) {
  auto handle = std::make_unique<TControlHandle>();
  handle->widget = widget;
  return handle;
}

// The cast is unchecked: W must be the class the constructor created or a base of it. A destroyed
// widget comes back as null, which callers test for.
template <class W>
W* As(const TControl* control) {
  return static_cast<W*>(QtWidget(control));
}

}  // namespace

// The form's font is copied, so a later SetFont on the form leaves this control's font_ as it was.
// The constructors of the derived controls call ApplyFont to put it on the widget. The explicit
// show matters for a control made while its form is already on screen, since Qt leaves such a
// child hidden.
TControl::TControl(TForm* form, std::unique_ptr<TControlHandle> handle)
    : TComponent(form), form_(form), handle_(std::move(handle)) {
  if (form != nullptr) font_ = form->Font();
  handle_->widget->show();  // shown with the form unless made invisible
}

TControl::~TControl() {
  // The QPointer is null if the form's widget has already deleted this one, which prevents a
  // second delete.
  if (handle_->widget) delete handle_->widget.data();
}

bool TControl::HandleAllocated() const { return QtWidget(this) != nullptr; }

void TControl::SetAccessibleName(const std::string& name) {
  accessible_name_ = name;
  if (QWidget* widget = QtWidget(this)) widget->setAccessibleName(ToQString(name));
}

int TControl::Left() const { return QtWidget(this) ? QtWidget(this)->x() : 0; }
int TControl::Top() const { return QtWidget(this) ? QtWidget(this)->y() : 0; }
int TControl::Width() const { return QtWidget(this) ? QtWidget(this)->width() : 0; }
int TControl::Height() const { return QtWidget(this) ? QtWidget(this)->height() : 0; }

void TControl::SetBounds(int left, int top, int width, int height) {
  if (QWidget* widget = QtWidget(this)) widget->setGeometry(left, top, width, height);
  // Comes after setGeometry so that a control that sizes itself keeps the given position but ends
  // with its own size.
  AdjustSize();
}

// Asks isHidden, not isVisible: the latter is false for every control until the form itself is
// shown, while this reports the control's own setting.
bool TControl::Visible() const { return QtWidget(this) && !QtWidget(this)->isHidden(); }
void TControl::SetVisible(bool visible) {
  if (QWidget* widget = QtWidget(this)) widget->setVisible(visible);
}
bool TControl::Enabled() const { return QtWidget(this) && QtWidget(this)->isEnabled(); }
void TControl::SetEnabled(bool enabled) {
  if (QWidget* widget = QtWidget(this)) widget->setEnabled(enabled);
}

// Pushes font_ to the widget. The colour goes into three palette roles because labels, buttons and
// text boxes each draw their text with a different one. No colour group is named, so the disabled
// state gets the same colour.
void TControl::ApplyFont() {
  QWidget* widget = QtWidget(this);
  if (widget == nullptr) return;
  widget->setFont(ToQFont(font_));
  QPalette palette = widget->palette();
  QColor color = ToQColor(font_.Color);
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::ButtonText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

void TControl::SetCursor(TCursor cursor) {
  // Remembered even when the widget is gone. A value not listed below falls back to the parent
  // widget's cursor.
  cursor_ = cursor;
  QWidget* widget = QtWidget(this);
  if (widget == nullptr) return;
  switch (cursor) {
    case crHandPoint: widget->setCursor(Qt::PointingHandCursor); break;
    case crIBeam: widget->setCursor(Qt::IBeamCursor); break;
    case crArrow: widget->setCursor(Qt::ArrowCursor); break;
    default: widget->unsetCursor(); break;
  }
}

// Acts as a user's click would, so a disabled control ignores it. Buttons and check boxes go
// through Qt's click, other widgets get mouse events, which ClickLabel turns into Click. Both ways
// are synchronous: the handler has run when this returns.
void TControl::SimulateClick() {
  QWidget* widget = QtWidget(this);
  if (widget == nullptr || !widget->isEnabled()) return;
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->click();
    return;
  }
  // A press and a release of the left button in the middle of the widget.
  QPointF at = QRectF(widget->rect()).center();
  QPointF global = widget->mapToGlobal(at);
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    // The button that changed is the left one both times, but the set still held down is empty on
    // release, as in a real event.
    QMouseEvent event(type, at, global, Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
  }
}

// ---- TLabel

TLabel::TLabel(TForm* form) : TControl(form, Wrap(new ClickLabel(QtWidget(form), this))) {
  QWidget* widget = QtWidget(this);
  widget->setFocusPolicy(Qt::NoFocus);
  // Without this Qt guesses the format, and a caption containing tags could be drawn as rich text.
  static_cast<QLabel*>(widget)->setTextFormat(Qt::PlainText);
  widget->setAutoFillBackground(false);
  ApplyFont();
  AdjustSize();
}

void TLabel::ShowCaption() {
  if (auto* label = As<QLabel>(this))
    label->setText(utf8_ ? QString::fromUtf8(caption_.data(), static_cast<qsizetype>(caption_.size()))
                         : ToQString(caption_));
}

void TLabel::AdjustSize() {
  if (QWidget* widget = QtWidget(this); auto_size_ && widget != nullptr) widget->resize(widget->sizeHint());
}

// ---- TButton

TButton::TButton(TForm* form) : TControl(form, Wrap(new QPushButton(QtWidget(form)))) {
  ApplyFont();
  auto* button = As<QPushButton>(this);
  button->setAutoDefault(true);  // Enter presses it while it has the focus
  QObject::connect(button, &QPushButton::clicked, button, [this] { Click(); });
}

void TButton::SetDefault(bool isDefault) {
  default_ = isDefault;
  // The form presses it on Enter (qt_form.cpp); Qt's own default button
  // works in dialogues only.
  if (auto* button = As<QPushButton>(this)) button->setDefault(isDefault);
}

std::string TButton::Caption() const {
  auto* button = As<QPushButton>(this);
  return button ? FromQString(button->text()) : std::string();
}
void TButton::SetCaption(const std::string& caption) {
  if (auto* button = As<QPushButton>(this)) button->setText(ToQString(caption));
}

// ---- TCheckBox

TCheckBox::TCheckBox(TForm* form) : TControl(form, Wrap(new QCheckBox(QtWidget(form)))) {
  ApplyFont();
  auto* box = As<QCheckBox>(this);
  // Uses clicked, not toggled, so SetChecked from code changes the mark without running the click
  // handler.
  QObject::connect(box, &QCheckBox::clicked, box, [this] { Click(); });
}

std::string TCheckBox::Caption() const {
  auto* box = As<QCheckBox>(this);
  return box ? FromQString(box->text()) : std::string();
}
void TCheckBox::SetCaption(const std::string& caption) {
  if (auto* box = As<QCheckBox>(this)) box->setText(ToQString(caption));
}
bool TCheckBox::Checked() const {
  auto* box = As<QCheckBox>(this);
  return box && box->isChecked();
}
void TCheckBox::SetChecked(bool checked) {
  if (auto* box = As<QCheckBox>(this)) box->setChecked(checked);
}

// ---- TRichEdit

TRichEdit::TRichEdit(TForm* form) : TControl(form, Wrap(new QTextEdit(QtWidget(form)))) {
  auto* edit = As<QTextEdit>(this);
  edit->setAcceptRichText(false);
  edit->setReadOnly(true);
  // Read-only still lets the user select and copy the quote.
  edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  edit->setFocusPolicy(Qt::StrongFocus);
  edit->setTabChangesFocus(true);  // Tab moves on, as from every other control
  ApplyFont();
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Base, ToQColor(clWindow));
  edit->setPalette(palette);
}

std::string TRichEdit::Text() const {
  auto* edit = As<QTextEdit>(this);
  return edit ? FromBoxDocument(*edit->document()) : std::string();
}

void TRichEdit::SetText(const std::string& text) {
  if (auto* edit = As<QTextEdit>(this)) edit->setPlainText(ToBoxText(text));
}

bool TRichEdit::ReadOnly() const {
  auto* edit = As<QTextEdit>(this);
  return edit && edit->isReadOnly();
}
void TRichEdit::SetReadOnly(bool readOnly) {
  if (auto* edit = As<QTextEdit>(this)) edit->setReadOnly(readOnly);
}

// ---- TTrayIcon

TTrayIcon::TTrayIcon(TForm* form) : TComponent(form), form_(form), handle_(std::make_unique<TTrayIconHandle>()) {
  // The installed icon by its name; run from the build tree, the style's own.
  QIcon icon = QIcon::fromTheme(QStringLiteral("tervolin"));
  if (icon.isNull()) icon = QApplication::windowIcon();
  if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
  handle_->icon = std::make_unique<QSystemTrayIcon>(icon);
  QObject::connect(handle_->icon.get(), &QSystemTrayIcon::activated, handle_->icon.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
                     if (QWidget* window = form_ != nullptr ? QtWidget(form_) : nullptr) {
                       window->showNormal();
                       window->raise();
                       window->activateWindow();
                     }
                   });
}

TTrayIcon::~TTrayIcon() = default;

void TTrayIcon::SetHint(const std::string& hint) {
  hint_ = hint;
  handle_->icon->setToolTip(ToQString(hint));
}

void TTrayIcon::SetVisible(bool visible) {
  visible_ = visible;
  handle_->icon->setVisible(visible);
}

void TTrayIcon::ShowBalloonHint(const std::string& title, const std::string& text) {
  balloon_title_ = title;
  balloon_hint_ = text;
  if (Shown() && QSystemTrayIcon::supportsMessages())
    handle_->icon->showMessage(ToQString(title), ToQString(text), QSystemTrayIcon::Critical, 15000);
}

bool TTrayIcon::Shown() const { return handle_->icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable(); }
