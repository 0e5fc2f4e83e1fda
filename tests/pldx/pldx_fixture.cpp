/*
 * Builds an element tree in memory, writes it as XML, packs that into a ZIP archive and hands the
 * bytes to parse_pldx. The builder functions return X values that are moved into their parent, so
 * a tree owns its children and X::xml() writes it depth first. document_xml() supplies the root
 * and archive() the container. shipped_maps() is the shared state: Group() uses it to turn a name
 * into an ID, and parse() passes it to the parser under test.
 */
#include "tests/pldx/pldx_fixture.hpp"

#include <fstream>
#include <stdexcept>

#include <fmt/format.h>
#include <zip.h>

namespace tavrin::test::pldx {

namespace {

// Reads the input one character at a time, so the ampersand of an entity just written is not
// escaped again. Apostrophes can stay as they are because xml() puts attribute values in double
// quotes.
std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::string X::xml() const {
    // A nameless raw node is only its markup; attributes and children set on it are not written.
    if (raw && name.empty()) return text;
    std::string out = "<" + name;
    for (const auto& [k, v] : attrs) out += " " + k + "=\"" + escape(v) + "\"";
    if (text.empty() && kids.empty()) return out + "/>";
    out += ">" + (raw ? text : escape(text));
    for (const auto& k : kids) out += k.xml();
    return out + "</" + name + ">";
}

X E(std::string name, std::initializer_list<X> kids) { return E(std::move(name), std::vector<X>(kids)); }
X E(std::string name, std::vector<X> kids) {
    X x(std::move(name));
    x.kids = std::move(kids);
    return x;
}
X T(std::string name, std::string text) {
    X x(std::move(name));
    x.text = std::move(text);
    return x;
}
X Raw(std::string markup) {
    X x;
    x.raw = true;
    x.text = std::move(markup);
    return x;
}

P::P(int id) : P(std::to_string(id)) {}
P::P(const std::string& id) : X("Parameter") { attr("ID", id); }
P& P::d(double v) { return d(fmt::format("{}", v)); }

X Params(std::vector<X> params) { return E("Parameters", std::move(params)); }
X Section(std::string name, std::vector<X> params) { return E(std::move(name), {Params(std::move(params))}); }

X GroupId(const std::string& id, std::vector<X> params) {
    X g("ParameterGroup");
    g.attr("ID", id);
    g.add(Params(std::move(params)));
    return g;
}
X Group(const std::string& name, std::vector<X> params) {
    auto it = shipped_maps().group_ids.find(name);
    if (it == shipped_maps().group_ids.end()) throw std::runtime_error("no group " + name);
    return GroupId(it->second, std::move(params));
}

X Layer(std::vector<X> params, const std::string& process_id, std::vector<X> groups, std::vector<X> process_params) {
    X layer("Layer");
    layer.add(Params(std::move(params)));
    // Without a process ID, groups and process_params are dropped. With one, ParameterGroups is
    // written even when it has no children.
    if (!process_id.empty()) {
        X wp("WeldingProcess");
        wp.attr("ID", process_id);
        if (!process_params.empty()) wp.add(Params(std::move(process_params)));
        X holder("ParameterGroups");
        holder.kids = std::move(groups);
        wp.add(std::move(holder));
        layer.add(std::move(wp));
    }
    return layer;
}

X JointData(std::vector<X> kids) { return E("JointData", std::move(kids)); }

std::string document_xml(std::vector<X> sections, const std::string& ns, const std::string& prolog) {
    X root("PlandorDocument");
    if (!ns.empty()) root.attr("xmlns", ns);
    root.kids = std::move(sections);
    // The prolog goes between the declaration and the root, which is where XML allows a DOCTYPE.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + prolog + root.xml();
}

std::string archive(const std::vector<Entry>& entries) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!src) throw std::runtime_error("zip source");
    // zip_close() gives up the archive's reference to src; this extra one keeps the buffer alive
    // so that it can be read afterwards.
    zip_source_keep(src);
    zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    if (!za) throw std::runtime_error("zip open");
    for (const auto& e : entries) {
        // libzip borrows the bytes here and reads them in zip_close(), so the entries must stay
        // unchanged until then.
        zip_source_t* s = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
        zip_int64_t idx = zip_file_add(za, e.name.c_str(), s, ZIP_FL_ENC_UTF_8);
        if (idx < 0) throw std::runtime_error("zip add " + e.name);
        zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9);
    }
    if (zip_close(za) != 0) throw std::runtime_error("zip close");
    std::string out;
    if (zip_source_open(src) == 0) {
        char buf[65536];
        zip_int64_t n;
        while ((n = zip_source_read(src, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        zip_source_close(src);
    }
    zip_source_free(src);
    return out;
}

std::string pldx_file(std::vector<X> sections) {
    return archive({{"content/document.xml", document_xml(std::move(sections))}});
}

const tavrin::pldx::PldxMaps& shipped_maps() {
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid.
    static const auto maps = [] {
        std::ifstream in(std::string(TAVRIN_SOURCE_ROOT) + "/data/processMetadata.json");
        return tavrin::pldx::build_pldx_maps(nlohmann::json::parse(in));
    }();
    return maps;
}

nlohmann::ordered_json parse(const std::string& bytes, const std::string& lang) {
    return tavrin::pldx::parse_pldx(bytes, lang, shipped_maps());
}

nlohmann::ordered_json parse_sections(std::vector<X> sections, const std::string& lang) {
    return parse(pldx_file(std::move(sections)), lang);
}

}  // namespace tavrin::test::pldx
