// A console session: the command loop over one source of commands.
#pragma once

#include <string>

namespace rfim {

// Reads commands from the descriptor fd (sourceName names it in the report
// of a read error) and runs them: the help screen first, then a prompt and a
// command at a time until the commands end or quit is read. seed, when given,
// is the seed of the first run. Returns the status the console ends with.
int RunSession(int fd, const std::string& sourceName, const int* seed);

}  // namespace rfim
