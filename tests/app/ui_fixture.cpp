#include "tests/app/ui_fixture.h"

#include "framework/application.h"

CapturedErrors::CapturedErrors() {
  Application->OnException = [this](TObject*, const std::string& message) { push_back(message); };
}

CapturedErrors::~CapturedErrors() { Application->OnException = nullptr; }
