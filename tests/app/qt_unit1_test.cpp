// The main window as Qt draws it: window flags, palettes, fonts, the focus
// chain of the widgets, and the link through the desktop's opener.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <algorithm>
#include <QFontInfo>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "app/unit1.h"
#include "framework/ui/qt_convert.h"
#include "framework/ui/qt_widget.h"
#include "tests/app/form1_fixture.h"

namespace fs = std::filesystem;

namespace {

TEST_F(Form1Test, QtWidgetsAsDesigned) {
  TForm1* f = ShowExampleForm();
  ASSERT_TRUE(errors.empty());
  QWidget* window = QtWidget(f);
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_EQ(window->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));

  for (TControl* c :
       {static_cast<TControl*>(f->Button1), static_cast<TControl*>(f->RichEdit1), static_cast<TControl*>(f->CheckBox1),
        static_cast<TControl*>(f->Label6), static_cast<TControl*>(f->Label3), static_cast<TControl*>(f->Label14)}) {
    SCOPED_TRACE(c->Caption());
    EXPECT_EQ(QtWidget(c)->palette().color(QPalette::WindowText), ToQColor(c->Font().Color));
  }
  // The stand-in font: every label's text fits its size, the check boxes'
  // captions are not cut.
  for (TLabel* label : {f->Label2, f->Label6, f->Label1, f->Label3, f->Label13, f->Label14, f->Label7, f->Label10,
                        f->Label8, f->Label11, f->Label4}) {
    QFontMetrics metrics(QtWidget(label)->font());
    EXPECT_GE(label->Width(), metrics.horizontalAdvance(ToQString(label->Caption()))) << label->Caption();
    EXPECT_GE(label->Height(), metrics.height());
  }
  // The stand-in keeps the layout: captions end before the value beside them.
  for (auto [name, value] : {std::pair{f->Label2, f->Label6},
                             {f->Label1, f->Label3},
                             {f->Label13, f->Label14},
                             {f->Label7, f->Label10},
                             {f->Label8, f->Label11}})
    EXPECT_LT(name->Left() + name->Width(), value->Left()) << name->Caption();
  EXPECT_LE(QtWidget(f->CheckBox1)->sizeHint().width(), f->CheckBox1->Width());
  EXPECT_LE(QtWidget(f->CheckBox2)->sizeHint().width(), f->CheckBox2->Width());
  EXPECT_TRUE(QtWidget(f->Label4)->font().underline());
  EXPECT_EQ(QtWidget(f->Label4)->cursor().shape(), Qt::PointingHandCursor);

  // Fonts: the stand-in for MS Sans Serif, 11 px; 13 px on the button.
  QFontInfo labelFont(QtWidget(f->Label2)->font());
  EXPECT_EQ(labelFont.family(), kDefaultFontName);
  EXPECT_EQ(labelFont.pixelSize(), 11);
  EXPECT_EQ(QFontInfo(QtWidget(f->Button1)->font()).pixelSize(), 13);

  // Focus: Button1 first, then RichEdit1, CheckBox1, CheckBox2 in Qt's chain.
  EXPECT_EQ(window->focusWidget(), QtWidget(f->Button1));
  std::vector<QWidget*> designed = {QtWidget(f->Button1), QtWidget(f->RichEdit1), QtWidget(f->CheckBox1),
                                    QtWidget(f->CheckBox2)};
  std::vector<QWidget*> chain;
  QWidget* w = QtWidget(f->Button1);
  for (int i = 0; i < 20 && chain.size() < 4; ++i, w = w->nextInFocusChain())
    if (std::find(designed.begin(), designed.end(), w) != designed.end()) chain.push_back(w);
  EXPECT_EQ(chain, designed);
}

// What the desktop's opener (a stand-in that records its arguments) is asked
// to open when `label` of a window with `lines` as data.dat is clicked.
std::string OpenedByClickOn(const fs::path& dir, const std::vector<std::string>& lines, TLabel* TForm1::*label) {
  fs::create_directory("bin");
  std::string record = (dir / "opened.txt").string();
  {
    std::ofstream script("bin/xdg-open");
    script << "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$#\" > '" << record << ".tmp' && mv '" << record << ".tmp' '"
           << record << "'\n";
  }
  fs::permissions("bin/xdg-open", fs::perms::owner_all);
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", ((dir / "bin").string() + ":" + oldPath).c_str(), 1);
  std::ofstream(dir / "data.dat") << [&] {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
  }();
  std::unique_ptr<TForm1> f = std::make_unique<TForm1>(nullptr);
  f->DoCreate();
  f->Show();
  QTest::mouseClick(QtWidget((*f).*label), Qt::LeftButton);
  setenv("PATH", oldPath.c_str(), 1);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream in(record);
  std::stringstream got;
  got << in.rdbuf();
  return got.str();
}

TEST_F(Form1Test, LinkOpensTheAddressThroughTheDesktop) {
  EXPECT_EQ(OpenedByClickOn(dir_, ExampleLines(), &TForm1::Label4), std::string(LinkAddress) + "|1");
  EXPECT_TRUE(errors.empty());
}

// The state line of a start with the example's values opens the folder of
// data.dat.
TEST_F(Form1Test, StateLineOfSettingsToFillInOpensTheirFolder) {
  EXPECT_EQ(OpenedByClickOn(dir_, ExampleLines(), &TForm1::StateLabel), dir_.string() + "|1");
  EXPECT_TRUE(errors.empty());
}

}  // namespace

namespace {

// Real key events on the shown window: Tab and Shift+Tab go round every
// control, Enter presses Start (a button or a link takes it itself), Esc
// never closes the window; the controls carry names a screen reader reads.
TEST_F(Form1Test, QtKeysTabEnterEscapeAndAccessibleNames) {
  TForm1* f = ShowExampleForm();
  ASSERT_TRUE(errors.empty());
  QWidget* window = QtWidget(f);
  window->activateWindow();
  int starts = 0, links = 0;
  f->Button1->OnClick = [&](TObject*) { ++starts; };
  f->Label4->OnClick = [&](TObject*) { ++links; };
  auto focused = [window] { return window->focusWidget(); };
  ASSERT_EQ(focused(), QtWidget(f->Button1));
  // The example's settings: the state line is a link to their folder, after Label4.
  ASSERT_EQ(f->StateLabel->Cursor(), crHandPoint);
  for (TControl* expected : std::vector<TControl*>{f->RichEdit1, f->CheckBox1, f->Label4, f->StateLabel, f->Button1}) {
    QTest::keyClick(focused(), Qt::Key_Tab);
    EXPECT_EQ(focused(), QtWidget(expected)) << "Tab to " << expected->Caption();
  }
  QTest::keyClick(focused(), Qt::Key_Backtab);
  QTest::keyClick(focused(), Qt::Key_Backtab);
  EXPECT_EQ(focused(), QtWidget(f->Label4)) << "Shift+Tab goes back round";
  QTest::keyClick(focused(), Qt::Key_Return);
  QTest::keyClick(focused(), Qt::Key_Space);
  EXPECT_EQ(links, 2) << "Enter and Space open the link";

  QtWidget(f->RichEdit1)->setFocus();
  QTest::keyClick(QtWidget(f->RichEdit1), Qt::Key_Return);
  QTest::keyClick(QtWidget(f->RichEdit1), Qt::Key_Escape);
  QtWidget(f->CheckBox1)->setFocus();
  QTest::keyClick(QtWidget(f->CheckBox1), Qt::Key_Enter);
  QtWidget(f->Button1)->setFocus();
  QTest::keyClick(QtWidget(f->Button1), Qt::Key_Return);
  EXPECT_EQ(starts, 3) << "Enter presses Start from the quote box, a check box and Start itself";
  EXPECT_TRUE(f->CheckBox1->Checked()) << "Enter does not toggle the check box";
  EXPECT_TRUE(window->isVisible()) << "Esc closed the window";

  for (auto [control, name] : {std::pair<TControl*, std::string>{f->Button1, "Start"},
                               {f->RichEdit1, "Notowanie WIG20"},
                               {f->CheckBox1, f->CheckBox1->Caption()},
                               {f->Label4, LinkAddress}}) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(QtWidget(control));
    ASSERT_NE(accessible, nullptr) << name;
    EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), name);
  }
  EXPECT_TRUE(errors.empty());
}

}  // namespace
