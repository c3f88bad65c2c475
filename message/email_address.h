// E-mail addresses: one mailbox (address and display name) with its combined
// RFC 822 text form, and a list of mailboxes with a parser for
// comma-separated address lists (groups included).
//
//   item.SetAddress("a@b.c"); item.SetName("Doe, John");
//   item.Text();                          // "\"Doe, John\" <a@b.c>"
//   item.SetText("John Doe <a@b.c>");     // Name "John Doe", Address "a@b.c"
#pragma once

#include <string>

#include "framework/classes.h"
#include "net/exceptions.h"

// Raised when a text given to TIdEMailAddressItem::SetText holds an "@"
// after a complete bracketed address.
TERVOLIN_EXCEPTION(EIdEmailParseError, EIdException);

class TIdEMailAddressItem : public TCollectionItem {
 public:
  // An item may live outside any list (pass no collection).
  explicit TIdEMailAddressItem(TCollection* collection = nullptr) : TCollectionItem(collection) {}

  const std::string& Address() const { return address_; }
  void SetAddress(const std::string& v) { address_ = v; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& v) { name_ = v; }
  // The combined form: the (quoted if need be) name, a blank and the address
  // in angle brackets, or the address alone when there is no name.
  std::string Text() const;
  // Parses one mailbox into Address and Name; raises EIdEmailParseError
  // "@ Outside address" (the fields then keep what was parsed so far).
  void SetText(const std::string& value);
  // The address alone in header form: local part quoted when needed, in
  // angle brackets when quoted or when there is a name.
  std::string AddressText() const;

  // Copies Address and Name from an item of the same class.
  void Assign(const TPersistent* source) override;

 private:
  std::string address_;
  std::string name_;
};

class TIdEMailAddressList : public TOwnedCollection<TIdEMailAddressItem> {
 public:
  explicit TIdEMailAddressList(TPersistent* owner = nullptr) : TOwnedCollection(owner) {}
  // Replaces the items by those parsed from a comma-separated list; entries
  // without "@" and empty entries are dropped, group names are discarded.
  // An EIdEmailParseError passes on; the items parsed before it remain.
  void ParseAddresses(const std::string& text);
};

// The characters of a local part that need no quoting (80), and those of a
// display name (the same and the blank, 81).
extern const char* const LocalPartChars;
extern const char* const NameChars;

// 1-based position of the first occurrence in `text` of any of `chars`
// (found with FindSubstring), 0 when none occurs.
int FindFirstOf(const std::string& chars, const std::string& text);
// 1-based position of the first character of `text` not among `chars`; 0
// when every one is (or the text is empty); 1 when `chars` is empty.
int FindFirstNotOf(const std::string& chars, const std::string& text);
