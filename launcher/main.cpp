#include "launcher/launcher.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#endif

int main() {
#if defined(__GLIBC__)
    // glibc gives threads up to eight malloc arenas per core, and the worker pool's threads take
    // turns, so every one of them ends up with an arena holding what its requests freed: ~26 MB
    // more at the peak with sixteen list clients. Two workers to an arena cost no measurable time
    // there (eight arenas did: sixteen clients about half again slower). Set before any thread
    // starts.
    long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    mallopt(M_ARENA_MAX, static_cast<int>(std::min(32L, 8 * cores)));
#endif
    return tavrin::launcher::main_sequence();
}
