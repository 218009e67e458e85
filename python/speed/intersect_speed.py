"""tolvanne.Tree.intersect on a million rays against the same rays through the C++ queries alone
(tolvanne_intersect_speed, built beside the module): the call's overhead, its checks and
conversions included. A benchmark, not a test.

Usage: PYTHONPATH=build/python python3 python/speed/intersect_speed.py [BUILD_DIR] [RAYS]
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
REPEATS = 5
MESH = os.path.join(ROOT, "data", "bunny.txt")


def rays(vertices, count):
    """Rays from a ring of eyes around the model towards points near its surface, most of them
    hitting, as a render's primary rays do (float64 origins: the call converts them)."""
    rng = np.random.default_rng(42)
    targets = vertices[rng.integers(0, len(vertices), count)] + rng.normal(0, 0.05, (count, 3))
    angle = rng.uniform(0, 2 * np.pi, count)
    radius = 2.5 * np.abs(vertices).max()
    origins = np.stack([radius * np.cos(angle), rng.uniform(-1, 1, count), radius * np.sin(angle)], axis=1)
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
            for path, visits in (("lanes", False), ("one", True)):
                out = subprocess.run([os.path.join(BUILD, "tolvanne_intersect_speed"), MESH, file.name, kind,
                                      str(threads), str(REPEATS), path], capture_output=True, text=True, check=True)
                native, native_hits, native_tests = out.stdout.split()
                best = 1e30
                for _ in range(REPEATS):
                    start = time.perf_counter()
                    got = tree.intersect(origins, directions, node_visits=visits)
                    best = min(best, time.perf_counter() - start)
                hits = int((got["triangle"] >= 0).sum())
                assert hits == int(native_hits) and int(got["tests"].sum()) == int(native_tests), kind
                print(f"{kind:5} {path:6} {float(native):8.3f} {best:9.3f} {100 * (best / float(native) - 1):+8.1f}%  {hits}")


if __name__ == "__main__":
    main()
