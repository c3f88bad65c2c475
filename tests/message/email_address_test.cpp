// Address items and lists: the combined text form both ways and the list
// parser; names and addresses read back with Python's email.utils.
#include <gtest/gtest.h>

#include <string>

#include "framework/exception.h"
#include "framework/string_list.h"
#include "message/email_address.h"
#include "tests/support/peer_process.h"

using testsupport::PeerProcess;

namespace {

// A new item for each call keeps one case from leaking into the next. Arguments go address first,
// name second, the reverse of their order in the text.
std::string TextOf(const std::string& address, const std::string& name) {
  TIdEMailAddressItem item;
  item.SetAddress(address);
  item.SetName(name);
  return item.Text();
}

std::vector<std::string> Parsed(const std::string& text) {
  TIdEMailAddressList list;
  list.ParseAddresses(text);
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.Items(i)->Name() + "|" + list.Items(i)->Address());
  return out;
}

}  // namespace

// The set is the first argument, the searched text the second, and positions count from 1 with 0
// for no match. In "ab<c@d" the "<" at 3 comes before the "@" at 5, so the order inside the set
// does not matter. With an empty set the first character is already outside it, hence 1; an empty
// text gives 0.
TEST(EmailAddress, CharacterSets) {
  EXPECT_EQ(std::string(LocalPartChars).size(), 80u);
  EXPECT_EQ(std::string(NameChars).size(), 81u);
  EXPECT_EQ(std::string(LocalPartChars).find('.'), std::string::npos);
  EXPECT_EQ(FindFirstOf("@<", "ab<c@d"), 3);
  EXPECT_EQ(FindFirstOf("xyz", "abc"), 0);
  EXPECT_EQ(FindFirstNotOf("ab", "abba"), 0);
  EXPECT_EQ(FindFirstNotOf("ab", "abc"), 3);
  EXPECT_EQ(FindFirstNotOf("ab", ""), 0);
  EXPECT_EQ(FindFirstNotOf("", "abc"), 1);
}

TEST(EmailAddress, ReadingText) {
  struct Case {
    std::string address, name, text;
  } cases[] = {
      {"a@b.c", "", "a@b.c"},
      {"a@b.c", "John Doe", "John Doe <a@b.c>"},
      {"j d@b.c", "", "<\"j d\"@b.c>"},
      {"j.d@b.c", "", "j.d@b.c"},
      {"postmaster", "", ""},
      {"", "Nobody", "Nobody <>"},
      {"a@b.c", "Doe, John", "\"Doe, John\" <a@b.c>"},
      {"a@b.c", "A@B.C", "<a@b.c>"},  // the name is left out; the address keeps its brackets
      {"", "", ""},
      {"j\"d@b.c", "", "<\"j\\\"d\"@b.c>"},
      {"j\\d@b.c", "Jo", "Jo <\"j\\\\d\"@b.c>"},
      {".jd@b.c", "", ".jd@b.c"},
      {"a.b c@d.e", "", "a.b c@d.e"},  // the first character needing quotes is a dot: none
      {"a@b@c.d", "", "<\"a@b\"@c.d>"},
      {"a@b.c", "John Q. Public", "\"John Q. Public\" <a@b.c>"},
      {"a@b.c", "Joe 3rd", "Joe 3rd <a@b.c>"},
      {"a@b.c", "Back\\slash \"quote\"", "\"Back\\\\slash \\\"quote\\\"\" <a@b.c>"},
      {"postmaster", "Name", "Name <>"},
      {"a@b.c", "a@b.c", "\"a@b.c\" <a@b.c>"},  // only the upper-cased address is left out
  };
  for (const Case& c : cases) EXPECT_EQ(TextOf(c.address, c.name), c.text) << c.address << " / " << c.name;
}

TEST(EmailAddress, WritingText) {
  struct Case {
    std::string text, name, address;
  } cases[] = {
      {"John Doe <a@b.c>", "John Doe", "a@b.c"},
      {"John Doe<a@b.c>", "John Doe", "a@b.c"},
      {"a@b.c (comment)", "", "a@b.c"},
      {"\"Doe, John\" <a@b.c>", "Doe, John", "a@b.c"},
      {"plainaddress", "", "plainaddress"},
      {"   a@b.c \t ", "", "a@b.c"},
      {"", "", ""},
      {"\"Say \\\"hi\\\"\" <a@b.c>", "Say \"hi\"", "a@b.c"},
      {"John (the man) Doe <a@b.c>", "John Doe", "a@b.c"},
      {"<a@b.c>", "", "a@b.c"},
      {"a@b.c", "", "a@b.c"},
      {"<first.last@sub.example.com>", "", "first.last@sub.example.com"},
  };
  for (const Case& c : cases) {
    TIdEMailAddressItem item;
    // Old values go in first, so rows that expect an empty name prove that SetText overwrites both
    // fields and does not just leave them unset.
    item.SetAddress("old@x.y");
    item.SetName("old");
    item.SetText(c.text);
    EXPECT_EQ(item.Name(), c.name) << c.text;
    EXPECT_EQ(item.Address(), c.address) << c.text;
  }
}

TEST(EmailAddress, AtOutsideTheAddress) {
  TIdEMailAddressItem item;
  try {
    item.SetText("<a@b.c> x@y.z");
    ADD_FAILURE() << "no exception";
  } catch (const EIdEmailParseError& e) {
    EXPECT_EQ(e.Message(), "@ Outside address");
  }
  // The bracketed address was stored before the stray "@" was met, and the exception does not undo
  // it. A caller that catches the error holds a changed item.
  EXPECT_EQ(item.Address(), "a@b.c");
  // The list passes the error on; what was parsed before it stays.
  TIdEMailAddressList list;
  EXPECT_THROW(list.ParseAddresses("a@b.c, <c@d.e> x@y.z, f@g.h"), EIdEmailParseError);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0)->Address(), "a@b.c");
  EXPECT_EQ(list.Items(1)->Address(), "c@d.e");
}

// Commas split entries only outside quotes and parentheses. A group gives its members without the
// group name, and an empty group gives nothing. Entries that end up without an "@" address, such
// as "<>" or "postmaster", add no item, although SetText on a single item accepts "plainaddress".
TEST(EmailAddress, ParseAddresses) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V items;
  } cases[] = {
      {"a@b.c, d@e.f", {"|a@b.c", "|d@e.f"}},
      {"Friends: a@b.c, d@e.f;", {"|a@b.c", "|d@e.f"}},
      {"Friends:;", {}},
      {"<>, a@b.c", {"|a@b.c"}},
      {"a@b.c,", {"|a@b.c"}},
      {"postmaster, a@b.c", {"|a@b.c"}},
      {"", {}},
      {"   ", {}},
      {"single@x.y", {"|single@x.y"}},
      {"\"Doe, John\" <a@b.c>, Jane <j@x.y>", {"Doe, John|a@b.c", "Jane|j@x.y"}},
      {"a@b.c (Doe, John), x@y.z", {"|a@b.c", "|x@y.z"}},
      {"\"Q \\\"x\\\", y\" <q@r.s>", {"Q \"x\", y|q@r.s"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Parsed(c.text), c.items) << c.text;
  TIdEMailAddressList list;
  list.ParseAddresses("a@b.c, d@e.f");
  list.ParseAddresses("x@y.z");
  EXPECT_EQ(list.Count(), 1);  // replaced, not appended
}

TEST(EmailAddress, CopyFrom) {
  TIdEMailAddressItem a, b;
  a.SetAddress("a@b.c");
  a.SetName("A");
  b.Assign(&a);
  EXPECT_EQ(b.Address(), "a@b.c");
  EXPECT_EQ(b.Name(), "A");
  TStringList other;
  // A string list is no address item, so Assign must refuse it with a conversion error.
  EXPECT_THROW(b.Assign(&other), EConvertError);
  // Assigning the empty text empties both fields.
  b.SetText("");
  EXPECT_EQ(b.Address(), "");
  EXPECT_EQ(b.Name(), "");
}

TEST(EmailAddress, TextReadsBackWithPython) {
  // Names with specials, quotes and backslashes, and a quoted local part:
  // Python's getaddresses must find the same name and address in our text,
  // and our parser must read its own text back.
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"John Doe", "john@example.com"},      {"Doe, John", "doe@example.com"},
      {"John Q. Public", "jqp@example.com"}, {"Say \"hi\"", "hi@example.com"},
      {"Back\\slash", "bs@example.com"},     {"(not a comment) <x>", "odd@example.com"},
      {"a;b:c@d", "specials@example.com"},   {"", "bare@example.com"},
      {"Name", "with space@example.com"},
  };
  std::string payload;
  for (const auto& [name, address] : pairs) {
    std::string text = TextOf(address, name);
    TIdEMailAddressItem back;
    back.SetText(text);
    EXPECT_EQ(back.Name(), name) << text;
    EXPECT_EQ(back.Address(), address) << text;
    // Control bytes separate the fields because the names themselves hold commas, semicolons,
    // colons and quotes.
    payload += text + "\x01" + name + "\x01" + address + "\x02";
  }
  // Python leaves the quotes in a quoted local part, so they are stripped before comparing: "with
  // space"@example.com has to equal the plain address. Mismatches are collected and printed, which
  // makes "[]" the passing output and shows the offending text otherwise.
  std::string script = R"(
import sys
from email.utils import getaddresses
bad = []
for entry in sys.stdin.buffer.read().decode('latin-1').split('\x02'):
    if not entry:
        continue
    text, name, address = entry.split('\x01')
    got = getaddresses([text])
    if len(got) != 1:
        bad.append((text, got))
        continue
    gname, gaddr = got[0]
    if gname != name or gaddr.replace('"', '') != address:
        bad.append((text, got))
print(bad)
)";
  EXPECT_EQ(PeerProcess::RunPython(script, payload), "[]\n");
}
