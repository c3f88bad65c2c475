// The main window as Qt draws it: window flags, palettes, fonts, the focus
// chain of the widgets, and the link through the desktop's opener.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <QFontInfo>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

  for (TControl* c : {static_cast<TControl*>(f->Button1), static_cast<TControl*>(f->RichEdit1),
                      static_cast<TControl*>(f->CheckBox1), static_cast<TControl*>(f->Label6),
                      static_cast<TControl*>(f->Label3), static_cast<TControl*>(f->Label14)}) {
    SCOPED_TRACE(c->Caption());
    EXPECT_EQ(QtWidget(c)->palette().color(QPalette::WindowText), ToQColor(c->Font().Color));
  }
  // The stand-in font: every label's text fits its size, the check boxes'
  // captions are not cut.
  for (TLabel* label : {f->Label2, f->Label6, f->Label1, f->Label3, f->Label13, f->Label14, f->Label7,
                        f->Label10, f->Label8, f->Label11, f->Label4}) {
    QFontMetrics metrics(QtWidget(label)->font());
    EXPECT_GE(label->Width(), metrics.horizontalAdvance(ToQString(label->Caption()))) << label->Caption();
    EXPECT_GE(label->Height(), metrics.height());
  }
  // The stand-in keeps the layout: captions end before the value beside them.
  for (auto [name, value] : {std::pair{f->Label2, f->Label6}, {f->Label1, f->Label3}, {f->Label13, f->Label14},
                             {f->Label7, f->Label10}, {f->Label8, f->Label11}})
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

TEST_F(Form1Test, LinkOpensTheAddressThroughTheDesktop) {
  // A stand-in for the desktop's opener records what it was asked to open.
  fs::create_directory("bin");
  std::string record = (dir_ / "opened.txt").string();
  {
    std::ofstream script("bin/xdg-open");
    script << "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$#\" > '" << record << ".tmp' && mv '" << record << ".tmp' '"
           << record << "'\n";
  }
  fs::permissions("bin/xdg-open", fs::perms::owner_all);
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", ((dir_ / "bin").string() + ":" + oldPath).c_str(), 1);
  WriteSettings(ExampleLines(), "\n");
  TForm1* f = MakeForm();
  f->Show();
  QTest::mouseClick(QtWidget(f->Label4), Qt::LeftButton);
  setenv("PATH", oldPath.c_str(), 1);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream in(record);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), std::string(LinkAddress) + "|1");
  EXPECT_TRUE(errors.empty());
}

}  // namespace
