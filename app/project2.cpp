// Tervolin: relays the WIG20 quote from a quote page by e-mail at a fixed
// interval. One window; the settings come from "data.dat" in the working
// directory.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "app/once.h"
#include "app/settings.h"
#include "app/sign_in.h"
#include "app/unit1.h"
#include "framework/application.h"
#include "framework/ui/backend.h"
#include "framework/ui/form.h"
#include "framework/ui/power.h"
#include "platform/file.h"
#include "platform/session.h"

namespace {
const char kUsage[] =
    "Usage: tervolin [--directory FOLDER] [--once | --allow-sleep | --autostart on|off |\n"
    "                --sign-in [--device] [--timeout SECONDS] | --store-password]\n"
    "Fetches the WIG20 quote and mails it through an SMTP server, every ten\n"
    "minutes or more, as set in the file data.dat of the current directory.\n"
    "\n"
    "  (no option)  open the window; \"Start\" runs a cycle at once\n"
    "  --once       run one cycle without a window, print the quote text and\n"
    "               the window caption; exit status 1 when the cycle failed\n"
    "  --allow-sleep\n"
    "               let the computer sleep when idle in the trading hours too\n"
    "               (09:30-17:00); the window otherwise keeps it awake then\n"
    "  --autostart on|off\n"
    "               start the window when you log in, in this folder (or the\n"
    "               one --directory names), or no longer; off by default\n"
    "  --directory FOLDER\n"
    "               run in FOLDER, the one that holds data.dat\n"
    "  --sign-in    sign in to the mail provider that line 19 names\n"
    "               (oauth2:PROVIDER CLIENT_ID) in the browser, and keep the\n"
    "               sign-in in the system's secret store; --device: sign in\n"
    "               with a code on another device instead; --timeout: the\n"
    "               bound in seconds (300)\n"
    "  --store-password\n"
    "               ask for the SMTP password (not shown) and keep it in the\n"
    "               secret store, for an empty line 19\n"
    "  --help       print this help and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "data.dat: line 4 the recipient, 7 the interval in milliseconds, 10 the\n"
    "sender, 13 the SMTP server, 16 the SMTP user name, 19 the password\n"
    "(empty: from the secret store; oauth2:...: a sign-in).\n"
    "The manual page: man tervolin\n";

enum class Mode { kWindow, kOnce, kSignIn, kStorePassword };

// "--autostart on|off": the window starts with the session, in this folder.
int SetAutostart(bool on) {
  std::string where, error;
  if (!platform::SetSessionStart(on, where, error)) {
    std::fprintf(stderr, "tervolin: cannot change %s: %s\n", where.c_str(), error.c_str());
    return 1;
  }
  if (!on) {
    std::printf("Tervolin no longer starts with the session (%s removed).\n", where.c_str());
    return 0;
  }
  std::printf("Tervolin starts with the session, in this folder (%s).\n", where.c_str());
  if (!platform::FileExists(SettingsFileName))
    std::fprintf(stderr, "tervolin: note: there is no %s in this folder yet\n", SettingsFileName);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  // The options that print or run without a window write to the console the
  // program was started from; the window alone stays free of it (started
  // with "--directory" or "--allow-sleep" too).
  bool window = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--directory" || arg == "--allow-sleep") {
      i += arg == "--directory";
      continue;
    }
    window = false;
  }
  if (!window) UseStarterConsole();
  Mode mode = Mode::kWindow;
  SignInOptions signIn;
  bool allowSleep = false;
  std::string autostart;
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
    if (arg == "--sign-in") {
      mode = Mode::kSignIn;
      continue;
    }
    if (arg == "--store-password") {
      mode = Mode::kStorePassword;
      continue;
    }
    if (arg == "--device") {
      signIn.device = true;
      continue;
    }
    if (arg == "--timeout" && i + 1 < argc) {
      const std::string value = argv[++i];
      const bool digits =
          !value.empty() && value.size() <= 5 && value.find_first_not_of("0123456789") == std::string::npos;
      if (!digits || std::stoi(value) < 1) {
        std::fprintf(stderr, "tervolin: --timeout takes a number of seconds\n");
        return 2;
      }
      signIn.timeoutSeconds = std::stoi(value);
      continue;
    }
    if (arg == "--allow-sleep") {
      allowSleep = true;
      continue;
    }
    if (arg == "--autostart") {
      autostart = i + 1 < argc ? argv[++i] : "";
      if (autostart != "on" && autostart != "off") {
        std::fprintf(stderr, "tervolin: --autostart takes on or off\nTry 'tervolin --help'.\n");
        return 2;
      }
      continue;
    }
    if (arg == "--directory") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tervolin: --directory takes a folder\nTry 'tervolin --help'.\n");
        return 2;
      }
      ++i;
      if (!platform::ChangeDirectoryToArgument(i, argv[i])) {
        std::fprintf(stderr, "tervolin: cannot change to the folder '%s'\n", argv[i]);
        return 2;
      }
      continue;
    }
    std::fprintf(stderr, "tervolin: unknown option '%s'\nTry 'tervolin --help'.\n", arg.c_str());
    return 2;
  }
  if (!autostart.empty() && !HasWindow()) {
    // Its entry would start a program that has no window at each log-in.
    std::fprintf(stderr, "tervolin: this program has no window to start with the session; use tervolin --autostart\n");
    return 2;
  }
  if (!autostart.empty()) return SetAutostart(autostart == "on");
  // "--once": one cycle without a window, its result printed (see app/once.h).
  if (mode == Mode::kOnce) {
    HandOverToConsoleTwin();
    return RunOnceMain(argc, argv);
  }
  if (mode == Mode::kSignIn || mode == Mode::kStorePassword) {
    // The token requests run on the message queue, as the quote's download
    // does; no window is shown.
    std::unique_ptr<TUiBackend> userInterface = CreateUiBackend(argc, argv, /*offscreen=*/true);
    Application->Initialize();
    return mode == Mode::kSignIn ? RunSignIn(signIn, std::cout, std::cerr) : RunStorePassword(std::cout, std::cerr);
  }
  if (std::string why = MissingDisplayReason(); !why.empty()) {
    std::fprintf(stderr, "tervolin: %s\n", why.c_str());
    return 2;
  }
  std::unique_ptr<TUiBackend> userInterface = CreateUiBackend(argc, argv);
  Application->Initialize();
  // Log-out, shut-down, `kill` and Ctrl+C close the window as its close
  // button does, also while an error box is open.
  Application->EndOnSystemRequest();
  Application->SetTitle("Mendaru by Oskwel");
  // After sleep the cycle comes again as soon as the network answers.
  Application->OnResume = [] {
    if (Form1 != nullptr) Form1->SystemResumed();
  };
  WatchSystemResume();
  KeepAwakeInTradingHours = !allowSleep;
  Application->SetErrorTitle(ProgramName);
  CreateForm(Form1);
  Form1->TrayIcon1->SetVisible(true);  // the window's state in the notification area
  // Windows: started again in this folder after an update closed it.
  platform::RegisterForRestart();
  Application->Run();
  Form1 = nullptr;  // freed with the user interface
  return 0;
}
