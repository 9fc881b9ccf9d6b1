// Atrivo: the desktop application that runs and edits lighting-panel
// projects.
#include "frame/module.h"

int main(int argc, char** argv) { return AtrivoMain(argc, argv); }
