// The three states of the "P. Color" button: off, the grey map of the test counts, and the
// colour heat map of the same counts.
#pragma once

struct Renderer;

enum class FalseColorMode { Off, Grey, Heat };

FalseColorMode falseColorMode(const Renderer& renderer);
// Off -> Grey -> Heat -> Off: pseudoColor is set in both false-colour states, so the render's
// statistics line is printed in both; colorMap picks the colours.
void nextFalseColorMode(Renderer& renderer);
// The button's caption for the current state: "P. Color OFF", "P. Color ON", "P. Color HEAT".
const char* falseColorCaption(const Renderer& renderer);
