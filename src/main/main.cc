// The program on Linux.
#include "main/entry.h"

int main(int argc, char** argv) { ToolMain(argc, argv); }
