// Tervolin: relays the WIG20 quote from a quote page by e-mail at a fixed
// interval. One window; the settings come from "data.dat" in the working
// directory.
#include <cstdio>
#include <memory>
#include <string>

#include "app/once.h"
#include "app/unit1.h"
#include "framework/application.h"
#include "framework/ui/backend.h"
#include "framework/ui/form.h"

namespace {
const char kUsage[] =
    "Usage: tervolin [--once]\n"
    "Fetches the WIG20 quote and mails it through an SMTP server, every ten\n"
    "minutes or more, as set in the file data.dat of the current directory.\n"
    "\n"
    "  (no option)  open the window; \"Start\" runs a cycle at once\n"
    "  --once       run one cycle without a window, print the quote text and\n"
    "               the window caption; exit status 1 when the cycle failed\n"
    "  --help       print this help and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "data.dat: line 4 the recipient, 7 the interval in milliseconds, 10 the\n"
    "sender, 13 the SMTP server, 16 the SMTP user name, 19 the password.\n"
    "The manual page: man tervolin\n";

enum class Mode { kWindow, kOnce };
}  // namespace

int main(int argc, char** argv) {
  // Every option prints or runs without a window; the window alone stays
  // free of the console it was started from.
  if (argc > 1) UseStarterConsole();
  Mode mode = Mode::kWindow;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("tervolin %s\n", TERVOLIN_VERSION);
      return 0;
    }
    if (arg == "--once") {
      mode = Mode::kOnce;
      continue;
    }
    std::fprintf(stderr, "tervolin: unknown option '%s'\nTry 'tervolin --help'.\n", arg.c_str());
    return 2;
  }
  // "--once": one cycle without a window, its result printed (see app/once.h).
  if (mode == Mode::kOnce) return RunOnceMain(argc, argv);
  if (std::string why = MissingDisplayReason(); !why.empty()) {
    std::fprintf(stderr, "tervolin: %s\n", why.c_str());
    return 2;
  }
  std::unique_ptr<TUiBackend> userInterface = CreateUiBackend(argc, argv);
  Application->Initialize();
  Application->SetTitle("Mendaru by Oskwel");
  CreateForm(Form1);
  Application->Run();
  Form1 = nullptr;  // freed with the user interface
  return 0;
}
