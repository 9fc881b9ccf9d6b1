// Kestro: the panel application, full screen on the panel's display.
#include "kestro/panel_main.h"

int main(int argc, char** argv) { return KestroMain(argc, argv); }
