// Where the framework's values meet Qt's: 8-bit text, colours and fonts.
//
// Text is Latin-1 at this edge, and only here: every byte becomes the
// character of the same number and comes back unchanged. The rich-text box
// carries the fetched quote on to the mail body, so the round trip must not
// lose or alter a byte, whatever the settings file or the page were written
// in; a code-page or UTF-8 decode could not promise that.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextDocument>
#include <string>

#include "framework/ui/controls.h"

QString ToQString(const std::string& text);
std::string FromQString(const QString& text);
// The text of a plain-text box. The box knows paragraphs, not line-end
// bytes: CR LF, LF and a lone CR all start a new one, and its text comes
// back with its paragraphs joined by CR LF. Read from the document's raw
// text, since the plain-text view turns the no-break blank 0xA0 into a
// blank.
QString ToBoxText(const std::string& text);
std::string FromBoxDocument(const QTextDocument& document);
// System colours come from the application's palette.
QColor ToQColor(TColor color);
QFont ToQFont(const TFont& font);
