// .pldx documents into WPS record fields: the container, the XML, the parameter look-ups and
// every section of the document.
#include "backend/pldx/pldx_parser.hpp"

#include "backend/core/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>
#include <libxml/tree.h>
#include <zip.h>

namespace tavrin::pldx {

namespace {

// Compared with the full entry name, case included, whereas the logo search in open_container
// ignores case.
constexpr const char* kDocumentEntry = "content/document.xml";

// ---- text helpers -------------------------------------------------------------------------

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

using core::trim;

// The size check comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool ends_with(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A decimal number with a point as separator; infinities and NaN count as unreadable, since no
// document field can hold them.
std::optional<double> read_double(std::string_view text) {
    std::string t = trim(text);
    std::string_view v = t;
    // std::from_chars accepts a leading minus but no plus, so one plus is dropped here: "+1.5"
    // reads as 1.5, while "++1.5" is refused by the next line.
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty() || v.front() == '+') return std::nullopt;
    double out = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out, std::chars_format::general);
    // The number has to use up the whole trimmed text. "1,5" stops at the comma and "12 mm" at the
    // blank, so both come back as nullopt rather than as 1 or 12.
    if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(out)) return std::nullopt;
    return out;
}

// Follows the same rules as read_double, but for whole numbers: "12.0" is unreadable because
// parsing stops at the point, and a value outside long long gives nullopt instead of wrapping.
std::optional<long long> read_int(std::string_view text) {
    std::string t = trim(text);
    std::string_view v = t;
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty() || v.front() == '+') return std::nullopt;
    long long out = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return out;
}

// ---- container ----------------------------------------------------------------------------

struct ZipCloser {
    // zip_discard releases the archive without writing anything back, which suits an archive that
    // is opened for reading and has no failure to report from a destructor.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Consumes the error: the text belongs to the error object, so it is copied before zip_error_fini
// releases it. Call it once per error and do not use the error afterwards.
std::string zip_message(zip_error_t* e) {
    std::string s = zip_error_strerror(e);
    zip_error_fini(e);
    return s;
}

// Inflates one entry, counting what actually comes out rather than trusting the sizes the
// archive declares.
std::string read_entry(zip_t* za, zip_uint64_t index, const std::string& name, const PldxLimits& limits) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, 0, &st) != 0) throw PldxError(fmt::format("Cannot read {}: {}", name, zip_strerror(za)));
    // An early refusal that saves the inflating when the archive itself declares too much. The
    // size may be absent or wrong, so the loop below applies the same limit to the bytes that come
    // out.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limits.max_entry_bytes)
        throw PldxError(fmt::format("{} is larger than {} bytes", name, limits.max_entry_bytes));
    std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(za, index, 0));
    if (!f) throw PldxError(fmt::format("Cannot read {}: {}", name, zip_strerror(za)));
    // A missing compressed size counts as 0, which the ratio test below raises to one byte. Such
    // an entry may then grow to the larger of ratio_floor_bytes and max_ratio bytes.
    double compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? static_cast<double>(st.comp_size) : 0.0;
    std::string out;
    char buf[65536];
    for (;;) {
        zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
        if (n < 0) throw PldxError(fmt::format("Cannot read {}: {}", name, zip_file_strerror(f.get())));
        if (n == 0) break;
        // Tested before the append, so the buffer does not grow past the limit; an entry of
        // exactly max_entry_bytes still passes.
        if (out.size() + static_cast<size_t>(n) > limits.max_entry_bytes)
            throw PldxError(fmt::format("{} is larger than {} bytes", name, limits.max_entry_bytes));
        out.append(buf, static_cast<size_t>(n));
        // Small outputs are exempt because short repetitive XML can compress very strongly. Above
        // the floor, 1,000 compressed bytes with a max_ratio of 100 could yield at most 100,000
        // bytes. The test runs after each chunk, so the inflating stops early.
        if (out.size() > limits.ratio_floor_bytes &&
            static_cast<double>(out.size()) > limits.max_ratio * std::max(compressed, 1.0))
            throw PldxError(fmt::format("{} is compressed more than {:g} to 1", name, limits.max_ratio));
    }
    return out;
}

// What open_container takes out of the archive: the unparsed document.xml and the logo as a data
// URI. logo_data stays empty when no logo is found; a missing document is an error instead.
struct Container {
    std::string xml;
    std::string logo_data;
};

Container open_container(std::string_view bytes, const PldxLimits& limits) {
    if (bytes.size() > limits.max_archive_bytes)
        throw PldxError(fmt::format("File is larger than {} bytes", limits.max_archive_bytes));
    zip_error_t err;
    zip_error_init(&err);
    // The 0 tells libzip not to free the buffer. It reads directly from the caller's bytes, which
    // therefore have to stay alive until za is closed at the end of this function.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (!src) throw PldxError("File is not a zip file: " + zip_message(&err));
    // On success the archive takes over src and frees it when closed. On failure src still belongs
    // to this function, hence the explicit zip_source_free in the branch below.
    std::unique_ptr<zip_t, ZipCloser> za(zip_open_from_source(src, ZIP_RDONLY, &err));
    if (!za) {
        zip_source_free(src);
        throw PldxError("File is not a zip file: " + zip_message(&err));
    }
    // Only the success path reaches this line. The two failure paths above release the error
    // through zip_message.
    zip_error_fini(&err);
    zip_int64_t count = zip_get_num_entries(za.get(), 0);
    // Checked before the entries are walked, so the number of names looked at stays bounded.
    if (count < 0 || static_cast<zip_uint64_t>(count) > limits.max_entries)
        throw PldxError(fmt::format("The archive holds more than {} entries", limits.max_entries));

    // Both entries are found in one pass, and the first match wins for each. Optionals are needed
    // because 0 is a valid index.
    std::optional<zip_uint64_t> doc_index, logo_index;
    std::string logo_mime;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        const char* raw = zip_get_name(za.get(), i, 0);
        if (!raw) continue;
        std::string name = raw;
        if (!doc_index && name == kDocumentEntry) doc_index = i;
        if (!logo_index) {
            std::string l = core::to_lower(name);
            // Matches anywhere in the lower-cased path, so "Content/Media/Logo1.PNG" counts. An
            // entry with another extension leaves logo_mime empty, and the search goes on to the
            // next candidate.
            if (l.find("media/logo") != std::string::npos) {
                if (ends_with(l, ".png")) logo_mime = "image/png";
                else if (ends_with(l, ".jpg") || ends_with(l, ".jpeg")) logo_mime = "image/jpeg";
                else if (ends_with(l, ".bmp")) logo_mime = "image/bmp";
                if (!logo_mime.empty()) logo_index = i;
            }
        }
    }
    if (!doc_index) throw PldxError(fmt::format("There is no item named '{}' in the archive", kDocumentEntry));
    Container c;
    c.xml = read_entry(za.get(), *doc_index, kDocumentEntry, limits);
    if (logo_index) {
        const char* name = zip_get_name(za.get(), *logo_index, 0);
        // The logo goes through the same limits as the document. An exception from read_entry is
        // not caught here, so a logo that breaks a limit ends the whole import.
        c.logo_data = "data:" + logo_mime + ";base64," + core::base64_encode(read_entry(za.get(), *logo_index, name, limits));
    }
    return c;
}

// ---- XML ----------------------------------------------------------------------------------

// Per parse: the bounds, and why the parser was stopped when we stopped it.
struct ParseGuard {
    const PldxLimits* limits;
    xmlParserCtxtPtr ctxt;
    // Counts the elements started during the whole parse, while depth counts those open at the
    // moment. Two limits are needed because a flat document can be huge and a small one can be
    // deeply nested.
    size_t elements = 0;
    int depth = 0;
    // Empty unless a handler stopped the parse; parse_xml treats a non-empty text as failure even
    // if libxml2 reports nothing.
    std::string refusal;
    std::string first_error;  // the first one names the fault; later ones follow from it
};

// The handlers receive the parser context as their user data, and its _private field points to the
// guard. parse_xml has to set that field before parsing starts, since the result is used without a
// null check.
ParseGuard* guard_of(void* ctx) { return static_cast<ParseGuard*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

// Records the reason and stops the parser instead of throwing, because an exception would have to
// unwind through libxml2's C frames. parse_xml turns the text into a PldxError afterwards. A later
// refusal does not replace the first.
void refuse(void* ctx, const std::string& why) {
    auto* g = guard_of(ctx);
    if (g->refusal.empty()) g->refusal = why;
    xmlStopParser(g->ctxt);
}

void on_start_element(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                      int nb_namespaces, const xmlChar** namespaces, int nb_attributes, int nb_defaulted,
                      const xmlChar** attributes) {
    auto* g = guard_of(ctx);
    // Counted before the node is built, so the element that exceeds the limit does not enter the
    // tree. With a limit of 10, the tenth element passes and the eleventh stops the parse.
    if (++g->elements > g->limits->max_elements)
        return refuse(ctx, fmt::format("document.xml has more than {} elements", g->limits->max_elements));
    if (++g->depth > g->limits->max_depth)
        return refuse(ctx, fmt::format("document.xml nests elements deeper than {}", g->limits->max_depth));
    // Replacing the handler also replaced libxml2's own tree building, so it is called explicitly.
    // Without this call there would be no nodes for Reader to walk.
    xmlSAX2StartElementNs(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes, nb_defaulted,
                          attributes);
}

void on_end_element(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
    // Balances the increment in on_start_element, so that siblings do not add up as nesting.
    --guard_of(ctx)->depth;
    xmlSAX2EndElementNs(ctx, localname, prefix, uri);
}

// Entities are never declared in these documents; refusing their declarations rules out
// external entities (local files, network) and expansion bombs alike.
void on_entity_decl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    refuse(ctx, "document.xml declares entities, which are not allowed");
}
// Declarations with a notation arrive through a callback of their own, so the refusal has to be
// repeated here.
void on_unparsed_entity_decl(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {
    refuse(ctx, "document.xml declares entities, which are not allowed");
}
void on_error(void* ctx, xmlErrorPtr e) {
    auto* g = guard_of(ctx);
    // Warnings are below XML_ERR_ERROR and are skipped. libxml2 ends its messages with a line
    // break, which trim removes before the text goes into an exception.
    if (e && e->level >= XML_ERR_ERROR && g->first_error.empty() && e->message)
        g->first_error = fmt::format("line {}: {}", e->line, trim(e->message));
}

// Messages that libxml2 reports outside a parser context (encoding conversion) would go to
// standard error; the parse's own result says what went wrong.
void ignore_generic_error(void*, const char*, ...) {}

// An external DTD is never loaded.
void on_external_subset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

DocPtr parse_xml(const std::string& xml, const PldxLimits& limits) {
    static std::once_flag once;
    // libxml2 wants its global set-up done before several threads parse; call_once makes
    // concurrent first callers wait for it.
    std::call_once(once, [] { xmlInitParser(); });
    xmlSetGenericErrorFunc(nullptr, ignore_generic_error);  // per thread
    if (xml.empty()) throw PldxError("Malformed XML in document.xml: the document is empty");
    // The parser constructor below takes the length as an int, so a larger size would be cut by
    // the cast.
    if (xml.size() > static_cast<size_t>(INT32_MAX)) throw PldxError("document.xml is too large");
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(xml.data(), static_cast<int>(xml.size()));
    if (!ctxt) throw PldxError("Cannot create the XML parser");
    // The guard lives on this stack frame. The context that points to it is freed before the
    // function returns or throws its result, so the pointer is not used after the guard is gone.
    ParseGuard g{&limits, ctxt};
    // Options come before the handlers because some of them change the handler table themselves;
    // the assignments below then have the last word. XML_PARSE_NONET forbids network access.
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ctxt->_private = &g;
    ctxt->sax->startElementNs = on_start_element;
    ctxt->sax->endElementNs = on_end_element;
    ctxt->sax->entityDecl = on_entity_decl;
    ctxt->sax->unparsedEntityDecl = on_unparsed_entity_decl;
    ctxt->sax->externalSubset = on_external_subset;
    ctxt->sax->resolveEntity = nullptr;
    ctxt->sax->serror = on_error;
    // The return value is not used. Success is judged below from the context, the guard and the
    // tree together, since a stopped parse can leave a partial tree behind.
    xmlParseDocument(ctxt);
    // xmlFreeParserCtxt does not free the tree, so DocPtr takes it over at once. That also
    // releases a partial tree when the function throws.
    DocPtr doc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    bool ok = ctxt->wellFormed && g.refusal.empty() && doc && xmlDocGetRootElement(doc.get());
    std::string message;
    if (!ok) {
        // Our own refusal goes first, because stopping the parser may leave follow-up errors that
        // would hide the reason. Next comes the first recorded error, then libxml2's last one,
        // then a general text.
        if (!g.refusal.empty()) {
            message = g.refusal;
        } else if (!g.first_error.empty()) {
            message = "Malformed XML in document.xml, " + g.first_error;
        } else if (const xmlError* e = xmlCtxtGetLastError(ctxt); e && e->message) {
            message = fmt::format("Malformed XML in document.xml, line {}: {}", e->line, trim(e->message));
        } else {
            message = "Malformed XML in document.xml";
        }
    }
    // Freed after the message has been copied, since the last error belongs to the context, and
    // before the throw, which would otherwise leak it.
    xmlFreeParserCtxt(ctxt);
    if (!ok) throw PldxError(message);
    return doc;
}

// ---- the document ------------------------------------------------------------------------

using Node = const xmlNode*;

// Element names are local names in the root element's namespace (or in none, when the root
// has none); elements of every other namespace are ignored.
class Reader {
public:
    // The maps are held by reference and have to outlive the reader; the language is the reader's
    // own copy.
    Reader(const PldxMaps& maps, std::string lang) : maps_(maps), lang_(std::move(lang)) {}

    Json read(const Container& c, Node root);

private:
    const PldxMaps& maps_;
    std::string lang_;
    // Borrowed from the tree and set at the start of read. Null means that the root has no
    // namespace, so the element look-ups give correct results only after read has set it.
    const xmlChar* ns_ = nullptr;

    // -- elements --
    bool ours(Node n) const {
        if (!n || n->type != XML_ELEMENT_NODE) return false;
        const xmlChar* href = n->ns ? n->ns->href : nullptr;
        // When either side has no namespace, the element matches only if both have none. This also
        // keeps a null pointer out of the comparison below.
        if (!ns_ || !href) return ns_ == nullptr && href == nullptr;
        return xmlStrEqual(href, ns_);
    }
    bool is(Node n, const char* name) const { return ours(n) && xmlStrEqual(n->name, BAD_CAST name); }
    // Looks at direct children only and returns the first match. A null parent gives null, as do
    // the other look-ups, so calls can be chained and tested once at the end.
    Node child(Node parent, const char* name) const {
        if (!parent) return nullptr;
        for (Node c = parent->children; c; c = c->next)
            if (is(c, name)) return c;
        return nullptr;
    }
    std::vector<Node> children(Node parent, const char* name) const {
        std::vector<Node> out;
        if (parent)
            for (Node c = parent->children; c; c = c->next)
                if (is(c, name)) out.push_back(c);
        return out;
    }
    // Only elements in the document's namespace count; white space, comments and foreign elements
    // leave a node empty.
    bool has_children(Node n) const {
        if (n)
            for (Node c = n->children; c; c = c->next)
                if (ours(c)) return true;
        return false;
    }
    // A section: present only when it has child elements.
    Node section(Node parent, const char* name) const {
        Node n = child(parent, name);
        return has_children(n) ? n : nullptr;
    }
    static std::optional<std::string> attr(Node n, const char* name) {
        // xmlGetNoNsProp ignores prefixed attributes and returns a copy that the caller has to
        // release with xmlFree. A missing attribute gives nullopt, an empty one gives "".
        xmlChar* v = xmlGetNoNsProp(n, BAD_CAST name);
        if (!v) return std::nullopt;
        std::string s = reinterpret_cast<const char*>(v);
        xmlFree(v);
        return s;
    }
    // Whether the element's unprefixed ID attribute is exactly id, without copying it: look-ups
    // compare it on every element of their subtree.
    static bool id_equals(Node n, const std::string& id) {
        for (const xmlAttr* a = n->properties; a; a = a->next) {
            if (a->ns || !xmlStrEqual(a->name, BAD_CAST "ID")) continue;
            const xmlNode* t = a->children;
            // The usual case is a value held in one text node, which is compared in place. The
            // match is exact: "044" or " 44" is not "44".
            if (t && !t->next && t->type == XML_TEXT_NODE && t->content)
                return id == reinterpret_cast<const char*>(t->content);
            return attr(n, "ID") == id;  // value made of several nodes
        }
        return false;
    }
    // The element's own text (its direct text and CDATA), not that of its children.
    static std::optional<std::string> text(Node n) {
        if (!n) return std::nullopt;
        std::string out;
        bool any = false;
        for (Node c = n->children; c; c = c->next)
            if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content) {
                out += reinterpret_cast<const char*>(c->content);
                // Separates an element without text, which gives nullopt, from one that has some.
                // The pieces are joined in order, so <a>x<b>y</b>z</a> gives "xz".
                any = true;
            }
        if (!any) return std::nullopt;
        return out;
    }
    // A missing element and an element without text both become "", so use text directly where the
    // difference matters.
    std::string child_text(Node parent, const char* name) const { return text(child(parent, name)).value_or(""); }
    // First element of that name with that ID among n and its descendants, in document order.
    Node find_with_id(Node n, const char* name, const std::string& id) const {
        if (!n) return nullptr;
        // An iterative walk in document order that goes down first, then to the next sibling, then
        // up. It keeps no stack, so deep nesting costs neither recursion nor memory.
        Node cur = n;
        while (cur) {
            if (is(cur, name) && id_equals(cur, id)) return cur;
            if (cur->children && cur->type == XML_ELEMENT_NODE) {
                cur = cur->children;
                continue;
            }
            while (cur && cur != n && !cur->next) cur = cur->parent;
            // The climb stops at n, so siblings of n are not visited. This is what confines a
            // parameter search to one group.
            if (!cur || cur == n) break;
            cur = cur->next;
        }
        return nullptr;
    }

    // -- parameters --
    Node _find_param(Node parent, const std::string& id) const { return find_with_id(parent, "Parameter", id); }
    // Groups may sit at any depth below the element; the first with the ID wins, even if it is
    // empty. Use group() to treat an empty one as absent.
    Node _find_param_group(Node element, const std::string& id) const {
        return find_with_id(element, "ParameterGroup", id);
    }
    // Takes the first "string" child only. A missing parameter, a missing child and a blank value
    // all come back as "", and callers do not tell them apart.
    std::string _param_str(Node p) const { return p ? trim(child_text(p, "string")) : ""; }
    std::vector<std::string> _param_strs(Node p) const {
        std::vector<std::string> out;
        // Blank strings are left out, so positions in the result need not match those in the file.
        for (Node s : children(p, "string"))
            if (auto t = trim(text(s).value_or("")); !t.empty()) out.push_back(t);
        return out;
    }
    // Reads the first "int" child only; if that one is unreadable, the next is not tried.
    std::optional<long long> _param_int(Node p) const {
        Node i = child(p, "int");
        return i ? read_int(text(i).value_or("")) : std::nullopt;
    }
    std::vector<long long> _param_ints(Node p) const {
        std::vector<long long> out;
        // Unreadable values are skipped without a trace, so the length is the number of readable
        // values. The pass logic in _parse_single_layer depends on that length.
        for (Node i : children(p, "int"))
            if (auto v = read_int(text(i).value_or(""))) out.push_back(*v);
        return out;
    }
    std::optional<double> _param_double(Node p) const {
        Node d = child(p, "double");
        return d ? read_double(text(d).value_or("")) : std::nullopt;
    }
    std::vector<double> _param_doubles(Node p) const {
        std::vector<double> out;
        // As with the whole numbers, unreadable entries are skipped; a range with one bad end
        // therefore prints as a single value through range_of.
        for (Node d : children(p, "double"))
            if (auto v = read_double(text(d).value_or(""))) out.push_back(*v);
        return out;
    }
    // Cuts a timestamp to its date: "2024-03-05T08:30:00" gives "2024-03-05". The check covers the
    // pattern of digits and hyphens, not whether month and day exist; another pattern gives "".
    std::string _param_datetime(Node p) const {
        Node d = child(p, "dateTime");
        if (!d) return "";
        std::string t = trim(text(d).value_or(""));
        auto digit = [&](size_t i) { return t[i] >= '0' && t[i] <= '9'; };
        // Has to come before the digit checks, because the lambda indexes the text without a
        // bounds check.
        if (t.size() < 10) return "";
        for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
            if (!digit(i)) return "";
        if (t[4] != '-' || t[7] != '-') return "";
        return t.substr(0, 10);
    }
    std::string _param_custom_label(Node p) const { return p ? trim(child_text(p, "CustomLabel")) : ""; }
    // A missing parameter counts as hidden, while a parameter without the Hidden attribute counts
    // as shown. Callers of shown() therefore need no separate null check.
    bool _param_hidden(Node p) const { return !p || core::to_lower(attr(p, "Hidden").value_or("")) == "true"; }
    bool shown(Node p) const { return !_param_hidden(p); }
    // For elements that hold the number as their own text, as in the joint drawing, unlike
    // parameters, which wrap it in a "double" child.
    std::optional<double> _el_float(Node parent, const char* tag) const {
        Node c = child(parent, tag);
        if (!c) return std::nullopt;
        return read_double(text(c).value_or(""));
    }

    // A string value, or the first double when the string is empty.
    std::string str_or_double(Node p) const {
        // The text wins because it can hold what a number cannot, such as "3 - 12". With neither a
        // text nor a readable number the result is "".
        auto s = _param_str(p);
        return s.empty() ? format_double(_param_double(p)) : s;
    }
    std::string range_of(Node p) const { return format_range(_param_doubles(p)); }

    // -- sections --
    std::string prepare_text(const std::string& v) const;
    void read_head(Node head, Json& out) const;
    void read_weld_data(Node weld, Json& out) const;
    void read_signatures(Node foot, Json& out) const;
    std::string group_id(const char* name) const;
    // Returns null for a group that is missing or has no child elements, so one test covers both.
    Node group(Node process, const std::string& id) const {
        Node g = _find_param_group(process, id);
        return has_children(g) ? g : nullptr;
    }
    // What one layer contributes. filler and gas are optional because not every layer yields a
    // table row; _parse_layers collects them into document-wide lists and drops repeated passes.
    struct LayerResult {
        Json layer = Json::object();
        std::optional<Json> filler;
        std::optional<Json> gas;
    };
    LayerResult _parse_single_layer(Node layer) const;
    void _parse_layers(Node layers, Json& out) const;
    Json _parse_joint_drawing(Node drawing) const;
    Json _parse_weld_sequence(Node drawing) const;
    Json _parse_heat_treatment(Node heat) const;
    Json _parse_thermal_efficiency(Node settings) const;
};

// A code that is not in the table is returned unchanged, as is "", so new codes in a file show up
// as written instead of disappearing.
std::string table_value(const std::map<std::string, std::string>& table, const std::string& v) {
    auto it = table.find(v);
    return it == table.end() ? v : it->second;
}

std::string Reader::prepare_text(const std::string& v) const {
    struct Row {
        const char* file;
        const char* de;
        const char* en;
    };
    // The first column is the code in the file, the other two are the texts written out. A code
    // missing here is passed through by the last line of the function.
    static const Row rows[] = {
        {"None", "Nicht erforderlich", "Not required"},
        {"GasCutting", "Brennschneiden", "Gas cutting"},
        {"Pickling", "Beizen", "Pickling"},
        {"Brushing", "Bürsten", "Brushing"},
        {"ChemicalCleaning", "Chemische Reinigung", "Chemical cleaning"},
        {"LaserCutting", "Laserschneiden", "Laser cutting"},
        {"Machining", "Maschinell", "Machining"},
        {"PlasmaCutting", "Plasmaschneiden", "Plasma cutting"},
        {"Grinding", "Schleifen", "Grinding"},
        {"WaterjetCutting", "Wasserstrahlschneiden", "Waterjet cutting"},
        {"Shaping", "Formen", "Shaping"},
    };
    // "de" selects German; any other language value gets the English text.
    for (const auto& r : rows)
        if (v == r.file) return lang_ == "de" ? r.de : r.en;
    return v;
}

void Reader::read_head(Node head, Json& out) const {
    Node params = child(head, "Parameters");
    // The default caption is not taken as a title. An empty title is still stored here, because
    // read drops empty top-level values at the end.
    if (auto t = _param_str(_find_param(params, "44")); t != "WeldingProcedureSpecification") out["titel"] = t;
    if (auto b = _param_str(_find_param(params, "45")); b != "Designation") out["bezeichnung"] = b;
    auto nr = _param_str(_find_param(params, "46"));
    // The number always gets a value, so "wps_nr" survives the final clean-up in read whenever the
    // head section exists.
    out["wps_nr"] = nr.empty() ? "imported" : nr;
    // Going through a number normalises the text, so "+03" becomes "3". An unreadable revision
    // leaves the key out.
    if (auto rev = _param_int(_find_param(params, "47"))) out["rev"] = std::to_string(*rev);
}

void Reader::read_weld_data(Node weld, Json& out) const {
    Node params = child(weld, "Parameters");
    // Captions equal to one of these are treated as defaults rather than as the user's own label,
    // and are not passed on. The comparison is exact, so both the "Costumer" and "Customer"
    // spellings are listed.
    static const std::set<std::string> kDefaultCaptions = {"City",   "Drawing",    "Costumer",
                                                           "Customer", "Examiner", "ItemNumber",
                                                           "WparNumber", "SupervisorName", "QualificationOfWelder"};
    static const struct {
        const char* id;
        const char* value;
        const char* label;
    } custom[] = {
        {"48", "ort", "label_ort"},
        {"49", "wpar_nummer", "label_wpqr_nummer"},
        {"50", "schweisser_qualifikation", "label_schweisser_qualifikation"},
        {"53", "auftragnehmer", "label_auftragnehmer"},
        {"54", "schweissaufsicht", "label_schweissaufsicht"},
        {"55", "artikelnummer", "label_artikelnummer"},
        {"56", "zeichnung", "label_zeichnung"},
        {"57", "pruefer", "label_pruefer"},
    };
    // Label and value are independent: a field may yield a label without a value or the reverse.
    // The Hidden flag plays no part here.
    for (const auto& f : custom) {
        Node p = _find_param(params, f.id);
        if (auto label = _param_custom_label(p); !label.empty() && !kDefaultCaptions.count(label)) out[f.label] = label;
        if (auto v = _param_str(p); !v.empty()) out[f.value] = v;
    }
    // From here on strings are stored even when empty; the final pass in read removes them, so no
    // check is needed per field.
    out["schweissprozess"] = _param_str(_find_param(params, "51"));
    out["nahtart"] = _param_str(_find_param(params, "52"));
    out["vorbereitung"] = prepare_text(_param_str(_find_param(params, "59")));
    auto root = _param_str(_find_param(params, "60"));
    // "None" means different things for the two preparation fields: for "vorbereitung" it is
    // printed as "Not required" or its German text, but here it becomes "", and read then drops
    // the key.
    out["bearbeitung_wurzellage"] = root == "None" ? "" : prepare_text(root);
    // Thickness and diameter may be given as free text or as a number; the text is preferred.
    out["werkstoffdicke"] = str_or_double(_find_param(params, "61"));
    out["aussendurchmesser"] = str_or_double(_find_param(params, "63"));
    out["vorwaerm_temperatur"] = _param_str(_find_param(params, "64"));
    out["zwischenlagen_temperatur"] = _param_str(_find_param(params, "65"));
    out["grundwerkstoff_1"] = _param_str(_find_param(params, "66"));
    out["grundwerkstoff_2"] = _param_str(_find_param(params, "67"));
}

void Reader::read_signatures(Node foot, Json& out) const {
    Node params = child(foot, "Parameters");
    // Like the weld data, absent names and unreadable dates are stored as "" and removed by read.
    out["unterschrift_erstellt"] = _param_str(_find_param(params, "68"));
    out["datum_erstellt"] = _param_datetime(_find_param(params, "69"));
    out["unterschrift_geprueft"] = _param_str(_find_param(params, "70"));
    out["datum_geprueft"] = _param_datetime(_find_param(params, "71"));
    out["unterschrift_freigegeben"] = _param_str(_find_param(params, "72"));
    out["datum_freigegeben"] = _param_datetime(_find_param(params, "73"));
}

// ---- layers -------------------------------------------------------------------------------

const std::map<std::string, std::string> LAYER_TYPE_MAP = {
    {"RootPass", "Wurzellage"},   {"FillPass", "Fülllage"},     {"CoverPass", "Decklage"},
    {"HotPass", "Heißlage"},      {"BackingPass", "Gegenlage"}, {"BufferPass", "Pufferlage"},
    {"SealingRun", "Gegenlage"},  {"SubmergedArcRootPass", "UP-Wurzellage"},
};
const std::map<std::string, std::string> WEAVING_TYPE_MAP = {{"StringerPass", "Strichraupe"},
                                                             {"WeavingPass", "Pendelraupe"}};
// "AC" maps to itself, the same result table_value gives for an unlisted code; the row just keeps
// the list complete.
const std::map<std::string, std::string> POLARITY_MAP = {{"DCPositive", "+DC"}, {"DCNegative", "-DC"}, {"AC", "AC"}};
const std::map<std::string, std::string> DROPLET_MAP = {
    {"DipTransfer", "Kurzlichtbogen"},     {"SprayTransfer", "Sprühlichtbogen"},
    {"PulsedArc", "Impulslichtbogen"},     {"GlobalTransfer", "Globulartransfer"},
    {"RotatingArc", "Rotierender Lichtbogen"}, {"ForceArc", "ForceArc"},
    {"ColdArc", "ColdArc"},
};
const std::map<std::string, std::string> WELDING_DIRECTION_MAP = {{"Left", "Nachlinks"}, {"Right", "Nachrechts"}};

// The further parameter groups of a layer, as data: group, optional gate parameter (the group
// counts only when it is shown), and each value's ID, key and reading.
struct Value {
    // One row of the tables below: the parameter ID within its group, the key in the layer object,
    // and how the value is turned into text.
    const char* id;
    const char* key;
    // Captioned: the user's caption under key + "Label", the value (text, else number) under key.
    enum As { Double, Range, Text, Droplet, Direction, Captioned } as;
};
// With fixed_id set, the group is found by that ID and its name is not looked up in the metadata.
// Otherwise the name has to exist there, or group_id throws.
struct FurtherGroup {
    const char* group;     // name in the process metadata
    const char* fixed_id;  // or the group's fixed ID in the file format
    const char* gate;
    std::vector<Value> values;
};
// Rows can be added without touching the loop in _parse_single_layer. IDs 112 and 122 each occur
// in two groups under different keys, which works because the search is confined to one group. A
// key repeated across groups would be overwritten by the later row.
const std::vector<FurtherGroup> kFurtherGroups = {
    {"PlasmaGas", nullptr, "103",
     {{"103", "plasmagasBezeichnung", Value::Text}, {"104", "plasmagasDurchfluss", Value::Double},
      {"105", "plasmaduese", Value::Double}}},
    {"WIGPlasmaCurrentProcess", nullptr, nullptr,
     {{"106", "startStrom", Value::Double}, {"107", "upslope", Value::Double}, {"108", "downslope", Value::Double},
      {"109", "endStrom", Value::Double}}},
    {"TungstenElectrode", nullptr, nullptr,
     {{"110", "wolframDurchmesser", Value::Double}, {"111", "wolframTyp", Value::Text}, {"112", "gasduese", Value::Double}}},
    {"PulseParameters", nullptr, nullptr,
     {{"113", "pulsStromI2", Value::Double}, {"114", "pulsBreiteI1", Value::Double},
      {"115", "pulsBreiteI2", Value::Double}, {"116", "pulsFrequenz", Value::Double}}},
    {"Drying", nullptr, nullptr, {{"117", "trocknungZeit", Value::Range}, {"118", "trocknungTemperatur", Value::Range}}},
    {"SAWFlux", nullptr, nullptr,
     {{"119", "pulverTyp", Value::Text}, {"120", "pulverHersteller", Value::Text},
      {"121", "pulverMarkenname", Value::Text}, {"122", "sawAbstand", Value::Range}}},
    {"MSGPulseParameters", nullptr, nullptr,
     {{"123", "msgParam1", Value::Captioned}, {"124", "msgParam2", Value::Captioned},
      {"125", "msgParam3", Value::Captioned}, {"126", "msgParam4", Value::Captioned}}},
    {"GMAWParameters", nullptr, nullptr,
     {{"122", "kontaktrohrAbstand", Value::Range}, {"127", "tropfenuebergang", Value::Droplet},
      {"112", "gasdueseDurchmesser", Value::Double}}},
    {"GasWelding", nullptr, nullptr,
     {{"128", "sauerstoffDruck", Value::Range}, {"129", "brenngasDruck", Value::Range},
      {"130", "brennerEinsatz", Value::Text}, {"131", "schweissrichtung", Value::Direction}}},
    {"oscillation", "25", nullptr,
     {{"132", "pendelBreite", Value::Double}, {"133", "pendelFrequenz", Value::Double},
      {"134", "verweilzeitLinks", Value::Double}, {"135", "verweilzeitRechts", Value::Double}}},
};

std::string Reader::group_id(const char* name) const {
    // Missing metadata is an error rather than an absent group, because the parameters would
    // otherwise vanish unnoticed. The look-up runs before the layer is searched, so it throws even
    // if the layer does not use that group.
    auto it = maps_.group_ids.find(name);
    if (it == maps_.group_ids.end())
        throw PldxError(fmt::format("The process metadata has no parameter group '{}'", name));
    return it->second;
}

Reader::LayerResult Reader::_parse_single_layer(Node layer) const {
    LayerResult r;
    Node params = child(layer, "Parameters");
    // Without parameters the layer object stays empty, and _parse_layers leaves such a layer out.
    if (!params) return r;
    Json& l = r.layer;

    // Two values are a first and a last pass: 2 and 4 give "2 - 4", 3 and 3 give "3". One value
    // stands alone, and none or more than two give "". The text also links filler and gas rows to
    // the layer.
    auto passes = _param_ints(_find_param(params, "84"));
    std::string raupe;
    if (passes.size() == 2)
        raupe = passes[0] == passes[1] ? std::to_string(passes[0])
                                       : std::to_string(passes[0]) + " - " + std::to_string(passes[1]);
    else if (passes.size() == 1)
        raupe = std::to_string(passes[0]);
    l["raupe"] = raupe;
    l["lagenart"] = table_value(LAYER_TYPE_MAP, _param_str(_find_param(params, "81")));
    // Stored even when it is an empty array. The clean-up in read looks at top-level values only,
    // so empty entries inside a layer stay in the result.
    l["positionen"] = _param_strs(_find_param(params, "83"));
    if (auto bead = _param_str(_find_param(params, "82")); !bead.empty())
        l["pendelart"] = table_value(WEAVING_TYPE_MAP, bead);

    Node process = child(layer, "WeldingProcess");
    // The steps below all read from the welding process, so without one the layer keeps just the
    // general values set so far.
    if (!process) return r;
    auto pid = attr(process, "ID").value_or("");
    auto code = maps_.PROCESS_ID_MAP.find(pid);
    // A process ID that the metadata does not know is written as it stands in the file.
    l["prozess"] = code == maps_.PROCESS_ID_MAP.end() ? pid : code->second;
    // Searched from the Parameters child of the process itself, not from the whole process, so
    // that the groups beside it are left out.
    if (auto e = range_of(_find_param(child(process, "Parameters"), "136")); !e.empty()) l["streckenenergie"] = e;

    // Every look-up below is confined to its group: the same ID means different things in
    // different groups.
    auto gparams = [&](Node g) { return child(g, "Parameters"); };

    if (Node g = group(process, group_id("FillerMetal"))) {
        Node p = gparams(g);
        Node brand = _find_param(p, "89"), maker = _find_param(p, "88");
        std::string designation = _param_str(_find_param(p, "86"));
        // A hidden brand or maker is treated as empty. The designation and the diameter are taken
        // whatever their Hidden flag says.
        std::string brand_name = shown(brand) ? _param_str(brand) : "";
        std::string maker_name = shown(maker) ? _param_str(maker) : "";
        l["zusatzDurchmesser"] = _param_str(_find_param(p, "87"));
        l["zusatzBezeichnung"] = designation;
        l["zusatzMarkenname"] = brand_name;
        l["zusatzHersteller"] = maker_name;
        // A row needs a designation or a visible brand; a maker or a diameter alone does not
        // create one.
        if (!designation.empty() || !brand_name.empty())
            r.filler = Json{{"raupe", raupe}, {"bezeichnung", designation}, {"markenname", brand_name},
                            {"hersteller", maker_name}};
    }

    // Shared by the three electrical groups, which use the same IDs for these values. Each call
    // overwrites the five keys, so the code below runs it at most once per layer.
    auto electrical = [&](Node p) {
        l["stromart"] = table_value(POLARITY_MAP, _param_str(_find_param(p, "90")));
        l["strom"] = range_of(_find_param(p, "91"));
        l["spannung"] = range_of(_find_param(p, "92"));
        l["schweissgeschwindigkeit"] = range_of(_find_param(p, "93"));
        l["drahtvorschub"] = range_of(_find_param(p, "94"));
    };
    Node el = group(process, group_id("ElectricalParameters"));
    // The manual group is a fallback, consulted only when the first one is missing or empty.
    if (!el) el = group(process, group_id("ManualElectricalParameters"));
    if (el) {
        Node p = gparams(el);
        electrical(p);
        // Written only when present and shown, unlike the five values in electrical(), which are
        // stored even when empty.
        for (auto [id, key] : {std::pair{"96", "auslauflaenge"}, std::pair{"97", "abbrandzeit"}}) {
            Node q = _find_param(p, id);
            if (auto v = range_of(q); !v.empty() && shown(q)) l[key] = v;
        }
    }
    if (Node g = group(process, group_id("ElectricalParametersMulti"))) {
        Node p = gparams(g);
        Node count = _find_param(p, "95");
        if (auto n = _param_int(count); n && shown(count)) l["elektrodenAnzahl"] = std::to_string(*n);
        // The multi-electrode group supplies the common values only if neither group above was
        // found; otherwise it would overwrite them. The electrode count is taken in both cases.
        if (!el) electrical(p);
    }

    // Pre- and post-flow times as one text, empty ones left out; nothing when both are absent.
    auto flow_times = [&](Node p) -> std::optional<std::string> {
        // With 0.5 before and 10 after, the result is "0,5 / 10"; with only the 10 it is "10".
        // That text does not tell which of the two is missing, so the shielding gas entry also
        // stores them separately.
        auto pre = _param_double(_find_param(p, "100")), post = _param_double(_find_param(p, "101"));
        if (!pre && !post) return std::nullopt;
        std::vector<std::string> parts;
        for (auto v : {pre, post})
            if (v) parts.push_back(format_double(v));
        return fmt::format("{}", fmt::join(parts, " / "));
    };

    if (Node g = group(process, group_id("ShieldingGas"))) {
        Node p = gparams(g);
        Node name = _find_param(p, "98");
        // The gas name is the gate for the group: if it is hidden or missing, flow and times are
        // dropped too and no gas row is made.
        if (shown(name)) {
            auto gas = _param_str(name);
            auto flow = range_of(_find_param(p, "99"));
            l["schutzgasBezeichnung"] = gas;
            l["schutzgasDurchfluss"] = flow;
            Json entry{{"raupe", raupe}, {"bezeichnung", gas}, {"durchfluss", flow}};
            if (auto times = flow_times(p)) {
                l["stroemzeit"] = *times;
                // Both keys are set as soon as one time exists; the absent one becomes "" through
                // format_double.
                entry["vorstroem"] = format_double(_param_double(_find_param(p, "100")));
                entry["nachstroem"] = format_double(_param_double(_find_param(p, "101")));
            }
            r.gas = std::move(entry);
        }
    }

    if (Node g = group(process, group_id("PurgingGas"))) {
        Node p = gparams(g);
        Node name = _find_param(p, "102");
        if (shown(name)) {
            auto gas = _param_str(name);
            // The same IDs 99, 100 and 101 as for the shielding gas, but p is now the purging
            // group, so they give the purging values.
            auto flow = range_of(_find_param(p, "99"));
            if (!gas.empty()) l["formierBezeichnung"] = gas;
            if (!flow.empty()) l["formierDurchfluss"] = flow;
            if (auto times = flow_times(p)) l["formierStroemzeit"] = *times;
            // Adds the root protection to the shielding gas row of the same layer, so this block
            // has to follow the one that creates r.gas. Without such a row the purging gas appears
            // in the layer alone.
            if (!gas.empty() && r.gas) {
                (*r.gas)["wurzelschutzBezeichnung"] = gas;
                (*r.gas)["wurzelschutz_durchfluss"] = flow;
            }
        }
    }

    // The further groups: every value only when present and shown.
    for (const auto& rows : kFurtherGroups) {
        Node g = rows.fixed_id ? group(process, rows.fixed_id) : group(process, group_id(rows.group));
        if (!g) continue;
        Node p = gparams(g);
        // A hidden or missing gate parameter skips the whole group, even if its other values are
        // shown.
        if (rows.gate && !shown(_find_param(p, rows.gate))) continue;
        for (const auto& v : rows.values) {
            Node q = _find_param(p, v.id);
            if (!shown(q)) continue;
            std::string text;
            switch (v.as) {
                case Value::Double: text = format_double(_param_double(q)); break;
                case Value::Range: text = range_of(q); break;
                case Value::Text: text = _param_str(q); break;
                case Value::Droplet: text = table_value(DROPLET_MAP, _param_str(q)); break;
                case Value::Direction: text = table_value(WELDING_DIRECTION_MAP, _param_str(q)); break;
                case Value::Captioned:
                    // Without a caption nothing is written, since the key alone would not say what
                    // the number means. With one, the value is stored even when it is empty.
                    if (auto caption = _param_custom_label(q); !caption.empty()) {
                        l[std::string(v.key) + "Label"] = caption;
                        l[v.key] = str_or_double(q);
                    }
                    // Moves on to the next value of the loop, past the common store below, because
                    // this case has already written its two keys.
                    continue;
            }
            if (!text.empty()) l[v.key] = text;
        }
    }
    return r;
}

void Reader::_parse_layers(Node layers, Json& out) const {
    Json lagen = Json::array(), fillers = Json::array(), gases = Json::array();
    // Passes that already have a row. The first layer with a given pass text supplies it: two
    // layers with pass "1" stay two layers but give one filler row. An empty pass text counts as a
    // value like the others.
    std::set<std::string> filler_passes, gas_passes;
    for (Node layer : children(layers, "Layer")) {
        auto r = _parse_single_layer(layer);
        if (!r.layer.empty()) lagen.push_back(std::move(r.layer));
        if (r.filler) {
            auto pass = (*r.filler)["raupe"].get<std::string>();
            // insert reports true only for a new pass, so one call both tests and records it.
            if (filler_passes.insert(pass).second) fillers.push_back(std::move(*r.filler));
        }
        if (r.gas) {
            auto pass = (*r.gas)["raupe"].get<std::string>();
            if (gas_passes.insert(pass).second) gases.push_back(std::move(*r.gas));
        }
    }
    // The three arrays are stored even when empty and are then dropped by read.
    out["lagen"] = std::move(lagen);
    out["schweisszusaetze"] = std::move(fillers);
    out["schutzgase"] = std::move(gases);
}

// ---- joint drawing, weld sequence, heat treatment, thermal efficiency --------------------

double degrees(double radians) { return radians * 180.0 / M_PI; }

Json Reader::_parse_joint_drawing(Node drawing) const {
    Json out = Json::object();
    // The file holds radians. The angle is rounded to two decimals, so 0.7854, which is about
    // 45.0001 degrees, is stored as 45.
    if (auto r = _el_float(drawing, "PreviewRotationAngle")) out["rotation"] = std::round(degrees(*r) * 100.0) / 100.0;
    if (auto z = _el_float(drawing, "PreviewScaleFactor")) out["zoom"] = *z;

    // The kinds are tried in this order and the first one present is used; it stays null when the
    // drawing has none, and then only rotation and zoom can be returned.
    Node design = nullptr;
    for (const char* name : {"ButtWeldDesign", "FilletWeldDesign", "CornerWeldDesign", "OverlapWeldDesign",
                             "FlangedWeldDesign"})
        if ((design = child(drawing, name))) break;
    if (design) {
        // "mode" is set together with the type. The dimensions below are read even when the type
        // is missing, so params can occur without a mode.
        if (auto type = trim(child_text(design, "JointDesignType")); !type.empty()) {
            out["mode"] = "parametric";
            out["design_type"] = type;
        }
        Json params = Json::object();
        enum class As { Number, Angle, Text };
        struct Field {
            const char* element;
            const char* key;
            As as;
        };
        // The key is passed separately because the component fields are stored with a prefix,
        // while the design fields use f.key as it is. A missing or unreadable number leaves the
        // key out.
        auto read_field = [&](Node parent, const Field& f, const std::string& key) {
            if (f.as == As::Text) {
                // Kept as written: the throat sizes may hold ranges.
                if (auto t = text(child(parent, f.element)); t && !t->empty()) params[key] = *t;
            } else if (auto v = _el_float(parent, f.element)) {
                // Angles are converted to degrees but, unlike the preview rotation, not rounded.
                params[key] = f.as == As::Angle ? degrees(*v) : *v;
            }
        };
        static const Field design_fields[] = {
            {"Gap", "gap", As::Number},           {"DeltaY", "delta_y", As::Number},
            {"Angle", "angle", As::Angle},        {"ASizeL", "a_size_l", As::Text},
            {"ASizeR", "a_size_r", As::Text},     {"Thickness", "thickness", As::Number},
            {"TopRadius", "top_radius", As::Number},
        };
        for (const auto& f : design_fields) read_field(design, f, f.key);
        static const struct {
            const char* kind;
            const char* type;
        } kinds[] = {{"IComponent", "I"},
                     {"YComponent", "Y"},
                     {"UComponent", "U"},
                     {"XComponent", "X"},
                     {"DUComponent", "DU"},
                     {"PlateComponent", "Plate"},
                     {"PipeComponent", "Pipe"},
                     {"FlangedPlateComponent", "FlangedPlate"},
                     {"CornerWeldOpenPlateComponent", "CornerWeldOpenPlate"}};
        // One list for all component kinds; a kind that lacks an element simply yields no key for
        // it.
        static const Field component_fields[] = {
            {"Thickness", "thickness", As::Number},
            {"Face", "face", As::Number},
            {"TopAngle", "top_angle_deg", As::Angle},
            {"BottomAngle", "bottom_angle_deg", As::Angle},
            {"Center", "center", As::Number},
            {"TopRadius", "top_radius", As::Number},
            {"BottomRadius", "bottom_radius", As::Number},
            {"BevelAngle", "bevel_angle_deg", As::Angle},
            {"Width", "width", As::Number},
            {"Length", "length", As::Number},
            {"Alignment", "alignment", As::Number},
            {"DeltaX", "delta_x", As::Number},
            {"LeftExtensionLineLength", "left_extension_line_length", As::Number},
        };
        // A joint has up to two components, told apart by the suffix. For "YComponent_1" this sets
        // component1_type to "Y" and stores its thickness as c1_thickness. The first kind found
        // for a number ends the search for that number.
        for (int n = 1; n <= 2; ++n) {
            for (const auto& k : kinds) {
                Node c = child(design, fmt::format("{}_{}", k.kind, n).c_str());
                if (!c) continue;
                out[fmt::format("component{}_type", n)] = k.type;
                for (const auto& f : component_fields) read_field(c, f, fmt::format("c{}_{}", n, f.key));
                break;
            }
        }
        if (!params.empty()) out["params"] = std::move(params);
    }
    return out;
}

Json Reader::_parse_weld_sequence(Node drawing) const {
    Node list = child(drawing, "WBSegments");
    // Converts to a JSON null, which tells read that there is no sequence. An empty list of
    // segments gives the same result below.
    if (!list) return nullptr;
    Json segments = Json::array();
    auto position = [&](Node seg, const char* name) {
        auto t = text(child(seg, name));
        // A missing or blank position counts as 0, whereas text that is not a number throws and
        // ends the import, unlike most numeric fields, which are just left out.
        if (!t || trim(*t).empty()) return 0.0;
        auto v = read_double(*t);
        if (!v) throw PldxError(fmt::format("{} of a weld sequence segment is not a number: '{}'", name, trim(*t)));
        return *v;
    };
    for (Node seg : children(list, "WeldBuildupSegment")) {
        segments.push_back(Json{{"uid", child_text(seg, "Uid")},
                                {"path", child_text(seg, "Path")},
                                {"label", child_text(seg, "Label")},
                                {"labelPosX", position(seg, "LabelPosX")},
                                {"labelPosY", position(seg, "LabelPosY")}});
    }
    if (segments.empty()) return nullptr;
    // Runs over the stored values, so the 0 used for a missing position is rescaled too and
    // becomes about -36.36.
    for (auto& s : segments) {
        s["path"] = rescale_pldx_path(s["path"].get<std::string>());
        s["labelPosX"] = rescale_pldx_coordinate(s["labelPosX"].get<double>());
        s["labelPosY"] = rescale_pldx_coordinate(s["labelPosY"].get<double>());
    }
    // Goes with the rescaling, which keeps 100, half of this size, in place.
    return Json{{"segments", std::move(segments)}, {"pldx_canvas_size", 200}};
}

Json Reader::_parse_heat_treatment(Node heat) const {
    Node params = child(heat, "Parameters");
    static const std::pair<const char*, const char*> rows[] = {
        {"74", "prozessart"}, {"75", "erwaermungsmethode"}, {"76", "aufheizrate"},  {"77", "halteTemperatur"},
        {"78", "haltezeit"},  {"79", "abkuehlmethode"},     {"80", "abkuehlrate"},
    };
    Json out = Json::object();
    for (auto [id, key] : rows) {
        Node p = _find_param(params, id);
        // Covers missing parameters as well, since shown() is false for null.
        if (!shown(p)) continue;
        if (auto v = str_or_double(p); !v.empty()) out[key] = v;
    }
    return out;
}

Json Reader::_parse_thermal_efficiency(Node settings) const {
    Node list = child(settings, "ThermalEfficiencies");
    Json out = Json::object();
    if (!list) return out;
    // Direct children only, so parameters nested more deeply are not taken for efficiencies.
    for (Node p : children(list, "Parameter")) {
        auto factor = _param_double(p);
        // Comes before the ID check, so an entry without a readable number is skipped and its ID
        // cannot cause the error below.
        if (!factor) continue;
        auto id_text = attr(p, "ID");
        auto id = id_text ? read_int(*id_text) : std::nullopt;
        if (!id) throw PldxError(fmt::format("Thermal efficiency parameter ID is not a whole number: '{}'",
                                             id_text.value_or("")));
        // These parameter IDs lie 20 above the process IDs: "23" is looked up as "3". IDs that
        // match no process are ignored.
        auto code = maps_.PROCESS_ID_MAP.find(std::to_string(*id - 20));
        if (code != maps_.PROCESS_ID_MAP.end()) out[code->second] = *factor;
    }
    return out;
}

Json Reader::read(const Container& c, Node root) {
    // Has to come first, because section and the other look-ups compare against this namespace.
    // root must not be null; parse_xml guarantees that for its result.
    ns_ = root->ns ? root->ns->href : nullptr;
    Json out = Json::object();
    if (Node head = section(root, "HeadData")) read_head(head, out);
    if (Node settings = section(root, "DocumentSettings")) {
        // Only an explicit "false", in any letter case, sets the option. A missing element or
        // another text leaves the key out.
        if (core::to_lower(trim(child_text(child(settings, "Display"), "ShowEmptyFields"))) == "false")
            out["anzeige"] = Json{{"leereFelderAusblenden", true}};
    }
    if (!c.logo_data.empty()) out["logo_data"] = c.logo_data;
    if (Node weld = section(root, "WeldData")) read_weld_data(weld, out);
    if (Node joint = section(root, "JointData")) {
        // The remark is always stored for a joint section; an empty one disappears in the clean-up
        // below.
        out["bemerkung"] = extract_plain_from_rtf(child_text(child(joint, "Remark"), "RichXAMLText"));
        if (Node layers = child(joint, "Layers")) _parse_layers(layers, out);
        if (Node drawing = child(joint, "JointDrawing")) {
            if (auto design = _parse_joint_drawing(drawing); !design.empty()) out["joint_design_config"] = design;
            if (auto seq = _parse_weld_sequence(drawing); !seq.is_null()) out["weld_sequence_config"] = seq;
        }
    }
    if (Node foot = section(root, "FootData")) read_signatures(foot, out);
    if (Node heat = section(root, "HeatTreatmentData"))
        if (auto h = _parse_heat_treatment(heat); !h.empty()) out["waermebehandlung"] = h;
    if (Node te = section(root, "ThermalEfficiencySettings"))
        if (auto t = _parse_thermal_efficiency(te); !t.empty()) out["thermal_efficiency"] = t;

    Json result = Json::object();
    // The readers may store empty values freely because this pass removes them. It checks the top
    // level only: an empty "bemerkung" goes, but an empty "strom" inside a layer stays. Numbers
    // and booleans are kept, including 0 and false.
    for (auto it = out.begin(); it != out.end(); ++it) {
        const auto& v = it.value();
        bool empty = v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()) ||
                     (v.is_array() && v.empty()) || (v.is_object() && v.empty());
        if (!empty) result[it.key()] = v;
    }
    return result;
}

// IDs become text because they are compared with XML attribute values: both 3 and "3" in the
// metadata give "3".
std::string metadata_id_text(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
    if (v.is_number_float()) {
        double d = v.get<double>();
        // A whole number written with a fraction still names the same ID.
        return std::floor(d) == d && std::fabs(d) < 1e15 ? fmt::format("{}.0", static_cast<long long>(d))
                                                         : fmt::format("{}", d);
    }
    return v.dump();
}

}  // namespace

// ---- public helpers -----------------------------------------------------------------------

std::string format_double(std::optional<double> v) {
    // Also the place where an absent value turns into "", so callers can pass an optional without
    // testing it.
    if (!v || !std::isfinite(*v)) return "";
    double d = *v;
    // Whole numbers lose their fraction, and the test against 0 also turns a negative zero into
    // "0".
    if (d == std::floor(d)) return d == 0 ? "0" : fmt::format("{:.0f}", d);
    // fmt prints the shortest text that reads back as the same number, so 0.1 stays short. The
    // point then becomes a decimal comma: 2.5 gives "2,5".
    std::string s = fmt::format("{}", d);
    std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

std::string format_range(const std::vector<double>& values) {
    if (values.empty()) return "";
    if (values.size() == 1) return format_double(values[0]);
    // 100 and 120 give "100 - 120", while two equal values print once. Three or more are listed as
    // "1 / 2 / 3", and there equal values are not merged.
    if (values.size() == 2)
        return values[0] == values[1] ? format_double(values[0])
                                      : format_double(values[0]) + " - " + format_double(values[1]);
    std::string out;
    for (size_t i = 0; i < values.size(); ++i) out += (i ? " / " : "") + format_double(values[i]);
    return out;
}

std::string extract_plain_from_rtf(const std::string& rtf) {
    // 1. Brace groups without inner braces, in one left-to-right pass.
    std::string a;
    a.reserve(rtf.size());
    // Groups are judged on the input text, not on what is left after a removal. In "{a{b}c}" the
    // inner group goes and the outer braces stay, which gives "{ac}" and, after step 3, "ac".
    for (size_t i = 0; i < rtf.size();) {
        if (rtf[i] == '{') {
            size_t j = i + 1;
            while (j < rtf.size() && rtf[j] != '{' && rtf[j] != '}') ++j;
            // A brace that meets another opening brace or the end of the text is not a complete
            // inner group; it is copied and falls to step 3.
            if (j < rtf.size() && rtf[j] == '}') {
                i = j + 1;
                continue;
            }
        }
        a.push_back(rtf[i++]);
    }
    // 2. Control words: backslash, lower-case letters, optional digits, one optional blank.
    std::string b;
    b.reserve(a.size());
    for (size_t i = 0; i < a.size();) {
        // A backslash followed by something other than a lower-case letter is kept as text.
        if (a[i] == '\\' && i + 1 < a.size() && a[i + 1] >= 'a' && a[i + 1] <= 'z') {
            size_t j = i + 1;
            while (j < a.size() && a[j] >= 'a' && a[j] <= 'z') ++j;
            while (j < a.size() && a[j] >= '0' && a[j] <= '9') ++j;
            // The blank only ends the control word and is not part of the text: "\pard Hello"
            // gives "Hello". Further blanks are kept.
            if (j < a.size() && is_space(a[j])) ++j;
            i = j;
            continue;
        }
        b.push_back(a[i++]);
    }
    // 3. Remaining braces.
    b.erase(std::remove_if(b.begin(), b.end(), [](char c) { return c == '{' || c == '}'; }), b.end());
    return trim(b);
}

// Stretches distances from 100 by 15/11 and leaves 100 itself in place: 155 becomes 175 and 45
// becomes 25.
double rescale_pldx_coordinate(double c) { return 100.0 + (c - 100.0) * 15.0 / 11.0; }

// Rescales the numbers and copies the other characters, so "M45,155" becomes "M25,175". Each
// number is treated as a position measured from the same origin, whatever command letter stands
// before it.
std::string rescale_pldx_path(const std::string& path) {
    std::string out;
    out.reserve(path.size() + path.size() / 2);
    auto digit = [&](size_t i) { return i < path.size() && path[i] >= '0' && path[i] <= '9'; };
    for (size_t i = 0; i < path.size();) {
        size_t start = i, j = i;
        // A minus belongs to a number only if a digit follows; otherwise the character is copied
        // as it is.
        if (path[j] == '-') ++j;
        if (!digit(j)) {
            out.push_back(path[i++]);
            continue;
        }
        while (digit(j)) ++j;
        // The point is part of the number only with a digit behind it. In "12." just the 12 is
        // rescaled, and the point is copied afterwards.
        if (j < path.size() && path[j] == '.' && digit(j + 1)) {
            ++j;
            while (digit(j)) ++j;
        }
        double v = 0;
        std::from_chars(path.data() + start, path.data() + j, v);  // digits only: always readable
        // Fixed notation keeps exponents out of the path. Six decimals are printed and trailing
        // zeros cut, so 25.000000 becomes "25" and 100.5 becomes "100.681818".
        std::string t = fmt::format("{:.6f}", rescale_pldx_coordinate(v));
        // Zeros may be cut only behind a decimal point, since "100" would otherwise shrink to "1".
        if (t.find('.') != std::string::npos) {
            while (!t.empty() && t.back() == '0') t.pop_back();
            if (!t.empty() && t.back() == '.') t.pop_back();
        }
        out += t;
        i = j;
    }
    return out;
}

PldxMaps build_pldx_maps(const nlohmann::json& metadata) {
    PldxMaps m;
    // find also returns end for JSON that is not an object, so a file holding an array gets the
    // same error as one without the key.
    auto processes = metadata.find("processes");
    if (processes == metadata.end() || !processes->is_object())
        throw PldxError("The process metadata has no 'processes' object");
    // Turns the table round, from process ID to process name. Entries without an ID are skipped,
    // and emplace keeps the first name when two processes share an ID.
    for (auto it = processes->begin(); it != processes->end(); ++it)
        if (it->is_object())
            if (auto id = it->find("pldxId"); id != it->end() && !id->is_null())
                m.PROCESS_ID_MAP.emplace(metadata_id_text(*id), it.key());
    // Maps in the other direction, from group name to ID. A missing object is accepted here; it
    // shows up when group_id needs a name and throws.
    if (auto groups = metadata.find("parameterGroups"); groups != metadata.end() && groups->is_object())
        for (auto it = groups->begin(); it != groups->end(); ++it)
            if (it->is_object())
                if (auto id = it->find("xmlGroupId"); id != it->end() && !id->is_null())
                    m.group_ids.emplace(it.key(), metadata_id_text(*id));
    return m;
}

Json parse_pldx(std::string_view bytes, const std::string& lang, const PldxMaps& maps, const PldxLimits& limits) {
    auto container = open_container(bytes, limits);
    // The tree has to stay alive while the reader works, because its nodes and namespace pointer
    // refer into it. The returned JSON holds copies, so the tree can go when this function ends.
    auto doc = parse_xml(container.xml, limits);
    Reader reader(maps, lang);
    return reader.read(container, xmlDocGetRootElement(doc.get()));
}

}  // namespace tavrin::pldx
