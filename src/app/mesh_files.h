// Where the workbench finds its shipped mesh files ("bunny.txt", "dragon.txt", "plane.txt"),
// whatever folder it was started from.
#pragma once

#include <string>
#include <vector>

// The folders searched, in order, each empty (the working directory) or ending in '/': the
// working directory; the executable's own folder; its ../share/tolvanne (an installed copy);
// its ../data (a build folder inside the source tree, such as build/).
std::vector<std::string> meshSearchFolders();

// The path of the mesh file `name` in the first of `folders` that has it as a regular file; the
// name alone when none has it, so that the loader's error names the file as the program asked
// for it (relative to the working directory).
std::string findMeshFileIn(const std::string& name, const std::vector<std::string>& folders);
std::string findMeshFile(const std::string& name);  // in meshSearchFolders()
