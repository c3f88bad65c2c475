// Where the framework's values meet Win32's: 8-bit text, colours and fonts.
#include "framework/ui/win32_window.h"

// Each text conversion here calls the system twice, first for the size and then to fill a string
// of that size, while colours and fonts are mapped field by field with no state kept.
const char* const kDefaultFontName = "MS Sans Serif";

COLORREF ToColorRef(TColor color) {
  // A top byte of 0xFF marks a system colour, with its index in the low byte: 0xFF00000F asks for
  // index 15.
  if ((color >> 24) == 0xFF) return GetSysColor(static_cast<int>(color & 0xFF));
  return static_cast<COLORREF>(color & 0xFFFFFF);  // both are 0x00BBGGRR
}

std::wstring AnsiToWide(const std::string& text) {
  // The system call fails on a length of 0, so empty text returns first.
  if (text.empty()) return {};
  // With the length given instead of -1, no terminator is counted and embedded nulls are converted
  // too.
  int size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string WideToAnsi(const std::wstring& text) {
  if (text.empty()) return {};
  // Characters the code page lacks are replaced without any report, so the way back can lose text.
  int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  return bytes;
}

HFONT MakeFont(const TFont& font) {
  LOGFONTA face{};
  // A negative height is the characters' height in pixels, without the
  // leading: 11 for MS Sans Serif at 8 points on a 96 dpi screen.
  face.lfHeight = -font.PixelHeight;
  face.lfWeight = (font.Style & fsBold) ? FW_BOLD : FW_NORMAL;
  face.lfItalic = (font.Style & fsItalic) ? TRUE : FALSE;
  face.lfUnderline = (font.Style & fsUnderline) ? TRUE : FALSE;
  face.lfStrikeOut = (font.Style & fsStrikeOut) ? TRUE : FALSE;
  face.lfCharSet = DEFAULT_CHARSET;
  face.lfOutPrecision = OUT_DEFAULT_PRECIS;
  face.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  face.lfQuality = DEFAULT_QUALITY;
  face.lfPitchAndFamily = DEFAULT_PITCH | FF_SWISS;
  // The reference keeps the conditional's temporary string alive until the copy below.
  const std::string& name = font.Name.empty() ? std::string(kDefaultFontName) : font.Name;
  // Cuts a longer name to 31 characters plus the terminator.
  lstrcpynA(face.lfFaceName, name.c_str(), LF_FACESIZE);
  return CreateFontIndirectA(&face);
}
