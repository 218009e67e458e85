// The lit 3D preview of the scene, drawn under the overlay in every visible frame.
#include <GL/gl.h>

#include "app/glut_app.h"
#include "ui/ray_inspector.h"
#include "ui/tree_animation.h"
#include "core/window_size.h"
#include "scene/camera.h"
#include "scene/gizmo.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/scene.h"

void drawPreview() {
    Scene& scene = *currentScene;
    scene.camera->applyView(windowWidth, windowHeight);

    // Frame set-up, whatever the number of lights
    glEnable(GL_LIGHTING);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_NORMALIZE);

    // One positional GL light per scene light, as far as the pipeline offers lights;
    // the rest light only renders.
    GLint maxLights = 8;
    glGetIntegerv(GL_MAX_LIGHTS, &maxLights);
    for (int i = 0; i < scene.lights->length && i < maxLights; ++i) {
        const Light& light = *(*scene.lights)[i];
        GLenum id = GL_LIGHT0 + i;
        GLfloat diffuse[4] = {light.color.x, light.color.y, light.color.z, 1};
        GLfloat position[4] = {light.transform.position.x, light.transform.position.y, light.transform.position.z,
                               1};
        glEnable(id);
        glLightfv(id, GL_DIFFUSE, diffuse);
        glLightfv(id, GL_POSITION, position);
    }

    // The overlay of the last frame may have left line mode
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

    if (!scene.hideMeshes) {
        for (Mesh* mesh : *scene.objects) mesh->draw();
    }
    for (Light* light : *scene.lights) light->draw();
    if (scene.selected && !scene.hideMeshes) drawBox(Vec3(1, 1, 1), scene.selected->box, 1);

    drawTreeAnimation(scene);
    if (rayInspector.open && scene.tree) drawRayInspector(rayInspector, *scene.tree);
    glEnable(GL_LIGHTING);
}
