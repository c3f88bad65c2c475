// Header word encoding (RFC 2047): header values and display names that hold
// bytes outside printable ASCII become encoded words "=?charset?B?...?=" or
// "=?charset?Q?...?=", plain words stay as they are. The charset, the letter
// and the transfer kind follow the system locale (ChooseHeaderCharset); on a
// Japanese system text is first converted from Shift_JIS to ISO-2022-JP.
//
//   EncodeHeaderValue("Caf\xE9 cr\xE8me", "", 'Q', trBit8, "ISO-8859-1")
//     == "=?ISO-8859-1?Q?Caf=E9_cr=E8me?="
#pragma once

#include <cstdint>
#include <string>

#include "message/email_address.h"
#include "platform/system.h"

// What to do with text before it is encoded. Any value other than
// trIso2022Jp acts like trBit8.
enum TTransfer : std::uint8_t { trBit8 = 1, trIso2022Jp = 2 };

// 0 simplified Chinese, 1 other Chinese, 2 Japanese, 3 Korean, 4 anything else.
int ClassifyLocale(platform::LocaleId locale);
// ClassifyLocale of the thread locale recorded at the first call (English,
// sublanguage 1, when the system gives none).
int ClassifySystemLocale();
// Replaces the recorded locale (tests); a null pointer records it anew from
// the system at the next call.
void SetSystemLocaleForTesting(const platform::LocaleId* locale);

// The defaults for the recorded locale: GB2312/Big5/ISO-2022-JP/EUC-KR with
// "B", ISO-8859-1 with "Q"; trIso2022Jp for Japanese, trBit8 otherwise.
void ChooseHeaderCharset(TTransfer& transfer, char& headerEncoding, std::string& charset);

// The address specials of RFC 822: " ( ) , . : ; < > @ [ \ ]
extern const char* const AddressSpecials;

// Encodes the words of `value` that hold a byte of 0..31, 127..255 or one of
// `extraChars`; consecutive such words (with the blanks between them) form
// one run, cut into encoded words of at most 75 characters separated by
// CR LF and a tab. Letter "8" returns the (converted) text unencoded; "Q" or
// "q" selects Q, anything else B.
std::string EncodeHeaderValue(const std::string& value, const std::string& extraChars, char headerEncoding,
                              TTransfer transfer, const std::string& charset);
// "name <address>" with the name quoted, or encoded when it holds a byte
// outside 32..126; the address alone when there is no name.
std::string EncodeAddressItem(const TIdEMailAddressItem& item, char headerEncoding, TTransfer transfer,
                              const std::string& charset);
// The items' EncodeAddressItem joined by ", ".
std::string EncodeAddressList(const TIdEMailAddressList& list, char headerEncoding, TTransfer transfer,
                              const std::string& charset);

// Shift_JIS (the Windows Japanese code page) to ISO-2022-JP: ASCII passes,
// double-byte characters become JIS X 0208 inside ESC "$B" ... ESC "(B",
// half-width katakana become their full-width forms (with a following voiced
// or semi-voiced mark combined where JIS X 0208 has the letter). Bytes that
// can't be mapped are dropped.
std::string ConvertToIso2022Jp(const std::string& text);
