// The three catalogues share one road; what differs is the table, its messages and its filters.
#include "backend/routers/catalogues.hpp"

#include "backend/db/engine.hpp"
#include "backend/http/errors.hpp"
#include "backend/records/catalogues.hpp"
#include "backend/records/record.hpp"

namespace tavrin::routers {

using json = nlohmann::ordered_json;

namespace {

// What the shared handlers need to know of one catalogue. id_param both names the path parameter
// in the route and reads it back in remove, so the two can't drift apart. table is a reference, so
// the schema must outlive the entry.
struct Catalogue {
    const db::TableSchema& table;
    const char* id_param;
    const char* not_found;
    const char* built_in;
};

// These three live for the whole program, which the handlers rely on: their lambdas keep a
// reference to the entry, not a copy.
const Catalogue kMaterials{records::kBaseMetals, "material_id", "Material not found",
                           "Cannot delete built-in materials"};
const Catalogue kFillers{records::kFillerMetals, "filler_metal_id", "Filler metal not found",
                         "Cannot delete built-in filler metals"};
const Catalogue kGases{records::kShieldingGases, "gas_id", "Shielding gas not found",
                       "Cannot delete built-in shielding gases"};

http::Response list(const Catalogue& c, http::Request& rq) {
    records::CatalogueQuery q;
    q.search = rq.query("search").value_or("");
    // Told apart by address, so a copy of kMaterials would get the manufacturer filter instead.
    // Materials filter by group and custom entries, the other two by manufacturer.
    if (&c == &kMaterials) {
        q.group_id = rq.query("group_id");
        q.custom_only = rq.query_bool("custom_only", false).value_or(false);
    } else {
        q.manufacturer = rq.query("manufacturer");
    }
    return http::Response::json(records::list_catalogue(rq.db(), c.table, q));
}

http::Response create(const Catalogue& c, http::Request& rq) {
    json values = records::parse_body(c.table, rq.json_object(), records::Mode::Create);
    // Set after parsing, so whatever the body says about is_custom is overwritten. remove depends
    // on this flag to tell custom entries from built-in ones.
    values["is_custom"] = true;
    auto& s = rq.db();
    int64_t id = records::insert(s, c.table, values);
    // The row is read back by its new id, so the answer shows what the table holds and not just
    // what was sent.
    return http::Response::json(records::to_api(c.table, *records::get(s, c.table, id)), 201);
}

// Checks in order: an unknown id answers 404, a built-in row 403, and only then is the row
// deleted. All steps use the request's one session.
http::Response remove(const Catalogue& c, http::Request& rq) {
    int64_t id = rq.path_int(c.id_param);
    auto& s = rq.db();
    auto row = records::get(s, c.table, id);
    if (!row) throw http::HttpError(404, c.not_found);
    // get<bool>() throws on anything but a JSON boolean, so the stored value first goes through
    // api_value with its column's schema.
    if (!records::api_value(*c.table.column("is_custom"), (*row)["is_custom"]).get<bool>())
        throw http::HttpError(403, c.built_in);
    records::remove(s, c.table, id);
    return http::Response::no_content();
}

// Registers the shared routes under prefix; manufacturers adds the list that matches the
// manufacturer filter. c must have static lifetime, because the handlers run long after this call
// returns.
void mount_catalogue(http::Router& router, const char* prefix, const Catalogue& c, bool manufacturers) {
    auto r = router.scope(prefix);
    r.get("", http::Guard::login(), [&c](http::Request& rq) { return list(c, rq); });
    if (manufacturers)
        r.get("/manufacturers", http::Guard::login(), [&c](http::Request& rq) {
            return http::Response::json(records::catalogue_manufacturers(rq.db(), c.table));
        });
    r.post("", http::Guard::login(), [&c](http::Request& rq) { return create(c, rq); });
    // For materials this builds "/{material_id:int}".
    r.del(std::string("/{") + c.id_param + ":int}", http::Guard::login(),
          [&c](http::Request& rq) { return remove(c, rq); });
}

}  // namespace

void mount_materials(http::Router& router) {
    // The group tree exists for materials alone, so it is registered here and not in
    // mount_catalogue.
    router.scope("/api/materials").get("/groups", http::Guard::login(), [](http::Request& rq) {
        return http::Response::json(records::base_metal_group_tree(rq.db()));
    });
    mount_catalogue(router, "/api/materials", kMaterials, false);
}

void mount_filler_metals(http::Router& router) { mount_catalogue(router, "/api/filler-metals", kFillers, true); }

void mount_gases(http::Router& router) { mount_catalogue(router, "/api/gases", kGases, true); }

}  // namespace tavrin::routers
