// The preview's frame time under a real OpenGL context (run it under Xvfb): the start-up scene,
// or that scene with a model in the bunny's place (TOLVANNE_PREVIEW_MODEL, e.g. the bunny
// subdivided twice by tolvanne-subdivide: 1.1 M triangles), drawn as the frame tick draws it.
// Each size runs twice, interleaved: meshes drawn vertex by vertex (glBegin, glNormal3f and
// glVertex3f per corner, as before) and from the display list made once per mesh.
//   tests/with_xvfb.sh build/tolvanne_preview_benchmark
#include <GL/glut.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/glut_app.h"
#include "app/scene.h"
#include "core/console.h"
#include "core/window_size.h"
#include "scene/camera.h"
#include "scene/mesh.h"
#include "scene/preview_drawing.h"
#include "scene/scene_object.h"

namespace {

// The mesh drawing as it was: one glNormal3f and one glVertex3f per corner, every frame.
void drawMeshVertexByVertex(Mesh& mesh) {
    mesh.updateGizmo();
    glPushMatrix();
    GLdouble widened[16];
    for (int i = 0; i < 16; ++i) widened[i] = mesh.transform.matrix.m[i];
    glMultMatrixd(widened);
    const Vec3& c = mesh.material->color;
    GLfloat diffuse[4] = {c.x, c.y, c.z, 1};
    glMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
    glEnable(GL_LIGHTING);
    glColor3f(1, 1, 1);
    glBegin(GL_TRIANGLES);
    for (int corner = 0; corner < 3 * mesh.triangleCount; ++corner) {
        const Vec3& n = mesh.normals[corner];
        glNormal3f(n.x, n.y, n.z);
        const Vec3& v = mesh.vertices[corner];
        glVertex3f(v.x, v.y, v.z);
    }
    glEnd();
    glPopMatrix();
}

Scene* sceneWith(const std::string& model) {
    static std::ostream discard(nullptr);
    setConsole(&discard);
    Scene* scene = createScene(TOLVANNE_DATA_DIR, model.empty() ? std::vector<std::string>{} : std::vector<std::string>{model});
    setConsole(nullptr);
    currentScene = scene;
    scene->camera->update();
    return scene;
}

void previewFrame(benchmark::State& state, Scene* scene, bool displayList) {
    currentScene = scene;
    objectDrawing.mesh = displayList ? drawMeshPreview : drawMeshVertexByVertex;
    int triangles = 0;
    for (Mesh* mesh : *scene->objects) triangles += mesh->triangleCount;
    drawFrame();  // the display lists are made here, outside the timing
    glFinish();
    for (auto _ : state) {
        drawFrame();
        glFinish();
    }
    state.counters["triangles"] = triangles;
}

}  // namespace

int main(int argc, char** argv) {
    installObjectDrawing();
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(windowWidth, windowHeight);
    glutCreateWindow("Ray Tracer | Tolvanne");

    const char* model = std::getenv("TOLVANNE_PREVIEW_MODEL");
    Scene* bunny = sceneWith("");
    Scene* large = model ? sceneWith(model) : nullptr;
    for (int round = 0; round < 2; ++round) {  // interleaved: before, after, before, after
        for (bool list : {false, true}) {
            const std::string how = list ? "display_list" : "vertex_by_vertex";
            benchmark::RegisterBenchmark(("BM_PreviewFrame/70k/" + how).c_str(), previewFrame, bunny, list)
                ->Unit(benchmark::kMillisecond)->MinTime(2);
            if (large)
                benchmark::RegisterBenchmark(("BM_PreviewFrame/model/" + how).c_str(), previewFrame, large, list)
                    ->Unit(benchmark::kMillisecond)->MinTime(4);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
