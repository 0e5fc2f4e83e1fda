#pragma once
// The reader's parser state, shared by its two halves: the sections (reader.cpp) and the
// entity converters (reader_entities.cpp). Private to the DXF library.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/core.h>

#include "dxf/io/reader.hpp"

namespace dxf::detail {

inline constexpr double kPi = 3.14159265358979323846;

// One entity: its type and its tags up to the next group code 0, without extension-dictionary
// groups and without embedded objects (whose codes would clash with the entity's own).
struct EntityTags {
    std::string_view type;
    std::size_t line = 0;
    std::vector<Tag> tags;
};

class Reader {
public:
    Reader(std::string_view text, bool recover, const ReadLimits& limits)
        : tok_(text, recover), recover_(recover), limits_(limits) {}

    Document run();

private:
    // --- tag helpers ---------------------------------------------------------------------
    [[noreturn]] void structure_error(const std::string& msg) const { throw StructureError(msg); }

    bool next(Tag& t) { return tok_.next(t); }
    void push_back(const Tag& t) { tok_.push_back(t); }
    static bool is(const Tag& t, int code, std::string_view value) {
        return t.code == code && trim(t.value) == value;
    }

    std::optional<double> num(const Tag& t) const {
        if (auto v = parse_double(t.value)) return v;
        value_error(t);
        return std::nullopt;
    }
    std::optional<std::int64_t> integer(const Tag& t) const {
        if (auto v = parse_int(t.value)) return v;
        value_error(t);
        return std::nullopt;
    }
    void value_error(const Tag& t) const {
        if (!recover_)
            throw DxfError(fmt::format("Invalid value \"{}\" for group code {} in line {}",
                                       std::string(trim(t.value).substr(0, 40)), t.code, t.line + 1));
    }
    void set_num(const Tag& t, double& out) const {
        if (auto v = num(t)) out = *v;
    }
    void set_int(const Tag& t, int& out) const {
        if (auto v = integer(t)) out = static_cast<int>(std::clamp<std::int64_t>(*v, -2147483647, 2147483647));
    }

    // Extrusion (210/220/230) along −Z, within the arbitrary-axis rule's 1/64 tolerance.
    bool flipped_extrusion(const EntityTags& e) const {
        double x = 0, y = 0, z = 1;
        for (const auto& t : e.tags) {
            if (t.code == 210) set_num(t, x);
            else if (t.code == 220) set_num(t, y);
            else if (t.code == 230) set_num(t, z);
        }
        return std::abs(x) < 1.0 / 64 && std::abs(y) < 1.0 / 64 && z < 0;
    }

    void count_entity() {
        if (++entities_ > limits_.max_entities)
            throw LimitError(fmt::format("The drawing has more than {} entities", limits_.max_entities));
    }
    void count_vertices(std::size_t n) {
        vertices_ += n;
        if (vertices_ > limits_.max_vertices)
            throw LimitError(fmt::format("The drawing has more than {} vertices", limits_.max_vertices));
    }

    // --- sections --------------------------------------------------------------------------
    void read_header();
    void read_tables();
    void read_table(std::string_view name);
    void read_blocks();
    void read_entities(Layout& target);
    void skip_section();
    // Reads tags until the next group code 0 (pushed back).
    void collect(EntityTags& e);
    // True when t is "0 ENDSEC"; in recover mode a new SECTION or EOF also ends a section.
    bool section_end(const Tag& t);

    // --- entities --------------------------------------------------------------------------
    void read_entity(const Tag& start, Layout& target, Layout* paper);
    void common(const EntityTags& e, Entity& ent, bool& paperspace, bool& invisible);
    std::optional<EntityData> convert(EntityTags& e);
    EntityData make_line(const EntityTags& e);
    EntityData make_circle(const EntityTags& e);
    EntityData make_arc(const EntityTags& e);
    EntityData make_lwpolyline(const EntityTags& e);
    EntityData make_text(const EntityTags& e, bool attrib);
    EntityData make_mtext(const EntityTags& e);
    EntityData make_leader(const EntityTags& e);
    EntityData make_insert(const EntityTags& e);
    EntityData make_table(const EntityTags& e);
    EntityData make_dimension(const EntityTags& e);
    EntityData make_solid(const EntityTags& e);
    EntityData make_point(const EntityTags& e);
    EntityData make_ellipse(const EntityTags& e);
    EntityData make_spline(const EntityTags& e);
    EntityData make_hatch(const EntityTags& e);
    EntityData make_face(const EntityTags& e);

    TagTokenizer tok_;
    bool recover_;
    ReadLimits limits_;
    Document doc_;
    std::size_t entities_ = 0;
    std::size_t vertices_ = 0;
    std::unordered_set<std::string> block_names_;
    std::unordered_map<std::string, std::size_t> table_entries_;
    bool saw_section_ = false;
};

}  // namespace dxf::detail
