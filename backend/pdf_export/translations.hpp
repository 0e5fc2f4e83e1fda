#pragma once
// Translation trees for the PDF templates. The files are the front end's i18n files: de.json is
// the base, <locale>.json overlays it key by key, so a partial translation still prints (German
// fills every gap).
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrin::pdf {

using Json = nlohmann::ordered_json;

// A translation member that program code needs is missing from the tree.
class TranslationMissing : public std::runtime_error {
public:
    explicit TranslationMissing(const std::string& path);
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

// Nested map of texts reached by dotted paths ("app.status.draft"). Cheap to copy: copies share
// one immutable tree. Templates receive the tree itself (json()) as the variable `t`.
class DotDict {
public:
    DotDict();  // empty tree
    explicit DotDict(Json tree);

    // The text at a dotted path; throws TranslationMissing when a step is absent. A member that is
    // not a text (a number in a hand-edited file) is given in its JSON form.
    std::string text(std::string_view path) const;
    // The nested map at a dotted path; throws TranslationMissing when absent or not a map.
    DotDict section(std::string_view path) const;
    // The member at a dotted path, or nullptr. For lookups that may miss.
    const Json* find(std::string_view path) const;
    // Map lookup with a default: the text at the path, or the fallback when absent.
    std::string get(std::string_view path, std::string_view fallback) const;
    // Lookup of one key (not a path: keys such as "Unter Sand" may hold dots or blanks).
    const Json* child(const std::string& key) const;

    const Json& json() const { return *node_; }

private:
    DotDict(std::shared_ptr<const Json> root, const Json* node, std::string prefix);
    std::shared_ptr<const Json> root_;
    const Json* node_;
    std::string prefix_;  // path of this node, for error messages
};

// Reads de.json and, unless the locale is "de", overlays <locale>.json. A locale without its own
// file, or one that is not a plain file-name stem, yields German. The files are read again when
// one of them changes (modification time or size); otherwise the tree is shared.
// Throws std::runtime_error when de.json is missing or invalid, or the locale's file is invalid.
DotDict load_translations(const std::string& locale = "de");
DotDict load_translations(const std::string& locale, const std::filesystem::path& i18n_dir);

}  // namespace tavrin::pdf
