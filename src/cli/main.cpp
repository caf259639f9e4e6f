// qmeshctl: the headless client on the same link and commands as the console.
#include <iostream>

#include "cli/ctl.h"
#include "support/allocator.h"

int main(int argc, char** argv) {
    qmesh::support::TuneAllocator();  // large listings are fetched and dropped
    return qmesh::cli::Main(argc, argv, std::cout, std::cerr);
}
