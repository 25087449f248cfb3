#pragma once
// The table of every server setting for the administrator's documentation (docs/settings.md),
// made from the settings table itself and the console's labels, so that it cannot fall behind:
// a test compares the file with what this makes.

#include <string>

class IRCServer;

// The whole page in Markdown: one row per key with its kind, what it means (the console's label
// in English), its value on Server as a fresh installation has it, and whether it is kept,
// settable and secret.
std::string SettingsDocument(const IRCServer& Server);
