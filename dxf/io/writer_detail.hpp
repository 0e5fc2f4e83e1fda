// Internal: the tag stream and handle bookkeeping of the DXF writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dxf/model/entities.hpp"

namespace dxf::detail {

class TagWriter {
public:
    explicit TagWriter(std::string& out) : out_(out) {}
    void str(int code, std::string_view value);
    void num(int code, double value);
    void integer(int code, long long value);
    void handle(int code, std::uint64_t h);
    // Writes a point as code, code+10, code+20 (z = 0).
    void point(int code, Vec2 p, bool with_z = true);

private:
    void code(int c);
    std::string& out_;
};

class HandleSeq {
public:
    std::uint64_t next() { return next_++; }
    std::uint64_t peek() const { return next_; }

private:
    std::uint64_t next_ = 1;
};

// Writes one graphical entity (with its VERTEX/SEQEND followers) owned by the block record
// `owner`.
void write_entity(TagWriter& w, HandleSeq& handles, const Entity& e, std::uint64_t owner,
                  bool paperspace);

// Text values cannot span lines in DXF.
std::string single_line(std::string_view text, std::string_view line_break);

// The nearest lineweight DXF allows (others make readers repair the file); the special codes
// ByLayer, ByBlock and Default pass unchanged.
int valid_lineweight(int lw);

std::string format_double(double v);
std::string format_handle(std::uint64_t h);

}  // namespace dxf::detail
