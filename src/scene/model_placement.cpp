/*
 * Scales models to one common size and stands them in a row on the floor. Each mesh is fitted on
 * its own first, because the row is measured from the fitted boxes. One shared factor then resizes
 * meshes and spacing together.
 */
#include "scene/model_placement.h"

#include <algorithm>
#include <cmath>

#include "scene/mesh.h"

namespace {

float largestSide(const Box& box) {
    return std::max({box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z});
}

}  // namespace

void fitToBunnySize(Mesh& mesh) {
    if (mesh.triangleCount == 0) return;
    const float side = largestSide(mesh.box);
    // Negated so that a NaN side returns here as well as a zero one.
    if (!(side > 0)) return;
    const float factor = kBunnyLargestSide / side;
    // A side as tiny as 1e-39 overflows the quotient to infinity.
    if (!std::isfinite(factor)) return;
    mesh.scaleBy(factor);
    mesh.recenter();
}

float placeModelsOnFloor(const std::vector<Mesh*>& models) {
    std::vector<Mesh*> placed;
    for (Mesh* mesh : models) {
        if (mesh->triangleCount == 0) continue;
        fitToBunnySize(*mesh);
        placed.push_back(mesh);
    }
    if (placed.empty()) return kBunnyFloorHeight;

    // The row at fitted size: box centres along x, from x = 0 on.
    const float gap = kBunnyLargestSide / 10;
    std::vector<float> centres;
    float x = 0, height = 0, depth = 0;
    for (Mesh* mesh : placed) {
        const Box& b = mesh->box;
        const float width = b.max.x - b.min.x;
        centres.push_back(x + width / 2);
        x += width + gap;
        height = std::max(height, b.max.y - b.min.y);
        depth = std::max(depth, b.max.z - b.min.z);
    }
    // Drops the gap added after the last box: two fitted cubes give 3.27, hence a factor of 0.476.
    const float rowWidth = x - gap;
    const float rowSide = std::max({rowWidth, height, depth});
    const float factor = placed.size() > 1 && rowSide > 0 ? kBunnyLargestSide / rowSide : 1.0f;

    for (std::size_t i = 0; i < placed.size(); ++i) {
        Mesh& mesh = *placed[i];
        if (factor != 1.0f) mesh.scaleBy(factor);
        const float halfHeight = (mesh.box.max.y - mesh.box.min.y) / 2;
        // The centres are still at fitted size, so the factor is applied to them here.
        mesh.transform.position = Vec3((centres[i] - rowWidth / 2) * factor, kBunnyFloorHeight + halfHeight, 0);
        mesh.updateTransform();
        mesh.updateBox();
    }
    return kBunnyFloorHeight;
}
