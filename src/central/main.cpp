// qmesh-central: the reference central server.
#include "central/command_line.h"
#include "support/allocator.h"

int main(int argc, char** argv) {
    qmesh::support::TuneAllocator();  // large listings are built and dropped for every request
    return qmesh::central::Main(argc, argv);
}
