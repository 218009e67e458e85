/*
 * Passes the command line to runWorkbench and returns its result as the exit status.
 */
#include "app/glut_app.h"

int main(int argc, char** argv) { return runWorkbench(argc, argv); }
