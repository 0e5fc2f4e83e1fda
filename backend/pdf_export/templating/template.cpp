// The template engine: a lexer that splits the source into text and tags, a recursive-descent
// parser for the tags and expressions, and a tree-walking renderer. Evaluation passes values by
// reference into the caller's context wherever it can, so rendering a large record copies
// nothing but the strings it prints.
#include "backend/pdf_export/templating/template.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "backend/pdf_export/templating/internal.hpp"

namespace tavrin::pdf::templating {

using namespace detail;

// ---------------------------------------------------------------------------------------------
// Public helpers

Value markup(std::string_view html) {
    return Value::binary(std::vector<std::uint8_t>(html.begin(), html.end()), kMarkupSubtype);
}

bool is_markup(const Value& v) {
    return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kMarkupSubtype;
}

std::string markup_text(const Value& v) {
    const auto& b = v.get_binary();
    return std::string(b.begin(), b.end());
}


std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    append_escaped(out, text);
    return out;
}

TemplateError::TemplateError(std::string template_name, int line, const std::string& message)
    : std::runtime_error(line > 0 ? fmt::format("{}, line {}: {}", template_name, line, message)
                                  : fmt::format("{}: {}", template_name, message)),
      template_name_(std::move(template_name)),
      line_(line),
      detail_(message) {}

// ---------------------------------------------------------------------------------------------
// Template

struct Template::Impl {
    Body body;
    std::size_t size_hint = 0;
    Loader loader;
};

namespace detail {
const Body& template_body(const Template& t) { return t.impl().body; }
}  // namespace detail

Template::Template(std::string name, std::string_view source, Loader loader)
    : name_(std::move(name)), impl_(std::make_unique<Impl>()) {
    impl_->loader = std::move(loader);
    // Like Jinja, a single newline at the very end of the file is not output.
    if (!source.empty() && source.back() == '\n') {
        source.remove_suffix(1);
        if (!source.empty() && source.back() == '\r') source.remove_suffix(1);
    }
    impl_->body = parse_body(name_, split_chunks(name_, source));
    impl_->size_hint = source.size() + source.size() / 2;
}

Template::~Template() = default;

std::string Template::render(const Value& context) const {
    if (!context.is_object() && !context.is_null())
        throw TemplateError(name_, 0, "the template context must be a map");
    std::string out;
    out.reserve(impl_->size_hint);
    render_body(name_, context, impl_->body, out, impl_->loader);
    return out;
}

std::string render_string(std::string_view source, const Value& context, const std::string& name) {
    return Template(name, source).render(context);
}

// ---------------------------------------------------------------------------------------------
// Environment

Environment::Environment(std::filesystem::path directory) : directory_(std::move(directory)) {}

std::shared_ptr<const Template> Environment::get_template(const std::string& name) {
    namespace fs = std::filesystem;
    // Templates are named by plain file names only: nothing may reach outside the directory.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
        throw TemplateError(name, 0, "not a template name");
    fs::path path = directory_ / name;
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::is_regular_file(status)) throw TemplateError(name, 0, "template not found");
    auto mtime = fs::last_write_time(path, ec);
    if (ec) throw TemplateError(name, 0, "template not found");
    auto size = fs::file_size(path, ec);
    if (ec) throw TemplateError(name, 0, "template not found");
    {
        std::lock_guard lock(mutex_);
        auto it = cache_.find(name);
        if (it != cache_.end() && it->second.mtime == mtime && it->second.size == size) return it->second.tmpl;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw TemplateError(name, 0, "template cannot be read");
    std::ostringstream buf;
    buf << in.rdbuf();
    std::string source = buf.str();
    // Parse outside the lock; two threads reloading at once both parse, the last one wins.
    auto tmpl = std::make_shared<const Template>(name, source, [this](const std::string& n) { return get_template(n); });
    std::lock_guard lock(mutex_);
    cache_[name] = Entry{mtime, static_cast<std::uintmax_t>(source.size()), tmpl};
    return tmpl;
}

std::string Environment::render(const std::string& name, const Value& context) {
    return get_template(name)->render(context);
}

}  // namespace tavrin::pdf::templating
