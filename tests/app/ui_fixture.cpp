/*
 * Starts one user interface for the whole test program and lets tests collect errors with nobody
 * at the screen. The two catchers put a callback into Application when built and clear it when
 * destroyed. They set it to null, not to its former value, so catchers of one kind must not
 * overlap.
 */
#include "tests/app/ui_fixture.h"

#include <gtest/gtest.h>

#include <memory>

#include "framework/application.h"
#include "framework/ui/backend.h"

namespace {

// One user interface for the whole test program, made before any test runs.
class UiEnvironment : public ::testing::Environment {
 public:
  explicit UiEnvironment(bool offscreen) : offscreen_(offscreen) {}
  void SetUp() override {
    // Static because Qt's application object refers to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "tervolin-tests";
    static char* argv[] = {name, nullptr};
    backend_ = CreateUiBackend(argc, argv, offscreen_);
  }
  void TearDown() override { backend_.reset(); }

 private:
  bool offscreen_;
  std::unique_ptr<TUiBackend> backend_;
};

}  // namespace

::testing::Environment* AddUiEnvironment(bool offscreen) {
  // GoogleTest takes ownership and deletes the environment.
  return ::testing::AddGlobalTestEnvironment(new UiEnvironment(offscreen));
}

ErrorBoxCatcher::ErrorBoxCatcher() {
  Application->OnErrorBoxShown = [this] {
    // Copied first, since pressing OK dismisses the box.
    for (const ErrorBoxOnScreen& box : ErrorBoxesOnScreen()) boxes.emplace_back(box.title, box.text);
    PressOkInErrorBox();
  };
}

ErrorBoxCatcher::~ErrorBoxCatcher() { Application->OnErrorBoxShown = nullptr; }

CapturedErrors::CapturedErrors() {
  Application->OnException = [this](TObject*, const std::string& message) { push_back(message); };
}

CapturedErrors::~CapturedErrors() { Application->OnException = nullptr; }
