// What the window tests share: one Qt user interface for the test program
// (offscreen), a catcher for the modal error boxes, and bounded loops.
#pragma once

#include <QString>
#include <QTimer>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Closes every modal message box as soon as it opens, recording its title
// and text, so the real default handler can run in a test.
class ErrorBoxCatcher {
 public:
  ErrorBoxCatcher();
  ~ErrorBoxCatcher();
  std::vector<std::pair<QString, QString>> boxes;  // title, text

 private:
  QTimer timer_;
};

// Collects the messages that reach the application's exception handler
// while it lives (the error box is then not shown).
class CapturedErrors : public std::vector<std::string> {
 public:
  CapturedErrors();
  ~CapturedErrors();
};

// Runs the Qt loop (and with it the platform queue) until `done` or `limitMs`.
bool RunQtUntil(const std::function<bool()>& done, int limitMs = 5000);
