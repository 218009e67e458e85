// A whole image traced on every worker of a pool, its rows handed back to the caller in order.
#pragma once

#include <functional>

#include "render/renderer.h"

class WorkerThreads;

// Called on the calling thread for rows 0, 1, 2, ... in order, each as soon as it and every row
// above it are traced: the row's samples, columns 0 .. width - 1 (valid during the call).
using RowDone = std::function<void(int row, const PixelSample* samples)>;

// Traces rows 0 .. height - 1 of the renderer's image (its size, image plane and light samples
// set) through traceRow. The workers take the rows in order from a shared counter, each with a
// trace context of its own, and keep a few rows ahead of the caller at most; the caller gets
// every row in order through rowDone. The rows' colours and test counts are those of one context
// tracing them in order, whatever the number of workers; the ray counts and queries of every
// worker are added to `into`, so they too come out the same. With no worker running, the calling
// thread traces the rows itself.
void traceImageRows(const Renderer& renderer, WorkerThreads& workers, TraceContext& into, const RowDone& rowDone);
