#include "framework/ui/qt_convert.h"

#include <QApplication>
#include <QPalette>

QString ToQString(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQString(const QString& text) {
  // Characters beyond Latin-1 (only a user can put them in) become "?".
  QByteArray bytes = text.toLatin1();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QString ToBoxText(const std::string& text) { return ToQString(NormalizeLineEnds(text, "\n")); }

std::string FromBoxDocument(const QTextDocument& document) {
  QString raw = document.toRawText();
  // Must happen before the Latin-1 conversion, which would turn both separators into "?". Two
  // paragraphs "a" and "b" come back as "a\r\nb".
  for (QChar separator : {QChar(QChar::ParagraphSeparator), QChar(QChar::LineSeparator)})
    raw.replace(separator, QStringLiteral("\r\n"));
  return FromQString(raw);
}

QColor ToQColor(TColor color) {
  // A top byte of 0xFF marks a system colour, chosen by the low byte. Otherwise the low byte is
  // red: 0x00FF8000 gives red 0, green 128, blue 255.
  if ((color >> 24) == 0xFF) {
    QPalette palette = QApplication::palette();
    switch (color & 0xFF) {
      case 0x05: return palette.color(QPalette::Base);
      case 0x08: return palette.color(QPalette::WindowText);
      case 0x0F: return palette.color(QPalette::Button);
      case 0x12: return palette.color(QPalette::ButtonText);
      default: return palette.color(QPalette::Window);
    }
  }
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

QFont ToQFont(const TFont& font) {
  QFont f;
  f.setFamilies(
      {ToQString(font.Name.empty() ? kDefaultFontName : font.Name), "Liberation Sans", "DejaVu Sans", "Sans Serif"});
  f.setPixelSize(font.PixelHeight);
  // Liberation Sans is Arial-wide; narrowed a little it takes about the room
  // MS Sans Serif took, so the captions fit the layout's fixed places.
  if (font.Name.empty() || font.Name == kDefaultFontName) f.setStretch(94);
  f.setBold(font.Style & fsBold);
  f.setItalic(font.Style & fsItalic);
  f.setUnderline(font.Style & fsUnderline);
  f.setStrikeOut(font.Style & fsStrikeOut);
  return f;
}
