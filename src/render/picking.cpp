// Mouse picking: the object whose bounding box the clicked pixel's primary ray meets first.
#include "render/renderer.h"

#include "accel/ray_box.h"
#include "core/window_size.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/scene.h"

namespace {

constexpr float kPickRange = 1000000;  // boxes met farther along the ray are not picked

// Keeps the candidate whose box the ray meets strictly nearer than the best so far, so that of
// two boxes met at the same distance the one tested first stays picked.
template <typename T>
void pickNearest(const Ray& ray, const PtrList<T>& candidates, SceneObject*& picked, float& best) {
    for (T* candidate : candidates) {
        float t;
        if (rayBoxEntry(ray, candidate->box, t) && t < best) {
            picked = candidate;
            best = t;
        }
    }
}

}  // namespace

SceneObject* pickObject(Scene& scene, int x, int y) {
    // The render's own construction, from the current camera and window size.
    ImagePlane plane = imagePlaneFor(*scene.camera, windowWidth, windowHeight);
    Ray ray = rayThroughPixel(plane, y, x);

    SceneObject* picked = nullptr;
    float best = kPickRange;
    pickNearest(ray, *scene.objects, picked, best);  // meshes win ties against lights
    pickNearest(ray, *scene.lights, picked, best);
    return picked;
}
