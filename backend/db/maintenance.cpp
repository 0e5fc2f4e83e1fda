/*
 * Lets many ticket holders share the engine or one swap own it alone, using a counter and a flag
 * under one mutex. A swap raises the flag first, which holds back new tickets, then waits for the
 * counter to reach zero. Its destructor lowers the flag and wakes the waiters.
 */
#include "backend/db/maintenance.hpp"

namespace tavrin::db {

core::Mutex maintenance_mutex;

namespace {

struct Gate {
    core::Mutex mu;
    core::CondVar cv;
    int active GUARDED_BY(mu) = 0;
    bool swapping GUARDED_BY(mu) = false;
};

Gate& gate() {
    static Gate g;
    return g;
}

}  // namespace

std::shared_ptr<void> enter_engine(std::chrono::milliseconds wait) {
    auto& g = gate();
    core::MutexLock lock(g.mu);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (g.swapping)
        if (g.cv.wait_until(lock, deadline) == std::cv_status::timeout && g.swapping) return nullptr;
    ++g.active;
    // The deleter returns the ticket, so copies of the pointer share one ticket and the last to go
    // gives it back.
    return std::shared_ptr<void>(new char(0), [](void* p) {
        delete static_cast<char*>(p);
        auto& g2 = gate();
        core::MutexLock l(g2.mu);
        --g2.active;
        g2.cv.notify_all();
    });
}

std::unique_ptr<EngineSwap> EngineSwap::begin(std::chrono::milliseconds wait) {
    auto& g = gate();
    core::MutexLock lock(g.mu);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // One swap at a time; the maintenance lock normally ensures that already.
    while (g.swapping)
        if (g.cv.wait_until(lock, deadline) == std::cv_status::timeout && g.swapping) return nullptr;
    g.swapping = true;
    while (g.active != 0) {
        if (g.cv.wait_until(lock, deadline) == std::cv_status::timeout && g.active != 0) {
            // Giving up must lower the flag and wake the waiters, or requests held back by this
            // attempt would wait out their deadlines.
            g.swapping = false;
            g.cv.notify_all();
            return nullptr;
        }
    }
    return std::unique_ptr<EngineSwap>(new EngineSwap());
}

EngineSwap::~EngineSwap() {
    auto& g = gate();
    core::MutexLock lock(g.mu);
    g.swapping = false;
    g.cv.notify_all();
}

}  // namespace tavrin::db
