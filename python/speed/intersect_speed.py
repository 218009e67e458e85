"""tolvanne.Tree.intersect on a million rays against the same rays through the C++ queries alone
(tolvanne_intersect_speed, built beside the module): the call's overhead, its checks and
conversions included. A benchmark, not a test.

Usage: PYTHONPATH=build/python python3 python/speed/intersect_speed.py [BUILD_DIR] [RAYS] [REPEATS]
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import tolvanne

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
COUNT = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
REPEATS = int(sys.argv[3]) if len(sys.argv) > 3 else 5
MESH = os.path.join(ROOT, "data", "bunny.txt")


def rays(vertices, count):
    """A camera's rays at the model, one per pixel of a square image in scan order, from points
    spread over a small lens around the eye (so that the median-split and kD-trees take them in
    lanes: rays from one point they follow one at a time), as float64 origins, which the call
    converts."""
    side = int(np.ceil(np.sqrt(count)))
    rng = np.random.default_rng(42)
    u, v = np.meshgrid(np.linspace(-1, 1, side), np.linspace(1, -1, side))
    radius = np.abs(vertices).max()
    eye = np.array([0, 0, 3 * radius])
    targets = np.stack([u.ravel() * 1.2 * radius, v.ravel() * 1.2 * radius, np.zeros(side * side)], axis=1)[:count]
    origins = eye + rng.uniform(-0.05, 0.05, (count, 3)) * radius
    return origins, (targets - origins).astype(np.float32)


def main():
    vertices, triangles = tolvanne.load_mesh(MESH)
    origins, directions = rays(vertices, COUNT)
    threads = tolvanne.default_threads()
    with tempfile.NamedTemporaryFile(suffix=".rays") as file:
        np.concatenate([origins.astype(np.float32), directions], axis=1).astype(np.float32).tofile(file.name)
        print(f"{COUNT} rays over the bunny ({len(triangles)} triangles), {threads} threads, best of {REPEATS}")
        print(f"{'tree':5} {'path':6} {'C++ s':>8} {'Python s':>9} {'overhead':>9}  hits")
        for kind in tolvanne.kinds():
            tree = tolvanne.Tree(kind, vertices, triangles, threads=threads)
            for path, lanes in (("lanes", True), ("one", False)):
                out = subprocess.run([os.path.join(BUILD, "tolvanne_intersect_speed"), MESH, file.name, kind,
                                      str(threads), str(REPEATS), path], capture_output=True, text=True, check=True)
                native, native_hits, native_tests = out.stdout.split()
                best = 1e30
                for _ in range(REPEATS):
                    start = time.perf_counter()
                    got = tree.intersect(origins, directions, lanes=lanes)
                    best = min(best, time.perf_counter() - start)
                hits = int((got["triangle"] >= 0).sum())
                assert hits == int(native_hits) and int(got["tests"].sum()) == int(native_tests), kind
                print(f"{kind:5} {path:6} {float(native):8.3f} {best:9.3f} {100 * (best / float(native) - 1):+8.1f}%  {hits}")
        # The call's own cost, with next to no query work: the same rays turned away from the
        # model, so that each one misses the root box at once.
        away = -directions
        np.concatenate([origins.astype(np.float32), away], axis=1).astype(np.float32).tofile(file.name)
        tree = tolvanne.Tree("bvh", vertices, triangles, threads=threads)
        out = subprocess.run([os.path.join(BUILD, "tolvanne_intersect_speed"), MESH, file.name, "bvh",
                              str(threads), str(REPEATS), "lanes"], capture_output=True, text=True, check=True)
        best = min(timed(lambda: tree.intersect(origins, away, lanes=True)) for _ in range(REPEATS))
        print(f"rays that miss: C++ {float(out.stdout.split()[0]):.3f} s, Python {best:.3f} s: "
              f"the call's overhead is about {1e3 * (best - float(out.stdout.split()[0])):.0f} ms per {COUNT} rays")


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


if __name__ == "__main__":
    main()
