#pragma once
// Named loggers of the program ("tavrin.launcher", "tavrin.database", ...), all writing the same
// line format: time stamp, two blanks, message.
#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace tavrin::log {

std::shared_ptr<spdlog::logger> get(const std::string& name);

// Adds a sink to every logger, present and future (tests capture log lines with it).
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

}  // namespace tavrin::log
