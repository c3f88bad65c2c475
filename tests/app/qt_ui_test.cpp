// What only the Qt toolkit shows: the 8-bit text edge and the widgets
// behind the controls.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <memory>

#include "framework/ui/controls.h"
#include "framework/ui/form.h"
#include "framework/ui/qt_convert.h"
#include "framework/ui/qt_widget.h"
#include "tests/app/png_writer.h"
#include "tests/app/ui_fixture.h"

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

}  // namespace
