// The floor for an idle window: the least a Qt program with one window
// costs while it waits (bench/idle_window.py runs it beside Tervolin).
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel window("Idle");
  window.resize(320, 120);
  window.show();
  return app.exec();
}
