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
#include <string>

#include "framework/ui/controls.h"

QString ToQString(const std::string& text);
std::string FromQString(const QString& text);
// System colours come from the application's palette.
QColor ToQColor(TColor color);
QFont ToQFont(const TFont& font);
