// qmeshctl: the headless client on the same link and commands as the console.
#include <iostream>

#include "cli/ctl.h"

int main(int argc, char** argv) { return qmesh::cli::Main(argc, argv, std::cout, std::cerr); }
