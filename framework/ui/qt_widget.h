// The Qt side of forms and controls: the widgets behind them. For the Qt
// backend's files and for tests that look at the widgets themselves.
#pragma once

#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>
#include <QWidget>

#include "framework/ui/controls.h"
#include "framework/ui/form.h"

struct TControlHandle {
  QPointer<QWidget> widget;  // null once Qt has destroyed it with the form
};

struct TTrayIconHandle {
  std::unique_ptr<QSystemTrayIcon> icon;
};

struct TFormHandle {
  QPointer<QWidget> widget;
  // Sizes the widget so that its frame takes the form's outer size.
  static void FitOuterSize(TForm* form);
  static void Closed(TForm* form) { form->Closed(); }
};

inline QWidget* QtWidget(const TControl* control) {
  return control->Handle() != nullptr ? control->Handle()->widget.data() : nullptr;
}
inline QWidget* QtWidget(const TForm* form) {
  return form->Handle() != nullptr ? form->Handle()->widget.data() : nullptr;
}
