// The main window's tests: each runs in a directory of its own, as the
// program runs in the one holding "data.dat", at a clock the test sets.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/unit1.h"
#include "framework/sysutils.h"
#include "tests/app/ui_fixture.h"

inline std::vector<std::string> ExampleLines() {
  return {"Tervolin settings",
          "",
          "Recipient:",
          "48600100200@sms.example",
          "",
          "Interval:",
          "600000",
          "",
          "Sender:",
          "tervolin@mail.example",
          "",
          "SMTP server:",
          "smtp.example",
          "",
          "User name:",
          "tervolin",
          "",
          "Password:",
          "fake-password"};
}

class Form1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    static std::atomic<int> serial{0};
    old_dir_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("tervolin-app-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
            std::to_string(serial++));
    ASSERT_TRUE(fs::create_directory(dir_));
    fs::current_path(dir_);
    SetClockAt(12, 0, 0, 0);
  }
  void TearDown() override {
    form.reset();
    SetClockForTesting(nullptr);
    std::filesystem::current_path(old_dir_);
    std::filesystem::remove_all(dir_);
  }
  static void SetClockAt(int h, int m, int s, int ms) {
    SetClockForTesting([=] { return EncodeDate(2024, 3, 15) + EncodeTime(h, m, s, ms); });
  }
  void WriteSettings(const std::vector<std::string>& lines, const std::string& eol) {
    {
      std::ofstream out("data.dat", std::ios::binary);
      for (const auto& l : lines) out << l << eol;
    }
    std::filesystem::permissions("data.dat",
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::owner_write);  // the user's alone, as data.dat must be
  }
  // Makes the window as the program does: controls first, then FormCreate.
  TForm1* MakeForm() {
    form = std::make_unique<TForm1>(nullptr);
    form->DoCreate();
    return form.get();
  }
  // The window of the example settings, shown.
  TForm1* ShowExampleForm() {
    std::filesystem::copy_file(std::filesystem::path(TERVOLIN_SOURCE_DIR) / "app/example/data.dat", "data.dat");
    std::filesystem::permissions("data.dat", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    TForm1* f = MakeForm();
    f->Show();
    return f;
  }

  std::filesystem::path old_dir_, dir_;
  std::unique_ptr<TForm1> form;
  CapturedErrors errors;
};
