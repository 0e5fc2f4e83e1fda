// GET/PUT /api/settings/<family> and GET .../next for the six numbering families.
#include <fmt/format.h>

#include "backend/http/errors.hpp"
#include "backend/http/validation.hpp"
#include "backend/routers/settings.hpp"
#include "backend/settings/numbering_settings.hpp"

namespace tavrin::routers {

using json = nlohmann::ordered_json;
using settings::NumberingFamily;

namespace {

json update_numbering(NumberingFamily family, const json& body) {
    // NumberingSettings: both keys optional; absent or null leaves the stored value.
    http::ValidationError errors;
    std::optional<json> format, counter;
    if (auto it = body.find("format"); it != body.end() && !it->is_null())
        format = http::coerce(*it, db::Kind::Text, json::array({"body", "format"}), errors);
    auto too_large = [] { return http::HttpError(400, fmt::format("Counter must be <= {}", settings::kMaxCounter)); };
    if (auto it = body.find("counter"); it != body.end() && !it->is_null()) {
        // A whole number beyond 64 bits is a counter too large, not a value of the wrong kind.
        if ((it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(settings::kMaxCounter)) ||
            (it->is_number_float() && it->get<double>() >= 9223372036854775808.0))
            throw too_large();
        counter = http::coerce(*it, db::Kind::Int, json::array({"body", "counter"}), errors);
    }
    if (!errors.empty()) throw errors;

    return settings::update_numbering(family, [&](settings::NumberingSettings& s) {
        if (counter) {
            auto c = counter->get<int64_t>();
            if (c < 1) throw http::HttpError(400, "Counter must be >= 1");
            s.counter = c;
        }
        if (format) s.format = format->get<std::string>();
    }).to_json();
}

}  // namespace

void mount_numbering_settings(http::Router& router) {
    auto r = router.scope("/api/settings");
    for (const auto& info : settings::numbering_families()) {
        const NumberingFamily family = info.family;
        const std::string path = info.path;
        r.get(path, http::Guard::login(), [family](http::Request& rq) {
            return http::Response::json(settings::load_numbering(family, rq.db()).to_json());
        });
        // The change commits a transaction of its own and then writes the file, so that it can
        // answer with both on disk; the request's own session stays unused.
        r.put(path, http::Guard::permission_("settings.edit"), [family](http::Request& rq) {
            return http::Response::json(update_numbering(family, rq.json_object()));
        });
        r.get(path + "/next", http::Guard::login(), [family](http::Request& rq) {
            return http::Response::json(json{{"next_nr", settings::next_number(family, rq.db())}});
        });
    }
}

}  // namespace tavrin::routers
