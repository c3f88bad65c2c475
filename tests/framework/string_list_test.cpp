/*
 * Runs TStringList through its public calls: text split into lines and joined again, lookups,
 * sorted adding, name and value pairs, and copying. No list is shared between tests, but inside a
 * test the steps build on each other, so an index expected late depends on every add and delete
 * before it. Lookups ignore case throughout, while the stored spelling is what comes back.
 */
#include <gtest/gtest.h>

#include "framework/exception.h"
#include "framework/string_list.h"

TEST(StringList, TextSplitsAtCrLfAndLfAndRoundTrips) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\rb\n", {"a\rb"}},  // a lone CR stays in its line
      {"\n", {""}},
  };
  for (const Case& c : cases) {
    TStringList list;
    list.SetText(c.text);
    EXPECT_EQ(list.ToVector(), c.lines) << c.text;
  }
  TStringList list;
  list.SetText("x\ny");
  // The last line gets a CR LF as well, though the text set had none after "y".
  EXPECT_EQ(list.Text(), "x\r\ny\r\n");
}

TEST(StringList, IndexOfIgnoresCaseAndBoundsAreChecked) {
  TStringList list;
  list.Add("Content-Type: text/plain");
  list.Add("abc");
  EXPECT_EQ(list.IndexOf("ABC"), 1);
  EXPECT_EQ(list.IndexOf("abcd"), -1);
  EXPECT_THROW(list.Strings(2), EStringListError);
  EXPECT_THROW(list.Delete(-1), EStringListError);
  list.Insert(0, "first");
  // The insert at 0 moved "abc" from index 1 to 2, so this delete removes it.
  list.Delete(2);
  EXPECT_EQ(list.ToVector(), (std::vector<std::string>{"first", "Content-Type: text/plain"}));
}

TEST(StringList, SortedModeHonoursDuplicates) {
  TStringList list;
  list.SetSorted(true);
  list.Add("b");
  list.Add("A");
  list.Add("c");
  EXPECT_EQ(list.ToVector(), (std::vector<std::string>{"A", "b", "c"}));
  EXPECT_EQ(list.Add("B"), 1);  // dupIgnore: the existing index, nothing added
  EXPECT_EQ(list.Count(), 3);
  list.SetDuplicates(dupAccept);
  list.Add("B");
  EXPECT_EQ(list.Count(), 4);
  list.SetDuplicates(dupError);
  EXPECT_THROW(list.Add("c"), EStringListError);
  // "z" is no duplicate: a sorted list refuses Insert for any text, as a given index could break
  // the order.
  EXPECT_THROW(list.Insert(0, "z"), EStringListError);
  int index = -1;
  EXPECT_FALSE(list.Find("bb", index));
  // A failed Find still sets the index to where the text would go: "bb" comes after "A" and both
  // forms of "b", thus 3.
  EXPECT_EQ(index, 3);
}

TEST(StringList, NameValueAccess) {
  TStringList list;
  list.SetValue("Host", "example");
  list.SetValue("port", "80");
  list.SetValue("HOST", "other");
  EXPECT_EQ(list.ToVector(), (std::vector<std::string>{"HOST=other", "port=80"}));
  EXPECT_EQ(list.Values("Port"), "80");
  EXPECT_EQ(list.Names(1), "port");
  EXPECT_EQ(list.ValueFromIndex(0), "other");
  // Setting an empty value removes the whole line.
  list.SetValue("port", "");
  EXPECT_EQ(list.Count(), 1);
  list.SetNameValueSeparator(':');
  list.Add("Subject:hello");
  EXPECT_EQ(list.Values("subject"), "hello");
}

TEST(StringList, AssignCopiesAndRefusesForeignClasses) {
  TStringList a, b;
  a.SetText("1\n2");
  b.Assign(&a);
  EXPECT_TRUE(a.Equals(b));
  struct Other : TPersistent {};
  Other other;
  EXPECT_THROW(b.Assign(&other), EConvertError);
}
