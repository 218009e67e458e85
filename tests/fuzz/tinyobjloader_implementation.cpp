// The fuzzers compile tinyobjloader's implementation from its header, so that the library's
// own code is instrumented and checked by the sanitizers as well.
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>
