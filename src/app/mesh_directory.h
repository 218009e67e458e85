// Where the workbench finds its mesh files.
#pragma once

#include <string>

// The installed meshes' folder relative to the folder of the installed program
// ("../share/tolvanne/" for bin/tolvanne and share/tolvanne/), ending in a slash.
extern const char* const kInstalledMeshesFromProgram;

// The folder the workbench reads "bunny.txt", "dragon.txt" and "plane.txt" from: the working
// directory ("") when it holds bunny.txt, the mesh the workbench starts with; otherwise the
// installed meshes beside the program at programPath when they hold it; otherwise the working
// directory again, so that the loader reports the missing file as it always has.
std::string meshDirectoryFor(const std::string& programPath);

// The running program's own path (/proc/self/exe), or argv0 where that cannot be read.
std::string programPath(const char* argv0);
