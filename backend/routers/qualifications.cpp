// Qualifications of welders: records with generated designations, renewals and six-monthly
// confirmations, the attached original certificate (qualification_attachments/<welder>_<qual>.pdf)
// and the certificate PDF with that original appended.
#include "backend/routers/qualifications.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "backend/access/audit.hpp"
#include "backend/pdf_export/locales.hpp"
#include "backend/core/log.hpp"
#include "backend/core/mutex.hpp"
#include "backend/core/paths.hpp"
#include "backend/db/engine.hpp"
#include "backend/pdf_export/pdf_module.hpp"
#include "backend/pdf_export/renderer.hpp"
#include "backend/pdf_export/translations.hpp"
#include "backend/qualifications/dates.hpp"
#include "backend/qualifications/designation.hpp"
#include "backend/qualifications/range_of_qualification.hpp"
#include "backend/records/record.hpp"
#include "backend/records/welders.hpp"
#include "backend/core/text.hpp"
#include "backend/http/json_text.hpp"
#include "backend/http/list_query.hpp"
#include "backend/settings/company_settings.hpp"
#include "backend/storage/files.hpp"

namespace tavrin::routers {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using http::HttpError;
using http::Request;
using http::Response;
using records::kWelderQualifications;
using records::kWelders;

namespace {

// Separates the qualification's label from the note on its attachment in audit entries.
const char* const kEmDash = "\u2014";

db::Row welder_or_404(db::Session& s, long long id) {
    auto row = records::get_welder(s, id);
    if (!row) throw HttpError(404, "Welder not found");
    return *row;
}

// The qualification has to belong to the welder in the path. Qualification 12 of welder 5, asked
// for under welder 4, answers 404 exactly as an id that does not exist.
db::Row qualification_or_404(db::Session& s, long long welder_id, long long qual_id) {
    auto row = records::get(s, kWelderQualifications, qual_id);
    if (!row || row->value("welder_id", json()) != json(welder_id)) throw HttpError(404, "Qualification not found");
    return *row;
}

// The record in API form (JSON columns parsed), which the rules and labels read.
json api_of(const db::Row& row) { return records::to_api(kWelderQualifications, row); }

// A certificate number that is null or no string leaves the parentheses empty.
std::string label(const json& q) {
    auto c = q.value("certificate_number", json());
    return records::text_of(q, "standard") + " (" + (c.is_string() ? c.get<std::string>() : "") + ")";
}

// Fixes the entity type for this router. Without changes the entry gets a JSON null in their
// place.
void audit(Request& rq, long long id, const std::string& action, const std::string& entity_label,
           json changes = nullptr) {
    records::audit_entry(rq, "qualification", id, action, entity_label, std::move(changes));
}

// Writes values and the due-list keys that follow from the record's dates after the write.
void update_with_keys(db::Session& db, long long id, const json& current_api, json values) {
    // The new values are laid over the current record first, because the keys depend on dates that
    // a partial write may not contain. A renewal that sends only valid_to, for instance, still has
    // its stored confirmations counted. The keys are added last and replace any of the same name
    // in values.
    json merged = current_api;
    for (auto it = values.begin(); it != values.end(); ++it) merged[it.key()] = it.value();
    auto keys = records::qualification_due_keys(merged);
    for (auto it = keys.begin(); it != keys.end(); ++it) values[it.key()] = it.value();
    records::update(db, kWelderQualifications, id, values);
}

// The row is dereferenced without a test, so callers have to have written or looked up this id in
// the same session.
json read_by_id(db::Session& s, long long id) {
    return records::qualification_read(*records::get(s, kWelderQualifications, id));
}

// ---- per welder ---------------------------------------------------------------------------

Response list(Request& rq) {
    auto welder_id = rq.path_int("welder_id");
    auto& db = rq.db();
    welder_or_404(db, welder_id);
    // The id settles the order of records created at the same moment, newest first.
    auto rows = db.query(fmt::format("SELECT {} FROM welder_qualifications WHERE welder_id = ? "
                                     "ORDER BY created_at DESC, id DESC",
                                     records::column_list(kWelderQualifications)),
                         {welder_id});
    json out = json::array();
    for (const auto& r : rows) out.push_back(records::qualification_list_item(r));
    return Response::json(out);
}

Response create(Request& rq) {
    auto values = records::parse_body(kWelderQualifications, rq.json_object(), records::Mode::Create);
    auto welder_id = rq.path_int("welder_id");
    auto& db = rq.db();
    welder_or_404(db, welder_id);
    // Taken from the path after parsing, so a welder_id in the body cannot place the record with
    // another welder.
    values["welder_id"] = welder_id;
    // Generated from the standard and the test data, replacing any designation sent. A missing
    // sub_standard counts as 0 here.
    values["designation"] = qualifications::build_designation(values["standard"], values.value("sub_standard", json(0)),
                                                               values.value("test_data", json()));
    auto keys = records::qualification_due_keys(values);
    for (auto it = keys.begin(); it != keys.end(); ++it) values[it.key()] = it.value();
    auto id = records::insert(db, kWelderQualifications, values);
    // Read back before the audit entry, so label and answer show the record as stored.
    auto out = read_by_id(db, id);
    audit(rq, id, "create", label(out));
    return Response::json(out, 201);
}

Response duplicate(Request& rq) {
    auto welder_id = rq.path_int("welder_id");
    // Without target_welder_id the copy stays with the same welder. The source is still looked up
    // under the welder in the path, and the target has to exist too.
    auto target = rq.query_int("target_welder_id").value_or(welder_id);
    auto& db = rq.db();
    auto src = api_of(qualification_or_404(db, welder_id, rq.path_int("qual_id")));
    welder_or_404(db, target);
    auto results = src.value("test_results", json());
    // The copy takes the test, its range and its results. Certificate number, dates and attachment
    // are not carried over, and renewals and confirmations start as empty lists. The designation
    // is copied as stored, not generated again.
    json values{{"welder_id", target},
                {"standard", src["standard"]},
                {"sub_standard", src["sub_standard"]},
                {"designation", src["designation"]},
                {"test_data", src["test_data"]},
                {"range_of_qualification", src["range_of_qualification"]},
                {"test_results", results.is_array() ? results : json::array()},
                {"renewals", json::array()},
                {"confirmations", json::array()}};
    // Computed from the new values alone, so nothing of the source's dates reaches the due list
    // through the copy.
    auto keys = records::qualification_due_keys(values);
    for (auto it = keys.begin(); it != keys.end(); ++it) values[it.key()] = it.value();
    auto id = records::insert(db, kWelderQualifications, values);
    audit(rq, id, "create", records::text_of(src, "standard") + " (Kopie)");
    return Response::json(read_by_id(db, id), 201);
}

Response read_one(Request& rq) {
    return Response::json(records::qualification_read(
        qualification_or_404(rq.db(), rq.path_int("welder_id"), rq.path_int("qual_id"))));
}

Response update(Request& rq) {
    auto values = records::parse_body(kWelderQualifications, rq.json_object(), records::Mode::Update);
    auto& db = rq.db();
    auto id = rq.path_int("qual_id");
    auto current = api_of(qualification_or_404(db, rq.path_int("welder_id"), id));
    // Taken before the write, to be compared with the record read back after it. The diff
    // therefore includes the generated designation, and a save that changes nothing leaves no
    // audit entry.
    auto before = access::snapshot_entity(kWelderQualifications, current);
    // A key in the body wins even when its value is null; otherwise the stored value is used. This
    // lets a body that changes only test_data still yield a complete designation.
    auto pick = [&](const char* key) { return values.contains(key) ? values[key] : current.value(key, json()); };
    values["designation"] = qualifications::build_designation(pick("standard"), pick("sub_standard"), pick("test_data"));
    update_with_keys(db, id, current, values);
    auto out = read_by_id(db, id);
    auto diff = access::compute_diff(before, access::snapshot_entity(kWelderQualifications, out));
    if (!diff.empty()) audit(rq, id, "update", label(out), diff);
    return Response::json(out);
}

Response remove(Request& rq) {
    auto& db = rq.db();
    auto id = rq.path_int("qual_id");
    auto q = api_of(qualification_or_404(db, rq.path_int("welder_id"), id));
    // The label comes from the record read above, while it still exists.
    audit(rq, id, "delete", label(q));
    // The file goes only when the request commits, so a rolled-back delete does not leave a record
    // without its original. A record without an attachment path registers nothing.
    if (auto file = records::data_file(q.value("attachment_path", json()))) storage::remove_on_commit(rq, *file);
    records::remove(db, kWelderQualifications, id);
    return Response::no_content();
}

// Null and anything else that is no list count as an empty list, so the first append to a record
// without entries works like any later one.
json list_of(const json& v) { return v.is_array() ? v : json::array(); }

// Renewals and confirmations are appended to the list as stored inside the request's write
// transaction, so concurrent appends never lose an entry.
Response renew(Request& rq) {
    auto body = rq.json_object();
    auto& db = rq.db();
    auto id = rq.path_int("qual_id");
    auto q = api_of(qualification_or_404(db, rq.path_int("welder_id"), id));
    json renewals = list_of(q["renewals"]);
    // The whole body becomes the entry, so a new valid_to is kept in the renewal's history as well
    // as in the column.
    renewals.push_back(body);
    json values{{"renewals", renewals}};
    // An absent, null or empty valid_to leaves the certificate's date as it was, and the renewal
    // is still recorded. A value that is no string is turned into text first, since the column
    // holds text.
    auto valid_to = body.find("valid_to");
    if (valid_to != body.end() && !valid_to->is_null() && !(valid_to->is_string() && valid_to->get<std::string>().empty()))
        values["valid_to"] = valid_to->is_string() ? *valid_to : json(qualifications::value_text(*valid_to));
    // The current record is passed along so that the expiry key follows the new valid_to.
    update_with_keys(db, id, q, values);
    return Response::json(read_by_id(db, id));
}

// confirming_body is optional and stays an empty string when it is not sent.
struct Confirmation {
    std::string date;
    std::string confirming_body;
};

// Gathers the errors of both members before throwing. batch_confirm relies on this to merge them
// with the errors of its id list.
Confirmation parse_confirmation(const json& body) {
    http::ValidationError errors;
    Confirmation c;
    auto d = body.find("date");
    if (d == body.end()) errors.add("missing", json::array({"body", "date"}), "Field required", body);
    else if (auto v = http::coerce(*d, db::Kind::Text, json::array({"body", "date"}), errors)) c.date = *v;
    if (auto b = body.find("confirming_body"); b != body.end())
        if (auto v = http::coerce(*b, db::Kind::Text, json::array({"body", "confirming_body"}), errors))
            c.confirming_body = *v;
    if (!errors.empty()) throw errors;
    return c;
}

// Expects q in API form, read in the same transaction: the list is written back whole, so a stale
// q would drop entries added since.
void append_confirmation(db::Session& db, long long id, const json& q, const Confirmation& c) {
    json confirmations = list_of(q.value("confirmations", json()));
    confirmations.push_back(json{{"date", c.date}, {"confirming_body", c.confirming_body}});
    update_with_keys(db, id, q, json{{"confirmations", confirmations}});
}

Response confirm(Request& rq) {
    // Parsed before the lookup, so a malformed body is reported even for an unknown qualification.
    auto c = parse_confirmation(rq.json_object());
    auto& db = rq.db();
    auto id = rq.path_int("qual_id");
    auto q = api_of(qualification_or_404(db, rq.path_int("welder_id"), id));
    append_confirmation(db, id, q, c);
    return Response::json(read_by_id(db, id));
}

Response upload_attachment(Request& rq) {
    const auto& file = rq.require_file("file");
    auto welder_id = rq.path_int("welder_id");
    auto id = rq.path_int("qual_id");
    auto& db = rq.db();
    auto q = api_of(qualification_or_404(db, welder_id, id));
    // Size and content are checked before anything is registered or written, so a refused upload
    // leaves the previous attachment as it was.
    storage::check_size(file, records::MAX_ATTACHMENT_SIZE, "Attachment too large (max 20 MB)");
    // Decided by the first four bytes of the content; the file name plays no part.
    if (file.head(4) != "%PDF") throw HttpError(400, "Only PDF files are supported");
    // The path is built from the two ids alone, so a new upload takes the place of the earlier
    // file instead of adding another.
    auto rel = records::attachment_relpath(welder_id, id);
    // The file is put in place at commit, together with the row that names it.
    storage::replace_on_commit(rq, paths::data_dir() / rel, file);
    // The client's file name is kept for display and download; an upload without one for
    // qualification 12 becomes attachment_12.pdf.
    std::string name = file.filename.empty() ? fmt::format("attachment_{}.pdf", id) : file.filename;
    records::update(db, kWelderQualifications, id, json{{"attachment_path", rel}, {"attachment_name", name}});
    audit(rq, id, "update", label(q) + " " + kEmDash + " Anhang: " + name);
    return Response::json(read_by_id(db, id));
}

Response download_attachment(Request& rq) {
    auto q = api_of(qualification_or_404(rq.db(), rq.path_int("welder_id"), rq.path_int("qual_id")));
    auto stored = q.value("attachment_path", json());
    if (stored.is_null()) throw HttpError(404, "No attachment for this qualification");
    auto path = records::data_file(stored);
    // A path that data_file does not resolve and a file that cannot be read end in the same 404,
    // which differs from the one for a record without an attachment.
    auto bytes = path ? storage::read_whole(*path) : std::nullopt;
    if (!bytes) throw HttpError(404, "Attachment file missing on disk");
    auto name = q.value("attachment_name", json());
    return storage::file_response(std::move(*bytes), "application/pdf", "inline",
                                  name.is_string() ? name.get<std::string>() : "attachment.pdf",
                                  storage::PlainNames::Latin1);
}

Response delete_attachment(Request& rq) {
    auto& db = rq.db();
    auto id = rq.path_int("qual_id");
    auto q = api_of(qualification_or_404(db, rq.path_int("welder_id"), id));
    auto stored = q.value("attachment_path", json());
    // Without an attachment nothing is written or logged, and the answer is simply the record, so
    // repeating the request does no harm.
    if (!stored.is_null()) {
        if (auto file = records::data_file(stored)) storage::remove_on_commit(rq, *file);
        audit(rq, id, "update", label(q) + " " + kEmDash + " Anhang entfernt");
        // Path and name are cleared together, as a name without a path would describe a file that
        // is gone.
        records::update(db, kWelderQualifications, id, json{{"attachment_path", nullptr}, {"attachment_name", nullptr}});
    }
    return Response::json(read_by_id(db, id));
}

// ---- certificate PDF ------------------------------------------------------------------------

json map_of(const db::TableSchema& t, const db::Row& row) {
    json out = json::object();
    // Each readable column gets a key, null when the row lacks it, so the template can refer to
    // any of them.
    for (const auto& c : t.columns)
        if (c.in_read) out[c.name] = records::api_value(c, row.value(c.name, json()));
    return out;
}

Response certificate_pdf(Request& rq) {
    auto locale = rq.query_pattern("locale", "de", pdf::pdf_locale_validator());
    auto welder_id = rq.path_int("welder_id");
    auto id = rq.path_int("qual_id");
    auto& db = rq.db();
    // Both lookups come before the PDF module is loaded, so an unknown id answers 404 even where
    // no PDF can be made.
    auto welder = welder_or_404(db, welder_id);
    auto row = qualification_or_404(db, welder_id, id);
    try {
        pdf::ensure_pdf_module();
    } catch (const pdf::PdfModuleError& e) {
        // The underlying cause goes to the log, while the client gets the exception's own message.
        log::get("tavrin.qualifications")->error("PDF module could not be loaded: {}", e.cause());
        throw HttpError(500, e.what());
    }
    json qual = map_of(kWelderQualifications, row);
    // The logo and the second designation start as null and are filled below when there is one, so
    // the template finds both keys in either case.
    json ctx{{"qual", qual},
             {"welder", map_of(kWelders, welder)},
             {"t", pdf::load_translations(locale).json()},
             {"locale", locale},
             {"company_logo", nullptr},
             {"photo_data", records::photo_to_data_url(welder.value("photo_path", json()))},
             {"designation_2", nullptr}};
    if (auto logo = settings::company_logo_data_url()) ctx["company_logo"] = *logo;
    if (auto second = qualifications::second_designation(qual["standard"], qual["sub_standard"], qual["test_data"]))
        ctx["designation_2"] = *second;

    std::string bytes;
    // The first matching handler wins, so the general one has to stay last; before the others it
    // would take their exceptions and answer with its own message.
    try {
        bytes = pdf::render_template_pdf("qualification_pdf.html", ctx);
    } catch (const pdf::PdfModuleError& e) {
        throw HttpError(500, e.what());
    } catch (const pdf::RendererUnavailable& e) {
        throw HttpError(500, std::string("PDF-Modul konnte nicht geladen werden: ") + e.what());
    } catch (const std::exception& e) {
        throw HttpError(500, std::string("PDF generation failed: ") + e.what());
    }
    // The original is an addition, not a condition. If its path does not resolve, its file cannot
    // be read or appending throws, the certificate is sent alone. When append_pdf throws, the
    // assignment does not happen and bytes still holds the rendered certificate.
    if (auto path = records::data_file(qual.value("attachment_path", json()))) {
        if (auto original = storage::read_whole(*path)) {
            try {
                bytes = pdf::append_pdf(bytes, *original);
            } catch (const std::exception& e) {
                log::get("tavrin.qualifications")
                    ->warn("Could not append attachment to qualification PDF (qual_id={}): {}", id, e.what());
            }
        }
    }
    return storage::file_response(std::move(bytes), "application/pdf", "inline",
                                  fmt::format("qualification_{}.pdf", id), storage::PlainNames::Ascii);
}

// ---- across welders -----------------------------------------------------------------------

Response batch_confirm(Request& rq) {
    // The ids and the confirmation are checked completely before the first write, so a single bad
    // id stops the whole batch with nothing confirmed.
    auto body = rq.json_object();
    http::ValidationError errors;
    std::vector<long long> ids;
    auto it = body.find("qualification_ids");
    json loc = json::array({"body", "qualification_ids"});
    if (it == body.end()) {
        errors.add("missing", loc, "Field required", body);
    } else if (!it->is_array()) {
        errors.add("list_type", loc, "Input should be a valid list", *it);
    } else {
        for (size_t i = 0; i < it->size(); ++i) {
            // The index becomes part of the location: a bad third element is reported at body,
            // qualification_ids, 2.
            json item_loc = json::array({"body", "qualification_ids", i});
            if (auto v = http::coerce((*it)[i], db::Kind::Int, item_loc, errors)) ids.push_back(v->get<long long>());
        }
    }
    Confirmation c;
    // Its errors are caught and added to those of the id list, so one answer names everything
    // wrong with the body.
    try {
        c = parse_confirmation(body);
    } catch (const http::ValidationError& e) {
        for (const auto& err : e.errors) errors.errors.push_back(err);
    }
    if (!errors.empty()) throw errors;
    auto& db = rq.db();
    long long confirmed = 0;
    // Ids without a record are skipped and not counted: for 4, 99 and 7 with no record 99 the
    // answer is 2. The row is read again in each pass, so an id given twice gets two entries, the
    // second appended to a list that already holds the first.
    for (auto id : ids) {
        auto row = records::get(db, kWelderQualifications, id);
        if (!row) continue;
        append_confirmation(db, id, api_of(*row), c);
        ++confirmed;
    }
    return Response::json(json{{"confirmed", confirmed}});
}

// The columns of a due item, in the answer's order; the two computed keys follow test_date.
const std::vector<std::string>& due_item_keys() {
    // Has to match the first ten columns of due_select() in number and order, because
    // DueItemWriter uses one index for both the key and the column.
    static const std::vector<std::string> keys = {"id", "welder_id", "welder_name", "standard", "sub_standard",
                                                  "designation", "certificate_number", "valid_from", "valid_to",
                                                  "test_date"};
    return keys;
}

// Selects by the stored keys: only rows confirmed (or tested) long enough ago and not yet expired,
// plus rows written before the keys existed, whose dates are then read here. Each branch reads one
// range of the due-list index; the welders are joined afterwards (CROSS JOIN keeps that order)
// through their narrow index of names, so far-from-due records are never read. Parameters: the cutoff and today (ISO).
const std::string& due_select() {
    // Shared by both branches, as a UNION ALL needs the same columns in the same order on each
    // side.
    static const std::string columns = "id, welder_id, standard, sub_standard, designation, certificate_number, "
                                       "valid_from, valid_to, test_date, confirmations";
    // UNION ALL is enough because no row fits both branches: a null last_confirmed_on fails the <=
    // of the first. An empty expires_on means that no expiry is known, and such rows stay
    // candidates. With INDEXED BY, SQLite refuses the statement if that index does not exist, so
    // renaming or dropping it breaks the due list.
    static const std::string sql =
        "SELECT q.id, q.welder_id, w.name AS welder_name, q.standard, q.sub_standard, q.designation, "
        "q.certificate_number, q.valid_from, q.valid_to, q.test_date, q.confirmations "
        "FROM (SELECT " + columns + " FROM welder_qualifications WHERE last_confirmed_on <= ? "
        "      AND (expires_on = '' OR expires_on > ?) "
        "      UNION ALL SELECT " + columns + " FROM welder_qualifications WHERE last_confirmed_on IS NULL) q "
        "CROSS JOIN welders w INDEXED BY ix_welders_names_by_id ON w.id = q.welder_id "
        "WHERE w.is_active = 1";
    return sql;
}

// Writes the due item of a row of due_select(), straight from the row; a stored confirmation list
// in plain JSON is copied, its dates read on the way.
class DueItemWriter {
public:
    // Positions in the select list of due_select(); a column added or moved there has to be
    // followed here.
    static constexpr int kId = 0, kWelderName = 2, kValidTo = 8, kTestDate = 9, kConfirmations = 10;

    DueItemWriter(const DueItemWriter&) = delete;  // its member function points at it
    DueItemWriter& operator=(const DueItemWriter&) = delete;
    explicit DueItemWriter(std::chrono::sys_days today) : today_(today) {
        // Called for the members of the stored entries with each value as raw JSON text, quotes
        // included. The size test keeps size() - 2 from wrapping around on a lone quote. Texts
        // that are no date are passed over, and the latest date wins, so the entries need no
        // particular order.
        confirmation_date_ = [this](std::string_view key, std::string_view value) {
            if (key != "date" || value.size() < 2 || value.front() != '"') return;
            auto d = qualifications::parse_qual_date(value.substr(1, value.size() - 2));
            if (d && (!last_ || std::chrono::sys_days(*d) > std::chrono::sys_days(*last_))) last_ = d;
        };
    }

    // False, writing nothing, when the row is not due.
    bool write(http::JsonText& out, const db::RowView& r) {
        using qualifications::parse_qual_date;
        using std::chrono::sys_days;
        // A certificate whose last day is today already counts as expired. Rows with stored keys
        // were filtered by the query; this test matters for those with null keys. A valid_to that
        // cannot be parsed does not exclude the row.
        if (r.is_text(kValidTo)) {
            if (auto expiry = parse_qual_date(r.text(kValidTo)); expiry && sys_days(*expiry) <= today_) return false;
        }
        // One writer serves the whole result, so the date and the buffer of the row before have to
        // go first.
        last_.reset();
        confirmations_.str().clear();
        // plain() copies the list into the buffer and reports its dates through the callback in
        // one pass. If it gives up, part of the output and a date may already be there, so the
        // buffer is cleared and last_ assigned anew from the parsed value.
        if (!r.is_text(kConfirmations) || !confirmations_.plain(r.text(kConfirmations), confirmation_date_)) {
            confirmations_.str().clear();
            auto parsed = records::api_value(confirmations_col_, r.value(kConfirmations));
            last_ = qualifications::last_confirmation_date(parsed, nullptr);
            confirmations_.value(parsed);
        }
        // The test date stands in only when no confirmation gave a date. A row with neither is not
        // due.
        if (!last_ && r.is_text(kTestDate)) last_ = parse_qual_date(r.text(kTestDate));
        // Exactly kConfirmationDueDays days is already due, in step with the <= in the query.
        // Nothing has gone to out up to here, which is what lets callers drop a row that is not
        // due without cleaning up.
        if (!last_ || (today_ - sys_days(*last_)).count() < qualifications::kConfirmationDueDays) return false;
        for (size_t k = 0; k < openings().size(); ++k) {
            // The values are written straight from their columns, so the key texts, commas
            // included, have to be ready-made.
            out.raw(openings()[k]);
            out.column(r, static_cast<int>(k));
        }
        out.raw(",\"last_confirmation_date\":");
        out.string(qualifications::format_qual_date(*last_));
        out.raw(",\"confirmations\":");
        out.raw(confirmations_.str());
        out.raw("}");
        return true;
    }

private:
    // What goes before each column's value: {"id": then ,"welder_id": and so on.
    static const std::vector<std::string>& openings() {
        // Built on the first call and shared by all writers; the language guarantees that a
        // function's static is initialized once even when threads arrive together.
        static const std::vector<std::string> openings = [] {
            std::vector<std::string> out;
            const auto& keys = due_item_keys();
            for (size_t k = 0; k < keys.size(); ++k) {
                http::JsonText t;
                t.raw(k == 0 ? "{" : "");
                t.key(keys[k], k == 0);
                out.push_back(std::move(t.str()));
            }
            return out;
        }();
        return openings;
    }

    std::chrono::sys_days today_;
    const db::Column& confirmations_col_ = *kWelderQualifications.column("confirmations");
    // The latest confirmation date of the row in hand, set by the callback or the fallback in
    // write().
    std::optional<qualifications::Date> last_;
    http::JsonText::ItemMemberFn confirmation_date_;
    // Holds the row's confirmation list until the row proves due; cleared, not replaced, from row
    // to row.
    http::JsonText confirmations_;
};

// The due list: the items in the answer's order (welder name, then id), put in order here rather
// than by SQLite, which would copy every whole row through its sorter. Names compare as SQLite
// compares texts, bytes unsigned; the first eight bytes as one number settle most comparisons.
std::string due_list(db::Session& db, const db::Params& params, DueItemWriter& writer) {
    // Refers to the name and the finished JSON by offset and length, not by pointer, because both
    // buffers still grow and may move while rows are read. Sorting then moves only these small
    // records.
    struct Item {
        uint64_t prefix;
        size_t name_at, name_size;
        long long id;
        size_t at, size;
    };
    // The first byte takes the highest place, so comparing numbers equals comparing bytes from the
    // left. Short names are filled with zeros: "Al" gives 0x416C000000000000 and sorts before
    // "Ali" with 0x416C690000000000. The cast to unsigned char keeps bytes above 127, as in UTF-8
    // names, from being sign-extended over the rest.
    auto prefix_of = [](std::string_view name) {
        uint64_t v = 0;
        for (size_t i = 0; i < 8; ++i) v = v << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
        return v;
    };
    std::vector<Item> items;
    std::string names;
    http::JsonText text;
    // Reserves 1,048,576 bytes at once, so a long list is not copied again and again while it
    // grows.
    text.str().reserve(1 << 20);
    bool names_are_text = true;
    db.each(due_select(), params, [&](const db::RowView& r) {
        // After the first name that is no text the remaining rows are passed over; what was
        // collected is dropped and the ordered query below starts afresh.
        if (!names_are_text) return;
        if (!r.is_text(DueItemWriter::kWelderName)) {
            names_are_text = false;
            return;
        }
        // The start is noted before writing, so the item's length is what write() added. A row
        // that is not due adds nothing and gets no entry.
        size_t at = text.str().size();
        if (!writer.write(text, r)) return;
        auto name = r.text(DueItemWriter::kWelderName);
        items.push_back({prefix_of(name), names.size(), name.size(), r.integer(DueItemWriter::kId), at,
                         text.str().size() - at});
        names.append(name);
    });

    if (!names_are_text) {
        // A name stored as bytes (written by other software) sorts as SQLite sorts it.
        http::JsonText ordered;
        ordered.raw("[");
        bool first = true;
        db.each(due_select() + " ORDER BY w.name, q.id", params, [&](const db::RowView& r) {
            // The comma goes out before it is known whether the row is due, so a row that is not
            // is undone by cutting back to this size. first changes only after an item was really
            // written, which keeps a comma from leading the list.
            size_t at = ordered.str().size();
            if (!first) ordered.raw(",");
            if (writer.write(ordered, r)) first = false;
            else ordered.str().resize(at);
        });
        ordered.raw("]");
        return std::move(ordered.str());
    }
    std::string_view all_names = names;
    // Equal prefixes do not mean equal names: "Schmidt, A" and "Schmidt, B" share their first
    // eight bytes and need the full comparison. string_view compares chars as unsigned, which
    // agrees with the prefix. The id decides between qualifications of the same name, so the order
    // is fully determined.
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        int c = all_names.substr(a.name_at, a.name_size).compare(all_names.substr(b.name_at, b.name_size));
        return c != 0 ? c < 0 : a.id < b.id;
    });
    std::string body;
    // Room for the items, at most one comma each and the two brackets, so the body is allocated
    // once.
    body.reserve(text.str().size() + items.size() + 2);
    body.push_back('[');
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) body.push_back(',');
        body.append(text.str(), items[i].at, items[i].size);
    }
    body.push_back(']');
    return body;
}

// The last due list answered (a large register's is close to a megabyte and takes milliseconds to
// read), kept for as long as the day and the welder register's stamp stay: any write to the
// qualifications or to a welder's name or active flag, by whatever writer, changes the stamp.
struct DueAnswer {
    // Stamp and day have to match together: a record can become due or expire by the date alone,
    // without any write.
    int64_t stamp;
    qualifications::Date day;
    // Shared and constant, so a request can go on sending a body that another one has meanwhile
    // replaced in g_due.
    std::shared_ptr<const std::string> body;
};
core::Mutex g_due_mu;
std::optional<DueAnswer> g_due GUARDED_BY(g_due_mu);

Response due_confirmations(Request& rq) {
    using namespace std::chrono;
    // Read once, so the cache key, the query bounds and the writer all use the same day.
    const auto day = qualifications::today();
    // Reading the stamp opens the transaction: the rows below are read as of that same stamp.
    const auto stamp = db::read_change_stamp(rq.db(), records::kWelderRegisterStamp);
    // Without a stamp the list is computed afresh and not kept, as there would be no telling when
    // it went out of date.
    if (stamp) {
        std::shared_ptr<const std::string> kept;
        {
            // The lock covers only the comparison and the copy of the pointer; the large body is
            // copied into the response after it is released.
            core::MutexLock lock(g_due_mu);
            if (g_due && g_due->stamp == *stamp && g_due->day == day) kept = g_due->body;
        }
        if (kept) return Response::text(*kept, "application/json");
    }
    const auto today = sys_days(day);
    // In the order of the placeholders: the latest confirmation date that is already due, then
    // today. ISO dates sort as text in calendar order, so the query can compare them as strings.
    const db::Params params = {
        qualifications::iso_date(year_month_day(today - days(qualifications::kConfirmationDueDays))),
        qualifications::iso_date(day)};
    DueItemWriter writer(today);
    auto body = due_list(rq.db(), params, writer);
    if (stamp) {
        // A copy is kept because body itself is moved into the response below. It is made before
        // the lock is taken, so other requests do not wait for it.
        auto kept = std::make_shared<const std::string>(body);
        core::MutexLock lock(g_due_mu);
        // Requests that miss at the same time each compute the list and the last one to finish
        // stays. If that one carries an older stamp, the next request finds no match and computes
        // again.
        g_due = DueAnswer{*stamp, day, std::move(kept)};
    }
    return Response::text(std::move(body), "application/json");
}

Response calculate_roq(Request& rq) {
    auto body = rq.json_object();
    // A range in the body is answered as it came, without calculation. With neither a range nor a
    // test_data object the answer is an empty object.
    auto it = body.find("range_of_qualification");
    json roq = it != body.end() && !it->is_null() ? *it : json::object();
    // Without a range of its own, a body with test conditions gets the range they qualify.
    auto data = body.find("test_data");
    if ((it == body.end() || it->is_null()) && data != body.end() && data->is_object()) {
        // An absent member is passed on as null, so the calculation can run on a body that names
        // only some of its inputs.
        auto field = [&](const char* key) { return body.contains(key) ? body[key] : json(); };
        roq = qualifications::range_of_qualification(field("standard"), field("sub_standard"), *data);
    }
    return Response::json(json{{"range_of_qualification", roq}});
}

// ---- edition settings -----------------------------------------------------------------------

Response get_editions(Request&) {
    return Response::json(json{{"editions", qualifications::load_editions()}, {"defaults", qualifications::DEFAULT_EDITIONS()}});
}

Response put_editions(Request& rq) {
    auto body = rq.json_object();
    http::ValidationError errors;
    auto it = body.find("editions");
    json loc = json::array({"body", "editions"});
    if (it == body.end()) {
        errors.add("missing", loc, "Field required", body);
    } else if (!it->is_object()) {
        errors.add("dict_type", loc, "Input should be a valid dictionary", *it);
    } else {
        // Goes through all entries, so each value that is no string is reported under its own key.
        for (auto e = it->begin(); e != it->end(); ++e)
            if (!e->is_string())
                errors.add("string_type", json::array({"body", "editions", e.key()}), "Input should be a valid string",
                           *e);
    }
    if (!errors.empty()) throw errors;
    // it can be dereferenced here because a missing member has already led to the throw above.
    return Response::json(json{{"editions", qualifications::save_editions(*it)},
                               {"defaults", qualifications::DEFAULT_EDITIONS()}});
}

Response rebuild_designations(Request& rq) {
    // Loaded once and handed to each build_designation call, so the whole run uses one set of
    // editions.
    auto editions = qualifications::load_editions();
    auto& db = rq.db();
    auto rows = db.query("SELECT id, standard, sub_standard, test_data, designation FROM welder_qualifications");
    const auto& test_data_col = *kWelderQualifications.column("test_data");
    long long changed = 0;
    for (auto& r : rows) {
        auto designation = qualifications::build_designation(
            r["standard"], r["sub_standard"], records::api_value(test_data_col, r["test_data"]), &editions);
        // A stored designation that is null counts as empty, so any generated text replaces it.
        auto stored = r["designation"].is_string() ? r["designation"].get<std::string>() : std::string();
        // An empty result keeps the stored text instead of wiping it, and an unchanged one costs
        // no write.
        if (designation.empty() || designation == stored) continue;
        db.execute("UPDATE welder_qualifications SET designation = ? WHERE id = ?", {designation, r["id"]});
        ++changed;
    }
    // total counts the rows looked at, skipped ones included: ten records of which three got a new
    // text give total 10 and changed 3.
    return Response::json(json{{"total", static_cast<long long>(rows.size())}, {"changed", changed}});
}

}  // namespace

void mount_qualifications(http::Router& router) {
    using http::Guard;
    // The parameter names in these paths have to stay the ones the handlers ask for with path_int,
    // welder_id and qual_id.
    auto r = router.scope("/api/welders/{welder_id:int}/qualifications");
    r.get("", Guard::login(), list);
    r.post("", Guard::permission_("qualifications.create"), create);
    r.post("/{qual_id:int}/duplicate", Guard::permission_("qualifications.create"), duplicate);
    r.get("/{qual_id:int}", Guard::login(), read_one);
    r.put("/{qual_id:int}", Guard::permission_("qualifications.edit"), update);
    r.del("/{qual_id:int}", Guard::permission_("qualifications.delete"), remove);
    r.post("/{qual_id:int}/renew", Guard::permission_("qualifications.edit"), renew);
    r.post("/{qual_id:int}/confirm", Guard::permission_("qualifications.edit"), confirm);
    r.post("/{qual_id:int}/attachment", Guard::permission_("qualifications.edit"),
           http::Upload{records::MAX_ATTACHMENT_SIZE, true}, upload_attachment);
    r.get("/{qual_id:int}/attachment", Guard::login(), download_attachment);
    r.del("/{qual_id:int}/attachment", Guard::permission_("qualifications.edit"), delete_attachment);
    r.get("/{qual_id:int}/pdf", Guard::login(), certificate_pdf);
}

// These routes name no welder in their path: the batch takes ids of any welder's qualifications,
// and the due list covers the active welders together.
void mount_qualification_batch(http::Router& router) {
    using http::Guard;
    auto r = router.scope("/api/qualifications");
    r.post("/batch-confirm", Guard::permission_("qualifications.edit"), batch_confirm);
    r.get("/due-confirmations", Guard::login(), due_confirmations);
}

// A login is enough, since calculate_roq works on the body alone and stores nothing.
void mount_qualification_calculation(http::Router& router) {
    router.scope("/api/qualifications").post("/calculate-roq", http::Guard::login(), calculate_roq);
}

void mount_standard_editions(http::Router& router) {
    using http::Guard;
    auto r = router.scope("/api/settings/standard-editions");
    // Reading needs only a login, while both routes that write need settings.edit. Saving editions
    // does not touch existing designations; that takes the separate rebuild request.
    r.get("", Guard::login(), get_editions);
    r.put("", Guard::permission_("settings.edit"), put_editions);
    r.post("/rebuild-designations", Guard::permission_("settings.edit"), rebuild_designations);
}

}  // namespace tavrin::routers
