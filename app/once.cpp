#include "app/once.h"

#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "app/unit1.h"
#include "framework/application.h"
#include "framework/ui/backend.h"

int RunCycleOnce(TForm1* form, std::ostream& out, std::ostream& err) {
  int status = 0;
  auto previous = Application->OnException;
  Application->OnException = [&](TObject*, const std::string& message) {
    err << "tervolin: " << message << std::endl;
    status = 1;
  };
  form->DoCreate();
  form->FetchFailure.clear();
  if (status == 0) Application->Guard(form, [form] { form->Timer1Timer(form->Button1); });
  // The window ends a failed download silently; here its reason is told.
  if (!form->FetchFailure.empty()) {
    err << "tervolin: " << form->FetchFailure << std::endl;
    status = 1;
  }
  Application->OnException = previous;
  out << "text: " << form->RichEdit1->Text() << "\ncaption: " << form->Caption() << std::endl;
  return status;
}

int RunOnceMain(int argc, char** argv) {
  // No window on any screen, and no display needed.
  std::unique_ptr<TUiBackend> userInterface = CreateUiBackend(argc, argv, /*offscreen=*/true);
  Application->Initialize();
  Application->SetTitle("Mendaru by Oskwel");
  int status = 0;
  Application->OnException = [&](TObject*, const std::string& message) {
    std::cerr << "tervolin: " << message << std::endl;
    status = 1;
  };
  try {
    CreateForm(Form1);  // runs the creation handler: the settings file
  } catch (const std::exception& e) {
    // The window itself could not be made (Wine without a display, for one).
    std::cerr << "tervolin: " << e.what() << std::endl;
    return 1;
  }
  Application->OnException = nullptr;
  if (status != 0) {
    std::cout << "text: " << Form1->RichEdit1->Text() << "\ncaption: " << Form1->Caption() << std::endl;
    return status;
  }
  return RunCycleOnce(Form1, std::cout, std::cerr);
}
