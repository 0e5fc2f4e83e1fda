/*
 * Loads the texts for the PDF templates: German is parsed first, a locale's file is merged over
 * it, and the result is wrapped in a DotDict. A DotDict pairs shared ownership of the whole
 * immutable tree with a raw pointer to one node in it, so a section is a view and not a copy.
 * Dotted lookups go through find, and the throwing ones report the full path from the root.
 * Finished trees sit in a process-wide cache behind a mutex, and file stamps are compared at each
 * call, so an edited file takes effect without a restart.
 */
#include "backend/pdf_export/translations.hpp"

#include <cctype>
#include <map>

#include <fmt/format.h>

#include "backend/core/files.hpp"
#include "backend/core/mutex.hpp"
#include "backend/core/paths.hpp"

namespace tavrin::pdf {

namespace fs = std::filesystem;

TranslationMissing::TranslationMissing(const std::string& path)
    : std::runtime_error(fmt::format("missing translation '{}'", path)), path_(path) {}

DotDict::DotDict() : DotDict(Json::object()) {}

DotDict::DotDict(Json tree) {
    // node_ points into the heap object that root_ owns, so it stays valid for every copy that
    // shares root_.
    root_ = std::make_shared<const Json>(std::move(tree));
    node_ = root_.get();
}

DotDict::DotDict(std::shared_ptr<const Json> root, const Json* node, std::string prefix)
    : root_(std::move(root)), node_(node), prefix_(std::move(prefix)) {}

const Json* DotDict::find(std::string_view path) const {
    const Json* cur = node_;
    std::size_t start = 0;
    while (true) {
        // A path that runs on below a text or number ends here with nullptr instead of an
        // exception.
        if (!cur->is_object()) return nullptr;
        std::size_t dot = path.find('.', start);
        std::string key(path.substr(start, dot == std::string_view::npos ? std::string_view::npos
                                                                          : dot - start));
        auto it = cur->find(key);
        if (it == cur->end()) return nullptr;
        cur = &*it;
        if (dot == std::string_view::npos) return cur;
        start = dot + 1;
    }
}

const Json* DotDict::child(const std::string& key) const {
    if (!node_->is_object()) return nullptr;
    auto it = node_->find(key);
    return it == node_->end() ? nullptr : &*it;
}

static std::string join_path(const std::string& prefix, std::string_view path) {
    return prefix.empty() ? std::string(path) : prefix + "." + std::string(path);
}

std::string DotDict::text(std::string_view path) const {
    const Json* v = find(path);
    // A JSON null counts as missing, just like an absent key.
    if (v == nullptr || v->is_null()) throw TranslationMissing(join_path(prefix_, path));
    if (v->is_string()) return v->get<std::string>();
    return v->dump();
}

DotDict DotDict::section(std::string_view path) const {
    const Json* v = find(path);
    if (v == nullptr || !v->is_object()) throw TranslationMissing(join_path(prefix_, path));
    // Passing root_ on keeps the whole tree alive for the view. The prefix grows with each step,
    // so section("doc").text("x") reports "doc.x".
    return DotDict(root_, v, join_path(prefix_, path));
}

std::string DotDict::get(std::string_view path, std::string_view fallback) const {
    const Json* v = find(path);
    if (v == nullptr || v->is_null()) return std::string(fallback);
    if (v->is_string()) return v->get<std::string>();
    return v->dump();
}

namespace {

// Overlay wins key by key; two maps under the same key merge recursively.
Json deep_merge(const Json& base, const Json& overlay) {
    Json result = base;
    // An overlay that is not a map, such as a file holding a list, leaves the base unchanged.
    if (!overlay.is_object()) return result;
    if (!result.is_object()) return overlay;
    for (auto it = overlay.begin(); it != overlay.end(); ++it) {
        auto existing = result.find(it.key());
        if (existing != result.end() && existing->is_object() && it.value().is_object()) {
            *existing = deep_merge(*existing, it.value());
        } else {
            result[it.key()] = it.value();
        }
    }
    return result;
}

// True when the locale can name a file directly inside the i18n folder.
bool is_plain_locale(const std::string& locale) {
    if (locale.empty() || locale == "." || locale == "..") return false;
    // unsigned char matters because std::isalnum is undefined for negative values other than EOF.
    for (unsigned char c : locale) {
        // Letters, digits, '-' and '_' only: no separators, no drive letters, no dots.
        if (!(std::isalnum(c) || c == '-' || c == '_')) return false;
    }
    return true;
}

}  // namespace

static Json read_json_file(const fs::path& file) {
    auto text = core::read_file(file);
    if (!text) throw std::runtime_error(fmt::format("cannot read {}", file.string()));
    try {
        return Json::parse(*text);
    } catch (const Json::parse_error& e) {
        throw std::runtime_error(fmt::format("{} is not valid JSON: {}", file.filename().string(),
                                             e.what()));
    }
}

namespace {

// What tells a changed file: its modification time and size (absent: size -1).
struct FileStamp {
    fs::file_time_type mtime{};
    std::intmax_t size = -1;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const fs::path& file) {
    std::error_code ec;
    FileStamp s;
    const auto size = fs::file_size(file, ec);
    if (ec) return s;
    s.mtime = fs::last_write_time(file, ec);
    // mtime has already been overwritten here, so a fresh stamp is returned to keep all absent
    // stamps equal.
    if (ec) return FileStamp{};
    s.size = static_cast<std::intmax_t>(size);
    return s;
}

DotDict read_translations(const std::string& locale, const fs::path& i18n_dir) {
    Json base = read_json_file(i18n_dir / "de.json");
    if (!base.is_object()) throw std::runtime_error("de.json does not hold a JSON object");
    if (locale == "de" || !is_plain_locale(locale)) return DotDict(std::move(base));
    fs::path file = i18n_dir / (locale + ".json");
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return DotDict(std::move(base));
    Json overlay = read_json_file(file);
    return DotDict(deep_merge(base, overlay));
}

}  // namespace

DotDict load_translations(const std::string& locale, const fs::path& i18n_dir) {
    // Every printed document needs its locale's tree: parsing and merging two ~50 KB files each
    // time was a tenth of a document's time. Trees are kept per folder and locale and read again
    // when de.json or the locale's file changes; a name without a plain file shares German's.
    const std::string key_locale = is_plain_locale(locale) ? locale : "de";
    // Stamps are taken before the files are read. If a file changes in between, the old stamp is
    // stored and the next call reads again; the other order could tie old texts to a new stamp.
    const FileStamp base_stamp = stamp_of(i18n_dir / "de.json");
    const FileStamp own_stamp = key_locale == "de" ? FileStamp{} : stamp_of(i18n_dir / (key_locale + ".json"));
    // A locale without a file of its own gets the key ending in "de", so it shares one entry with
    // German.
    const std::string key = (i18n_dir / (own_stamp.size < 0 ? "de" : key_locale)).string();
    struct Entry {
        FileStamp base, own;
        DotDict tree;
    };
    struct Cache {
        core::Mutex mutex;
        std::map<std::string, Entry> entries GUARDED_BY(mutex);
    };
    static Cache cache;
    {
        core::MutexLock lock(cache.mutex);
        auto it = cache.entries.find(key);
        if (it != cache.entries.end() && it->second.base == base_stamp && it->second.own == own_stamp)
            return it->second.tree;
    }
    // Parsing runs without the lock, so other threads are not held up. Two threads may parse the
    // same files, and the later insert simply replaces the earlier one.
    DotDict tree = read_translations(own_stamp.size < 0 ? "de" : key_locale, i18n_dir);
    // An absent base stamp gets this far only if de.json appeared after the stamping; such a tree
    // is returned but not kept.
    if (base_stamp.size >= 0) {
        core::MutexLock lock(cache.mutex);
        cache.entries.insert_or_assign(key, Entry{base_stamp, own_stamp, tree});
    }
    return tree;
}

DotDict load_translations(const std::string& locale) {
    return load_translations(locale, paths::i18n_dir());
}

}  // namespace tavrin::pdf
