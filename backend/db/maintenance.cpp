#include "backend/db/maintenance.hpp"

#include <condition_variable>

namespace tavrin::db {
namespace {

std::mutex g_maintenance;

struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    int active = 0;
    bool swapping = false;
};

Gate& gate() {
    static Gate g;
    return g;
}

}  // namespace

std::unique_lock<std::mutex> lock_maintenance() { return std::unique_lock<std::mutex>(g_maintenance); }

std::shared_ptr<void> enter_engine(std::chrono::milliseconds wait) {
    auto& g = gate();
    std::unique_lock lock(g.mu);
    if (!g.cv.wait_for(lock, wait, [&] { return !g.swapping; })) return nullptr;
    ++g.active;
    return std::shared_ptr<void>(new char(0), [](void* p) {
        delete static_cast<char*>(p);
        auto& g2 = gate();
        std::lock_guard l(g2.mu);
        --g2.active;
        g2.cv.notify_all();
    });
}

std::unique_ptr<EngineSwap> EngineSwap::begin(std::chrono::milliseconds wait) {
    auto& g = gate();
    std::unique_lock lock(g.mu);
    auto deadline = std::chrono::steady_clock::now() + wait;
    // One swap at a time; the maintenance lock normally ensures that already.
    if (!g.cv.wait_until(lock, deadline, [&] { return !g.swapping; })) return nullptr;
    g.swapping = true;
    if (!g.cv.wait_until(lock, deadline, [&] { return g.active == 0; })) {
        g.swapping = false;
        g.cv.notify_all();
        return nullptr;
    }
    return std::unique_ptr<EngineSwap>(new EngineSwap());
}

EngineSwap::~EngineSwap() {
    auto& g = gate();
    std::lock_guard lock(g.mu);
    g.swapping = false;
    g.cv.notify_all();
}

}  // namespace tavrin::db
