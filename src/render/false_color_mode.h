// The four states of the "P. Color" button: off, the grey map of the test counts, the colour heat
// map of the same counts, and the colour heat map of the node visits.
#pragma once

struct Renderer;

enum class FalseColorMode { Off, Grey, Heat, Nodes };

FalseColorMode falseColorMode(const Renderer& renderer);
// Off -> Grey -> Heat -> Nodes -> Off: pseudoColor is set in every false-colour state, so the
// render's statistics line is printed in each; colorMap picks the colours, nodeMap the count.
void nextFalseColorMode(Renderer& renderer);
// The button's caption for the current state: "P. Color OFF", "P. Color ON", "P. Color HEAT",
// "P. Color NODES".
const char* falseColorCaption(const Renderer& renderer);
