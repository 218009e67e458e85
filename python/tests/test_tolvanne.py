"""The Python module against a brute-force NumPy search, on small meshes, for every tree kind;
bad input refused; threads giving the same answers; no growth in memory over many calls."""
import gc
import os
import resource
import threading

import numpy as np
import pytest

import tolvanne

DATA_DIR = os.path.join(os.path.dirname(__file__), "..", "..", "data")
FIXTURE_DIR = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "fixtures")
KINDS = tolvanne.kinds()


def brute_force(vertices, triangles, origins, directions):
    """Nearest hit of each ray over every triangle, in double precision (Moller-Trumbore):
    (t, triangle), inf and -1 for a miss."""
    v = vertices.astype(np.float64)
    a, b, c = v[triangles[:, 0]], v[triangles[:, 1]], v[triangles[:, 2]]
    e1, e2 = b - a, c - a
    o = origins.astype(np.float64)[:, None, :]
    d = directions.astype(np.float64)[:, None, :]
    p = np.cross(d, e2[None])
    det = np.einsum("rtk,tk->rt", p, e1)
    with np.errstate(divide="ignore", invalid="ignore"):
        inv = 1.0 / det
        s = o - a[None]
        u = np.einsum("rtk,rtk->rt", s, p) * inv
        q = np.cross(s, e1[None])
        w = np.einsum("rtk,rk->rt", q, d[:, 0, :]) * inv
        t = np.einsum("rtk,tk->rt", q, e2) * inv
    ok = (np.abs(det) > 1e-12) & (u >= 0) & (w >= 0) & (u + w <= 1) & (t > 0)
    t = np.where(ok, t, np.inf)
    nearest = np.argmin(t, axis=1)
    best = t[np.arange(len(t)), nearest]
    return best, np.where(np.isfinite(best), nearest, -1)


def grid_mesh(n=6, seed=0):
    """A bumpy height field of 2 n^2 triangles over [-1, 1]^2, with a second, smaller one
    floating above it (so that rays from above meet two layers)."""
    rng = np.random.default_rng(seed)
    xs = np.linspace(-1, 1, n + 1)
    gx, gy = np.meshgrid(xs, xs)
    gz = rng.uniform(-0.1, 0.1, gx.shape)
    vertices = np.stack([gx.ravel(), gz.ravel(), gy.ravel()], axis=1)
    tris = []
    for i in range(n):
        for j in range(n):
            k = i * (n + 1) + j
            tris.append([k, k + 1, k + n + 2])
            tris.append([k, k + n + 2, k + n + 1])
    triangles = np.array(tris)
    upper = vertices * [0.5, 1, 0.5] + [0.1, 0.6, -0.2]
    vertices = np.concatenate([vertices, upper])
    triangles = np.concatenate([triangles, triangles + len(upper)])
    return vertices.astype(np.float32), triangles.astype(np.int32)


def random_rays(count, seed=1):
    """Rays from above, from the sides and from between the layers, in every direction."""
    rng = np.random.default_rng(seed)
    origins = rng.uniform(-1.5, 1.5, (count, 3)).astype(np.float32)
    targets = rng.uniform(-1, 1, (count, 3)) * [1, 0.3, 1]
    directions = (targets - origins).astype(np.float32)
    return origins, directions


@pytest.fixture(scope="module")
def mesh():
    return grid_mesh()


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("depth,threshold", [(20, 50), (8, 2)])
def test_answers_match_brute_force(mesh, kind, depth, threshold):
    vertices, triangles = mesh
    origins, directions = random_rays(3000)
    tree = tolvanne.Tree(kind, vertices, triangles, depth=depth, threshold=threshold, threads=2)
    got = tree.intersect(origins, directions)
    assert set(got) == {"t", "triangle", "tests", "node_visits"}
    assert got["t"].dtype == np.float32 and got["triangle"].dtype == np.int32
    assert all(len(a) == len(origins) for a in got.values())
    t, tri = brute_force(vertices, triangles, origins, directions)
    hits = tri >= 0
    assert 0.3 < hits.mean() < 0.98
    # A ray that grazes an edge may go to either neighbour: a few may differ, and only there.
    same = (got["triangle"] == tri)
    assert same.mean() > 0.995
    assert np.array_equal(got["triangle"] < 0, np.isinf(got["t"]))
    both = hits & (got["triangle"] >= 0)
    np.testing.assert_allclose(got["t"][both], t[both], rtol=1e-4, atol=1e-5)
    assert (got["tests"] >= 0).all() and got["tests"][hits].min() >= 1
    # Node visits: a ray that hits has entered at least the leaf it hit in.
    assert got["node_visits"].dtype == np.int32 and (got["node_visits"] >= 0).all()
    assert got["node_visits"][hits].min() >= 1


@pytest.mark.parametrize("kind", KINDS)
def test_batch_path_gives_the_same_answers(mesh, kind):
    vertices, triangles = mesh
    origins, directions = random_rays(5000, seed=3)
    tree = tolvanne.Tree(kind, vertices, triangles)
    one = tree.intersect(origins, directions)
    lanes = tree.intersect(origins, directions, lanes=True)
    for key in ("t", "triangle", "tests", "node_visits"):
        assert np.array_equal(one[key], lanes[key]), key


@pytest.mark.parametrize("kind", KINDS)
def test_a_finite_tmax_gives_the_batch_paths_answers(mesh, kind):
    vertices, triangles = mesh
    origins, directions = random_rays(5000, seed=7)
    tree = tolvanne.Tree(kind, vertices, triangles)
    t = tree.intersect(origins, directions)["t"]
    hit_distances = np.sort(t[np.isfinite(t)])
    assert hit_distances.size > 100
    # At a hit's own distance (that hit counts), between hits, and past a later start.
    for tmin, tmax in [(0.0, float(hit_distances[hit_distances.size // 2])),
                       (0.0, float(hit_distances[hit_distances.size // 3]) + 1e-3),
                       (0.5, float(hit_distances[hit_distances.size // 2]))]:
        one = tree.intersect(origins, directions, tmin=tmin, tmax=tmax)
        lanes = tree.intersect(origins, directions, tmin=tmin, tmax=tmax, lanes=True)
        for key in ("t", "triangle"):
            assert np.array_equal(one[key], lanes[key]), (key, tmin, tmax)
        assert (one["tests"] <= lanes["tests"]).all()
        assert np.isfinite(one["t"]).any() and not np.isfinite(one["t"]).all()


def test_ties_go_to_the_lowest_triangle_number():
    # The same triangle twice, and a copy of it listed first at the end: every hit names row 0.
    v = np.array([[-1, 0, -1], [1, 0, -1], [0, 0, 1]], np.float32)
    triangles = np.array([[0, 1, 2], [0, 1, 2], [2, 1, 0]])
    origins = np.array([[0, 1, 0], [0.2, -1, 0.1]], np.float32)
    directions = np.array([[0, -1, 0], [0, 1, 0]], np.float32)
    for kind in KINDS:
        got = tolvanne.Tree(kind, v, triangles).intersect(origins, directions)
        assert got["triangle"].tolist() == [0, 0], kind
        assert got["t"].tolist() == [1.0, 1.0], kind


@pytest.mark.parametrize("kind", KINDS)
def test_tmin_and_tmax(mesh, kind):
    vertices, triangles = mesh
    tree = tolvanne.Tree(kind, vertices, triangles)
    # Straight down through both layers at points both cover.
    origins = np.array([[0.1, 2, -0.2], [0.2, 2, -0.1]], np.float32)
    directions = np.array([[0, -1, 0]] * 2, np.float32)
    first = tree.intersect(origins, directions)
    assert (first["triangle"] >= 72).all()  # the upper layer's rows
    beyond = tree.intersect(origins, directions, tmin=float(first["t"].max()) + 0.01)
    assert (beyond["triangle"] < 72).all() and (beyond["triangle"] >= 0).all()
    assert (beyond["t"] > first["t"]).all()
    short = tree.intersect(origins, directions, tmax=float(first["t"].min()) - 0.01)
    assert (short["triangle"] == -1).all() and np.isinf(short["t"]).all()


@pytest.mark.parametrize("threads", [1, 2, 5])
@pytest.mark.parametrize("kind", KINDS)
def test_threads_give_the_same_answers(kind, threads):
    vertices, triangles = grid_mesh(12, seed=4)
    origins, directions = random_rays(20000, seed=5)  # several chunks per worker
    reference = tolvanne.Tree(kind, vertices, triangles, threads=1).intersect(origins, directions)
    tree = tolvanne.Tree(kind, vertices, triangles, threads=threads)
    assert tree.threads == threads
    got = tree.intersect(origins, directions)
    for key in reference:
        assert np.array_equal(reference[key], got[key]), key
    # The same tree from several Python threads at once: the GIL is released, the calls take
    # their turns on the tree's workers, and each gets its own answers.
    results = [None] * 3
    def ask(i):
        results[i] = tree.intersect(origins[i::3], directions[i::3])
    workers = [threading.Thread(target=ask, args=(i,)) for i in range(3)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    for i in range(3):
        for key in ("t", "triangle", "tests"):
            assert np.array_equal(results[i][key], reference[key][i::3]), key


def test_kinds_and_stats(mesh):
    assert KINDS[:4] == ["oc", "bsp", "kd", "bvh"]
    vertices, triangles = mesh
    for kind in KINDS:
        tree = tolvanne.Tree(kind, vertices, triangles)
        stats = tree.stats()
        assert stats["tree"] == kind == tree.kind
        assert stats["triangles"] == len(triangles) == tree.triangles
        assert stats["nodes"] >= stats["leaves"] >= 1
        assert stats["memory_bytes"] > 0 and stats["max_depth"] >= 0
        assert tree.build_seconds == stats["build_seconds"] >= 0
    assert tolvanne.__version__.count(".") == 2


def test_load_mesh_reads_every_format():
    for name in ("bunny.txt", "plane.txt"):
        v, t = tolvanne.load_mesh(os.path.join(DATA_DIR, name))
        assert v.dtype == np.float32 and t.dtype == np.int32
        assert v.shape[1] == 3 and t.shape[1] == 3 and len(t) > 0
        assert t.min() >= 0 and t.max() < len(v)
        # Centred on its box, as the workbench holds it.
        np.testing.assert_allclose((v.min(0) + v.max(0)) / 2, 0, atol=1e-4)
    obj = [f for f in os.listdir(os.path.join(FIXTURE_DIR, "meshes", "obj")) if f.endswith(".obj")]
    ply = [f for f in os.listdir(os.path.join(FIXTURE_DIR, "meshes", "ply")) if f.endswith(".ply")]
    assert obj and ply
    read = 0
    for folder, names in (("obj", obj), ("ply", ply)):
        for name in names:
            try:
                v, t = tolvanne.load_mesh(os.path.join(FIXTURE_DIR, "meshes", folder, name))
            except ValueError as error:
                assert str(error).startswith("Cannot load mesh file"), error
                continue
            read += 1
            assert len(t) == 0 or t.max() < len(v)
    assert read > 0


def test_a_loaded_mesh_builds_and_answers():
    v, t = tolvanne.load_mesh(os.path.join(DATA_DIR, "bunny.txt"))
    tree = tolvanne.Tree("kd", v, t)
    origins = np.zeros((200, 3), np.float32) + [0, 0, 10]
    rng = np.random.default_rng(2)
    directions = (rng.normal(size=(200, 3)) * [0.05, 0.05, 0] + [0, 0, -1]).astype(np.float32)
    got = tree.intersect(origins, directions)
    assert (got["triangle"] >= 0).sum() > 50


@pytest.mark.parametrize("path,message", [
    ("no/such/file.txt", "cannot be opened"),
    ("truncated.txt", "Cannot load mesh file"),
])
def test_load_mesh_refuses_a_bad_file(tmp_path, path, message):
    if path == "truncated.txt":
        (tmp_path / path).write_text("3\n0 0 0\n1 0 0\n")
    with pytest.raises(ValueError, match=message):
        tolvanne.load_mesh(str(tmp_path / path))


def _tri():
    return np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], np.float32), np.array([[0, 1, 2]], np.int32)


@pytest.mark.parametrize("change,error,message", [
    (lambda v, t: ("octree", v, t), ValueError, "unknown tree kind 'octree'"),
    (lambda v, t: ("kd", v[:, :2], t), ValueError, r"vertices must have shape \(n, 3\)"),
    (lambda v, t: ("kd", v.ravel(), t), ValueError, "vertices must have shape"),
    (lambda v, t: ("kd", v.astype(str), t), TypeError, "vertices must hold real numbers"),
    (lambda v, t: ("kd", v.astype(complex), t), TypeError, "vertices must hold real numbers"),
    (lambda v, t: ("kd", v, t.astype(np.float32)), TypeError, "triangles must hold integer"),
    (lambda v, t: ("kd", v, t[:, :2]), ValueError, r"triangles must have shape \(m, 3\)"),
    (lambda v, t: ("kd", v, t + 1), ValueError, "corner index 3, outside 0..2"),
    (lambda v, t: ("kd", v, -t - 1), ValueError, "corner index -1"),
    (lambda v, t: ("kd", v, t.astype(np.int64) + 2**32), ValueError, "corner index 4294967296"),
    (lambda v, t: ("kd", v, t[:0]), ValueError, "at least one triangle"),
    (lambda v, t: ("kd", np.where(v == 1, np.nan, v), t), ValueError, "vertex 1 .*not a finite number"),
    (lambda v, t: ("kd", np.where(v == 1, np.inf, v), t), ValueError, "working range"),
    (lambda v, t: ("kd", v * 2e6, t), ValueError, "working range"),
    (lambda v, t: ("kd", v.astype(np.float64) * 1e300, t), ValueError, "working range"),
])
@pytest.mark.filterwarnings("ignore:overflow encountered in cast")  # NumPy's, converting 1e300
def test_bad_meshes_are_refused(change, error, message):
    args = change(*_tri())
    with pytest.raises(error, match=message):
        tolvanne.Tree(*args)


@pytest.mark.parametrize("kwargs,error,message", [
    ({"depth": -1}, ValueError, "depth must be 0 or more"),
    ({"threshold": -2}, ValueError, "threshold must be 0 or more"),
    ({"threads": 0}, ValueError, "threads must be 1 to 1024"),
    ({"threads": 2000}, ValueError, "threads must be 1 to 1024"),
])
def test_bad_build_options_are_refused(kwargs, error, message):
    with pytest.raises(error, match=message):
        tolvanne.Tree("bvh", *_tri(), **kwargs)


def test_other_dtypes_are_converted():
    v, t = _tri()
    tree64 = tolvanne.Tree("kd", v.astype(np.float64), t.astype(np.uint16))
    tree_list = tolvanne.Tree("kd", v.tolist(), t.tolist())
    origins = np.array([[0.2, 0.2, 1]], np.float64)
    directions = [[0, 0, -1]]
    for tree in (tree64, tree_list):
        got = tree.intersect(origins, directions)
        assert got["t"].tolist() == [1.0] and got["triangle"].tolist() == [0]
    # Arrays that are not C-ordered, or views with strides.
    big = np.zeros((3, 6), np.float32)
    big[:, ::2] = v
    assert tolvanne.Tree("kd", big[:, ::2], t).intersect(origins, directions)["triangle"].tolist() == [0]
    assert tolvanne.Tree("kd", np.asfortranarray(v), t).triangles == 1


@pytest.mark.parametrize("origins,directions,kwargs,error,message", [
    ([[0, 0, 1]], [[0, 0, -1], [0, 0, -1]], {}, ValueError, "same number of rows"),
    ([[0, 0]], [[0, 0]], {}, ValueError, r"origins must have shape \(n, 3\)"),
    ([[0, 0, 1]], [["a", "b", "c"]], {}, TypeError, "directions must hold real numbers"),
    ([[0, np.nan, 1]], [[0, 0, -1]], {}, ValueError, "ray 0's origin is not finite"),
    ([[0, 0, 2e6]], [[0, 0, -1]], {}, ValueError, "working range"),
    ([[0, 0, 1]], [[0, np.inf, -1]], {}, ValueError, "ray 0's direction is not finite"),
    ([[0, 0, 1]], [[0, 0, -1]], {"tmin": -1}, ValueError, "tmin must be"),
    ([[0, 0, 1]], [[0, 0, -1]], {"tmin": np.nan}, ValueError, "tmin must be"),
    ([[0, 0, 1]], [[0, 0, -1]], {"tmin": 2, "tmax": 1}, ValueError, "tmax must be tmin or more"),
])
def test_bad_rays_are_refused(origins, directions, kwargs, error, message):
    tree = tolvanne.Tree("kd", *_tri())
    with pytest.raises(error, match=message):
        tree.intersect(np.array(origins), np.array(directions), **kwargs)


def test_no_rays_and_a_zero_direction():
    tree = tolvanne.Tree("bsp", *_tri())
    got = tree.intersect(np.zeros((0, 3)), np.zeros((0, 3)))
    assert all(len(a) == 0 for a in got.values())
    got = tree.intersect([[0.2, 0.2, 1]], [[0, 0, 0]])
    assert got["triangle"].tolist() == [-1]


def _resident_kib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def test_no_leak_over_many_calls(mesh):
    vertices, triangles = mesh
    origins, directions = random_rays(20000, seed=9)

    def round_of_calls():
        for kind in KINDS:
            tree = tolvanne.Tree(kind, vertices, triangles, threads=2)
            for _ in range(5):
                tree.intersect(origins, directions)
            tree.stats()
        try:
            tolvanne.load_mesh("no/such/file")
        except ValueError:
            pass
        gc.collect()

    for _ in range(5):  # the allocator's and the contexts' first growth
        round_of_calls()
    before = _resident_kib()
    for _ in range(40):
        round_of_calls()
    grown = _resident_kib() - before
    # 40 rounds of 4 trees and 20 calls of 20000 rays: a leak of one result per call (400 KiB)
    # or of one tree per round would add far more than this.
    assert grown < 8 * 1024, f"resident memory grew by {grown} KiB"


def test_ray_and_hit_files_round_trip_bit_for_bit(tmp_path):
    rng = np.random.default_rng(5)
    origins = rng.normal(size=(257, 3)).astype(np.float32)
    directions = rng.normal(size=(257, 3)).astype(np.float32)
    tmax = np.where(rng.random(257) < 0.5, np.inf, rng.uniform(1, 9, 257)).astype(np.float32)
    tolvanne.write_rays(str(tmp_path / "r.rays"), origins, directions, tmin=0.25, tmax=tmax)
    back = tolvanne.read_rays(str(tmp_path / "r.rays"))
    assert np.array_equal(back["origins"], origins) and np.array_equal(back["directions"], directions)
    assert (back["tmin"] == np.float32(0.25)).all() and np.array_equal(back["tmax"], tmax)
    assert (tmp_path / "r.rays").stat().st_size == 24 + 32 * 257

    t = np.array([1.5, np.inf, 0.125], np.float32)
    triangle = np.array([7, -1, 0], np.int32)
    tolvanne.write_hits(str(tmp_path / "h.hits"), t, triangle)
    hits = tolvanne.read_hits(str(tmp_path / "h.hits"))
    assert np.array_equal(hits["t"], t) and np.array_equal(hits["triangle"], triangle)


@pytest.mark.parametrize(
    "name, content",
    [
        ("short.rays", lambda good: good[:-5]),
        ("long.rays", lambda good: good + b"\0" * 32),
        ("other.rays", lambda good: b"NOTRAYS!" + good[8:]),
        ("version.rays", lambda good: good[:8] + (2).to_bytes(4, "little") + good[12:]),
    ],
)
def test_bad_ray_files_are_refused_with_the_readers_message(tmp_path, name, content):
    good = tmp_path / "good.rays"
    tolvanne.write_rays(str(good), np.zeros((2, 3)), np.ones((2, 3)))
    bad = tmp_path / name
    bad.write_bytes(content(good.read_bytes()))
    with pytest.raises(ValueError, match=name):
        tolvanne.read_rays(str(bad))
    with pytest.raises(ValueError):
        tolvanne.read_rays(str(tmp_path / "absent.rays"))


def test_rays_a_reader_would_refuse_are_not_written(tmp_path):
    cases = [
        (np.zeros((1, 3)), np.zeros((1, 3)), 0, np.inf),          # zero direction
        (np.full((1, 3), np.nan), np.ones((1, 3)), 0, np.inf),   # coordinate not a number
        (np.zeros((1, 3)), np.ones((1, 3)), 2.0, 1.0),           # minimum above the maximum
        (np.zeros((2, 3)), np.ones((2, 3)), [0, 0, 0], np.inf),  # tmin neither one nor one per ray
        (np.zeros((2, 3)), np.ones((1, 3)), 0, np.inf),          # one direction for two origins
        (np.zeros((2, 2)), np.ones((2, 2)), 0, np.inf),          # rows of two numbers
    ]
    for i, (o, d, tmin, tmax) in enumerate(cases):
        path = tmp_path / f"{i}.rays"
        with pytest.raises(ValueError):
            tolvanne.write_rays(str(path), o, d, tmin=tmin, tmax=tmax)
        assert not path.exists(), i


@pytest.mark.skipif("TOLVANNE_BENCH" not in os.environ, reason="tolvanne-bench's path comes from ctest")
def test_tolvanne_bench_traces_a_ray_file_written_here(tmp_path):
    import subprocess

    # Rays from above the start-up scene's floor straight down: every one meets the floor.
    xs = np.linspace(-5, 5, 8, dtype=np.float32)
    gx, gz = np.meshgrid(xs, xs)
    origins = np.stack([gx.ravel(), np.full(gx.size, 30, np.float32), gz.ravel()], axis=1)
    directions = np.tile(np.array([0, -1, 0], np.float32), (len(origins), 1))
    tolvanne.write_rays(str(tmp_path / "down.rays"), origins, directions)
    run = subprocess.run(
        [os.environ["TOLVANNE_BENCH"], "--mesh-dir=" + DATA_DIR, "--rays=" + str(tmp_path / "down.rays"),
         "--trees=bvh", "--csv", "--write-hits=" + str(tmp_path / "down.hits"), "-o", str(tmp_path)],
        capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    hits = tolvanne.read_hits(str(tmp_path / "down.hits"))
    assert len(hits["t"]) == len(origins)
    assert (hits["triangle"] >= 0).all() and np.isfinite(hits["t"]).all()


def test_rays_of_any_layout_give_the_float32_answers(mesh):
    # float64 rows are read where they lie, other layouts converted: the answers are those of the
    # rays rounded to float32 once, whatever the layout.
    vertices, triangles = mesh
    origins, directions = random_rays(9000, seed=11)
    o64 = origins.astype(np.float64)   # the same values, read as float64
    tree = tolvanne.Tree("bvh", vertices, triangles, threads=2)
    want = tree.intersect(origins, directions)
    wide = np.zeros((len(origins), 6))
    wide[:, ::2] = o64
    for o, d in ((o64, directions), (wide[:, ::2], directions.astype(np.float64)),
                 (np.asfortranarray(o64), directions)):
        got = tree.intersect(o, d)
        for key in want:
            assert np.array_equal(got[key], want[key]), key
    # float64 values between float32 ones are rounded as NumPy's astype rounds them.
    noisy = o64 + np.random.default_rng(2).uniform(-1e-6, 1e-6, o64.shape)
    got, rounded = tree.intersect(noisy, directions), tree.intersect(noisy.astype(np.float32), directions)
    for key in want:
        assert np.array_equal(got[key], rounded[key]), key


def test_the_first_bad_ray_is_named_whichever_chunk_it_is_in():
    v, t = _tri()
    tree = tolvanne.Tree("kd", v, t, threads=2)
    origins = np.tile([[0.2, 0.2, 1.0]], (20000, 1))
    directions = np.tile([[0.0, 0.0, -1.0]], (20000, 1))
    origins[17000, 1] = np.inf      # in a later chunk
    directions[9000, 2] = np.nan    # the first bad ray
    with pytest.raises(ValueError, match="ray 9000's direction is not finite"):
        tree.intersect(origins, directions)
    directions[9000, 2] = -1
    with pytest.raises(ValueError, match="ray 17000's origin is not finite"):
        tree.intersect(origins, directions)
