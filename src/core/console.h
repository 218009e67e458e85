// Where the program's console lines go: standard output unless a tool redirects them. Problems
// (a mesh file that cannot be read) go to the error stream, which a tool may redirect as well.
#pragma once

#include <ostream>

std::ostream& console();
void setConsole(std::ostream* stream);       // nullptr restores standard output

std::ostream& errorConsole();
void setErrorConsole(std::ostream* stream);  // nullptr restores standard error
