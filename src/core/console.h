// Where the program's console lines go: standard output unless a tool redirects them.
#pragma once

#include <ostream>

std::ostream& console();
void setConsole(std::ostream* stream);  // nullptr restores standard output
