/*
 * Fills a buffer through getrandom, whose calls may return fewer bytes than asked.
 */
#include "support/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace qmesh::support {

bool FillRandomBytes(void* data, size_t size) {
    auto* next = static_cast<uint8_t*>(data);
    while (size > 0) {
        ssize_t n = getrandom(next, size, 0);
        if (n < 0) {
            // A signal interrupted the call before any byte arrived, so ask again.
            if (errno == EINTR) continue;
            return false;
        }
        next += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace qmesh::support
