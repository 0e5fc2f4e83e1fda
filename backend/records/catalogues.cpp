/*
 * Defines the four catalogue tables, fills them from CSV files in the bundle directory while they
 * are empty, and answers the queries on them. Registration attaches the seed steps; each checks
 * its table, reads its files with read_catalogue_csv() and lets load_file() translate the file's
 * headers into columns. Reading goes through one list function shared by base metals, filler
 * metals and gases, where the table's name decides which filters, search columns and order apply.
 * Groups are instead returned as a tree built from their parent links.
 */
#include "backend/records/catalogues.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "backend/core/log.hpp"
#include "backend/core/paths.hpp"
#include "backend/db/engine.hpp"
#include "backend/records/record.hpp"

namespace tavrin::records {

using namespace db;

// parent_group_id holds another row's group_id text, not its id, and the schema declares no
// foreign key. The tree therefore has to cope with parents that do not exist.
const TableSchema kBaseMetalGroups{"base_metal_groups",
                                   {
                                       {"id", sql::Integer, PrimaryKey},
                                       {"group_id", sql::Varchar(20), NotNull, Unique},
                                       {"description_en", sql::Varchar(1000), NotNull},
                                       {"description_de", sql::Varchar(1000), NotNull},
                                       {"parent_group_id", sql::Varchar(20), Nullable},
                                   }};

// group_id carries the same text as in base_metal_groups, again without a foreign key. The group
// filter in list_catalogue() relies on its dotted form.
const TableSchema kBaseMetals{"base_metals",
                              {
                                  {"id", sql::Integer, PrimaryKey},
                                  {"group_id", sql::Varchar(20), NotNull, Index, Required},
                                  {"reference", sql::Varchar(255), NotNull, Default{""}},
                                  {"name", sql::Varchar(255), NotNull, Required},
                                  {"number", sql::Varchar(50), NotNull, Default{""}},
                                  {"material", sql::Varchar(100), NotNull, Default{""}},
                                  {"is_custom", sql::Boolean, Default{false}, NoCreate, NoUpdate},
                              }};

const TableSchema kFillerMetals{"filler_metals",
                                {
                                    {"id", sql::Integer, PrimaryKey},
                                    {"manufacturer", sql::Varchar(255), NotNull, Index, Required},
                                    {"trade_name", sql::Varchar(255), NotNull, Required},
                                    {"reference", sql::Varchar(255), NotNull, Default{""}},
                                    {"name", sql::Varchar(255), NotNull, Default{""}},
                                    {"number", sql::Varchar(100), NotNull, Default{""}},
                                    {"material", sql::Varchar(100), NotNull, Default{""}},
                                    {"is_custom", sql::Boolean, Default{false}, NoCreate, NoUpdate},
                                }};

// The rates are text columns, so a seed value is stored as written in the file.
const TableSchema kShieldingGases{"shielding_gases",
                                  {
                                      {"id", sql::Integer, PrimaryKey},
                                      {"trade_name", sql::Varchar(255), NotNull, Required},
                                      {"manufacturer", sql::Varchar(255), NotNull, Index, Required},
                                      {"symbol", sql::Varchar(100), NotNull, Default{""}},
                                      {"reference", sql::Varchar(255), NotNull, Default{""}},
                                      {"designation", sql::Varchar(255), NotNull, Default{""}},
                                      {"co2_rate", sql::Varchar(50), NotNull, Default{""}},
                                      {"o2_rate", sql::Varchar(50), NotNull, Default{""}},
                                      {"ar_rate", sql::Varchar(50), NotNull, Default{""}},
                                      {"he_rate", sql::Varchar(50), NotNull, Default{""}},
                                      {"h2_rate", sql::Varchar(50), NotNull, Default{""}},
                                      {"n2_rate", sql::Varchar(50), NotNull, Default{""}},
                                      {"no_rate", sql::Varchar(50), NotNull, Default{""}},
                                      {"is_custom", sql::Boolean, Default{false}, NoCreate, NoUpdate},
                                  }};

namespace {

// What each seed file's header names, and the column it fills.
using HeaderMap = std::vector<std::pair<std::string, std::string>>;

// The pairs run from file header to column; here the two names are the same.
const HeaderMap kGroupHeaders = {{"group_id", "group_id"},
                                 {"description_en", "description_en"},
                                 {"description_de", "description_de"},
                                 {"parent_group_id", "parent_group_id"}};
const HeaderMap kBaseMetalHeaders = {
    {"Group", "group_id"}, {"Reference", "reference"}, {"Name", "name"}, {"Number", "number"}, {"Material", "material"}};
const HeaderMap kFillerHeaders = {{"Manufacturer", "manufacturer"}, {"Tradename", "trade_name"},
                                  {"Reference", "reference"},       {"Name", "name"},
                                  {"Number", "number"},             {"Material", "material"}};
// Headers are compared character for character, so the space and the brackets in "CO2 [%]" count.
// These files are loaded without `strict`, so a header that does not match gives empty text.
const HeaderMap kGasHeaders = {{"Tradename", "trade_name"}, {"Manufacturer", "manufacturer"}, {"Symbol", "symbol"},
                               {"Reference", "reference"},  {"Designation", "designation"},   {"CO2 [%]", "co2_rate"},
                               {"O2 [%]", "o2_rate"},       {"Ar [%]", "ar_rate"},           {"He [%]", "he_rate"},
                               {"H2 [%]", "h2_rate"},       {"N2 [%]", "n2_rate"},           {"NO [%]", "no_rate"}};

bool table_empty(Session& s, const TableSchema& t) {
    // Asks for one row instead of counting, so the check stays cheap on a full table.
    return !s.query_one(fmt::format("SELECT 1 FROM {} LIMIT 1", t.name)).has_value();
}

// Loads one seed file into its table. strict: every header of the map must be present (the
// base-metal files); otherwise a missing header gives empty text.
int load_file(Session& s, const TableSchema& t, const std::string& file_name, const HeaderMap& headers, bool strict,
              const std::vector<std::string>& null_when_empty = {}) {
    auto path = paths::bundle_dir() / file_name;
    // An absent file counts as zero rows and is no error. If the table stays empty, the next run
    // of the seed step tries again.
    if (!std::filesystem::exists(path)) return 0;
    auto rows = read_catalogue_csv(path);
    int n = 0;
    for (const auto& row : rows) {
        json values = json::object();
        for (const auto& [header, column] : headers) {
            // Points into `row`, which outlives this pass. The search does not stop at the first
            // hit, so of two equal headers the later one wins.
            const std::string* found = nullptr;
            for (const auto& [k, v] : row)
                if (k == header) found = &v;
            if (!found) {
                // The reader pads short records with empty text, so this reports a header missing
                // from the file, not a missing value in one row.
                if (strict) throw std::runtime_error(fmt::format("{}: column \"{}\" missing", file_name, header));
                values[column] = "";
                continue;
            }
            // An empty parent_group_id is stored as null, meaning a top-level group. Columns not
            // listed keep the empty text, which their NOT NULL needs.
            bool as_null = found->empty() && std::find(null_when_empty.begin(), null_when_empty.end(), column) !=
                                                 null_when_empty.end();
            values[column] = as_null ? json() : json(*found);
        }
        // The group table has no such column, hence the test. The value is set here because the
        // seed files do not supply it.
        if (t.has("is_custom")) values["is_custom"] = false;
        insert(s, t, values);
        ++n;
    }
    return n;
}

std::string escape_like(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Turns "8_1" into "8\_1". The backslash is escaped too, since it is the escape character
        // itself; the result works only in a LIKE that declares ESCAPE '\'.
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The returned names go into the SQL text as they are, so they must be constant column names of
// that table. A table that is neither base metals nor filler metals gets the gas columns.
const std::vector<std::string>& search_columns(const TableSchema& t) {
    static const std::vector<std::string> metals = {"group_id", "reference", "name", "number", "material"};
    static const std::vector<std::string> fillers = {"manufacturer", "trade_name", "reference",
                                                     "name",         "number",     "material"};
    static const std::vector<std::string> gases = {"manufacturer", "trade_name", "symbol", "reference", "designation"};
    if (t.name == kBaseMetals.name) return metals;
    if (t.name == kFillerMetals.name) return fillers;
    return gases;
}

// Splits at runs of whitespace. Empty or blank text gives no terms, and the list is then not
// narrowed by the search.
std::vector<std::string> split_terms(const std::string& text) {
    std::vector<std::string> terms;
    std::istringstream in(text);
    for (std::string term; in >> term;) terms.push_back(term);
    return terms;
}

// The leading decimal number of a group id (0 without one): SQLite's REAL conversion of a text
// reads exactly that prefix.
constexpr const char* kGroupOrder = "CAST(group_id AS REAL)";

}  // namespace

// Reads a semicolon-separated file whose first record is the header and returns each later record
// as header and value pairs in header order. The line a;"b;""c"""; gives three fields: a, then
// b;"c", then an empty one. Throws when the file cannot be opened or ends inside a quoted field.
std::vector<std::vector<std::pair<std::string, std::string>>> read_catalogue_csv(const std::filesystem::path& file) {
    // Binary mode leaves the line ends as they are in the file; the loop below deals with "\r\n"
    // itself.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    std::vector<std::vector<std::string>> records;
    std::vector<std::string> fields;
    std::string field;
    // `field_started` makes a quote special only at the start of a field; in 5"x it is ordinary
    // text.
    bool quoted = false, field_started = false;
    auto end_field = [&] {
        fields.push_back(std::move(field));
        // A moved-from string has an unspecified value, so it must be cleared before the next
        // field; the same holds for `fields` below.
        field.clear();
        field_started = false;
    };
    auto end_record = [&] {
        end_field();
        // A blank line yields one empty field and is dropped. A line with just ";" yields two and
        // is kept.
        bool blank = fields.size() == 1 && fields[0].empty();
        if (!blank) records.push_back(std::move(fields));
        fields.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Tested first, so semicolons and line breaks inside quotes are data and do not end the
        // field or the record.
        if (quoted) {
            if (c == '"') {
                // A doubled quote stands for one quote character; the extra step forward keeps its
                // second half from closing the field.
                if (i + 1 < text.size() && text[i + 1] == '"') field += '"', ++i;
                else quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"' && !field_started) {
            quoted = field_started = true;
        } else if (c == ';') {
            end_field();
        } else if (c == '\n') {
            end_record();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // Drops the carriage return of a "\r\n" pair; the newline that follows ends the
            // record. A lone one is kept as text.
            continue;
        } else {
            field += c;
            field_started = true;
        }
    }
    // Without this check a missing closing quote would silently turn the rest of the file into one
    // field.
    if (quoted) throw std::runtime_error(file.filename().string() + ": unterminated quoted field");
    // Takes in a last line that has no newline. After a final newline both conditions are false,
    // so no extra record appears.
    if (field_started || !fields.empty()) end_record();

    std::vector<std::vector<std::pair<std::string, std::string>>> rows;
    if (records.empty()) return rows;
    const auto& header = records.front();
    for (size_t r = 1; r < records.size(); ++r) {
        std::vector<std::pair<std::string, std::string>> row;
        // A record shorter than the header is filled up with empty text; fields beyond the header
        // are dropped.
        for (size_t c = 0; c < header.size(); ++c)
            row.emplace_back(header[c], c < records[r].size() ? records[r][c] : std::string());
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

void seed_materials(Session& s) {
    // The group table alone decides for both files: once it holds a row, neither is read again.
    if (!table_empty(s, kBaseMetalGroups)) return;
    int groups = load_file(s, kBaseMetalGroups, "base_metal_groups.csv", kGroupHeaders, true, {"parent_group_id"});
    int metals = load_file(s, kBaseMetals, "base_metals.csv", kBaseMetalHeaders, true);
    if (groups + metals > 0)
        log::get("tavrin.seed")->info("Seeded {} material groups and {} base metals", groups, metals);
}

void seed_filler_metals(Session& s) {
    // Checked once before the first file, because after loading it the table is no longer empty.
    // Any existing row, also one a user added, keeps the seed files out.
    if (!table_empty(s, kFillerMetals)) return;
    int n = load_file(s, kFillerMetals, "filler_metals_fliess.csv", kFillerHeaders, false);
    n += load_file(s, kFillerMetals, "filler_metals_migal_co.csv", kFillerHeaders, false);
    if (n > 0) log::get("tavrin.seed")->info("Seeded {} filler metals", n);
}

void seed_shielding_gases(Session& s) {
    if (!table_empty(s, kShieldingGases)) return;
    int n = load_file(s, kShieldingGases, "gases_linde.csv", kGasHeaders, false);
    n += load_file(s, kShieldingGases, "gases_messer.csv", kGasHeaders, false);
    if (n > 0) log::get("tavrin.seed")->info("Seeded {} shielding gases", n);
}

}  // namespace

void register_catalogue_tables() {
    register_table(kBaseMetalGroups);
    register_table(kBaseMetals);
    register_table(kFillerMetals);
    register_table(kShieldingGases);
    // The seed steps query and fill their tables, so their stage depends on the tables having been
    // created.
    attach_init_step(InitStage::SeedCatalogues, "seed base metals", seed_materials);
    attach_init_step(InitStage::SeedCatalogues, "seed filler metals", seed_filler_metals);
    attach_init_step(InitStage::SeedCatalogues, "seed shielding gases", seed_shielding_gases);
}

json base_metal_group_tree(Session& s) {
    // Numeric order puts "2.1" before "10.1", which text order would not. "8.1" and "8.10" both
    // read as 8.1, and then the id decides.
    auto rows = s.query(fmt::format(
        "SELECT group_id, description_en, description_de, parent_group_id FROM base_metal_groups ORDER BY {}, id",
        kGroupOrder));
    // Nodes are built bottom-up after the parent links are known, so a child keeps the order of
    // the sorted list whatever order its parent appears in.
    std::map<std::string, size_t> index;
    // Maps a group id to its position in the sorted rows; from here on, groups are handled by
    // position.
    for (size_t i = 0; i < rows.size(); ++i) index.emplace(rows[i]["group_id"].get<std::string>(), i);
    std::vector<std::vector<size_t>> children(rows.size());
    std::vector<size_t> roots;
    // -1 means that no parent link has been accepted for this row yet.
    std::vector<int> parent(rows.size(), -1);
    for (size_t i = 0; i < rows.size(); ++i) {
        const json& p = rows[i]["parent_group_id"];
        auto it = p.is_string() ? index.find(p.get<std::string>()) : index.end();
        // A group that names itself or climbs into its own branch is shown as a root, so every
        // group appears exactly once and the tree stays finite.
        bool cyclic = false;
        if (it != index.end()) {
            // Climbs from the proposed parent over the links accepted so far; reaching row i means
            // the new link would close a loop. Accepted links never form one, so the climb ends.
            // If rows 0 and 1 name each other, row 0 is hung under row 1 first; for row 1 the
            // climb goes 0, then 1, and row 1 becomes a root.
            for (int a = static_cast<int>(it->second); a != -1; a = parent[a])
                if (static_cast<size_t>(a) == i) { cyclic = true; break; }
        }
        if (it != index.end() && !cyclic) {
            parent[i] = static_cast<int>(it->second);
            children[it->second].push_back(i);
        } else {
            // Groups without a parent, with an unknown parent or with a cyclic link end up here,
            // still in sorted order.
            roots.push_back(i);
        }
    }
    // A std::function, because the lambda has to call itself by name.
    std::function<json(size_t, int)> node = [&](size_t i, int depth) {
        json n = json::object();
        n["group_id"] = rows[i]["group_id"];
        n["description_en"] = rows[i]["description_en"];
        n["description_de"] = rows[i]["description_de"];
        n["parent_group_id"] = rows[i]["parent_group_id"];
        n["children"] = json::array();
        // Roots have depth 0. A node at depth 64 gets an empty child list, which bounds the
        // recursion.
        if (depth < 64)
            for (size_t c : children[i]) n["children"].push_back(node(c, depth + 1));
        return n;
    };
    json out = json::array();
    for (size_t r : roots) out.push_back(node(r, 0));
    return out;
}

// Collects conditions and their values side by side: each "?" added to `where` needs its value
// pushed in the same order. Request values travel as parameters, while the SQL text itself is
// formatted from table and column names and constants. Filters that do not belong to the table,
// such as a manufacturer for base metals, are ignored.
json list_catalogue(Session& s, const TableSchema& t, const CatalogueQuery& q) {
    std::vector<std::string> where;
    Params params;
    if (t.name == kBaseMetals.name) {
        if (q.custom_only) where.push_back("is_custom = 1");
        if (q.group_id) {
            where.push_back("(group_id = ? OR group_id LIKE ? ESCAPE '\\')");
            params.push_back(*q.group_id);
            // Group "8" finds "8", "8.1" and "8.1.2" but not "81", thanks to the dot. The "%" is
            // added after escaping, so it stays a wildcard.
            params.push_back(escape_like(*q.group_id) + ".%");
        }
    } else if (q.manufacturer) {
        where.push_back("manufacturer = ?");
        params.push_back(*q.manufacturer);
    }
    // Each term must occur in at least one search column, and all terms must be met. Two terms on
    // base metals give two bracketed groups of five LIKEs and ten parameters.
    for (const auto& term : split_terms(q.search)) {
        std::vector<std::string> any;
        for (const auto& c : search_columns(t)) {
            any.push_back(c + " LIKE ?");
            params.push_back("%" + term + "%");
        }
        where.push_back("(" + fmt::format("{}", fmt::join(any, " OR ")) + ")");
    }
    // The id comes last so that rows with equal names have a fixed order, and the limit cuts at
    // the same place each time.
    std::string order = t.name == kBaseMetals.name ? fmt::format("{}, name, id", kGroupOrder)
                                                   : std::string("manufacturer, trade_name, id");
    // Without conditions the WHERE part is left out altogether. Rows beyond kCatalogueLimit are
    // cut off, and the answer does not say so.
    std::string sql = fmt::format("SELECT {} FROM {}{} ORDER BY {} LIMIT {}", column_list(t), t.name,
                                  where.empty() ? "" : " WHERE " + fmt::format("{}", fmt::join(where, " AND ")),
                                  order, kCatalogueLimit);
    json out = json::array();
    for (auto& row : s.query(sql, params)) out.push_back(to_api(t, row));
    return out;
}

json catalogue_manufacturers(Session& s, const TableSchema& t) {
    json out = json::array();
    // Needs a table with a manufacturer column, that is filler metals or shielding gases; base
    // metals have none, and the query would fail.
    for (auto& row : s.query(fmt::format("SELECT DISTINCT manufacturer FROM {} ORDER BY manufacturer", t.name)))
        out.push_back(row["manufacturer"]);
    return out;
}

}  // namespace tavrin::records
