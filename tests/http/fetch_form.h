// The main window with the retrieval half of the quote cycle reachable on
// its own, the quote of the sample page as the box shows it, and the click
// during a fetch, for the fetching tests in the window (clear and over TLS).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/unit1.h"
#include "tests/app/ui_fixture.h"
#include "tests/http/http_peers.h"

namespace httptest {

inline constexpr char kShownQuote[] = "_2345,67_+1,23%_14:05:09";

class FetchForm : public TForm1 {
 public:
  FetchForm() : TForm1(nullptr) {}
  using TForm1::FetchQuote;
};

// A click on "Start" 300 ms into the fetch of `url`, whose `server` answers
// a second later: the second cycle ends silently ("Already connected"), the
// first completes with the quote, and the server reads one request only.
inline void ExpectClickDuringAFetchEndsItsOwnCycle(FetchForm& form, const std::string& url, ScriptServer& server,
                                                   const CapturedErrors& errors) {
  form.QuotePageUrl = url;
  bool clicked = false;
  RunLaterInToolkit(300, [&] {
    form.Button1->SimulateClick();
    clicked = true;
  });
  EXPECT_TRUE(form.FetchQuote());
  EXPECT_TRUE(clicked);
  EXPECT_EQ(form.RichEdit1->Text(), kShownQuote);
  EXPECT_TRUE(errors.empty()) << errors.front();  // the second cycle ended silently
  EXPECT_EQ(form.Caption(), "Tervolin by Oskwel");
  server.NextRequest();
  EXPECT_EQ(server.NextRequest(std::chrono::milliseconds(500)), "");  // one request only
}

}  // namespace httptest
