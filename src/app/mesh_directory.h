// Where the workbench finds its mesh files.
#pragma once

#include <string>
#include <vector>

// The installed meshes' folder relative to the folder of the installed program
// ("../share/tolvanne/" for bin/tolvanne and share/tolvanne/), ending in a slash.
extern const char* const kInstalledMeshesFromProgram;
// The source tree's meshes relative to a program built in a folder of the source tree
// (build/tolvanne and data/).
extern const char* const kSourceMeshesFromProgram;

// The folders that may hold the meshes, in the order they are tried, each empty (the working
// directory) or ending in a slash: the working directory; the installed meshes beside the
// program at programPath; the program's own folder; the source tree's data/ beside its build
// folder.
std::vector<std::string> meshFoldersFor(const std::string& programPath);

// The folder the workbench reads "bunny.txt", "dragon.txt" and "plane.txt" from: the first of
// meshFoldersFor that holds bunny.txt, the mesh the workbench starts with; the working directory
// when none does, so that the loader reports the missing file as it always has (and the window
// shows that error).
std::string meshDirectoryFor(const std::string& programPath);

// The running program's own path (/proc/self/exe), or argv0 where that cannot be read.
std::string programPath(const char* argv0);
