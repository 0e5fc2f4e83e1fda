#pragma once
// Failures are thrown where they happen and answered at the edge:
//   HttpError        -> {status} {"detail": detail}
//   ValidationError  -> 422 {"detail": [{"type", "loc", "msg", "input"}, ...]}
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace tavrin::http {

struct HttpError : std::runtime_error {
    int status;
    nlohmann::ordered_json detail;
    HttpError(int s, std::string d) : std::runtime_error(d), status(s), detail(std::move(d)) {}
    HttpError(int s, const char* d) : HttpError(s, std::string(d)) {}
    HttpError(int s, nlohmann::ordered_json d) : std::runtime_error(d.dump()), status(s), detail(std::move(d)) {}
};

// A write that the disk (or the file size limit of the process) has no room for.
inline HttpError insufficient_storage() { return HttpError(507, "Not enough disk space to save the changes"); }

struct ValidationError : std::runtime_error {
    nlohmann::ordered_json errors = nlohmann::ordered_json::array();
    ValidationError() : std::runtime_error("validation error") {}
    explicit ValidationError(nlohmann::ordered_json e) : std::runtime_error("validation error"), errors(std::move(e)) {}
    void add(std::string type, nlohmann::ordered_json loc, std::string msg, nlohmann::ordered_json input,
             nlohmann::ordered_json ctx = nullptr) {
        nlohmann::ordered_json e = {{"type", std::move(type)}, {"loc", std::move(loc)}, {"msg", std::move(msg)},
                                    {"input", std::move(input)}};
        if (!ctx.is_null()) e["ctx"] = std::move(ctx);
        errors.push_back(std::move(e));
    }
    bool empty() const { return errors.empty(); }
};

}  // namespace tavrin::http
