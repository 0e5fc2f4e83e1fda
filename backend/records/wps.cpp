/*
 * Holds the schema of the WPS table and the rules around it: how a status is written, which bodies
 * are accepted and when a document is locked. A status exists as an enum value, a lower-case API
 * word and an upper-case stored word, and one table of names converts between them. Bodies pass
 * the generic column check, then the check of their item arrays, then on update the status check,
 * with faults gathered along the way and thrown together. Locks are not stored: they are worked
 * out from the WPQR rows that name a document's number. List items start as unlocked, and
 * mark_locked_by_wpqr has to run afterwards to give them their real state.
 */
#include "backend/records/wps.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "backend/core/text.hpp"
#include "backend/db/engine.hpp"
#include "backend/http/errors.hpp"
#include "backend/records/record.hpp"
#include "backend/records/status_rules.hpp"

namespace tavrin::records {

using namespace db;
using json = nlohmann::ordered_json;

namespace {
const AsKind Array{Kind::JsonArray};
const AsKind Object{Kind::JsonObject};
// Default for the four item arrays, so a row created without them holds an empty list and not
// null.
const Default EmptyArray{json::array()};
}  // namespace

// `wps_nr` is indexed but not unique, so a look-up by number may match several rows and must
// choose one. Status has room for 8 characters, exactly the length of "REVIEWED" and "APPROVED"; a
// longer member name needs a wider column. `source_pwps_id` points back into this same table, and
// deleting the source, the WPQR or the folder clears the link and keeps the document. `created_by`
// is closed to both kinds of body and to reading, so it has to be set by code.
const TableSchema kWpsDocuments{"wps_documents", {
    {"id", sql::Integer, PrimaryKey},
    {"folder_id", sql::Integer, Nullable, Index, ForeignKey{"folders.id", OnDelete::SetNull}},
    {"status", sql::Varchar(8), NotNull, Default{"DRAFT"}, NoCreate},
    {"document_type", sql::Varchar(10), NotNull, Default{"wps"}},
    {"source_pwps_id", sql::Integer, Nullable, ForeignKey{"wps_documents.id", OnDelete::SetNull}},
    {"wpqr_id", sql::Integer, Nullable, ForeignKey{"wpqr.id", OnDelete::SetNull}},
    {"titel", sql::Varchar(500)},
    {"bezeichnung_label", sql::Varchar(500)},
    {"wps_nr", sql::Varchar(100), NotNull, Index},
    {"rev", sql::Varchar(20), NotNull, Default{"1"}},
    {"bezeichnung", sql::Varchar(500)},
    {"seite", sql::Varchar(10), NotNull, Default{"1"}},
    {"seiten_gesamt", sql::Varchar(10), NotNull, Default{"1"}},
    {"logo_data", sql::Text},
    {"label_pruefer", sql::Varchar(255)},
    {"label_ort", sql::Varchar(255)},
    {"label_wpqr_nummer", sql::Varchar(255)},
    {"label_schweisser_qualifikation", sql::Varchar(500)},
    {"label_auftragnehmer", sql::Varchar(255)},
    {"label_schweissaufsicht", sql::Varchar(255)},
    {"label_artikelnummer", sql::Varchar(255)},
    {"label_zeichnung", sql::Varchar(255)},
    {"ort", sql::Varchar(255)},
    {"wpar_nummer", sql::Varchar(255)},
    {"schweisser_qualifikation", sql::Varchar(500)},
    {"schweissprozess", sql::Varchar(100)},
    {"nahtart", sql::Varchar(100)},
    {"produkttyp", sql::Varchar(100)},
    {"auftragnehmer", sql::Varchar(255)},
    {"schweissaufsicht", sql::Varchar(255)},
    {"artikelnummer", sql::Varchar(255)},
    {"zeichnung", sql::Varchar(255)},
    {"bewertungsgruppe", sql::Varchar(50)},
    {"pruefer", sql::Varchar(255)},
    {"vorbereitung", sql::Varchar(500)},
    {"bearbeitung_wurzellage", sql::Varchar(500)},
    {"grundwerkstoff_1", sql::Varchar(255)},
    {"grundwerkstoff_1_gruppe", sql::Varchar(50)},
    {"grundwerkstoff_2", sql::Varchar(255)},
    {"grundwerkstoff_2_gruppe", sql::Varchar(50)},
    {"werkstoffdicke", sql::Varchar(50)},
    {"aussendurchmesser", sql::Varchar(50)},
    {"unit_system", sql::Varchar(10), NoUpdate},  // chosen at creation only
    {"abzweigwinkel", sql::Varchar(50)},
    {"abzweigdurchmesser", sql::Varchar(50)},
    {"abzweigwanddicke", sql::Varchar(50)},
    {"schweissposition", sql::Varchar(50)},
    {"vorwaerm_temperatur", sql::Varchar(100)},
    {"vorwaerm_messmethode", sql::Varchar(50)},
    {"zwischenlagen_temperatur", sql::Varchar(100)},
    {"zwischenlagen_messmethode", sql::Varchar(50)},
    {"wasserstoffarmgluehen", sql::Boolean},
    {"wasserstoffarmgluehen_temp", sql::Varchar(50)},
    {"wasserstoffarmgluehen_zeit", sql::Varchar(50)},
    {"nachwaermen", sql::Boolean},
    {"bemerkung", sql::Text},
    {"lagen", sql::Json, Array, EmptyArray},
    {"schweisszusaetze", sql::Json, Array, EmptyArray},
    {"schutzgase", sql::Json, Array, EmptyArray},
    {"weitere_infos", sql::Json, Array, EmptyArray},
    {"waermebehandlung", sql::Json, Object},
    {"thermal_efficiency", sql::Json, Object},
    {"anzeige", sql::Json, Object},
    {"joint_design_config", sql::Json, Object},
    {"weld_sequence_config", sql::Json, Object},
    {"datum_erstellt", sql::Varchar(50)},
    {"unterschrift_erstellt", sql::Varchar(255)},
    {"datum_geprueft", sql::Varchar(50)},
    {"unterschrift_geprueft", sql::Varchar(255)},
    {"datum_freigegeben", sql::Varchar(50)},
    {"unterschrift_freigegeben", sql::Varchar(255)},
    {"created_at", sql::DateTime, NotNull, UtcNow, NoCreate, NoUpdate},
    // Indexed: lists are ordered by the last update unless asked otherwise.
    {"updated_at", sql::DateTime, NotNull, UtcNow, OnUpdateUtcNow, NoCreate, NoUpdate, Index},
    {"created_by", sql::Varchar(255), NoCreate, NoUpdate, NoRead},
}};

// ---- status -------------------------------------------------------------------------------

namespace {
struct StatusName {
    WpsStatus status;
    const char* api;
    const char* stored;
};
// The position of an entry must equal the value of its enum member, because wps_status_api and
// wps_status_stored use the enum as an index. A new status needs an entry here at the same place,
// one in all_wps_statuses, and its word in the message of parse_wps.
constexpr StatusName kStatusNames[] = {
    {WpsStatus::Draft, "draft", "DRAFT"},
    {WpsStatus::Created, "created", "CREATED"},
    {WpsStatus::Reviewed, "reviewed", "REVIEWED"},
    {WpsStatus::Approved, "approved", "APPROVED"},
};
}  // namespace

const std::vector<WpsStatus>& all_wps_statuses() {
    static const std::vector<WpsStatus> all = {WpsStatus::Draft, WpsStatus::Created, WpsStatus::Reviewed,
                                               WpsStatus::Approved};
    return all;
}

// Indexes the table without a bounds check: Reviewed has the value 2 and picks the third entry,
// "reviewed". A value cast from an integer outside the enum would read past the array.
std::string wps_status_api(WpsStatus s) { return kStatusNames[static_cast<int>(s)].api; }
std::string wps_status_stored(WpsStatus s) { return kStatusNames[static_cast<int>(s)].stored; }

std::optional<WpsStatus> wps_status_from_api(std::string_view api) {
    for (const auto& n : kStatusNames)
        if (api == n.api) return n.status;
    return std::nullopt;
}

// The stored text is compared with the API words after status_word has normalised it, so the
// `stored` column of the table plays no part in reading.
std::optional<WpsStatus> wps_status_from_stored(std::string_view stored) {
    auto l = status_word(stored);
    for (const auto& n : kStatusNames)
        if (l == n.api) return n.status;
    return std::nullopt;
}

// Known words go through the enum, so "APPROVED" becomes Approved and then "approved". An unknown
// "Archived" takes the last line and is answered as "archived".
std::string wps_status_api_from_stored(const json& stored) {
    if (!stored.is_string()) return "draft";  // NOT NULL column; only a damaged row gets here
    const auto& text = stored.get_ref<const std::string&>();
    if (auto s = wps_status_from_stored(text)) return wps_status_api(*s);
    return core::to_lower(text);
}

// ---- representations ----------------------------------------------------------------------

json wps_read(Row row) {
    // The status must be read before the row is moved into to_api; afterwards the row can no
    // longer be relied on.
    auto status = wps_status_api_from_stored(row.value("status", json()));
    json out = to_api(kWpsDocuments, std::move(row));
    // Replaces the stored form that to_api copied from the column. Assigning to an existing key of
    // an ordered object keeps its position in the output.
    out["status"] = std::move(status);
    return out;
}

const std::vector<std::string>& wps_list_columns() {
    static const std::vector<std::string> cols = {
        "id",      "folder_id",   "status",          "document_type", "source_pwps_id",   "wpqr_id",
        "wps_nr",  "rev",         "bezeichnung",     "schweissprozess", "nahtart",        "produkttyp",
        "grundwerkstoff_1", "werkstoffdicke", "schweissposition", "created_at", "updated_at"};
    return cols;
}

json wps_list_item(const Row& row) {
    json out = to_api(kWpsDocuments, row, wps_list_columns());
    out["status"] = wps_status_api_from_stored(row.value("status", json()));
    // A starting value with no look-up behind it. mark_locked_by_wpqr overwrites it for a whole
    // list at once, which spares a query per row.
    out["locked_by_wpqr"] = false;
    return out;
}

// ---- bodies -------------------------------------------------------------------------------

namespace {

// One JSON list column and the text fields that its items must have, in output order.
struct ItemArray {
    const char* column;
    std::vector<const char*> declared;
};
const ItemArray kItemArrays[] = {
    {"lagen", {"raupe", "lagenart", "prozess"}},              // LageSchema
    {"schweisszusaetze", {"raupe", "bezeichnung"}},           // SchweisszusatzSchema
    {"schutzgase", {"raupe"}},                                // SchutzgasSchema
    {"weitere_infos", {"raupe", "parameter", "wert", "zusatz"}},  // WeitereInfoSchema
};

// Fills the declared fields of every item of the arrays in `values` (as they came in the body:
// parse_body passes a list on unchanged), checking them; faults are added to errors with their
// full location.
void normalise_items(json& values, http::ValidationError& errors) {
    // A column that is missing from the body is skipped here, so an update that leaves out `lagen`
    // does not gain an empty list. A faulty item is reported with its index and the loop goes on,
    // so one answer can name faults in several items.
    for (const auto& arr : kItemArrays) {
        auto it = values.find(arr.column);
        if (it == values.end() || !it->is_array()) continue;  // absent, null, or already refused
        auto& items = *it;
        for (size_t i = 0; i < items.size(); ++i) {
            json& item = items[i];
            if (!item.is_object()) {
                errors.add("model_type", json::array({"body", arr.column, i}),
                           "Input should be a valid dictionary or object to extract fields from", item);
                continue;
            }
            // Declared fields first, in their declared order, then every other key as sent. An
            // item that already starts with them, as texts, stays as it is.
            bool in_form = item.size() >= arr.declared.size();
            // The size test above makes this walk safe from running past the end, because there
            // are at least as many members as declared fields. For `lagen`, {"raupe": "1",
            // "lagenart": "a", "prozess": "b"} passes and is left alone, while the same members in
            // another order are rebuilt.
            auto member = item.begin();
            for (size_t f = 0; in_form && f < arr.declared.size(); ++f, ++member)
                in_form = member.key() == arr.declared[f] && member->is_string();
            if (in_form) continue;
            json out = json::object();
            // Room for all sent members plus all declared ones is the largest size possible, so
            // the ordered object, which keeps its members in a vector, does not reallocate while
            // it is filled.
            out.get_ref<json::object_t&>().reserve(item.size() + arr.declared.size());
            for (const char* f : arr.declared) {
                auto v = item.find(f);
                if (v == item.end()) {
                    // A missing field becomes an empty text. For `lagen`, the item {"prozess":
                    // "b", "x": 1} ends up as {"raupe": "", "lagenart": "", "prozess": "b", "x":
                    // 1}.
                    out[f] = "";
                } else if (v->is_string()) {
                    out[f] = std::move(*v);
                } else {
                    errors.add("string_type", json::array({"body", arr.column, i, f}), "Input should be a valid string", *v);
                }
            }
            // Declared texts were already moved out of the item, and the contains test keeps their
            // emptied originals from overwriting them. A declared field that was refused is not in
            // `out`, so it is carried over as sent, which has no effect because parse_wps throws
            // on the recorded error.
            for (auto k = item.begin(); k != item.end(); ++k)
                if (!out.contains(k.key())) out[k.key()] = std::move(k.value());
            // Replaces the item last, since the loops above still read and move from its members.
            item = std::move(out);
        }
    }
}

// Shared by create and update. On create the status is never picked out, so the final check is
// skipped and the column flag NoCreate governs that key.
json parse_wps(json body, Mode mode) {
    http::ValidationError errors;
    json values;
    // Update bodies keep their status for the check below.
    std::optional<json> status;
    // Must happen before the body is moved into parse_body. Moving the value out leaves null under
    // the key, so parse_body is given the name "status" separately and the real value is judged
    // below.
    if (mode == Mode::Update && body.is_object())
        if (auto it = body.find("status"); it != body.end()) status = std::move(*it);
    values = parse_body(kWpsDocuments, std::move(body), mode,
                        mode == Mode::Update ? std::vector<std::string>{"status"} : std::vector<std::string>{}, errors);
    normalise_items(values, errors);
    // Entered whenever an update contains the key, even with null. Null is not a text, so it is
    // refused with the same enum error as an unknown word; leaving the key out is the way to keep
    // the present status.
    if (status) {
        std::optional<WpsStatus> s;
        if (status->is_string()) s = wps_status_from_api(status->get_ref<const std::string&>());
        if (s) {
            // Converts to the stored form, so "approved" in the body is written as "APPROVED". The
            // API word is matched exactly, and "Approved" is refused.
            values["status"] = wps_status_stored(*s);
        } else {
            errors.add("enum", json::array({"body", "status"}), "Input should be 'draft', 'created', 'reviewed' or 'approved'",
                       *status, json{{"expected", "'draft', 'created', 'reviewed' or 'approved'"}});
        }
    }
    // Thrown only after the three checks have run, so the client sees column, item and status
    // faults in one answer.
    if (!errors.empty()) throw errors;
    return values;
}

}  // namespace

json parse_wps_create(json body) { return parse_wps(std::move(body), Mode::Create); }
json parse_wps_update(json body) { return parse_wps(std::move(body), Mode::Update); }

// ---- locks --------------------------------------------------------------------------------

bool WpqrReferences::locks(const std::string& document_type, const std::string& wps_nr) const {
    // Other document types, a plain "wps" among them, fall through to false. The two sets are kept
    // apart, so an "rwt" is not locked because a `pwps_ref` happens to hold the same number.
    if (wps_nr.empty()) return false;
    if (document_type == "rwt") return rwt.count(wps_nr) > 0;
    if (document_type == "pwps") return pwps.count(wps_nr) > 0;
    return false;
}

namespace {
// Distinct values of one WPQR reference column that are among the given numbers.
void referenced(Session& s, const char* column, const std::vector<std::string>& numbers, std::set<std::string>& out) {
    // Empty numbers are dropped first, because a WPQR with an empty reference would otherwise
    // match documents without a number. Sorting must come before unique, which removes only
    // neighbouring duplicates.
    std::vector<std::string> wanted;
    for (const auto& n : numbers)
        if (!n.empty()) wanted.push_back(n);
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    constexpr size_t kChunk = 400;  // well below SQLite's limit on bound variables
    // 900 distinct numbers give the ranges 0 to 400, 400 to 800 and 800 to 900, hence three
    // queries. With nothing wanted the loop does not run, so no statement with an empty IN list is
    // built.
    for (size_t b = 0; b < wanted.size(); b += kChunk) {
        size_t e = std::min(wanted.size(), b + kChunk);
        Params params(wanted.begin() + static_cast<std::ptrdiff_t>(b), wanted.begin() + static_cast<std::ptrdiff_t>(e));
        std::vector<std::string> marks(e - b, "?");
        // The column name is formatted into the SQL text because a name cannot be bound, so
        // callers must pass a fixed literal. The numbers themselves are bound, with one mark for
        // each.
        auto rows = s.query(fmt::format("SELECT DISTINCT {0} AS ref FROM wpqr WHERE {0} IN ({1})", column,
                                        fmt::join(marks, ", ")),
                            params);
        for (const auto& r : rows)
            if (r["ref"].is_string() && !r["ref"].get_ref<const std::string&>().empty())
                out.insert(r["ref"].get<std::string>());
    }
}
}  // namespace

WpqrReferences wpqr_references(Session& s, const std::vector<std::string>& rwt_numbers,
                               const std::vector<std::string>& pwps_numbers) {
    // The argument order matters: "rwt" numbers are looked up in `record_of_weld_test_ref` and
    // "pwps" numbers in `pwps_ref`. An empty list costs no query.
    WpqrReferences refs;
    referenced(s, "record_of_weld_test_ref", rwt_numbers, refs.rwt);
    referenced(s, "pwps_ref", pwps_numbers, refs.pwps);
    return refs;
}

// For a single document. It fills just the list that belongs to the type, so at most one query
// runs, and types that cannot be locked are answered without the database.
bool wps_locked_by_wpqr(Session& s, const std::string& document_type, const std::string& wps_nr) {
    if (wps_nr.empty()) return false;
    if (document_type == "rwt") return wpqr_references(s, {wps_nr}, {}).locks(document_type, wps_nr);
    if (document_type == "pwps") return wpqr_references(s, {}, {wps_nr}).locks(document_type, wps_nr);
    return false;
}

// Works in two passes: the first gathers the numbers by type, the second sets the flag. A page of
// 50 mixed items thus needs at most two queries, where calling wps_locked_by_wpqr per item could
// need 50.
void mark_locked_by_wpqr(Session& s, json& items, const std::string& type_key, const std::string& nr_key) {
    std::vector<std::string> rwt, pwps;
    // A missing or non-text member reads as an empty text, which matches no type and locks
    // nothing, so incomplete items end up unlocked without an error.
    auto text = [](const json& item, const std::string& key) {
        auto it = item.find(key);
        return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    for (const auto& item : items) {
        auto type = text(item, type_key);
        if (type == "rwt") rwt.push_back(text(item, nr_key));
        else if (type == "pwps") pwps.push_back(text(item, nr_key));
    }
    // Stays empty when the page has no "rwt" or "pwps" with it; the loop below still runs, so such
    // items also receive an explicit false.
    WpqrReferences refs;
    if (!rwt.empty() || !pwps.empty()) refs = wpqr_references(s, rwt, pwps);
    for (auto& item : items) item["locked_by_wpqr"] = refs.locks(text(item, type_key), text(item, nr_key));
}

void register_wps_tables() { db::register_table(kWpsDocuments); }

}  // namespace tavrin::records
