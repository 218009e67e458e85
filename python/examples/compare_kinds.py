"""Compares the tree kinds on one ray set: the bunny seen from a camera, a ray per pixel of a
200 x 200 image; prints each kind's build figures and tests per ray, and plots the distribution
of the tests per ray into a PNG (docs/python-tests-per-ray.png).

Usage: PYTHONPATH=build/python python3 python/examples/compare_kinds.py [OUT.png]
"""
import os
import sys

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt
import numpy as np

import tolvanne

here = os.path.dirname(os.path.abspath(__file__))
out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "docs", "python-tests-per-ray.png")

vertices, triangles = tolvanne.load_mesh(os.path.join(here, "..", "..", "data", "bunny.txt"))

# One ray per pixel from an eye in front of the model, through an image plane that frames it.
side = 200
eye = np.array([0, 0, 3 * np.abs(vertices).max()], np.float32)
u, v = np.meshgrid(np.linspace(-1, 1, side), np.linspace(1, -1, side))
half = 1.2 * np.abs(vertices[:, :2]).max()
directions = np.stack([u.ravel() * half, v.ravel() * half, -eye[2] * np.ones(side * side)], axis=1)
origins = np.broadcast_to(eye, directions.shape)

results = {}
for kind in tolvanne.kinds():
    tree = tolvanne.Tree(kind, vertices, triangles)
    answers = tree.intersect(origins, directions)
    results[kind] = answers
    stats = tree.stats()
    print(f"{kind:4} built in {tree.build_seconds:.3f} s: {stats['nodes']} nodes, depth {stats['max_depth']}, "
          f"{(answers['triangle'] >= 0).mean():.0%} hits, {answers['tests'].mean():.2f} tests per ray")

# Every kind finds the same nearest triangles.
reference = results["kd"]["triangle"]
for kind, answers in results.items():
    print(f"{kind:4} agrees with kd on {(answers['triangle'] == reference).mean():.4%} of the rays")

figure, axes = plt.subplots(figsize=(7, 4), dpi=100)
top = max(int(np.percentile(a["tests"], 99.5)) for a in results.values())
bins = np.arange(0, top + 2) - 0.5
for kind, answers in results.items():
    axes.hist(answers["tests"], bins=bins, histtype="step", linewidth=1.5,
              label=f"{kind} (mean {answers['tests'].mean():.1f})")
axes.set_yscale("log")
axes.set_xlabel("ray/triangle tests per ray")
axes.set_ylabel("rays")
axes.set_title(f"The bunny, {side} x {side} primary rays: tests per ray by tree kind")
axes.legend()
figure.tight_layout()
figure.savefig(out)
print("wrote", out)
