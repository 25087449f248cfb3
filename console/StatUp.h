#pragma once
// Start of the console program: the command line, the display check and the window.

namespace Console
{

// Console [--dir DIR] [autostart on|autostart off]
int Main(int argc, char** argv);

} // namespace Console
