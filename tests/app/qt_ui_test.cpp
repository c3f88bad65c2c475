// What only the Qt toolkit shows: the 8-bit text edge and the widgets
// behind the controls.
#include <gtest/gtest.h>

#include <signal.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <string>

#include "framework/application.h"
#include "framework/exception.h"
#include "framework/sysutils.h"
#include "framework/ui/controls.h"
#include "framework/ui/form.h"
#include "framework/ui/power.h"
#include "framework/ui/qt_convert.h"
#include "framework/ui/qt_widget.h"
#include "tests/app/png_writer.h"
#include "tests/app/ui_fixture.h"
#include "tests/support/peer_process.h"

namespace {

TEST(QtConvert, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  QString shown = ToQString(all);
  EXPECT_EQ(shown.size(), 256);
  // A byte above 0x7F must become the character of the same code; read as UTF-8, a lone 0xB1 would
  // be invalid. The size of 256 shows that the zero byte does not end the text.
  EXPECT_EQ(shown.at(0xB1), QChar(0xB1));
  EXPECT_EQ(FromQString(shown), all);
}

TEST(QtWidgets, MouseClicksLabelSizeAndHiddenControls) {
  CapturedErrors errors;
  TForm form(nullptr);
  form.SetBounds(10, 10, 300, 200);
  TButton button(&form);
  button.SetBounds(8, 8, 49, 25);
  TLabel label(&form);
  label.SetCaption("http://link.example");
  // Starts at zero size, so the width compared below cannot come from these bounds.
  label.SetBounds(8, 40, 0, 0);
  TCheckBox box(&form);
  box.SetVisible(false);
  int clicks = 0;
  button.OnClick = [&](TObject*) { ++clicks; };
  label.OnClick = [&](TObject*) { ++clicks; };
  form.Show();
  QTest::mouseClick(QtWidget(&button), Qt::LeftButton);
  QTest::mouseClick(QtWidget(&label), Qt::LeftButton);
  EXPECT_EQ(clicks, 2);
  // AutoSize: the label takes the size its caption asks for.
  EXPECT_EQ(label.Width(), QtWidget(&label)->sizeHint().width());
  EXPECT_FALSE(QtWidget(&box)->isVisible());
  EXPECT_TRUE(errors.empty());
}

// Reads back what the program set in the error box, then closes it.
struct ShownBox {
  QString text;
  Qt::TextFormat format = Qt::AutoText;
  QSize size;
  QRect screen;
  bool seen = false;
};

ShownBox ShowErrorOf(const std::string& message) {
  ShownBox shown;
  Application->OnException = nullptr;
  testing::internal::CaptureStderr();
  Application->Guard(nullptr, [&] { throw Exception(message); });
  testing::internal::GetCapturedStderr();
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(window); box != nullptr && box->isVisible() && !shown.seen)
      shown = {box->text(), box->textFormat(), box->size(), box->screen()->availableGeometry(), true};
  PressOkInErrorBox();
  return shown;
}

TEST(QtErrorBox, ServerTextIsPlainTextAndTheBoxFitsTheScreen) {
  // A greeting or an EHLO reply comes before TLS: anyone on the path writes it.
  const std::string html =
      "554 <h1 style=\"color:red\">Account suspended</h1><a href=\"http://evil.example/\">Sign in</a>";
  const std::string image = "220 <img src=\"/dev/zero\">";
  for (const std::string& text : {html, image}) {
    ShownBox shown = ShowErrorOf(text);
    ASSERT_TRUE(shown.seen);
    EXPECT_EQ(shown.format, Qt::PlainText) << text;
    EXPECT_EQ(shown.text, ToQString(text));
  }
  std::string reply;
  for (int i = 1; i <= 1000; ++i) reply += "554-line " + std::to_string(i) + "\r\n";
  const std::string wide(5000, 'W');
  std::string tall;  // lines just short of the cut's wrap, in words the box wraps
  for (int i = 0; i < 40; ++i) {
    const std::string words = "554-5.7.1 Rejected by policy, see https://mail.example/policy?id=4711 and try again ";
    tall += words.substr(0, kBoxTextLineBytes - 1) + "\n";
  }
  for (const std::string& text : {reply, wide, tall}) {
    ShownBox shown = ShowErrorOf(text);
    ASSERT_TRUE(shown.seen);
    EXPECT_LE(shown.size.height(), shown.screen.height()) << "the OK button stays on the screen";
    EXPECT_LE(shown.size.width(), shown.screen.width());
  }
}

TEST(PngWriter, QtReadsThePictureBack) {
  // An independent reader: every pixel of a picture wider than one stored
  // block comes back.
  const int width = 300, height = 90;
  // With its filter byte a row takes 901 bytes, so 90 rows make 81090: a stored block of 65535 and
  // a last one of 15555, split inside row 72.
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) rgb.push_back(static_cast<std::uint8_t>(x * (c + 1) + y * 3));
  std::string png = pngwriter::EncodeRgb(width, height, rgb);
  QImage image;
  ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG"));
  ASSERT_EQ(image.width(), width);
  ASSERT_EQ(image.height(), height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      // The mask drops the alpha byte that pixel() returns on top. ASSERT stops at the first wrong
      // pixel instead of reporting up to 27000.
      ASSERT_EQ(image.pixel(x, y) & 0xFFFFFF, static_cast<QRgb>(p[0] << 16 | p[1] << 8 | p[2])) << x << "," << y;
    }
}

// Sleep and wake through logind on a system bus of the test's own (a fake
// logind on a private dbus-daemon): PrepareForSleep(false) reaches
// Application->OnResume in the loop, PrepareForSleep(true) does not; the idle
// inhibitor is asked for as "idle"/"block" and ends when it is withdrawn.
TEST(QtPower, ResumeAndTheIdleInhibitorOverTheSystemBus) {
  testsupport::PeerProcess logind(
      {testsupport::PeerProcess::Python(), testsupport::PeerProcess::PeersDir() + "/fake_logind.py"},
      /*waitForPort=*/false);
  std::string line;
  while (line.rfind("ADDRESS ", 0) != 0)
    ASSERT_TRUE(logind.ReadLine(line, std::chrono::seconds(20))) << logind.Output();
  setenv("DBUS_SYSTEM_BUS_ADDRESS", line.substr(8).c_str(), 1);

  int resumed = 0;
  Application->OnResume = [&] { ++resumed; };
  ASSERT_TRUE(WatchSystemResume());
  kill(logind.Pid(), SIGUSR1);
  ASSERT_TRUE(logind.ReadLine(line, std::chrono::seconds(10)));
  EXPECT_EQ(line, "WOKE");
  EXPECT_TRUE(RunUiUntil([&] { return resumed > 0; }, 5000));
  RunUiUntil([] { return false; }, 200);  // nothing more comes
  EXPECT_EQ(resumed, 1);
  Application->OnResume = nullptr;

  ASSERT_TRUE(KeepSystemAwake(true));
  ASSERT_TRUE(logind.ReadLine(line, std::chrono::seconds(10)));
  EXPECT_EQ(line, "INHIBIT idle|Tervolin|Relaying the quote in the trading hours|block");
  EXPECT_TRUE(KeepSystemAwake(true));  // held: not asked again
  EXPECT_FALSE(KeepSystemAwake(false));
  ASSERT_TRUE(logind.ReadLine(line, std::chrono::seconds(10))) << logind.Output();
  EXPECT_EQ(line, "RELEASED");
}

}  // namespace
