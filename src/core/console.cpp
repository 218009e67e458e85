/*
 * Keeps one replaceable pointer per stream, looked up on every call, so a redirection takes effect
 * at once.
 */
#include "core/console.h"

#include <iostream>

namespace {
// Not owned: a redirected stream must stay alive until it is replaced.
std::ostream* redirected = nullptr;       // null: standard output
std::ostream* redirectedErrors = nullptr; // null: standard error
}

std::ostream& console() { return redirected ? *redirected : std::cout; }

void setConsole(std::ostream* stream) { redirected = stream; }

std::ostream& errorConsole() { return redirectedErrors ? *redirectedErrors : std::cerr; }

void setErrorConsole(std::ostream* stream) { redirectedErrors = stream; }
