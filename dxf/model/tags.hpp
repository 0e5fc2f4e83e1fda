#pragma once
// Group-code/value tokenizer for ASCII DXF text. The tokenizer never allocates per tag: a tag's
// value is a view into the source text, which must outlive the tokenizer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "dxf/model/document.hpp"

namespace dxf {

// The file's structure is broken (tags out of pairs, sections not closed, ...). A recovering
// read may still get something out of such a file.
struct StructureError : DxfError {
    using DxfError::DxfError;
};

// The input exceeds the reader's bounds (size, tag count, nesting, emitted primitives).
struct LimitError : DxfError {
    using DxfError::DxfError;
};

struct Tag {
    int code = 0;
    std::string_view value;  // without the line end; for numeric codes still untrimmed
    std::size_t line = 0;    // 1-based line of the group code
};

enum class ValueType { String, Double, Int, Bool };

// The value kind DXF assigns to a group code.
ValueType value_type(int code);

// Value conversions. They return nullopt on malformed text; leading/trailing blanks are ignored.
std::optional<double> parse_double(std::string_view text);
std::optional<std::int64_t> parse_int(std::string_view text);

std::string_view trim(std::string_view text);

class TagTokenizer {
public:
    // In strict mode malformed pairs throw StructureError; in recover mode the tokenizer skips
    // lines until it finds something that reads as a group code again.
    TagTokenizer(std::string_view text, bool recover);

    // Next tag, skipping comments (999). False at the end of the text.
    bool next(Tag& out);
    // The next tag is read again by the following next().
    void push_back(const Tag& tag);

    bool recover() const { return recover_; }
    std::size_t tags_read() const { return tags_read_; }
    std::size_t skipped_lines() const { return skipped_; }

private:
    bool read_line(std::string_view& line);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_no_ = 0;
    bool recover_ = false;
    std::optional<Tag> pushed_;
    std::size_t tags_read_ = 0;
    std::size_t skipped_ = 0;
};

}  // namespace dxf
