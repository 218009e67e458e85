// Where models from the command line go: scaled and placed so that they stand on the floor and
// fill the default view as the bunny does.
#pragma once

#include <vector>

class Mesh;

// The shipped bunny as the default scene holds it: the largest side of its box (x) and its
// lowest point once centred on the origin, where the floor goes. Fixed here, so that models are
// placed alike whether or not the bunny's file is found.
constexpr float kBunnyLargestSide = 1.55699f;
constexpr float kBunnyFloorHeight = -0.77167f;

// Scales a loaded model about its own origin (the centre of its box) so that the largest side
// of its box is kBunnyLargestSide. A model without triangles, or one that is a single point,
// stays as it is.
void fitToBunnySize(Mesh& mesh);

// The start-up rule for the models named on the command line, in their order: each is fitted
// to the bunny's size, they stand side by side along x with a gap of a tenth of that size
// between their boxes, and the whole row is scaled so that its box's largest side is again the
// bunny's (one model keeps its fitted size); the row is centred on x = 0 and z = 0 and every
// model's lowest point lies on the floor (y = kBunnyFloorHeight). Models without triangles are
// left at the origin. Returns the floor height.
float placeModelsOnFloor(const std::vector<Mesh*>& models);
