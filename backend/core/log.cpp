/*
 * Keeps one process-wide list of sinks and one of loggers behind a single mutex, so that loggers
 * of different names write to the same places. A logger copies the sink list when it is created;
 * later additions and removals are applied to the shared list and to each existing logger.
 */
#include "backend/core/log.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace tavrin::log {
namespace {

constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S,%e  %v";

struct Registry {
    std::mutex mu;
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
    std::vector<std::shared_ptr<spdlog::logger>> loggers;

    Registry() {
        auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        err->set_pattern(kPattern);
        sinks.push_back(err);
    }
};

// Built on first use, so a logger requested during static initialisation finds the registry ready.
Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

std::shared_ptr<spdlog::logger> get(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    for (auto& l : r.loggers)
        if (l->name() == name) return l;
    auto logger = std::make_shared<spdlog::logger>(name, r.sinks.begin(), r.sinks.end());
    logger->set_level(spdlog::level::info);
    // Flushes after each message of level info or higher, so a crash does not lose lines still
    // buffered.
    logger->flush_on(spdlog::level::info);
    r.loggers.push_back(logger);
    return logger;
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    sink->set_pattern(kPattern);
    r.sinks.push_back(sink);
    for (auto& l : r.loggers) l->sinks().push_back(sink);
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    std::erase(r.sinks, sink);
    for (auto& l : r.loggers) std::erase(l->sinks(), sink);
}

}  // namespace tavrin::log
