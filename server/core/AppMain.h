#pragma once
// Process-wide state and the start-up of the server program.

#include <string>
#include <string_view>

// The program directory, always ending with "/".
extern std::string AppPath;

// Appends one line, "YYYY-MM-DD HH:MM:SS " + Text, to the log file in the program directory.
// The file stays open; after it was moved away (log rotation), ReopenLog (SIGHUP) starts a new
// one. A failure to write it never disturbs anything else.
void WriteLog(std::string_view Text);
// Whether a line sent to a client may be logged (at level 4 every sent line is). A secret one, the
// server password in an OperServ answer, is sent but never logged.
enum class LineSecrecy { Plain, Secret };
// The copy of a log line for the journal: a syslog priority "<N>" first (3 for an ERROR line, 4
// for a WARNING, 6 for the rest), line breaks inside made spaces, one newline at the end.
std::string JournalLine(std::string_view Text);
// Closes the log file; the next line opens it anew (after rotation, a new file).
void ReopenLog();

// Sets AppPath from a directory text, adding the trailing separator.
void SetAppPath(std::string_view Directory);

// The desktop part of a program built with one: runs the event loop with the tray icon until the
// loop is asked to stop, and returns true; returns false at once, having changed nothing, when no
// icon can ever be shown (no display, or a display that has no notification area), so the server
// runs headless.
using DesktopRunner = bool (*)(int argc, char** argv);

// The start-up procedure: command line, server object, event loop until a signal ends it.
int Main(int argc, char** argv, DesktopRunner Desktop = nullptr);
