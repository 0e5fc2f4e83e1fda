#pragma once
// A small Jinja-like template engine for the PDF templates.
//
// Values are nlohmann::ordered_json (the house JSON type: object members keep their order, so
// `for k, v in map.items()` walks a map in file/column order). Trusted markup (sketch drawings,
// anything passed through `|safe`) is a JSON *binary* value with the subtype kMarkupSubtype;
// JSON text can never produce a binary value, so data from records or clients cannot pose as
// markup. Build it with markup().
//
// Language (a subset of Jinja 2):
//   {{ expr }}   {% if %}{% elif %}{% else %}{% endif %}
//   {% for x in xs %}...{% else %}...{% endfor %}   {% for k, v in map.items() %}
//   loop.index loop.index0 loop.revindex loop.revindex0 loop.first loop.last loop.length
//   {% set x = expr %}   {# comment #}   {% raw %}...{% endraw %}
//   {% include "file.html" %} (the file from the same Environment, rendered with the current variables)
//   whitespace control {%- -%} {{- -}} {#- -#}
//   expressions: dotted paths, [subscripts], string/number/true/false/none literals, [lists],
//     (tuples), {maps}, and/or/not, == != < > <= >= in / not in, ~, + - * / // %, a if c else b,
//     tests (x is defined / undefined / none / number / string / mapping / sequence / odd / even,
//     "is not ..."), methods items() keys() values() get(k[, d]) on maps and
//     strip() upper() lower() split([sep]) startswith(s) endswith(s) replace(a, b) on texts.
//   filters: default/d(x[, true]) join([sep][, attribute=]) length/count upper lower capitalize
//     title trim replace(a, b[, n]) round([n][, 'common'|'ceil'|'floor']) int([d]) float([d]) string
//     first last abs list safe e/escape format(args...) ("%.1f"|format(x))
//     cell(yes, no[, empty]) (a form field: booleans as yes/no, blanks as empty, lists joined)
//
// Semantics follow Jinja: an undefined value prints as nothing, is falsy, iterates as empty,
// and member access on it is again undefined. null also prints as nothing (a null column must not
// show "None" on a printed document); booleans print as True/False. Every inserted value is
// HTML-escaped (& < > " '), except trusted markup.
//
// Errors (syntax, unknown filter, bad comparison, missing template) throw TemplateError whose
// message names the template and line: "wps_pdf.html, line 12: unknown filter 'uper'".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace tavrin::pdf::templating {

using Value = nlohmann::ordered_json;

// Binary subtype that marks a Value as trusted markup.
inline constexpr std::uint8_t kMarkupSubtype = 0x4d;  // 'M'

// Trusted markup: inserted into the output as it is.
Value markup(std::string_view html);
bool is_markup(const Value& v);
// The markup text of a markup value (precondition: is_markup(v)).
std::string markup_text(const Value& v);

// HTML escaping as used for inserted values.
std::string escape_html(std::string_view text);

class TemplateError : public std::runtime_error {
public:
    TemplateError(std::string template_name, int line, const std::string& message);
    const std::string& template_name() const noexcept { return template_name_; }
    int line() const noexcept { return line_; }  // 0 when no line applies (file missing)
    const std::string& detail() const noexcept { return detail_; }

private:
    std::string template_name_;
    int line_;
    std::string detail_;
};

// A parsed template. Immutable after parsing; render() may run concurrently.
class Template {
public:
    // Finds the template that {% include "name" %} names (the Environment passes its own look-up).
    using Loader = std::function<std::shared_ptr<const Template>(const std::string& name)>;

    // Parses source; throws TemplateError on syntax errors. Without a loader, an include fails
    // when it is rendered.
    Template(std::string name, std::string_view source, Loader loader = {});
    ~Template();
    Template(const Template&) = delete;
    Template& operator=(const Template&) = delete;

    // context must be an object (or null for none); its members are the template's variables.
    std::string render(const Value& context) const;
    const std::string& name() const noexcept { return name_; }

    struct Impl;
    // The parsed form (opaque outside the engine).
    const Impl& impl() const noexcept { return *impl_; }

private:
    std::string name_;
    std::unique_ptr<Impl> impl_;
};

// Parses and renders a template held in a string (small snippets, tests).
std::string render_string(std::string_view source, const Value& context,
                          const std::string& name = "<string>");

// Loads templates by file name from one directory, keeps them parsed, and parses a file again
// when its modification time or size changes. Thread-safe.
class Environment {
public:
    explicit Environment(std::filesystem::path directory);

    // Throws TemplateError when the name is not a plain file name, the file is missing or
    // unreadable, or it does not parse.
    std::shared_ptr<const Template> get_template(const std::string& name);
    std::string render(const std::string& name, const Value& context);

    const std::filesystem::path& directory() const noexcept { return directory_; }

private:
    struct Entry {
        std::filesystem::file_time_type mtime;
        std::uintmax_t size = 0;
        std::shared_ptr<const Template> tmpl;
    };
    std::filesystem::path directory_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> cache_;
};

}  // namespace tavrin::pdf::templating
