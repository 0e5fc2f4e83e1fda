#pragma once
// Writes .pldx archives from a compact description, so that each test states only what it is
// about: elements are built with E(...), parameters with P(id).s(...).d(...), and an archive
// from the document's sections plus any further entries.
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/pldx/pldx_parser.hpp"

namespace tavrin::test::pldx {

// The namespace our fixtures put the document in; the reader takes whatever the root has.
inline constexpr const char* kNs = "urn:test:plandor-document";

struct X {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string text;
    std::vector<X> kids;
    bool raw = false;  // text is markup, written unescaped (hostile fixtures)

    X() = default;
    explicit X(std::string n) : name(std::move(n)) {}
    X& add(X k) { kids.push_back(std::move(k)); return *this; }
    X& attr(std::string k, std::string v) { attrs.emplace_back(std::move(k), std::move(v)); return *this; }
    std::string xml() const;
};

X E(std::string name, std::initializer_list<X> kids = {});
X E(std::string name, std::vector<X> kids);
X T(std::string name, std::string text);           // an element holding text
X Raw(std::string markup);                          // markup placed as it is

// A Parameter element with its values.
struct P : X {
    explicit P(int id);
    explicit P(const std::string& id);
    P& s(std::string v) { add(T("string", std::move(v))); return *this; }
    P& i(long long v) { add(T("int", std::to_string(v))); return *this; }
    P& d(double v);
    P& d(std::string text) { add(T("double", std::move(text))); return *this; }
    P& dt(std::string v) { add(T("dateTime", std::move(v))); return *this; }
    P& label(std::string v) { add(T("CustomLabel", std::move(v))); return *this; }
    P& hidden(std::string v = "true") { attr("Hidden", std::move(v)); return *this; }
};

X Params(std::vector<X> params);
// A section of the root holding a Parameters child (HeadData, WeldData, FootData, ...).
X Section(std::string name, std::vector<X> params);
// ParameterGroup by its name in the shipped process metadata, with its Parameters.
X Group(const std::string& name, std::vector<X> params);
X GroupId(const std::string& id, std::vector<X> params);
// A Layer with its own parameters and, when process_id is not empty, a WeldingProcess.
X Layer(std::vector<X> params, const std::string& process_id = "", std::vector<X> groups = {},
        std::vector<X> process_params = {});
X JointData(std::vector<X> kids);

// The document: a root element (in kNs unless ns says otherwise; "" for none) with the sections.
std::string document_xml(std::vector<X> sections, const std::string& ns = kNs, const std::string& prolog = "");

struct Entry {
    std::string name;
    std::string data;
    bool stored = false;  // no compression
};
std::string archive(const std::vector<Entry>& entries);
std::string pldx_file(std::vector<X> sections);  // content/document.xml only

// The maps of the shipped processMetadata.json.
const tavrin::pldx::PldxMaps& shipped_maps();
// parse_pldx with the shipped maps.
nlohmann::ordered_json parse(const std::string& bytes, const std::string& lang = "de");
nlohmann::ordered_json parse_sections(std::vector<X> sections, const std::string& lang = "de");

}  // namespace tavrin::test::pldx
