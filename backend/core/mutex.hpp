#pragma once
// Mutexes the compiler can check: with clang's -Wthread-safety (make check-threads) every access
// to a member marked GUARDED_BY(mu) is proved to happen with mu held, and every function marked
// REQUIRES(mu) is called only with it held. Other compilers see plain std::mutex.
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define TAVRIN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TAVRIN_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TAVRIN_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TAVRIN_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TAVRIN_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) TAVRIN_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) TAVRIN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) TAVRIN_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) TAVRIN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) TAVRIN_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) TAVRIN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) TAVRIN_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) TAVRIN_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define EXCLUDES(...) TAVRIN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS TAVRIN_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace tavrin::core {

class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { mu_.lock(); }
    void unlock() RELEASE() { mu_.unlock(); }
    bool try_lock() TAVRIN_THREAD_ANNOTATION(try_acquire_capability(true)) { return mu_.try_lock(); }

private:
    std::mutex mu_;
};

class CAPABILITY("shared mutex") SharedMutex {
public:
    void lock() ACQUIRE() { mu_.lock(); }
    void unlock() RELEASE() { mu_.unlock(); }
    void lock_shared() ACQUIRE_SHARED() { mu_.lock_shared(); }
    void unlock_shared() RELEASE_SHARED() { mu_.unlock_shared(); }

private:
    std::shared_mutex mu_;
};

// Holds the mutex for its scope. unlock()/lock() in between (for slow work outside the lock) are
// allowed and tracked.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
    ~MutexLock() RELEASE() {
        if (held_) mu_.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    void unlock() RELEASE() {
        mu_.unlock();
        held_ = false;
    }
    void lock() ACQUIRE() {
        mu_.lock();
        held_ = true;
    }

private:
    Mutex& mu_;
    bool held_ = true;
};

class SCOPED_CAPABILITY SharedLock {
public:
    explicit SharedLock(SharedMutex& mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
    ~SharedLock() RELEASE() { mu_.unlock_shared(); }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

private:
    SharedMutex& mu_;
};

class SCOPED_CAPABILITY ExclusiveLock {
public:
    explicit ExclusiveLock(SharedMutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
    ~ExclusiveLock() RELEASE() { mu_.unlock(); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

private:
    SharedMutex& mu_;
};

// A condition variable for Mutex. wait() is called with the lock held and returns with it held;
// the analysis sees the lock held throughout, as it is for the caller's code.
class CondVar {
public:
    // std::condition_variable_any unlocks and locks the MutexLock itself, out of the analysis' sight.
    void wait(MutexLock& lock) NO_THREAD_SAFETY_ANALYSIS { cv_.wait(lock); }
    template <class Predicate>
    void wait(MutexLock& lock, Predicate ready) NO_THREAD_SAFETY_ANALYSIS {
        cv_.wait(lock, std::move(ready));
    }
    template <class Clock, class Duration>
    std::cv_status wait_until(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& t)
        NO_THREAD_SAFETY_ANALYSIS {
        return cv_.wait_until(lock, t);
    }
    template <class Clock, class Duration, class Predicate>
    bool wait_until(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& t, Predicate ready)
        NO_THREAD_SAFETY_ANALYSIS {
        return cv_.wait_until(lock, t, std::move(ready));
    }
    void notify_one() { cv_.notify_one(); }
    void notify_all() { cv_.notify_all(); }

private:
    std::condition_variable_any cv_;
};

}  // namespace tavrin::core
