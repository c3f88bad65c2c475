// Tervolin: relays the WIG20 quote from a quote page by e-mail at a fixed
// interval. One window; the settings come from "data.dat" in the working
// directory.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/once.h"
#include "app/unit1.h"
#include "framework/application.h"
#include "framework/ui/form.h"
#include "framework/ui/qt_backend.h"

namespace {
// Qt aborts with a terse message when it finds no display; say what to do.
bool HaveDisplay() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}
}  // namespace

int main(int argc, char** argv) {
  // "--once": one cycle without a window, its result printed (see app/once.h).
  if (argc > 1 && std::string(argv[1]) == "--once") return RunOnceMain(argc, argv);
  if (!HaveDisplay()) {
    std::fprintf(stderr,
                 "tervolin: no display (DISPLAY and WAYLAND_DISPLAY are empty).\n"
                 "Run it on a desktop, or under a virtual one: xvfb-run -a tervolin\n"
                 "or run one cycle without a window: tervolin --once\n");
    return 2;
  }
  TQtBackend userInterface(argc, argv);
  Application->Initialize();
  Application->SetTitle("Mendaru by Oskwel");
  CreateForm(Form1);
  Application->Run();
  Form1 = nullptr;  // freed with the user interface
  return 0;
}
