// The Python module `tolvanne`: the tree kinds of the table, the mesh loader, and trees built
// over NumPy arrays that answer batches of rays on their own worker threads through the same
// queries as the workbench's render (docs/python.md).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "accel/query_context.h"
#include "accel/sp_tree.h"
#include "accel/tree_kinds.h"
#include "bench/ray_file.h"
#include "core/console.h"
#include "core/ptr_list.h"
#include "core/version.h"
#include "core/worker_threads.h"
#include "scene/mesh.h"
#include "scene/working_range.h"

namespace py = pybind11;

namespace {

// The build and load lines the programs print would only clutter a script's output: the
// module's console and error console lead nowhere (a bad mesh file's line becomes the
// ValueError's message instead).
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void silenceConsoles() {
    static NullBuffer buffer;
    static std::ostream nowhere(&buffer);
    setConsole(&nowhere);
    setErrorConsole(&nowhere);
}

const TreeKindRow& kindNamed(const std::string& name) {
    const TreeKindRow* row = findTreeKind(name);
    if (row == nullptr) {
        std::string names;
        for (const TreeKindRow& r : treeKinds()) names += std::string(names.empty() ? "" : ", ") + r.name;
        throw py::value_error("unknown tree kind '" + name + "' (kinds: " + names + ")");
    }
    return *row;
}

// An n x 3 array of real numbers as C-ordered float32 (converted from any other real dtype);
// anything else is refused with the argument's name in the message.
// An array of n rows of three real numbers, or a TypeError / ValueError that says what is wrong.
py::array checkedRealRows(const py::handle& value, const char* what) {
    py::array array = py::array::ensure(value);
    if (!array) throw py::type_error(std::string(what) + " must be an array of shape (n, 3)");
    const char kind = array.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u') {
        throw py::type_error(std::string(what) + " must hold real numbers (float32 or convertible), not dtype " +
                             std::string(py::str(array.dtype())));
    }
    if (array.ndim() != 2 || array.shape(1) != 3) {
        std::string shape;
        for (py::ssize_t d = 0; d < array.ndim(); ++d) shape += (d ? ", " : "") + std::to_string(array.shape(d));
        throw py::value_error(std::string(what) + " must have shape (n, 3), not (" + shape + ")");
    }
    return array;
}

py::array_t<float, py::array::c_style> realRows(const py::handle& value, const char* what) {
    return py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(checkedRealRows(value, what));
}

// Rays' rows as given: float32 or float64 rows read where they lie (the workers convert and check
// them chunk by chunk), anything else real converted to float32 once. Checked as realRows checks.
struct RayRows {
    py::array array;                    // keeps the data alive
    const float* f = nullptr;           // exactly one of f and d is set
    const double* d = nullptr;
    size_t count = 0;
    float at(size_t i) const { return f != nullptr ? f[i] : float(d[i]); }
};

RayRows rayRows(const py::handle& value, const char* what) {
    RayRows rows;
    py::array given = checkedRealRows(value, what);
    const bool contiguous = (given.flags() & py::array::c_style) != 0;
    if (contiguous && given.dtype().is(py::dtype::of<double>())) {
        rows.array = given;
        rows.d = static_cast<const double*>(given.data());
    } else {
        rows.array = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(given);
        rows.f = static_cast<const float*>(rows.array.data());
    }
    rows.count = size_t(given.shape(0));
    return rows;
}

// Origins and directions go together: one row each per ray.
void checkSameRayCount(size_t origins, size_t directions) {
    if (origins != directions) {
        throw py::value_error("origins and directions must have the same number of rows (" +
                              std::to_string(origins) + " and " + std::to_string(directions) + ")");
    }
}

// A dict of named arrays, as the functions return their results.
py::dict namedArrays(std::initializer_list<std::pair<const char*, py::object>> entries) {
    py::dict out;
    for (const auto& entry : entries) out[entry.first] = entry.second;
    return out;
}

// The triangles' corner indices: integers of any width, n x 3, each within [0, vertexCount).
std::vector<int> cornerIndices(const py::handle& value, int64_t vertexCount) {
    py::array array = py::array::ensure(value);
    if (!array) throw py::type_error("triangles must be an array of shape (m, 3)");
    const char kind = array.dtype().kind();
    if (kind != 'i' && kind != 'u') {
        throw py::type_error("triangles must hold integer vertex indices (int32 or convertible), not dtype " +
                             std::string(py::str(array.dtype())));
    }
    if (array.ndim() != 2 || array.shape(1) != 3) {
        throw py::value_error("triangles must have shape (m, 3)");
    }
    // Checked in 64 bits before narrowing, so that no index wraps into the range.
    auto wide = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(array);
    // (uint64 beyond int64's range turns negative here, and is refused below as well.)
    const int64_t count = wide.shape(0);
    if (count > int64_t(std::numeric_limits<int>::max() / 3)) throw py::value_error("too many triangles");
    std::vector<int> corners(size_t(count) * 3);
    const int64_t* data = wide.data();
    for (int64_t i = 0; i < count * 3; ++i) {
        if (data[i] < 0 || data[i] >= vertexCount) {
            throw py::value_error("triangle " + std::to_string(i / 3) + " has the corner index " +
                                  std::to_string(data[i]) + ", outside 0.." + std::to_string(vertexCount - 1));
        }
        corners[size_t(i)] = int(data[i]);
    }
    return corners;
}

// load_mesh: the mesh as the workbench holds it (the text format scaled by 10, every format
// centred on its box), its corners shared again by their exact coordinates.
py::tuple loadMesh(const std::string& path) {
    Mesh mesh(path, 1);
    if (!mesh.loadError.empty()) throw py::value_error(mesh.loadError);
    const size_t corners = size_t(mesh.triangleCount) * 3;
    std::vector<Vec3> positions;
    std::vector<int32_t> indices(corners);
    struct BitsHash {
        size_t operator()(const std::array<uint32_t, 3>& k) const {
            return size_t(k[0]) * 73856093u ^ size_t(k[1]) * 19349663u ^ size_t(k[2]) * 83492791u;
        }
    };
    std::unordered_map<std::array<uint32_t, 3>, int32_t, BitsHash> seen;
    seen.reserve(corners);
    for (size_t c = 0; c < corners; ++c) {
        std::array<uint32_t, 3> key;
        std::memcpy(key.data(), &mesh.vertices[c], sizeof key);
        auto [at, added] = seen.emplace(key, int32_t(positions.size()));
        if (added) positions.push_back(mesh.vertices[c]);
        indices[c] = at->second;
    }
    py::array_t<float> vertices({py::ssize_t(positions.size()), py::ssize_t(3)});
    if (!positions.empty()) std::memcpy(vertices.mutable_data(), positions.data(), positions.size() * sizeof(Vec3));
    py::array_t<int32_t> triangles({py::ssize_t(mesh.triangleCount), py::ssize_t(3)});
    if (corners > 0) std::memcpy(triangles.mutable_data(), indices.data(), corners * sizeof(int32_t));
    return py::make_tuple(vertices, triangles);
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A tree over one mesh made from the caller's arrays, with a pool of workers of its own for its
// build and its queries. Its triangle numbers are the rows of the caller's `triangles`: the
// mesh keeps them in order and the tree numbers its triangles in gathering order.
class Tree {
public:
    Tree(const std::string& kindName, const py::handle& verticesIn, const py::handle& trianglesIn, int depth,
         int threshold, int threads)
        : row_(kindNamed(kindName)) {
        if (depth < 0) throw py::value_error("depth must be 0 or more, not " + std::to_string(depth));
        if (threshold < 0) throw py::value_error("threshold must be 0 or more, not " + std::to_string(threshold));
        if (threads < 1 || threads > WorkerThreads::kMaxThreads) {
            throw py::value_error("threads must be 1 to " + std::to_string(WorkerThreads::kMaxThreads) + ", not " +
                                  std::to_string(threads));
        }
        auto vertices = realRows(verticesIn, "vertices");
        const int64_t vertexCount = vertices.shape(0);
        std::vector<Vec3> positions(static_cast<size_t>(vertexCount));
        const float* v = vertices.data();
        for (int64_t i = 0; i < vertexCount; ++i) {
            for (int a = 0; a < 3; ++a) {
                const float x = v[3 * i + a];
                if (!insideWorkingRange(x)) {
                    throw py::value_error("vertex " + std::to_string(i) + " has the coordinate " + std::to_string(x) +
                                          ", not a finite number within the working range of +-" +
                                          std::to_string(long(kWorkingRange)));
                }
                positions[size_t(i)][a] = x;
            }
        }
        std::vector<int> corners = cornerIndices(trianglesIn, vertexCount);
        if (corners.empty()) throw py::value_error("a tree needs at least one triangle");

        mesh_ = std::make_unique<Mesh>(std::string(), 1);   // no file: an empty mesh to fill
        mesh_->loadError.clear();
        {
            py::gil_scoped_release unlocked;
            mesh_->setTriangles(positions, corners);
            meshes_.push(mesh_.get());
            workers_ = std::make_unique<WorkerThreads>(threads);
            TreeOptions options;
            options.maxDepth = depth;
            options.leafSize = threshold;
            if (row_.kindOptions != nullptr) row_.kindOptions(options);
            options.workers = workers_.get();
            const double start = wallSeconds();
            tree_ = makeTree(row_.kind, options, &meshes_, mesh_->box);
            buildWallSeconds_ = wallSeconds() - start;
        }
        contexts_.resize(size_t(workers_->width()));
        for (auto& context : contexts_) context = std::make_unique<QueryContext>();
    }

    std::string kind() const { return row_.name; }
    std::string label() const { return row_.label; }
    int triangles() const { return tree_->triangleCount; }
    double buildSeconds() const { return tree_->buildSeconds; }
    int threads() const { return workers_->width(); }

    // The figures tolvanne-bench prints for a build, under its CSV column names.
    py::dict stats() const {
        const TreeStats s = tree_->stats();
        py::dict d;
        d["tree"] = row_.name;
        d["build_seconds"] = double(tree_->buildSeconds);
        d["build_wall_seconds"] = buildWallSeconds_;
        d["nodes"] = s.nodes;
        d["leaves"] = s.leaves;
        d["max_depth"] = s.maxDepth;
        d["triangles_per_leaf"] = s.averageTrianglesPerLeaf;
        d["memory_bytes"] = s.bytes;
        d["threads"] = tree_->buildThreads;
        d["triangles"] = tree_->triangleCount;
        d["reached_size_limit"] = tree_->reachedSizeLimit();
        return d;
    }

    py::dict intersect(const py::handle& originsIn, const py::handle& directionsIn, double tmin, double tmax,
                       bool inLanes) {
        const RayRows origins = rayRows(originsIn, "origins");
        const RayRows directions = rayRows(directionsIn, "directions");
        checkSameRayCount(origins.count, directions.count);
        if (!(tmin >= 0) || std::isinf(tmin)) throw py::value_error("tmin must be a finite number, 0 or more");
        if (!(tmax >= tmin)) throw py::value_error("tmax must be tmin or more");
        const size_t count = origins.count;

        py::array_t<float> t(static_cast<py::ssize_t>(count));
        py::array_t<int32_t> triangle(static_cast<py::ssize_t>(count));
        py::array_t<int32_t> tests(static_cast<py::ssize_t>(count));
        py::array_t<int32_t> visits(static_cast<py::ssize_t>(count));
        Output out{t.mutable_data(), triangle.mutable_data(), tests.mutable_data(), visits.mutable_data()};
        size_t firstBad = count;
        {
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> one(queryMutex_);   // the pool runs one job at a time
            firstBad = trace(origins, directions, count, float(tmin), tmax, !inLanes, out);
        }
        if (firstBad < count) {
            // The first ray that is not one, as the workers found it.
            for (size_t a = 0; a < 3; ++a) {
                if (!insideWorkingRange(origins.at(3 * firstBad + a))) {
                    throw py::value_error("ray " + std::to_string(firstBad) +
                                          "'s origin is not finite within the working range of +-" +
                                          std::to_string(long(kWorkingRange)));
                }
            }
            throw py::value_error("ray " + std::to_string(firstBad) + "'s direction is not finite");
        }
        return namedArrays({{"t", t}, {"triangle", triangle}, {"tests", tests}, {"node_visits", visits}});
    }

private:
    struct Output {
        float* t;
        int32_t* triangle;
        int32_t* tests;
        int32_t* visits;
    };
    // Rays a worker takes at a time: the render's batches are of this order.
    static constexpr size_t kChunk = 4096;

    struct Scratch {
        std::vector<Ray> rays;
        std::vector<RayAnswer> answers;
    };

    // Traces the rays on the workers, each chunk converted and checked by the worker that takes
    // it; returns the first ray whose origin is not finite within the working range or whose
    // direction is not finite (count if none), and traces no chunk that holds one.
    size_t trace(const RayRows& o, const RayRows& d, size_t count, float tmin, double tmax, bool oneRayAtATime,
                 const Output& out) {
        std::atomic<size_t> next{0};
        std::atomic<size_t> firstBad{count};
        scratch_.resize(contexts_.size());
        const float infinity = std::numeric_limits<float>::infinity();
        // How far from the moved origin a hit within tmax can lie: tmax itself from 0 (to the
        // nearest float: none lies between it and tmax); past a later start, tmax - tmin and a
        // millionth of tmax more, beyond the rounding of the sum the check below makes.
        const float reach = std::isinf(tmax) ? infinity
                            : tmin > 0      ? float((tmax - double(tmin)) + 1e-6 * tmax)
                                            : float(tmax);
        workers_->run([&](int w) {
            QueryContext& context = *contexts_[size_t(w)];
            Scratch& scratch = scratch_[size_t(w)];
            scratch.rays.resize(kChunk);
            scratch.answers.resize(kChunk);
            for (;;) {
                const size_t first = next.fetch_add(kChunk);
                if (first >= count) break;
                const size_t n = std::min(kChunk, count - first);
                Ray* rays = scratch.rays.data();
                size_t bad = count;
                for (size_t i = 0; i < n; ++i) {
                    const size_t k = 3 * (first + i);
                    rays[i].origin = Vec3(o.at(k), o.at(k + 1), o.at(k + 2));
                    rays[i].direction = Vec3(d.at(k), d.at(k + 1), d.at(k + 2));
                    bool fine = true;
                    for (int a = 0; a < 3; ++a) {
                        fine = fine && insideWorkingRange(rays[i].origin[a]) && std::isfinite(rays[i].direction[a]);
                    }
                    if (!fine && bad == count) bad = first + i;
                    // A ray that starts later starts at its point at tmin.
                    if (tmin > 0) rays[i].origin = rays[i].origin + rays[i].direction * tmin;
                }
                if (bad < count) {
                    size_t seen = firstBad.load();
                    while (bad < seen && !firstBad.compare_exchange_weak(seen, bad)) {
                    }
                    continue;
                }
                RayAnswer* answers = scratch.answers.data();
                if (oneRayAtATime) {
                    // The nearest hit's distance and triangle alone, searched no farther than
                    // a hit at tmax could lie (the check below decides on the edge).
                    for (size_t i = 0; i < n; ++i) {
                        RayAnswer& a = answers[i];
                        context.intersectionTestCount = 0;
                        context.nodeVisitCount = 0;
                        a.hit = tree_->nearestHit(rays[i], reach, context);
                        a.tests = context.intersectionTestCount;
                        a.nodeVisits = context.nodeVisitCount;
                        a.distance = context.hitDistance;
                        a.triangle = uint32_t(context.hitTriangle);
                    }
                } else {
                    tree_->intersectBatch(rays, n, answers, context);
                }
                context.intersectionTestCount = 0;
                context.nodeVisitCount = 0;
                context.boxTestCount = 0;
                for (size_t i = 0; i < n; ++i) {
                    const RayAnswer& a = answers[i];
                    const float distance = tmin > 0 ? a.distance + tmin : a.distance;
                    const bool hit = a.hit && double(distance) <= tmax;
                    out.t[first + i] = hit ? distance : infinity;
                    out.triangle[first + i] = hit ? int32_t(a.triangle) : -1;
                    out.tests[first + i] = a.tests;
                    out.visits[first + i] = a.nodeVisits;
                }
            }
        });
        return firstBad.load();
    }

    const TreeKindRow& row_;
    std::unique_ptr<Mesh> mesh_;
    PtrList<Mesh> meshes_{1};
    std::unique_ptr<WorkerThreads> workers_;
    std::unique_ptr<SPTree> tree_;
    double buildWallSeconds_ = 0;
    std::vector<std::unique_ptr<QueryContext>> contexts_;   // one per worker, kept between calls
    std::vector<Scratch> scratch_;
    std::mutex queryMutex_;
};

}  // namespace

namespace {

// A float32 column of n values from a scalar or an array of n (a value given once is every ray's).
std::vector<float> columnOf(const py::handle& value, size_t n, const char* name) {
    auto array = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(value);
    if (!array) throw py::value_error(std::string(name) + " must be a number or an array of numbers");
    if (array.size() == 1) return std::vector<float>(n, *array.data());
    if (array.ndim() != 1 || size_t(array.shape(0)) != n)
        throw py::value_error(std::string(name) + " must be one number or one per ray (" + std::to_string(n) + ")");
    return std::vector<float>(array.data(), array.data() + n);
}

// Rows of three float32 coordinates.
py::array_t<float> rowsOfThree(size_t n) { return py::array_t<float>({py::ssize_t(n), py::ssize_t(3)}); }

py::dict readRays(const std::string& path) {
    std::vector<WorkRay> rays;
    std::string message;
    if (!readRayFile(path, rays, message)) throw py::value_error(message);
    const size_t n = rays.size();
    auto origins = rowsOfThree(n), directions = rowsOfThree(n);
    py::array_t<float> tmin{py::ssize_t(n)}, tmax{py::ssize_t(n)};
    float* o = origins.mutable_data();
    float* d = directions.mutable_data();
    for (size_t i = 0; i < n; ++i) {
        const WorkRay& r = rays[i];
        o[3 * i] = r.origin.x, o[3 * i + 1] = r.origin.y, o[3 * i + 2] = r.origin.z;
        d[3 * i] = r.direction.x, d[3 * i + 1] = r.direction.y, d[3 * i + 2] = r.direction.z;
        tmin.mutable_data()[i] = r.tMin;
        tmax.mutable_data()[i] = r.tMax;
    }
    return namedArrays({{"origins", origins}, {"directions", directions}, {"tmin", tmin}, {"tmax", tmax}});
}

void writeRays(const std::string& path, const py::handle& originsIn, const py::handle& directionsIn,
               const py::handle& tminIn, const py::handle& tmaxIn) {
    const auto origins = realRows(originsIn, "origins");
    const auto directions = realRows(directionsIn, "directions");
    checkSameRayCount(size_t(origins.shape(0)), size_t(directions.shape(0)));
    const size_t n = size_t(origins.shape(0));
    const std::vector<float> tmin = columnOf(tminIn, n, "tmin"), tmax = columnOf(tmaxIn, n, "tmax");
    std::vector<WorkRay> rays(n);
    for (size_t i = 0; i < n; ++i) {
        const float* o = origins.data() + 3 * i;
        const float* d = directions.data() + 3 * i;
        rays[i] = WorkRay{Vec3(o[0], o[1], o[2]), Vec3(d[0], d[1], d[2]), tmin[i], tmax[i]};
    }
    // Checked as a reader checks them, so that no file written here is refused when read.
    std::string message;
    std::vector<WorkRay> back;
    if (!parseRayFile(rayFileBytes(rays), path, back, message)) throw py::value_error(message);
    if (!writeRayFile(path, rays, message)) throw py::value_error(message);
}

py::dict readHits(const std::string& path) {
    std::vector<WorkHit> hits;
    std::string message;
    if (!readHitFile(path, hits, message)) throw py::value_error(message);
    py::array_t<float> t{py::ssize_t(hits.size())};
    py::array_t<int32_t> triangle{py::ssize_t(hits.size())};
    for (size_t i = 0; i < hits.size(); ++i) {
        t.mutable_data()[i] = hits[i].distance;
        triangle.mutable_data()[i] = hits[i].triangle;
    }
    return namedArrays({{"t", t}, {"triangle", triangle}});
}

void writeHits(const std::string& path, const py::handle& tIn, const py::handle& triangleIn) {
    auto t = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(tIn);
    auto triangle = py::array_t<int32_t, py::array::c_style | py::array::forcecast>::ensure(triangleIn);
    if (!t || !triangle || t.ndim() != 1 || triangle.ndim() != 1 || t.shape(0) != triangle.shape(0))
        throw py::value_error("t and triangle must be arrays of the same length");
    std::vector<WorkHit> hits(size_t(t.shape(0)));
    for (size_t i = 0; i < hits.size(); ++i) hits[i] = WorkHit{t.data()[i], triangle.data()[i]};
    std::string message;
    if (!writeHitFile(path, hits, message)) throw py::value_error(message);
}

}  // namespace

PYBIND11_MODULE(tolvanne, m) {
    silenceConsoles();
    m.doc() = "Tolvanne's acceleration trees over NumPy arrays: build any kind, trace rays in batches, read the counts.";
    m.attr("__version__") = kTolvanneVersion;
    m.attr("WORKING_RANGE") = kWorkingRange;

    m.def(
        "kinds",
        [] {
            std::vector<std::string> names;
            for (const TreeKindRow& row : treeKinds()) names.push_back(row.name);
            return names;
        },
        "The tree kinds' names, from the table of kinds, in the panel's order.");
    m.def("load_mesh", &loadMesh, py::arg("path"),
          "Reads a mesh file the workbench reads (text, .obj, .ply) as the workbench holds it: the text format "
          "scaled by 10, centred on its box. Returns (vertices float32 (n, 3), triangles int32 (m, 3)); "
          "ValueError with the loader's message for a bad file.");
    m.def("default_threads", &defaultThreadCount, "The threads a tree uses by default: one per core.");
    m.def("read_rays", &readRays, py::arg("path"),
          "Reads a ray file (tolvanne-bench --write-rays; docs/bench.md): a dict of origins and directions "
          "(float32 (n, 3)) and tmin, tmax (float32 (n,)). ValueError with the reader's message for a bad file.");
    m.def("write_rays", &writeRays, py::arg("path"), py::arg("origins"), py::arg("directions"),
          py::arg("tmin") = 0.0f, py::arg("tmax") = std::numeric_limits<float>::infinity(),
          "Writes a ray file that tolvanne-bench --rays traces; tmin and tmax are one number or one per ray.");
    m.def("read_hits", &readHits, py::arg("path"),
          "Reads a hit file (tolvanne-bench --write-hits): a dict of t (float32, inf for a miss) and triangle "
          "(int32, -1 for a miss).");
    m.def("write_hits", &writeHits, py::arg("path"), py::arg("t"), py::arg("triangle"),
          "Writes a hit file of t and triangle per ray, as tolvanne-bench --write-hits writes one.");

    py::class_<Tree>(m, "Tree", "A tree of one kind over a triangle mesh given as NumPy arrays.")
        .def(py::init<const std::string&, const py::handle&, const py::handle&, int, int, int>(), py::arg("kind"),
             py::arg("vertices"), py::arg("triangles"), py::arg("depth") = 20, py::arg("threshold") = 50,
             py::arg("threads") = defaultThreadCount(),
             "Builds a tree of `kind` (one of kinds()) over vertices (n, 3) and triangles (m, 3) with the panel's "
             "depth limit and threshold, on `threads` worker threads (also used by intersect).")
        .def_property_readonly("kind", &Tree::kind)
        .def_property_readonly("label", &Tree::label)
        .def_property_readonly("triangles", &Tree::triangles)
        .def_property_readonly("threads", &Tree::threads)
        .def_property_readonly("build_seconds", &Tree::buildSeconds,
                               "The build's processor time, as its build line and tolvanne-bench give it.")
        .def("stats", &Tree::stats, "The build's figures under tolvanne-bench's CSV column names.")
        .def("intersect", &Tree::intersect, py::arg("origins"), py::arg("directions"), py::arg("tmin") = 0.0,
             py::arg("tmax") = std::numeric_limits<double>::infinity(), py::arg("lanes") = false,
             "Nearest hits of the rays (origins, directions: (n, 3)) as a dict of arrays: t (inf for a miss), "
             "triangle (row of `triangles`, -1 for a miss), tests and node_visits per ray. With "
             "lanes=True the rays go through the batch query in lanes, as the render sends them, "
             "rather than one at a time: the same answers and counts.");
}
