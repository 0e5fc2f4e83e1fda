#pragma once
// Work on the database file as a whole (backups, restores, conversions) and the engine swap.
//
// Requests hold a ticket while they use the database. An engine swap waits until the tickets in
// flight are returned and makes new requests wait until it is over, so no request ever sees a
// half-open engine. Operations on the file run one at a time under the maintenance lock.
#include <chrono>
#include <memory>

#include "backend/core/mutex.hpp"

namespace tavrin::db {

// Backups, restores and encryption changes, one at a time: hold a MaintenanceLock; work that
// needs it is marked REQUIRES(db::maintenance_mutex).
extern core::Mutex maintenance_mutex;

class SCOPED_CAPABILITY MaintenanceLock {
public:
    MaintenanceLock() ACQUIRE(maintenance_mutex) { maintenance_mutex.lock(); }
    ~MaintenanceLock() RELEASE() { maintenance_mutex.unlock(); }
    MaintenanceLock(const MaintenanceLock&) = delete;
    MaintenanceLock& operator=(const MaintenanceLock&) = delete;
};

// A request's permission to use the engine; null when a swap did not end within `wait`.
std::shared_ptr<void> enter_engine(std::chrono::milliseconds wait);

// Held while the engine is closed and re-created. Null when the requests in flight did not finish
// within `wait` (nothing was changed then).
class EngineSwap {
public:
    ~EngineSwap();
    EngineSwap(const EngineSwap&) = delete;
    EngineSwap& operator=(const EngineSwap&) = delete;
    static std::unique_ptr<EngineSwap> begin(std::chrono::milliseconds wait);

private:
    EngineSwap() = default;
};

}  // namespace tavrin::db
