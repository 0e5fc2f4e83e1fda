// GET /api/settings/wpk-export: the portfolio export as a download.
#include <ctime>
#include "backend/core/json_exact.hpp"

#include "backend/export/portfolio.hpp"
#include "backend/http/response.hpp"
#include "backend/routers/settings.hpp"
#include "backend/settings/company_settings.hpp"

namespace tavrin::routers {

void mount_portfolio_export(http::Router& router) {
    router.scope("/api/settings").get("/wpk-export", http::Guard::permission_("settings.edit"), [](http::Request& rq) {
        // One point in time goes into both the document and its file name, so the two cannot
        // disagree.
        std::time_t now = std::time(nullptr);
        auto doc = exporting::build_portfolio_export(rq.db(), now);
        // The name is read as a string, so the export has to carry company.name as text; any other
        // JSON type makes get throw.
        std::string name = exporting::portfolio_file_name(doc["company"]["name"].get<std::string>(), now);
        auto r = http::Response::text(core::dump_json_exact(doc, 2), "application/json");
        r.header("Content-Disposition", http::content_disposition("attachment", name));
        return r;
    });
}

}  // namespace tavrin::routers
