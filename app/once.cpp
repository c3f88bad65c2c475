#include "app/once.h"

#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "app/failure_words.h"
#include "app/unit1.h"
#include "framework/application.h"
#include "framework/sysutils.h"
#include "framework/ui/backend.h"

namespace {

// "tervolin: " and the failure's text, which names what failed, escaped for
// the terminal (the host comes from data.dat, the text from a server).
std::string FailureLine(const std::string& message) { return EscapeControlBytes("tervolin: " + message, true); }

}  // namespace

int RunCycleOnce(TForm1* form, std::ostream& out, std::ostream& err) {
  int status = 0;
  auto previous = Application->OnException;
  Application->OnException = [&](TObject*, const std::string& message) {
    err << FailureLine(message) << std::endl;
    status = 1;
  };
  form->LogFailures = false;   // told below
  form->RetryMailing = false;  // one cycle
  form->DoCreate();
  form->FetchFailure.clear();
  if (status == 0) Application->Guard(form, [form] { form->Timer1Timer(form->Button1); });
  // A start with the example's values mails nothing: a failure here.
  if (status == 0 && form->NeedsSettings()) {
    err << "tervolin: not mailed: " << ControlBytesEscaped(form->SettingsToFillIn()) << std::endl;
    status = 1;
  }
  // The window ends a failed download silently; here its reason is told.
  if (!form->FetchFailure.empty()) {
    err << "tervolin: " << EscapeControlBytes(form->FetchFailure, true) << std::endl;
    status = 1;
  }
  Application->OnException = previous;
  out << "text: " << EscapeControlBytes(form->RichEdit1->Text()) << "\ncaption: " << EscapeControlBytes(form->Caption())
      << std::endl;
  return status;
}

int RunOnceMain(int argc, char** argv) {
  // No window on any screen, and no display needed.
  std::unique_ptr<TUiBackend> userInterface = CreateUiBackend(argc, argv, /*offscreen=*/true);
  Application->Initialize();
  Application->SetTitle("Mendaru by Oskwel");
  Application->SetErrorTitle(ProgramName);
  int status = 0;
  Application->OnException = [&](TObject*, const std::string& message) {
    std::cerr << FailureLine(message) << std::endl;
    status = 1;
  };
  try {
    CreateForm(Form1);  // runs the creation handler: the settings file
  } catch (const std::exception& e) {
    // The window itself could not be made (Wine without a display, for one).
    std::cerr << "tervolin: " << EscapeControlBytes(e.what(), true) << std::endl;
    return 1;
  }
  Application->OnException = nullptr;
  // The window's notice of settings to fill in is no quote text; standard
  // error tells it here.
  if (Form1->NeedsSettings()) Form1->RichEdit1->SetText("");
  if (status != 0) {
    std::cout << "text: " << EscapeControlBytes(Form1->RichEdit1->Text())
              << "\ncaption: " << EscapeControlBytes(Form1->Caption()) << std::endl;
    return status;
  }
  return RunCycleOnce(Form1, std::cout, std::cerr);
}
