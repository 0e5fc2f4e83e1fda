/*
 * Turns the query parameters of the two document lists into one DocumentListQuery and answers with
 * the result of list_documents. Both routes share one handler builder.
 */
#include "backend/routers/documents.hpp"

#include "backend/records/documents.hpp"

namespace tavrin::routers {

namespace {

http::Handler list_handler(records::DocumentFamily family, long long default_page_size) {
    // Family and page size are captured by value, since the handler outlives this call.
    return [family, default_page_size](http::Request& rq) {
        records::DocumentListQuery q;
        q.folder_id = rq.query_int("folder_id");
        q.search = rq.query("search").value_or("");
        // An empty status (the front end's "all") filters nothing.
        if (auto st = rq.query("status"); st && !st->empty()) q.status = *st;
        q.sort_by = rq.query("sort_by").value_or("updated_at");
        q.sort_dir = rq.query("sort_dir").value_or("desc");
        q.page = *rq.query_int("page", 1, 1);
        // Limited to 1 to 200, so the default of 200 for WPQR is already the largest page.
        q.page_size = *rq.query_int("page_size", default_page_size, 1, 200);
        return http::Response::json(records::list_documents(rq.db(), family, q));
    };
}

}  // namespace

void mount_document_lists(http::Router& router) {
    auto r = router.scope("/api/documents");
    r.get("/wps", http::Guard::login(), list_handler(records::DocumentFamily::Wps, 20));
    r.get("/wpqr", http::Guard::login(), list_handler(records::DocumentFamily::Wpqr, 200));
}

}  // namespace tavrin::routers
