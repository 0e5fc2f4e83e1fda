/*
 * Renders small templates in a Jinja-like language and compares the output, or the error text with
 * template name and line, exactly. Tables of source and expected text run through expect_cases
 * against one sample context, while error_of turns a TemplateError into a string that can be
 * compared. The EnvironmentTest cases work on real files in a directory of their own. They replace
 * a file by renaming and then move its write time forward, because a reload depends on the change
 * being visible in that time.
 */
#include "backend/pdf_export/templating/template.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace tavrin::pdf::templating;
namespace fs = std::filesystem;

namespace {

// A context shaped like the generators' ones: a record with nested layers, a translation tree,
// a drawing handed over as trusted markup.
Value sample_context() {
    // The data is uneven on purpose of the cases below: prozess is a number in one layer and a
    // string in the others, and the keys of opts are not in alphabetical order, so output in
    // insertion order can be told from sorted output.
    Value ctx = Value::parse(R"({
        "wps": {"wps_nr": "WPS-7/2024", "titel": "<b>x</b>", "status": "approved", "empty": "",
                "nothing": null, "zero": 0, "count": 3, "ratio": 2.5, "tags": ["a", "b", "c"],
                "lagen": [{"raupe": "1", "prozess": 141, "strom": 90},
                          {"raupe": "2", "prozess": "135", "strom": 150},
                          {"raupe": "3", "prozess": "135", "strom": 160}],
                "anzeige": {"leereFelderAusblenden": true}},
        "t": {"app": {"status": {"approved": "Freigegeben"}}, "doc": {"lagen": {"strom": "Strom"}}},
        "opts": {"zeta": 1, "alpha": 2, "mid": 3},
        "quote": "Tom & \"Jerry\" 'x'",
        "umlaut": "größe äöü",
        "names": [{"n": "x"}, {"n": "y"}]
    })");
    // Markup cannot be written in JSON text, so the drawing is added afterwards through markup().
    ctx["joint_svg"] = markup("<svg viewBox=\"0 0 1 1\"><path d=\"M0 0\"/></svg>");
    return ctx;
}

struct Case {
    const char* source;
    const char* expected;
};

// Renders each case against the same context, so a variable set by one template must not show up
// in the next. An exception is recorded as a failure of its own case and the loop goes on;
// uncaught, it would hide the results of the remaining cases.
void expect_cases(const std::vector<Case>& cases) {
    Value ctx = sample_context();
    for (const auto& c : cases) {
        // Adds the template source to a failure message, as the line number alone would be the
        // same for all cases.
        SCOPED_TRACE(c.source);
        try {
            EXPECT_EQ(render_string(c.source, ctx), c.expected);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "threw: " << e.what();
        }
    }
}

// Returns the message of the TemplateError that rendering raises. Another exception type passes
// through and fails the test. A template that renders without error gives "<no error>", which
// matches no expected message.
std::string error_of(const std::string& source, const Value& ctx = sample_context(), const std::string& name = "doc.html") {
    try {
        render_string(source, ctx, name);
    } catch (const TemplateError& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace

TEST(Templating, Expressions) {
    // Filters bind tighter than operators, so prozess|string turns 141 into "141" before the test
    // with in. The remainder takes the sign of the divisor, -7 % 3 = 2, and // rounds down, 7 // 2
    // = 3. none joins as empty text, an if without else gives nothing, and an index of -1 counts
    // from the end.
    expect_cases({
        {"{{ wps.wps_nr }}", "WPS-7/2024"},
        {"{{ wps['wps_nr'] }}|{{ wps.lagen[1].raupe }}|{{ wps.lagen[-1].strom }}|{{ wps.tags.0 }}", "WPS-7/2024|2|160|a"},
        {"{{ t.app.status[wps.status] }}", "Freigegeben"},
        {"{{ 'a' ~ 1 ~ none ~ wps.ratio }}", "a12.5"},
        {"{{ wps.count + 2 }} {{ wps.count - 5 }} {{ wps.count * wps.ratio }} {{ 7 / 2 }} {{ 7 // 2 }} {{ -7 % 3 }}",
         "5 -2 7.5 3.5 3 2"},
        {"{{ 1 == 1.0 }} {{ 'a' != 'b' }} {{ 2 < 10 }} {{ 'b' > 'a' }} {{ 3 <= 3 }} {{ 3 >= 4 }}",
         "True True True True True False"},
        {"{{ 'b' in wps.tags }} {{ 'z' not in wps.tags }} {{ 'PS' in wps.wps_nr }} {{ 'titel' in wps }}",
         "True True True True"},
        {"{{ wps.lagen[0].prozess|string in ('141', '131') }}", "True"},
        {"{{ wps.zero or 'fallback' }}|{{ wps.count and 'yes' }}|{{ not wps.empty }}", "fallback|yes|True"},
        {"{{ 'on' if wps.anzeige.leereFelderAusblenden else 'off' }}|{{ 'x' if wps.zero }}", "on|"},
        {"{% set wb = wps.nothing or {} %}[{{ wb.x }}]{{ {'a': 1, 'b': [2]}.b[0] }}{{ {}|length }}", "[]20"},
        {"{{ [1, 2][1] }}{{ \"dq\" 'sq' }}{{ 'it\\'s' }}", "2dqsqit&#39;s"},
        {"{{ wps.nothing is none }} {{ wps.missing is defined }} {{ wps.count is odd }} {{ opts is mapping }} {{ wps.count is not string }}",
         "True False True True True"},
        {"{{ opts.get('alpha') }} {{ opts.get('nope', 'dflt') }} {{ opts.keys()|join(',') }} {{ opts.values()|join(',') }}",
         "2 dflt zeta,alpha,mid 1,2,3"},
        {"{{ ' pad '.strip() }}|{{ 'a,b'.split(',')|join(' ') }}|{{ wps.wps_nr.startswith('WPS') }}|{{ 'x.pdf'.endswith('.pdf') }}",
         "pad|a b|True|True"},
        {"{{ true }} {{ false }} {{ wps.ratio }} {{ 1.0 }} {{ 10 }}", "True False 2.5 1.0 10"},
    });
}

TEST(Templating, Filters) {
    // default replaces only undefined values unless its flag is true; then empty text, null and 0
    // are replaced too. Length counts characters, not bytes, so the umlaut text has 9. A half
    // rounds up, 2.5 to 3.0, and ceil with one place takes 2.44 to 2.5. The filter in -3|abs runs
    // before the minus sign, which gives -3, while (-3)|abs gives 3.
    expect_cases({
        {"{{ wps.missing|default('-') }}|{{ wps.empty|default('-') }}|{{ wps.empty|default('-', true) }}|{{ wps.nothing|default('-', true) }}",
         "-||-|-"},
        {"{{ wps.missing|d('d') }}|{{ wps.zero|default(5, boolean=true) }}", "d|5"},
        {"{{ wps.tags|join(', ') }}|{{ wps.tags|join }}|{{ names|join('/', attribute='n') }}|{{ wps.missing|join(',') }}",
         "a, b, c|abc|x/y|"},
        {"{{ wps.tags|length }} {{ wps.lagen|count }} {{ umlaut|length }} {{ wps.missing|length }} {{ opts|length }}",
         "3 3 9 0 3"},
        {"{{ umlaut|upper }}|{{ 'ÄÖÜ Abc'|lower }}|{{ 'hello world'|capitalize }}|{{ 'hello world'|title }}",
         "GRÖßE ÄÖÜ|äöü abc|Hello world|Hello World"},
        {"[{{ '  a b  '|trim }}]|{{ 'a-b-c'|replace('-', '+') }}|{{ 'xx'|replace('x', 'y', 1) }}", "[a b]|a+b+c|yx"},
        {"{{ 2.567|round(1) }} {{ 2.5|round }} {{ 2.44|round(1, 'ceil') }} {{ 7|round }}", "2.6 3.0 2.5 7.0"},
        {"{{ '42'|int + 1 }} {{ '3.9'|int }} {{ 'x'|int(7) }} {{ '2.5'|float }} {{ wps.missing|float }}", "43 3 7 2.5 0.0"},
        {"{{ wps.tags|first }}{{ wps.tags|last }}{{ (wps.lagen|first).raupe }}{{ (wps.lagen|last).strom }}", "ac1160"},
        {"{{ (-3)|abs }} {{ -3|abs }} {{ (-2.5)|abs }} {{ 'ab'|list|join('.') }}", "3 -3 2.5 a.b"},
        {"{{ '%.1f'|format(wps.ratio) }}|{{ '%05.2f %s %d%%'|format(3.14159, 'x', 42) }}", "2.5|03.14 x 42%"},
        // Form fields: booleans as words, blanks (also white space, also in lists) as the empty text,
        // while 0 and false stay visible.
        {"{{ true|cell('Y', 'N', '-') }}{{ false|cell('Y', 'N', '-') }}{{ wps.missing|cell('Y', 'N', '-') }}"
         "{{ none|cell('Y', 'N', '-') }}{{ '  '|cell('Y', 'N', '-') }}{{ 0|cell('Y', 'N', '-') }}{{ wps.empty|cell('Y', 'N') }}",
         "YN---0"},
        {"{{ [1, '', none, true, 'x']|cell('Y', 'N') }}|{{ ['', ' ']|cell('Y', 'N', '-') }}|{{ '<b>'|cell('Y', 'N') }}",
         "1, Y, x|-|&lt;b&gt;"},
        // Ranges and one-sided bounds never break inside; other hyphens and numbers are left alone;
        // the text around them is still escaped.
        {"{{ '120-140'|keep_ranges }}|{{ '8 – 12 mm'|keep_ranges }}|{{ '≤ 24 <x>'|keep_ranges }}",
         "<span style=\"white-space:nowrap\">120-140</span>|<span style=\"white-space:nowrap\">8 – 12</span> mm|"
         "<span style=\"white-space:nowrap\">≤ 24</span> &lt;x&gt;"},
        {"{{ 'ISO 2560-A E 42 4'|keep_ranges }}|{{ 'G3Si1-2'|keep_ranges }}|{{ '2,4-3,2'|keep_ranges }}|{{ 5|keep_ranges }}",
         "ISO 2560-A E 42 4|G3Si1-2|<span style=\"white-space:nowrap\">2,4-3,2</span>|5"},
    });
}

// A parser that calls itself for each level needs a depth limit that applies to brackets and
// prefix operators alike. The limit must still leave room for ordinary nesting, as the last check
// shows.
TEST(Templating, DeepNestingIsATemplateErrorNotACrash) {
    // 2,000 nested brackets (4 KB) would exhaust the stack of a recursive parser.
    for (const std::string& open : {std::string("("), std::string("["), std::string("not "), std::string("-")}) {
        // Only brackets need a closing partner; "not " and "-" are prefixes, and for them the
        // second loop adds nothing.
        std::string close = open == "(" ? ")" : open == "[" ? "]" : "";
        std::string deep;
        for (int i = 0; i < 2000; ++i) deep += open;
        deep += "1";
        for (int i = 0; i < 2000; ++i) deep += close;
        try {
            render_string("line one\n{{ " + deep + " }}", Value::object(), "deep.html");
            // Reached only when rendering did not throw; the test then ends here.
            FAIL() << "expected TemplateError for " << open;
        } catch (const TemplateError& e) {
            EXPECT_EQ(e.line(), 2);
            EXPECT_NE(std::string(e.what()).find("nested too deeply"), std::string::npos) << e.what();
        }
    }
    // Ordinary nesting still parses.
    EXPECT_EQ(render_string("{{ ((((1 + 2)) * [[3]][0][0])) }}|{{ not not true }}|{{ - - 4 }}", Value::object()), "9|True|4");
}

TEST(Templating, UnknownFilterIsASyntaxErrorWithLine) {
    // Lines count from 1, and the message names the filter as it was typed.
    EXPECT_EQ(error_of("line one\n{{ wps.titel|uper }}"), "doc.html, line 2: unknown filter 'uper'");
}

TEST(Templating, Escaping) {
    Value ctx = sample_context();
    // Every inserted value is escaped; markup and |safe pass as they are.
    EXPECT_EQ(render_string("{{ wps.titel }}", ctx), "&lt;b&gt;x&lt;/b&gt;");
    // Both kinds of quotes are escaped as well, so a value can stand inside an attribute without
    // ending it.
    EXPECT_EQ(render_string("{{ quote }}", ctx), "Tom &amp; &#34;Jerry&#34; &#39;x&#39;");
    EXPECT_EQ(render_string("{{ joint_svg }}", ctx), "<svg viewBox=\"0 0 1 1\"><path d=\"M0 0\"/></svg>");
    EXPECT_EQ(render_string("{{ wps.titel|safe }}", ctx), "<b>x</b>");
    // |e marks its result as escaped: it is not escaped a second time.
    EXPECT_EQ(render_string("{{ wps.titel|e }}|{{ wps.titel|e|e }}", ctx), "&lt;b&gt;x&lt;/b&gt;|&lt;b&gt;x&lt;/b&gt;");
    // Joining text onto markup escapes the text and keeps the markup.
    EXPECT_EQ(render_string("{{ joint_svg ~ wps.titel }}", ctx),
              "<svg viewBox=\"0 0 1 1\"><path d=\"M0 0\"/></svg>&lt;b&gt;x&lt;/b&gt;");
    // One markup item makes the whole join produce markup. The separator and the plain item are
    // then escaped while being added, and the result is not escaped again.
    EXPECT_EQ(render_string("{{ ['<i>'|safe, '<u>']|join('&') }}", ctx), "<i>&amp;&lt;u&gt;");
    // Template text itself is never escaped, nor are literals turned into markup by accident.
    EXPECT_EQ(render_string("<p class=\"a\">{{ '<' }}</p>", ctx), "<p class=\"a\">&lt;</p>");
}

TEST(Templating, MarkupCannotComeFromJsonText) {
    // A record field that looks like anything at all is still data.
    Value ctx = Value::parse(R"({"x": {"bytes": [60, 98, 62], "subtype": 77}})");
    // The object merely has fields called bytes and subtype; parsing leaves it an ordinary object,
    // and only markup() yields a value that skips escaping.
    EXPECT_FALSE(is_markup(ctx["x"]));
    EXPECT_TRUE(is_markup(markup("<b>")));
    EXPECT_EQ(markup_text(markup("<b>")), "<b>");
    // The list stays a list of numbers and joins as such.
    EXPECT_EQ(render_string("{{ x.bytes|join(',') }}", ctx), "60,98,62");
}

TEST(Templating, UndefinedSemantics) {
    // Access to a member of an undefined or null value gives undefined again, so a long chain
    // needs no checks. Such a value prints as nothing, is false in a condition and loops zero
    // times, which runs the else branch. Undefined equals itself but not none, although both print
    // the same.
    expect_cases({
        {"[{{ missing }}][{{ missing.a.b.c }}][{{ missing['k'][0] }}][{{ wps.nothing }}][{{ wps.nothing.x }}]", "[][][][][]"},
        {"{% if missing %}y{% else %}n{% endif %}{% if missing.a %}y{% else %}n{% endif %}", "nn"},
        {"{% for x in missing %}{{ x }}{% else %}empty{% endfor %}|{% for x in wps.nothing %}x{% endfor %}", "empty|"},
        {"{{ missing|upper }}|{{ missing.items() }}|{{ missing == missing }}|{{ missing == none }}", "||True|False"},
        {"{{ wps.wps_nr.nope }}|{{ wps.tags[10] }}|{{ wps.tags['x'] }}", "||"},
    });
}

TEST(Templating, EvaluationErrorsNameTemplateAndLine) {
    // Ordering a string against a number is an error, not a false result.
    EXPECT_EQ(error_of("a\nb\n{{ wps.titel < 3 }}"), "doc.html, line 3: cannot compare string with int");
    // The reported line is that of the failing expression, not of the loop tag two lines above it.
    EXPECT_EQ(error_of("{% for x in wps.lagen %}\n\n{{ x.strom / wps.zero }}{% endfor %}"), "doc.html, line 3: division by zero");
    // Calling a method on an undefined value gives nothing, but a real value without that method
    // is an error.
    EXPECT_EQ(error_of("{{ wps.count.upper() }}"), "doc.html, line 1: int has no method 'upper'");
    // A missing list loops zero times, while a number that is present cannot be looped over and
    // raises an error.
    EXPECT_EQ(error_of("{% for x in wps.count %}{% endfor %}"), "doc.html, line 1: int is not iterable");
}

TEST(Templating, SyntaxErrorsNameTemplateAndLine) {
    struct E {
        const char* source;
        const char* message;
    };
    for (const E& e : std::vector<E>{
             {"x\n{% if a %}\nno end", "doc.html, line 2: 'if' is never closed (expected 'endif')"},
             {"{% for a in b %}{% endif %}", "doc.html, line 1: unexpected 'endif'"},
             {"\n\n{% endfor %}", "doc.html, line 3: unexpected 'endfor'"},
             {"{{ a + }}", "doc.html, line 1: unexpected end of expression"},
             {"{{ a b }}", "doc.html, line 1: unexpected 'b'"},
             {"x\n{{ a", "doc.html, line 2: missing '}}'"},
             {"{# never closed", "doc.html, line 1: unclosed comment"},
             {"{% frob %}", "doc.html, line 1: unknown tag 'frob'"},
             {"{% set = 1 %}", "doc.html, line 1: expected a name, got '='"},
             {"{{ 'open }}", "doc.html, line 1: unterminated string literal"},
             {"{{ x is frob }}", "doc.html, line 1: unknown test 'frob'"},
             {"{% for x in y %}\n{{ x.( }}{% endfor %}", "doc.html, line 2: expected a name after '.'"},
         }) {
        EXPECT_EQ(error_of(e.source), e.message) << e.source;
    }
}

TEST(Templating, Loops) {
    // Looping over a mapping gives its keys in insertion order; items() gives pairs, which can be
    // split into two names or indexed as p[0] and p[1]. After an inner loop ends, loop means the
    // outer one again. A string is split into characters, so "äb" gives two. revindex runs from
    // the length down to 1, revindex0 down to 0.
    expect_cases({
        {"{% for l in wps.lagen %}{{ loop.index }}/{{ loop.index0 }}/{{ loop.length }}:{{ l.raupe }}"
         "{% if loop.first %}F{% endif %}{% if loop.last %}L{% endif %} {% endfor %}",
         "1/0/3:1F 2/1/3:2 3/2/3:3L "},
        {"{% for k, v in opts.items() %}{{ k }}={{ v }}{% if not loop.last %},{% endif %}{% endfor %}", "zeta=1,alpha=2,mid=3"},
        {"{% for k in opts %}{{ k }}{% endfor %}|{% for p in opts.items() %}{{ p[0] }}{{ p[1] }}{% endfor %}", "zetaalphamid|zeta1alpha2mid3"},
        {"{% for a in [1, 2] %}{% for b in ['x', 'y'] %}{{ a }}{{ b }}{{ loop.index }} {% endfor %}{{ loop.index }}|{% endfor %}",
         "1x1 1y2 1|2x1 2y2 2|"},
        {"{% for x in [] %}x{% else %}none{% endfor %}", "none"},
        {"{% for a, b in [[1, 2], [3, 4]] %}{{ a + b }} {% endfor %}", "3 7 "},
        {"{% for c in 'äb' %}[{{ c }}]{% endfor %}", "[ä][b]"},
        {"{% for l in wps.lagen %}{{ loop.revindex }}{{ loop.revindex0 }} {% endfor %}", "32 21 10 "},
    });
}

TEST(Templating, SetAndScopes) {
    // An if block opens no scope, so a set inside it changes the outer variable, whereas a for
    // block does open one. Giving a a new list leaves b with the old one, hence 123 and not 33.
    expect_cases({
        {"{% set n = wps.lagen|length %}{% set label = 'Lagen: ' ~ n %}{{ label }}", "Lagen: 3"},
        {"{% set x = 1 %}{% if true %}{% set x = 2 %}{% endif %}{{ x }}", "2"},
        // As in Jinja, a set inside a loop does not leak out of it.
        {"{% set x = 1 %}{% for i in [1, 2] %}{% set x = i * 10 %}{{ x }} {% endfor %}{{ x }}", "10 20 1"},
        {"{% set rows = wps.lagen %}{% for r in rows %}{{ r.strom }}{% endfor %}{{ rows[0].raupe }}", "901501601"},
        {"{% set a = [1, 2] %}{% set b = a %}{% set a = [3] %}{{ b|join }}{{ a|join }}", "123"},
    });
}

TEST(Templating, IfElifElse) {
    Value ctx = sample_context();
    const char* src = "{% if s == 'draft' %}D{% elif s == 'created' %}C{% elif s in ['reviewed', 'approved'] %}R{% else %}?{% endif %}";
    // "approved" fails both comparisons and is caught by the list test; "other" matches no branch
    // and reaches the else.
    for (auto [status, expected] : std::vector<std::pair<const char*, const char*>>{
             {"draft", "D"}, {"created", "C"}, {"approved", "R"}, {"other", "?"}}) {
        ctx["s"] = status;
        EXPECT_EQ(render_string(src, ctx), expected) << status;
    }
}

TEST(Templating, CommentsRawAndWhitespaceControl) {
    // A minus sign at a tag removes the white space on that side, line breaks included; in the
    // list example this keeps the loop tags from leaving blank lines. Inside raw nothing is
    // evaluated. Single braces, as in style sheets, are plain text. One line break at the very end
    // of the template is dropped.
    expect_cases({
        {"a{# a comment with {{ x }} #}b", "ab"},
        {"<ul>\n  {%- for t in wps.tags %}\n  <li>{{ t }}</li>\n  {%- endfor %}\n</ul>", "<ul>\n  <li>a</li>\n  <li>b</li>\n  <li>c</li>\n</ul>"},
        {"a   {{- 'b' -}}   c", "abc"},
        {"x {#- c -#} y", "xy"},
        {"{% raw %}{{ not evaluated }}{% endraw %}", "{{ not evaluated }}"},
        {"@page { @top-right { content: counter(page); } } .a{color:red}", "@page { @top-right { content: counter(page); } } .a{color:red}"},
        {"line\n", "line"},
    });
}

TEST(Templating, TemplateIsReusableAcrossContexts) {
    // The text is parsed once here, and each render must start afresh: no value may remain from
    // the context used before.
    Template t("t.html", "{{ a }}{% for x in xs %}{{ x }}{% endfor %}");
    EXPECT_EQ(t.render(Value::parse(R"({"a": 1, "xs": [1, 2]})")), "112");
    // xs is absent, so the loop adds nothing.
    EXPECT_EQ(t.render(Value::parse(R"({"a": "<"})")), "&lt;");
    // A null context counts as an empty one, while an array cannot hold named variables and is
    // refused.
    EXPECT_EQ(t.render(Value()), "");
    EXPECT_THROW(t.render(Value::array()), TemplateError);
}

// Gives each test its own directory of template files, created before the test and deleted after
// it.
class EnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests that run at the same time, in one process
        // or several, out of each other's files.
        dir = fs::temp_directory_path() / ("tavrin-templating-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was broken off may have left a directory with the same name, and old files
        // would disturb the test.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Replaces the file at once, as editors and installers do.
    void write(const std::string& name, const std::string& text) {
        // The stream is a temporary that is destroyed at the end of this statement, so the text is
        // flushed and the file closed before the rename. Renaming within one directory means a
        // reader finds either the old or the new text, never half of it.
        std::ofstream(dir / (name + ".tmp"), std::ios::binary | std::ios::trunc) << text;
        fs::rename(dir / (name + ".tmp"), dir / name);
    }
    fs::path dir;
};

TEST_F(EnvironmentTest, LoadsByNameAndReloadsWhenTheFileChanges) {
    write("a.html", "v1 {{ x }}");
    Environment env(dir);
    Value ctx = {{"x", 1}};
    EXPECT_EQ(env.render("a.html", ctx), "v1 1");
    // The handle is kept to compare identity: equal handles show that the cached template was used
    // again, which equal output could not show.
    auto first = env.get_template("a.html");
    EXPECT_EQ(env.get_template("a.html"), first) << "unchanged file is not parsed again";

    write("a.html", "version two {{ x }}");
    // Edits come seconds apart in practice; make sure the clock shows it even on coarse file systems.
    fs::last_write_time(dir / "a.html", fs::last_write_time(dir / "a.html") + std::chrono::seconds(2));
    EXPECT_EQ(env.render("a.html", ctx), "version two 1");
    // The new handle proves that the file was parsed again; the old template is still held in
    // first.
    EXPECT_NE(env.get_template("a.html"), first);
}

TEST_F(EnvironmentTest, ErrorsNameTheFile) {
    // x is not defined, so this branch would not run. The error appears all the same, because the
    // whole file is parsed before anything is rendered.
    write("broken.html", "ok\n{% if x %}\n{{ x ! }}\n{% endif %}");
    Environment env(dir);
    try {
        env.render("broken.html", Value::object());
        FAIL() << "no error";
    } catch (const TemplateError& e) {
        // Name and line can be read separately from the message, and all three have to agree.
        EXPECT_EQ(e.template_name(), "broken.html");
        EXPECT_EQ(e.line(), 3);
        EXPECT_STREQ(e.what(), "broken.html, line 3: unexpected character '!'");
    }
    EXPECT_THROW(env.render("missing.html", Value::object()), TemplateError);
    // A path that leaves the directory, one into a subdirectory, the parent and an empty name all
    // end in a TemplateError.
    for (const char* bad : {"../etc/passwd", "sub/a.html", "..", ""}) {
        EXPECT_THROW(env.get_template(bad), TemplateError) << bad;
    }
}

// Four threads share one Environment while the main thread replaces the file, so lookup, reload
// and rendering overlap. An exception leaving a thread would end the whole process.
TEST_F(EnvironmentTest, ConcurrentRendersWhileTheFileChanges) {
    write("c.html", "{% for l in xs %}{{ l }}{% endfor %}");
    Environment env(dir);
    Value ctx = {{"xs", {1, 2, 3}}};
    // Atomic because all four threads may write it; the result is checked once, after they have
    // finished.
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                std::string out = env.render("c.html", ctx);
                // Both versions of the template are valid results. What must not appear is a
                // mixture, an empty text or a partly loaded template.
                if (out != "123" && out != "[1][2][3]") bad = true;
            }
        });
    for (int i = 0; i < 20; ++i) {
        // The first replacement, i = 0, writes the version with brackets, so the content differs
        // from the initial file right away and then alternates.
        write("c.html", i % 2 ? "{% for l in xs %}{{ l }}{% endfor %}" : "{% for l in xs %}[{{ l }}]{% endfor %}");
        // The added i + 1 seconds make the write time rise with each replacement, even though the
        // steps are only milliseconds apart.
        fs::last_write_time(dir / "c.html", fs::file_time_type::clock::now() + std::chrono::seconds(i + 1));
        // The pause spreads the replacements over the renders that are running.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The threads use env and ctx by reference, so they must end before those go out of scope and
    // before the flag is judged.
    for (auto& th : threads) th.join();
    EXPECT_FALSE(bad);
}

TEST_F(EnvironmentTest, IncludesSeeTheCurrentVariablesAndReload) {
    // The included text is rendered with the variables in force at that point: who comes from a
    // set in the page, i from the loop around the include.
    write("page.html", "{% set who = 'form ' ~ n %}<{% include 'part.html' %}>{% for i in [1, 2] %}{% include \"row.html\" %}{% endfor %}");
    write("part.html", "style for {{ who }}");
    write("row.html", "[{{ i }}]");
    Environment env(dir);
    EXPECT_EQ(env.render("page.html", {{"n", 7}}), "<style for form 7>[1][2]");
    write("part.html", "new style {{ who }}");
    fs::last_write_time(dir / "part.html", fs::last_write_time(dir / "part.html") + std::chrono::seconds(2));
    // page.html itself has not changed, so this shows that included files are checked for changes
    // on their own.
    EXPECT_EQ(env.render("page.html", {{"n", 8}}), "<new style form 8>[1][2]");

    // A missing file, an include loop and a template outside an environment are template errors.
    write("missing.html", "{% include 'nowhere.html' %}");
    EXPECT_THROW(env.render("missing.html", Value::object()), TemplateError);
    // Including itself would never end, so a depth limit has to stop it and report a template
    // error.
    write("loop.html", "x{% include 'loop.html' %}");
    try {
        env.render("loop.html", Value::object());
        FAIL() << "expected TemplateError";
    } catch (const TemplateError& e) {
        EXPECT_NE(std::string(e.what()).find("nested too deeply"), std::string::npos) << e.what();
    }
    // render_string has no directory to look in, so an include fails even though part.html exists
    // in this test's directory.
    EXPECT_THROW(render_string("{% include 'part.html' %}", Value::object()), TemplateError);
}
