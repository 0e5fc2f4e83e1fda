/*
 * Answers GET /api/stats for logged-in users with the figures records::document_stats draws from
 * the request's database session.
 */
#include "backend/routers/stats.hpp"

#include "backend/records/documents.hpp"

namespace tavrin::routers {

void mount_stats(http::Router& router) {
    router.scope("/api/stats").get("", http::Guard::login(), [](http::Request& rq) {
        return http::Response::json(records::document_stats(rq.db()));
    });
}

}  // namespace tavrin::routers
