// The C++ side of python/speed/intersect_speed.py: the same rays through the same queries as
// tolvanne.Tree.intersect, with no Python in between: the tree of a kind over a mesh file (as
// load_mesh reads it), the rays from a file of float32 rows (origin, direction), handed out in
// chunks of 4096 to the worker threads, each asking intersectBatch with a context of its own,
// as the render's rows do. Prints the best wall time of the repeats, and the hits and tests for
// checking that both sides answered the same.
// Usage: tolvanne_intersect_speed MESH RAYS KIND THREADS REPEATS lanes|one
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "accel/tree_kinds.h"
#include "core/console.h"
#include "core/worker_threads.h"
#include "scene/mesh.h"

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s MESH RAYS KIND THREADS REPEATS lanes|one\n", argv[0]);
        return 2;
    }
    std::ofstream quiet("/dev/null");
    setConsole(&quiet);
    Mesh* mesh = new Mesh(argv[1], 1);
    if (!mesh->loadError.empty()) return 1;
    const TreeKindRow* row = findTreeKind(argv[3]);
    if (row == nullptr) return 1;
    const int threads = std::atoi(argv[4]), repeats = std::atoi(argv[5]);
    const bool oneRay = std::string(argv[6]) == "one";

    std::ifstream in(argv[2], std::ios::binary | std::ios::ate);
    const size_t bytes = size_t(in.tellg());
    std::vector<float> rows(bytes / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(rows.data()), std::streamsize(rows.size() * sizeof(float)));
    const size_t count = rows.size() / 6;
    std::vector<Ray> rays(count);
    for (size_t i = 0; i < count; ++i) {
        rays[i].origin = Vec3(rows[6 * i], rows[6 * i + 1], rows[6 * i + 2]);
        rays[i].direction = Vec3(rows[6 * i + 3], rows[6 * i + 4], rows[6 * i + 5]);
    }

    PtrList<Mesh> meshes(1);
    meshes.push(mesh);
    WorkerThreads workers(threads);
    TreeOptions options;
    if (row->kindOptions != nullptr) row->kindOptions(options);
    options.workers = &workers;
    std::unique_ptr<SPTree> tree = makeTree(row->kind, options, &meshes, mesh->box);

    constexpr size_t kChunk = 4096;
    std::vector<std::unique_ptr<QueryContext>> contexts(size_t(workers.width()));
    for (auto& c : contexts) c = std::make_unique<QueryContext>();
    std::vector<RayAnswer> answers(count);
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        std::atomic<size_t> next{0};
        const auto start = std::chrono::steady_clock::now();
        workers.run([&](int w) {
            QueryContext& context = *contexts[size_t(w)];
            for (;;) {
                const size_t first = next.fetch_add(kChunk);
                if (first >= count) break;
                const size_t n = std::min(kChunk, count - first);
                if (oneRay) {
                    for (size_t i = first; i < first + n; ++i) tree->intersectBatch(&rays[i], 1, &answers[i], context);
                } else {
                    tree->intersectBatch(&rays[first], n, &answers[first], context);
                }
                context.intersectionTestCount = 0;
            }
        });
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    long long hits = 0, tests = 0;
    for (const RayAnswer& a : answers) {
        hits += a.hit;
        tests += a.tests;
    }
    std::printf("%.6f %lld %lld\n", best, hits, tests);
    return 0;
}
