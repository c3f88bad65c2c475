// The program and the user's session: starting with it, being started again
// after an update's restart, and the folder it runs in.
#pragma once

#include <string>

namespace platform {

// Makes this program start when the user logs in (`on`), in the current
// folder, or stops that. Linux: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/tervolin.desktop (~/.config/autostart), with
// the program file and the folder; Windows: the value "Tervolin" under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run, the program file and
// "--directory <folder>". `where` names the entry. Turning off what is not
// on succeeds. On failure returns false and says why in `error`.
bool SetSessionStart(bool on, std::string& where, std::string& error);
// Whether the entry is there now.
bool SessionStartIsOn();

// Windows: asks to be started again in the current folder ("--directory")
// when the system restarts the program for an update (Restart Manager),
// not after a crash or a hang. Nothing to do elsewhere (false).
bool RegisterForRestart();

// Changes the current folder to argument `index` of the command line
// (`narrow` as main() got it; on Windows the argument is taken from the
// wide command line, so a folder outside the ANSI code page works).
bool ChangeDirectoryToArgument(int index, const std::string& narrow);

}  // namespace platform
