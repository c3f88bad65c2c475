// One quote cycle without a window ("tervolin --once"), for a machine
// without a display or a job started by cron: the window is made offscreen,
// its creation handler reads "data.dat", one cycle runs as a click on
// "Start" would run it, and what the window would show is printed instead:
//
//   text: _2345,67_+1,23%_14:05:09
//   caption: Last SMS at 14:05:09
//
// (the time in the user's long time format; here the C locale's).
// A failure that the window would show in its error box is written to the
// error stream ("tervolin: <message>") and makes the exit status 1. A failed
// download ends the cycle as in the window (the text empty, the caption
// unchanged, nothing mailed), and its reason is written the same way
// (for example "tervolin: TLS: the certificate of quotes.example has
// expired (certificate has expired)."), with exit status 1.
//
// The page and the servers' texts go to a terminal or into cron's mail, so
// their control bytes are printed escaped ("\x1b", "\x00"; a backslash as
// "\\"), the line breaks of a message excepted.
#pragma once

#include <ostream>
#include <string>

class TForm1;

// Runs the creation handler (unless it ran) and one cycle of `form`; prints
// the box text and the caption to `out`. Returns the exit status.
int RunCycleOnce(TForm1* form, std::ostream& out, std::ostream& err);

// The whole program for "--once": an offscreen user interface, the main
// window, one cycle. Needs no display.
int RunOnceMain(int argc, char** argv);
