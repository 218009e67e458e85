#include "core/console.h"

#include <iostream>

namespace {
std::ostream* redirected = nullptr;  // null: standard output
}

std::ostream& console() { return redirected ? *redirected : std::cout; }

void setConsole(std::ostream* stream) { redirected = stream; }
