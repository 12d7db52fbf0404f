// The program's start-up: assembles single instance, notifications, the connection registry,
// tray, window events and the command dispatcher, then runs the GTK loop until the program ends.
#pragma once

#include <string>
#include <vector>

namespace tolva {

// Returns the exit code: 0 after quitting or a hand-over to the running instance, 101 when
// start-up fails. `args` are only handed over by a second launch; no option is read.
int run(const std::vector<std::string>& args);

// Ends the GTK loop; run() then returns `code`.
void request_exit(int code);

}  // namespace tolva
