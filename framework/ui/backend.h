// The user-interface toolkit behind the application object and the forms:
// Qt on Linux (qt_backend), Win32 on Windows (win32_backend); the build picks
// one. The program and its tests make it with CreateUiBackend and speak only
// TUiBackend, TForm and the controls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/application.h"

class TForm;

class TUiBackend : public TApplicationBackend {
 public:
  ~TUiBackend() override;

  void AddForm(TForm* form);
  TForm* MainForm() const { return forms_.empty() ? nullptr : forms_.front(); }
  // The main form's closing ends Run.
  void FormClosed(TForm* form);
  // Closes the open error boxes and the main form (as its close button
  // does), and ends Run.
  void EndRequested() override;

  // The backend currently plugged into Application, if it is one.
  static TUiBackend* Instance();
  // The form `sender` belongs to (itself, or its owner's form), else the
  // main form: the one an error box for its failure belongs to.
  TForm* FormOf(TObject* sender) const;

 protected:
  // Ends every modal box the toolkit shows (error boxes): their loops return.
  virtual void CloseModalBoxes() = 0;
  // Frees the forms, newest first, so a main form outlives the forms it may
  // refer to. Each backend calls it while its toolkit still runs.
  void FreeForms();

 private:
  std::vector<TForm*> forms_;  // owned; the first is the main form
};

// The platform's toolkit, plugged into Application. `argc` must outlive it.
// `offscreen`: no window ever appears on a screen (no display is needed).
std::unique_ptr<TUiBackend> CreateUiBackend(int& argc, char** argv, bool offscreen = false);

// Why a window cannot be shown here (no display), or empty when it can.
std::string MissingDisplayReason();

// For the options that print and end (--help, --version, --once): a
// program started without a console of its own (a window program on
// Windows) writes to the console of the program that started it, unless its
// output was redirected. Nothing to do where every program has its streams.
void UseStarterConsole();

// For a run without a window (--once, the options already applied: the
// working folder is the one to run in): where the toolkit costs a start-up
// of its own (Qt: some fifty libraries loaded and relocated, its platform
// plugins and fonts read), the process becomes "tervolin-cli --once", the
// program beside this one that links none. Returns when it did not (no such
// program there, or this toolkit is cheap to start, or this is that
// program): the run then goes on here.
void HandOverToConsoleTwin();

// Whether this program has a window to show (not so the one without a toolkit).
bool HasWindow();
