// Translation loading: German base, locale overlay key by key, safe locale names, and the shipped
// translation files (complete against de.json and against what code and templates read).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <unistd.h>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "backend/pdf_export/translations.hpp"

namespace fs = std::filesystem;
using tavrin::pdf::DotDict;
using tavrin::pdf::Json;
using tavrin::pdf::load_translations;
using tavrin::pdf::TranslationMissing;

namespace {

// Gives each test its own folder tree on disk, with an i18n folder inside a root, so a test can
// also put files outside the folder the loader is given. The tree lives exactly as long as the
// object.
class TempDir {
public:
    TempDir() {
        // The process ID keeps parallel test processes apart and the counter keeps apart several
        // objects within one process.
        path_ = fs::temp_directory_path() /
                ("tavrin_i18n_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        // A process ID can be used again, so leftovers of an earlier run that did not clean up are
        // removed before the empty folders are made.
        fs::remove_all(path_);
        fs::create_directories(path_ / "i18n");
    }
    ~TempDir() { fs::remove_all(path_); }
    fs::path i18n() const { return path_ / "i18n"; }
    fs::path root() const { return path_; }
    void write(const fs::path& file, const std::string& text) const {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the next load. Opening it truncates an existing file, which is how tests replace
        // a translation.
        std::ofstream(file, std::ios::binary) << text;
    }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

// The base tree for the tests with made-up files: seven texts, nested up to three levels deep, one
// with a non-ASCII letter so that UTF-8 has to survive loading.
const char* kGerman = R"({
  "app": {"status": {"draft": "Entwurf", "approved": "Freigegeben"}},
  "doc": {"lagen": {"startstrom": "Startstrom", "endstrom": "Endstrom"},
          "title": "Schweißanweisung"},
  "common": {"yes": "Ja", "no": "Nein"}
})";

// A file that cannot be opened gives an empty text rather than an error; callers notice through
// what they do next, as Json::parse throws on empty input.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Walks the tree depth first and stores the dotted path of each value that is not an object. For
// {"a": {"b": 1}, "c": []} the result is "a.b" and "c"; an empty object adds nothing. The node
// must be an object, because it.key() needs named members.
void collect_leaves(const Json& node, const std::string& prefix, std::set<std::string>& out) {
    for (auto it = node.begin(); it != node.end(); ++it) {
        std::string path = prefix.empty() ? it.key() : prefix + "." + it.key();
        if (it.value().is_object()) {
            collect_leaves(it.value(), path, out);
        } else {
            out.insert(path);
        }
    }
}

}  // namespace

// The overlay has to merge at the leaves. Replacing whole maps would lose app.status.approved,
// since en.json has an app.status with only the draft text in it.
TEST(Translations, LocaleOverlaysGermanKeyByKey) {
    TempDir dir;
    dir.write(dir.i18n() / "de.json", kGerman);
    // en lacks doc.lagen entirely and common.no; an empty text is a translation, not a gap.
    dir.write(dir.i18n() / "en.json",
              R"({"doc": {"title": "Welding procedure"}, "common": {"yes": ""},
                  "app": {"status": {"draft": "Draft"}}})");
    dir.write(dir.i18n() / "fr.json", "{}");

    DotDict en = load_translations("en", dir.i18n());
    EXPECT_EQ(en.text("doc.title"), "Welding procedure");
    EXPECT_EQ(en.text("doc.lagen.startstrom"), "Startstrom");
    EXPECT_EQ(en.text("doc.lagen.endstrom"), "Endstrom");
    EXPECT_EQ(en.text("app.status.draft"), "Draft");
    EXPECT_EQ(en.text("app.status.approved"), "Freigegeben");
    EXPECT_EQ(en.text("common.yes"), "");
    EXPECT_EQ(en.text("common.no"), "Nein");

    // An empty locale file is valid and changes nothing, so the complete tree must equal the
    // German one, not just single texts.
    DotDict fr = load_translations("fr", dir.i18n());
    EXPECT_EQ(fr.json(), Json::parse(kGerman));
}

// Joined blindly to the folder, "../evil" would reach the file in the root and "sub/x" the one in
// the subfolder. Both files exist and carry a different title, so following either path would show
// up as EVIL instead of the German text.
TEST(Translations, LocalesWithoutAPlainFileGiveGerman) {
    TempDir dir;
    dir.write(dir.i18n() / "de.json", kGerman);
    // A file beside the folder must never be reached through the locale.
    dir.write(dir.root() / "evil.json", R"({"doc": {"title": "EVIL"}})");
    fs::create_directories(dir.i18n() / "sub");
    dir.write(dir.i18n() / "sub" / "x.json", R"({"doc": {"title": "EVIL"}})");
    for (const std::string locale : {"xx", "../evil", "sub/x", "sub\\x", "", ".", "..", "de.json"}) {
        SCOPED_TRACE(locale);
        EXPECT_EQ(load_translations(locale, dir.i18n()).text("doc.title"), "Schweißanweisung");
    }
}

// A locale without a file falls back to German, but a file that exists and cannot be parsed is an
// error. The German base is needed in any case, so its absence is an error too. The steps build on
// each other: de.json must be valid before the broken en.json can be the cause of the failure.
TEST(Translations, BrokenFilesFail) {
    TempDir dir;
    EXPECT_THROW(load_translations("de", dir.i18n()), std::runtime_error);  // no de.json
    dir.write(dir.i18n() / "de.json", "{not json");
    EXPECT_THROW(load_translations("de", dir.i18n()), std::runtime_error);
    dir.write(dir.i18n() / "de.json", kGerman);
    dir.write(dir.i18n() / "en.json", "{\"doc\": ");
    EXPECT_THROW(load_translations("en", dir.i18n()), std::runtime_error);
    // de reads only de.json: a broken en.json does not matter to it.
    EXPECT_NO_THROW(load_translations("de", dir.i18n()));
}

// Files are replaced, removed and broken while the process runs, and each later load must show the
// state on disk at that moment. The order matters, since every step starts from the files the
// previous one left.
TEST(Translations, ChangedFilesAreReadAgain) {
    TempDir dir;
    dir.write(dir.i18n() / "de.json", kGerman);
    dir.write(dir.i18n() / "en.json", R"({"doc": {"title": "Welding procedure"}})");
    DotDict before = load_translations("en", dir.i18n());
    EXPECT_EQ(load_translations("en", dir.i18n()).text("doc.title"), "Welding procedure");

    dir.write(dir.i18n() / "en.json", R"({"doc": {"title": "WPS"}})");
    EXPECT_EQ(load_translations("en", dir.i18n()).text("doc.title"), "WPS");
    // The base changes while en.json stays the same. "extra" exists only in German, so it reaches
    // the English tree only if a change of the base counts for the other locales as well.
    dir.write(dir.i18n() / "de.json", R"({"doc": {"title": "Anweisung", "extra": "neu"}})");
    EXPECT_EQ(load_translations("en", dir.i18n()).text("doc.extra"), "neu");
    EXPECT_EQ(load_translations("de", dir.i18n()).text("doc.title"), "Anweisung");
    // With en.json gone the title comes from the new German base: "Anweisung", not the "WPS" read
    // before.
    fs::remove(dir.i18n() / "en.json");
    EXPECT_EQ(load_translations("en", dir.i18n()).text("doc.title"), "Anweisung");
    // Earlier successful loads must not hide that the base is now unreadable.
    dir.write(dir.i18n() / "de.json", "{not json}");
    EXPECT_THROW(load_translations("de", dir.i18n()), std::runtime_error);
    // A tree handed out earlier stays as it was.
    EXPECT_EQ(before.text("doc.title"), "Welding procedure");
}

TEST(Translations, DotDictMembers) {
    DotDict t(Json::parse(kGerman));
    EXPECT_EQ(t.section("doc").text("lagen.startstrom"), "Startstrom");
    EXPECT_EQ(t.get("doc.lagen.anstieg", "fallback"), "fallback");
    EXPECT_EQ(t.find("doc.nothing.here"), nullptr);
    try {
        // The lookup is relative to the section, but the exception must name the path from the
        // root, "doc.lagen.anstieg" and not just "anstieg", so that a message points to the place
        // in the file.
        t.section("doc.lagen").text("anstieg");
        // Reached only when text() returns normally; without it a lookup that throws nothing would
        // pass the test.
        FAIL() << "expected TranslationMissing";
    } catch (const TranslationMissing& e) {
        EXPECT_EQ(e.path(), "doc.lagen.anstieg");
        EXPECT_NE(std::string(e.what()).find("doc.lagen.anstieg"), std::string::npos);
    }
    EXPECT_THROW(t.section("doc.title"), TranslationMissing);  // a text is not a map
    // Sections share the tree: copies stay valid after the original is gone.
    DotDict lagen = DotDict(Json::parse(kGerman)).section("doc.lagen");
    EXPECT_EQ(lagen.text("endstrom"), "Endstrom");
}

// Compares the parsed files directly and not through load_translations, because the overlay would
// fill each gap with German and hide it. The check goes one way: extra keys in a locale are
// accepted.
TEST(Translations, ShippedLocaleFilesHoldEveryGermanKey) {
    const fs::path dir = fs::path(TAVRIN_SOURCE_ROOT) / "tavrin-prototype/src/i18n";
    Json de = Json::parse(read_file(dir / "de.json"));
    std::set<std::string> german;
    collect_leaves(de, "", german);
    // Guards the loop below: with few or no German keys it would pass without having compared
    // much.
    ASSERT_GT(german.size(), 100u);
    int locales = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".json" || entry.path().filename() == "de.json") continue;
        ++locales;
        SCOPED_TRACE(entry.path().filename().string());
        Json other = Json::parse(read_file(entry.path()));
        std::set<std::string> keys;
        collect_leaves(other, "", keys);
        for (const auto& k : german) EXPECT_TRUE(keys.count(k)) << "missing key " << k;
    }
    EXPECT_GE(locales, 1);  // en.json at least
}

// A template with the parts it includes, as the renderer sees it.
std::string expand_template(const fs::path& dir, const std::string& file, int depth = 0) {
    // Included names are looked up in the same folder at each depth, whichever file includes them.
    std::string out = read_file(dir / file);
    const std::regex include_re(R"re(\{%-?\s*include\s+"([^"]+)"\s*-?%\})re");
    std::smatch m;
    std::string done;
    // Takes the text apart from left to right: what stands before the include and the expanded
    // part go to done, and the search goes on in the rest. "A", an include of a file holding "B",
    // then "C" gives done = "AB", out = "C" and the result "ABC". The depth limit ends includes
    // that form a circle; at depth 4 the text is returned with its include tags still in it.
    while (depth < 4 && std::regex_search(out, m, include_re)) {
        done += m.prefix().str() + expand_template(dir, m[1].str(), depth + 1);
        out = m.suffix().str();
    }
    return done + out;
}

TEST(Translations, GermanHoldsEveryMemberThatCodeAndTemplatesRead) {
    const fs::path root = fs::path(TAVRIN_SOURCE_ROOT);
    DotDict t = load_translations("de", root / "tavrin-prototype/src/i18n");
    // These paths are listed by hand because the template scan below cannot see what C++ code
    // reads. Only existence is checked, as doc.config is a section and not a text.
    for (const char* path :
         {"app.status.draft", "app.status.created", "app.status.reviewed", "app.status.approved",
          "doc.config", "doc.weitereInfos.strichraupe", "doc.weitereInfos.pendelraupe",
          "doc.weitereInfos.params", "doc.lagen.startstrom", "doc.lagen.anstieg",
          "doc.lagen.pulsstromI2", "doc.lagen.pulsbreiteI1", "doc.lagen.pulsbreiteI2",
          "doc.lagen.pulsfrequenz", "doc.lagen.abstieg", "doc.lagen.endstrom",
          "doc.waermebehandlung.keine", "doc.waermebehandlung.gluehen",
          "doc.waermebehandlung.homogenisieren", "doc.waermebehandlung.grobkornGluehen",
          "doc.waermebehandlung.normalisieren", "doc.waermebehandlung.spannungsarmGluehen",
          "doc.waermebehandlung.soaking", "doc.waermebehandlung.flamme",
          "doc.waermebehandlung.widerstand", "doc.waermebehandlung.induktiv",
          "doc.waermebehandlung.ofen", "doc.waermebehandlung.unterSand",
          "doc.waermebehandlung.unterGlasfaser", "doc.waermebehandlung.ruhendeLuft"}) {
        EXPECT_NE(t.find(path), nullptr) << path;
    }

    // Templates print an undefined member as nothing, so a mistyped label would vanish from the
    // page silently: every t.* path they use (directly or through a `set X = t.…` alias) exists.
    const std::regex alias_re(R"(set\s+(\w+)\s*=\s*t\.([\w.]+))");
    for (const char* name : {"wps_pdf.html", "wpqr_pdf.html", "asme_wps_pdf.html", "asme_pqr_pdf.html",
                             "aws_wps_pdf.html", "aws_pqr_pdf.html"}) {
        SCOPED_TRACE(name);
        // The form with the parts it includes, which read the form's aliases.
        const std::string text = expand_template(root / "backend/templates", name);
        // Maps an alias to its path below t: after `set l = t.doc.lagen` it holds l -> doc.lagen.
        // If a name is set twice, the last one counts.
        std::map<std::string, std::string> aliases;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), alias_re);
             it != std::sregex_iterator(); ++it)
            aliases[(*it)[1]] = (*it)[2];
        int checked = 0;
        // A path must end in a text; a section passes only where the caller allows it. Every use
        // is counted, so a path used twice counts twice.
        auto check = [&](const std::string& path, bool section_allowed) {
            ++checked;
            const Json* v = t.find(path);
            EXPECT_TRUE(v != nullptr && (v->is_string() || (section_allowed && v->is_object())))
                << "t." << path;
        };
        // The word boundary keeps names that merely end in t from matching, and the last character
        // may not be a dot, so a full stop after a path is not taken as part of it.
        const std::regex direct_re(R"(\bt\.([A-Za-z_][\w.]*[A-Za-z0-9_]))");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), direct_re);
             it != std::sregex_iterator(); ++it) {
            const std::string path = (*it)[1];
            bool is_alias_target = false;
            // The `set` line itself matches the direct pattern too, and its path normally names a
            // section. Such paths are let through here; the members read from them are checked in
            // the next loop.
            for (const auto& [a, target] : aliases) is_alias_target |= (target == path);
            check(path, is_alias_target);
        }
        for (const auto& [alias, target] : aliases) {
            // Rebuilds the full path from the alias: with l -> doc.lagen, the use `l.startstrom`
            // checks doc.lagen.startstrom. It must be a text, as only the first member after the
            // alias is taken.
            const std::regex use_re("\\b" + alias + "\\.([A-Za-z_][\\w]*)");
            for (auto it = std::sregex_iterator(text.begin(), text.end(), use_re);
                 it != std::sregex_iterator(); ++it)
                check(target + "." + std::string((*it)[1]), false);
        }
        // If the patterns stopped matching the templates, nothing would be checked and the test
        // would still pass; this minimum prevents that.
        EXPECT_GT(checked, 50);
    }
}

// Every printed document uses the font Tavrin ships, served to the renderer from memory, so a PDF
// is the same on every machine: no template names a font the host might have or lack.
TEST(Templates, EveryPrintedDocumentUsesOnlyTheShippedFont) {
    const fs::path dir = fs::path(TAVRIN_SOURCE_ROOT) / "backend/templates";
    // Captures the value up to the semicolon or closing brace, whichever comes first, so the last
    // declaration in a block needs no semicolon.
    const std::regex family_re(R"(font-family:\s*([^;}]+))");
    int forms = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const auto name = entry.path().filename().string();
        // Files starting with an underscore are not counted as documents of their own; their
        // styles are still checked wherever a form includes them.
        if (name.front() == '_' || entry.path().extension() != ".html") continue;
        SCOPED_TRACE(name);
        ++forms;
        const std::string text = expand_template(dir, name);
        EXPECT_NE(text.find("https://fonts.tavrin.invalid/DejaVuSans.ttf"), std::string::npos);
        // Covers the included parts as well, since text is already expanded. The captured value
        // may end in spaces before a closing brace; they are cut off so that `inherit }` compares
        // equal to "inherit".
        for (auto it = std::sregex_iterator(text.begin(), text.end(), family_re); it != std::sregex_iterator(); ++it) {
            std::string families = (*it)[1];
            while (!families.empty() && families.back() == ' ') families.pop_back();
            EXPECT_TRUE(families == "\"Tavrin Sans\"" || families == "\"Tavrin Sans\", sans-serif" ||
                        families == "inherit")
                << families;
        }
    }
    // Keeps the test from passing on a wrong or nearly empty folder.
    EXPECT_GE(forms, 9);
}
