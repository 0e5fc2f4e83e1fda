/*
 * Builds the two drawings of a print record, the joint and its weld sequence, as markup ready to
 * embed in the HTML that becomes a PDF. prepare_sketches drives the flow: the joint is drawn
 * twice, with and without dimensions, the plain one serves as background for the sequence, then
 * rotation, zoom and print size are applied to whatever is SVG. Stored drawings pass through
 * sanitize_svg, while parametric ones come from an installable engine held in a mutex-guarded
 * global. The SVG edits work on byte offsets delivered by parse_tag, so offsets must be taken
 * again after each change of the text. A missing drawing is an empty optional, but a viewBox with
 * a non-numeric part throws std::invalid_argument out to the caller.
 */
#include "backend/pdf_export/sketch_embedding.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "backend/core/log.hpp"
#include "backend/core/text.hpp"
#include "dxf/model/document.hpp"

namespace tavrin::pdf {

namespace {

// Declared ahead because number_text needs it before its definition further down.
std::string py_float(double v);

// ---- markup scanning -----------------------------------------------------------------------
// Drawings can be large (an imported DXF rendered to SVG), so tags are scanned by hand rather
// than with backtracking regular expressions.

struct Attr {
    std::string name;
    std::string value;
    std::size_t begin = 0;  // first blank before the name
    // For an attribute without '=' the value stays empty and this is one past the name.
    std::size_t end = 0;    // one past the closing quote (or the bare value)
};

struct Tag {
    std::string name;
    std::vector<Attr> attrs;
    std::size_t begin = 0;  // '<'
    std::size_t end = 0;    // one past '>'
    bool self_closing = false;
};

// Takes a plain char and ignores the locale, so bytes of UTF-8 text are never taken for blanks.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Parses the start tag at s[pos] == '<'. Returns false when it is not a well-formed start tag.
bool parse_tag(const std::string& s, std::size_t pos, Tag& tag) {
    if (pos >= s.size() || s[pos] != '<') return false;
    std::size_t i = pos + 1;
    std::size_t name_begin = i;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == ':' ||
                            s[i] == '-' || s[i] == '_'))
        ++i;
    // End tags, comments and declarations stop here, since '/', '!' and '?' are not name
    // characters.
    if (i == name_begin) return false;
    // Callers may reuse a Tag. After a failure further down it is left half filled, so its content
    // counts only when the result is true.
    tag = Tag{};
    tag.begin = pos;
    tag.name = s.substr(name_begin, i - name_begin);
    while (i < s.size()) {
        // The blanks before a name belong to the attribute, so erasing [begin, end) also removes
        // its separator: <svg width="5" id="a"> without width becomes <svg id="a">.
        std::size_t ws = i;
        while (i < s.size() && is_space(s[i])) ++i;
        if (i >= s.size()) return false;
        if (s[i] == '>') {
            tag.end = i + 1;
            return true;
        }
        if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '>') {
            tag.self_closing = true;
            tag.end = i + 2;
            return true;
        }
        std::size_t an = i;
        while (i < s.size() && !is_space(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '/') ++i;
        // A stray '=' or a '/' not followed by '>' yields an empty name. Giving up here also keeps
        // the loop from standing still.
        if (i == an) return false;
        Attr a;
        a.begin = ws;
        a.name = s.substr(an, i - an);
        // Looks ahead with a second index, so that without a '=' i stays at the end of the name
        // and the blanks go to the next attribute.
        std::size_t j = i;
        while (j < s.size() && is_space(s[j])) ++j;
        if (j < s.size() && s[j] == '=') {
            ++j;
            while (j < s.size() && is_space(s[j])) ++j;
            if (j >= s.size()) return false;
            if (s[j] == '"' || s[j] == '\'') {
                char q = s[j];
                // Searching for the same quote lets a value contain '>' or the other kind of quote
                // without ending the tag.
                std::size_t close = s.find(q, j + 1);
                if (close == std::string::npos) return false;
                a.value = s.substr(j + 1, close - j - 1);
                i = close + 1;
            } else {
                // A bare value runs to a blank or '>', so a '/' is part of it: in <a b=c/> the
                // value is "c/" and the tag is not self-closing.
                std::size_t vb = j;
                while (j < s.size() && !is_space(s[j]) && s[j] != '>') ++j;
                a.value = s.substr(vb, j - vb);
                i = j;
            }
        }
        a.end = i;
        tag.attrs.push_back(std::move(a));
    }
    // The text ended before the closing '>'.
    return false;
}

// Names compare case-sensitively and the first of duplicate attributes wins. The pointer goes into
// tag.attrs and is valid only as long as the tag is alive and unchanged.
const Attr* find_attr(const Tag& tag, std::string_view name) {
    for (const auto& a : tag.attrs)
        if (a.name == name) return &a;
    return nullptr;
}

// The first <svg ...> start tag.
std::optional<Tag> first_svg_tag(const std::string& s) {
    std::size_t pos = 0;
    while ((pos = s.find("<svg", pos)) != std::string::npos) {
        Tag tag;
        // The search also hits longer names that begin with "svg", hence the check of the full
        // name.
        if (parse_tag(s, pos, tag) && tag.name == "svg") return tag;
        pos += 4;
    }
    return std::nullopt;
}

// The value of the first viewBox attribute anywhere in the text.
std::optional<std::string> first_viewbox(const std::string& s) {
    std::size_t pos = 0;
    while ((pos = s.find('<', pos)) != std::string::npos) {
        Tag tag;
        if (parse_tag(s, pos, tag)) {
            // The attribute may sit on an element other than the root. After a parsed tag the scan
            // jumps past it, so a '<' inside a quoted value is not taken for a tag; otherwise it
            // moves one character on.
            if (const Attr* a = find_attr(tag, "viewBox")) return a->value;
            pos = tag.end;
        } else {
            ++pos;
        }
    }
    return std::nullopt;
}

// Everything between the end of the first svg start tag and the last </svg>.
std::optional<std::string> svg_inner(const std::string& s) {
    auto tag = first_svg_tag(s);
    if (!tag || tag->self_closing) return std::nullopt;
    // The last end tag is taken because the drawing may hold nested svg elements, whose own end
    // tags come earlier and must stay in the content.
    std::size_t close = s.rfind("</svg>");
    if (close == std::string::npos || close < tag->end) return std::nullopt;
    return s.substr(tag->end, close - tag->end);
}

std::vector<std::string> split_ws(const std::string& s) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i])) ++i;
        std::size_t b = i;
        while (i < s.size() && !is_space(s[i])) ++i;
        if (i > b) parts.push_back(s.substr(b, i - b));
    }
    return parts;
}

// Strict decimal number (the forms float() reads in practice: sign, digits, point, exponent).
std::optional<double> to_number(const std::string& text) {
    std::string s = core::trim(text);
    if (s.empty()) return std::nullopt;
    std::size_t used = 0;
    double v = 0;
    try {
        // std::stod throws both for text without a number and for a value out of range; either way
        // the caller gets an empty result.
        v = std::stod(s, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // stod stops at the first character it cannot use, so "12mm" leaves used at 2 of 4 and is
    // refused. The finite check refuses "inf" and "nan", which stod accepts.
    if (used != s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// viewBox numbers; a part that is not a number is an error of the calling print.
std::vector<double> parse_viewbox(const std::string& viewbox) {
    // Blank text gives an empty list and no error, so callers check for exactly four numbers
    // themselves.
    std::vector<double> out;
    for (const auto& p : split_ws(viewbox)) {
        auto v = to_number(p);
        if (!v) throw std::invalid_argument(fmt::format("viewBox value is not a number: '{}'", p));
        out.push_back(*v);
    }
    return out;
}

// Numbers stored as text count as numbers. Booleans, null, arrays and objects give an empty
// result, which callers replace by their default.
std::optional<double> json_number(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return to_number(v.get<std::string>());
    return std::nullopt;
}

// A missing key and a non-object both give a shared null, so lookups can be chained without
// checks. The result is a reference into obj, which must outlive it.
const Json& member(const Json& obj, const char* key) {
    static const Json null_value;
    if (!obj.is_object()) return null_value;
    auto it = obj.find(key);
    return it == obj.end() ? null_value : *it;
}

// Missing and null both read as empty text. Other types give their JSON text, so a stored 5
// becomes "5".
std::string text_member(const Json& obj, const char* key) {
    const Json& v = member(obj, key);
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    return v.dump();
}

bool non_empty_object(const Json& v) { return v.is_object() && !v.empty(); }

// Escapes both kinds of quote, so the result fits either quoting style as well as element text.
// One pass over the input means the '&' of an inserted entity is not escaped again.
std::string escape_attr(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// A number as the JSON value wrote it (an integer stays an integer, 90 -> "90").
std::string number_text(const Json& v, double fallback) {
    // Integers skip py_float, which would write 90 as "90.0". A number stored as the text "90"
    // does go through it and gets the ".0".
    if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
    auto n = json_number(v);
    return py_float(n ? *n : fallback);
}

std::string image_element(const std::string& src) {
    return "<img src=\"" + escape_attr(src) +
           "\" style=\"max-width:100%;max-height:100%;object-fit:contain\" />";
}

// Only inline images: a URL that names a server or a file would make the renderer fetch it.
bool is_image_data_url(const std::string& s) {
    // The prefix is 11 characters long. Cutting first avoids lowercasing a whole encoded image,
    // and substr copes with shorter text.
    return core::to_lower(std::string_view(s).substr(0, 11)) == "data:image/";
}

std::mutex g_renderer_mutex;
// Read and written under g_renderer_mutex. It stays empty until set_joint_svg_renderer is called.
JointSvgRenderer g_renderer;

// Until the program installs the engine (sketch_engine.hpp) a parametric joint cannot be drawn.
std::string no_joint_engine(const std::string&, const std::string&, const std::string&,
                            const joint::ParamMap&, bool) {
    // generate_joint_svg catches this, logs it and reports no drawing, so the rest of the print
    // goes on.
    throw std::runtime_error("no joint engine installed for PDF sketches");
}

// ---- numbers --------------------------------------------------------------------------------

// Python-style text of a double (100.0, 2.5, 1e+16), as the transforms are written.
std::string py_float(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    if (v == 0) v = 0.0 * (std::signbit(v) ? -1 : 1);
    std::string s = fmt::format("{}", v);
    // Whole numbers come out of fmt without a point, so 100 becomes "100.0", while "2.5" and
    // "1e+16" already show that they are floating point.
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

// ---- parameters -----------------------------------------------------------------------------

// Engine parameters from the stored `params` map: ranges give the midpoint plus "<key>_text",
// texts with a decimal comma are numbers, other texts stay texts.
joint::ParamMap joint_engine_params(const Json& params) {
    joint::ParamMap out;
    if (!params.is_object()) return out;
    for (auto it = params.begin(); it != params.end(); ++it) {
        const Json& v = it.value();
        if (v.is_number()) {
            out.set(it.key(), v.get<double>());
        } else if (v.is_boolean()) {
            out.set(it.key(), v.get<bool>() ? 1.0 : 0.0);
        } else if (v.is_string()) {
            const std::string s = v.get<std::string>();
            // Ranges are tried before plain numbers, and a match ends the handling of this key.
            if (auto range = core::parse_range(s)) {
                out.set(it.key(), range->midpoint());
                out.set(it.key() + "_text", core::trim(s));
                continue;
            }
            // The comma is replaced in a copy: "2,5" is stored as 2.5, but a text that is no
            // number keeps its commas.
            std::string dotted = s;
            std::replace(dotted.begin(), dotted.end(), ',', '.');
            if (auto num = to_number(dotted)) {
                out.set(it.key(), *num);
            } else {
                out.set(it.key(), s);
            }
        } else if (!v.is_null()) {
            out.set(it.key(), v.dump());
        }
    }
    return out;
}

}  // namespace

// Takes effect for drawings started afterwards, as one already running works on its own copy. An
// empty renderer brings back the throwing stand-by.
void set_joint_svg_renderer(JointSvgRenderer renderer) {
    std::lock_guard lock(g_renderer_mutex);
    g_renderer = std::move(renderer);
}

// ---- joint drawing --------------------------------------------------------------------------

std::optional<std::string> generate_joint_svg(const Json& record, bool display_dimensions) {
    const Json& cfg = member(record, "joint_design_config");
    if (!non_empty_object(cfg)) return std::nullopt;
    const std::string mode = text_member(cfg, "mode");
    const std::string data = text_member(cfg, "custom_data");
    if (mode == "custom_image") {
        // Refused rather than embedded, because the image must already be inline for the page to
        // show it.
        if (data.empty() || !is_image_data_url(data)) return std::nullopt;
        return image_element(data);
    }
    if (mode == "custom_dxf") {
        if (data.empty()) return std::nullopt;
        return sanitize_svg(data);
    }
    if (mode != "parametric") return std::nullopt;
    const std::string design = text_member(cfg, "design_type");
    if (design.empty()) return std::nullopt;
    // The default applies only when the key is absent. A key that is present but null gives empty
    // text.
    std::string c1 = cfg.contains("component1_type") ? text_member(cfg, "component1_type") : "Plate";
    std::string c2 = cfg.contains("component2_type") ? text_member(cfg, "component2_type") : "I";

    // The renderer is copied under the lock and called after its release, so a slow drawing blocks
    // neither other drawings nor the setter.
    JointSvgRenderer renderer;
    {
        std::lock_guard lock(g_renderer_mutex);
        renderer = g_renderer;
    }
    if (!renderer) renderer = no_joint_engine;
    // The outer handler covers the parameter conversion and both attempts, so a failing engine
    // costs this one drawing and leaves a warning in the log.
    try {
        const joint::ParamMap params = joint_engine_params(member(cfg, "params"));
        try {
            return renderer(design, c1, c2, params, display_dimensions);
        } catch (const dxf::DivisionByZero&) {
            // Degenerate dimensions cost only the dimensions, not the drawing.
            return renderer(design, c1, c2, params, false);
        }
    } catch (const std::exception& e) {
        log::get("pdf_export")->warn("Joint SVG generation failed: {}", e.what());
        return std::nullopt;
    }
}

// ---- rotation and zoom ----------------------------------------------------------------------

std::string apply_svg_rotation_zoom(const std::string& svg, const Json& cfg) {
    const Json& rot_v = member(cfg, "rotation");
    const Json& zoom_v = member(cfg, "zoom");
    const double rotation = json_number(rot_v).value_or(0.0);
    const std::optional<double> zoom = json_number(zoom_v);
    const bool rotate = rotation != 0.0;
    // A stored zoom of 0 counts as unset, since scaling by it would collapse the drawing to a
    // point; 1 would change nothing.
    const bool scale = zoom && *zoom != 0.0 && *zoom != 1.0;
    if (!rotate && !scale) return svg;

    // Centre of a 0 0 100 100 box, used when there is no viewBox or it does not have four numbers.
    double cx = 50.0, cy = 50.0;
    if (auto vb = first_viewbox(svg)) {
        auto parts = parse_viewbox(*vb);
        if (parts.size() == 4) {
            // The box origin counts too: "10 20 200 100" has its centre at 110, 70.
            cx = parts[0] + parts[2] / 2.0;
            cy = parts[1] + parts[3] / 2.0;
        }
    }
    std::vector<std::string> transforms;
    if (rotate) {
        transforms.push_back(
            fmt::format("rotate({} {} {})", number_text(rot_v, rotation), py_float(cx), py_float(cy)));
    }
    if (scale) {
        // SVG applies the list from right to left: centre to the origin, scale, then back. With
        // centre 50 and zoom 2, x = 60 becomes 10, then 20, then 70, while the centre itself stays
        // put.
        transforms.push_back(fmt::format("translate({} {}) scale({}) translate({} {})", py_float(cx),
                                         py_float(cy), number_text(zoom_v, *zoom), py_float(-cx),
                                         py_float(-cy)));
    }
    // At least one entry exists, because the case with neither rotation nor zoom returned above.
    std::string list = transforms.size() == 2 ? transforms[0] + " " + transforms[1] : transforms[0];

    auto tag = first_svg_tag(svg);
    if (!tag || tag->self_closing) return svg;
    std::size_t close = svg.rfind("</svg>");
    if (close == std::string::npos || close < tag->end) return svg;
    // The group goes inside the root element, so the root tag and its viewBox stay as they are and
    // the whole content turns and scales together.
    return svg.substr(0, tag->end) + "<g transform=\"" + list + "\">" +
           svg.substr(tag->end, close - tag->end) + "</g>" + svg.substr(close);
}

// ---- dimension stripping --------------------------------------------------------------------

std::string strip_dimension_paths(const std::string& content) {
    std::string out;
    out.reserve(content.size());
    // Text before pos has either been copied to out or dropped on purpose, and the tail after the
    // last match is appended at the end.
    std::size_t pos = 0;
    while (true) {
        std::size_t at = content.find("<path", pos);
        if (at == std::string::npos) break;
        Tag tag;
        if (parse_tag(content, at, tag) && tag.name == "path" && tag.self_closing) {
            const Attr* cls = find_attr(tag, "class");
            // Dimension lines are recognised by the whole class value, so a path with a further
            // class beside C2 or C3 is kept.
            if (cls && (cls->value == "C2" || cls->value == "C3")) {
                out.append(content, pos, at - pos);
                pos = tag.end;
                continue;
            }
        }
        // A kept path is copied just past its "<path" (5 characters). The rest follows with the
        // next piece, and the search cannot find the same tag again.
        out.append(content, pos, at + 5 - pos);
        pos = at + 5;
    }
    out.append(content, pos, std::string::npos);
    return out;
}

// ---- canvas mapping -------------------------------------------------------------------------

std::string canvas_to_viewbox_transform(const std::string& viewbox) {
    auto p = parse_viewbox(viewbox);
    // Without a usable box there is nothing to scale to; generate_sequence_svg then writes its
    // group without a transform.
    if (p.size() != 4 || !(p[2] > 0) || !(p[3] > 0)) return "";
    const double cx = p[0] + p[2] / 2.0, cy = p[1] + p[3] / 2.0;
    // The drawing canvas is 200 by 200 with its centre at 100, 100, and 200 units span the longer
    // side of the box. For "0 0 100 50" s is 2 and the written scale 0.5: canvas point 200, 100
    // moves to 100, 0, shrinks to 50, 0 and lands at 100, 25, the middle of the right edge.
    const double s = 200.0 / std::max(p[2], p[3]);
    return fmt::format("translate({}, {}) scale({}) translate(-100, -100)", py_float(cx),
                       py_float(cy), py_float(1.0 / s));
}

std::string expand_viewbox_for_segments(const std::string& viewbox, const Json& segments) {
    auto p = parse_viewbox(viewbox);
    if (p.size() != 4 || !(p[2] > 0) || !(p[3] > 0)) return viewbox;
    const double cx = p[0] + p[2] / 2.0, cy = p[1] + p[3] / 2.0;
    // Inverse of s in canvas_to_viewbox_transform. Both must use the same mapping, or the box
    // would be widened for places where the strokes are not drawn.
    const double k = std::max(p[2], p[3]) / 200.0;
    // Starts from the given box, so the result can grow but never cuts off part of the joint.
    double min_x = p[0], min_y = p[1], max_x = p[0] + p[2], max_y = p[1] + p[3];
    auto add = [&](double u, double v) {
        const double x = cx + (u - 100.0) * k, y = cy + (v - 100.0) * k;
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
    };
    if (segments.is_array()) {
        for (const auto& seg : segments) {
            if (!seg.is_object()) continue;
            // A missing label position counts as the canvas centre, which maps to the centre of
            // the box and so does not widen it.
            add(json_number(member(seg, "labelPosX")).value_or(100.0),
                json_number(member(seg, "labelPosY")).value_or(100.0));
            const std::string path = text_member(seg, "path");
            // Command letters, blanks and commas act as separators: "M10 20L30 40" gives 10, 20,
            // 30 and 40.
            std::vector<std::string> tokens;
            for (std::size_t i = 0; i < path.size();) {
                auto numeric_char = [&](char c) {
                    return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-';
                };
                if (!numeric_char(path[i])) {
                    ++i;
                    continue;
                }
                std::size_t b = i;
                while (i < path.size() && numeric_char(path[i])) ++i;
                tokens.push_back(path.substr(b, i - b));
            }
            // Numbers are read as absolute x, y pairs, so control points of curves count like end
            // points. An odd last number is ignored, as is a pair with an unreadable part.
            for (std::size_t i = 0; i + 1 < tokens.size(); i += 2) {
                auto x = to_number(tokens[i]);
                auto y = to_number(tokens[i + 1]);
                if (x && y) add(*x, *y);
            }
        }
    }
    const double w = max_x - min_x, h = max_y - min_y;
    // Leaves 5 percent of the longer side free on each side: "0 0 100 100" with nothing outside it
    // becomes "-5.0 -5.0 110.0 110.0".
    const double pad = std::max(w, h) * 0.05;
    return fmt::format("{} {} {} {}", py_float(min_x - pad), py_float(min_y - pad),
                       py_float(w + 2 * pad), py_float(h + 2 * pad));
}

// ---- weld sequence --------------------------------------------------------------------------

std::optional<std::string> generate_sequence_svg(const Json& record,
                                                  const std::optional<std::string>& plain_joint) {
    const Json& seq = member(record, "weld_sequence_config");
    if (!non_empty_object(seq)) return std::nullopt;
    // An uploaded image takes precedence over an uploaded SVG, and both over the drawing composed
    // from segments. A refused image ends the search instead of falling back to the others.
    const std::string custom_image = text_member(seq, "custom_image");
    if (!custom_image.empty()) {
        if (!is_image_data_url(custom_image)) return std::nullopt;
        return image_element(custom_image);
    }
    const std::string custom_svg = text_member(seq, "custom_svg");
    if (!custom_svg.empty()) return sanitize_svg(custom_svg);

    std::string viewbox = "0 0 100 100";
    std::string content;
    const Json& joint = member(record, "joint_design_config");
    const std::string joint_data = text_member(joint, "custom_data");
    // An imported drawing is taken from the record again instead of from plain_joint: switching
    // dimensions off only affects the parametric engine, so here the dimension paths have to be
    // stripped by hand.
    if (non_empty_object(joint) && text_member(joint, "mode") == "custom_dxf" && !joint_data.empty()) {
        const std::string clean = sanitize_svg(joint_data);
        if (auto vb = first_viewbox(clean)) viewbox = *vb;
        content = strip_dimension_paths(svg_inner(clean).value_or(""));
    } else if (plain_joint && plain_joint->find("<svg") != std::string::npos) {
        if (auto vb = first_viewbox(*plain_joint)) viewbox = *vb;
        content = svg_inner(*plain_joint).value_or("");
    }

    const Json& segments = member(seq, "segments");
    if (segments.is_array() && !segments.empty()) {
        // The mapping uses the box before it is widened, since the canvas positions refer to that
        // one. The widened box goes only into the viewBox of the result.
        const std::string transform = canvas_to_viewbox_transform(viewbox);
        const std::string box = expand_viewbox_for_segments(viewbox, segments);
        std::string overlay;
        for (const auto& seg : segments) {
            // An entry that is not an object is treated as an empty one. The conditional yields a
            // temporary, which the reference keeps alive to the end of the loop body.
            const Json& s = seg.is_object() ? seg : Json::object();
            const double x = json_number(member(s, "labelPosX")).value_or(0.0);
            const double y = json_number(member(s, "labelPosY")).value_or(0.0);
            overlay += "<path d=\"" + escape_attr(text_member(s, "path")) +
                       "\" fill=\"none\" stroke=\"#C62828\" stroke-width=\"1.2\" "
                       "stroke-linecap=\"round\"/>";
            overlay += fmt::format(
                "<circle cx=\"{}\" cy=\"{}\" r=\"6.75\" fill=\"white\" stroke=\"#C62828\" "
                "stroke-width=\"0.5\"/>",
                py_float(x), py_float(y));
            overlay += fmt::format(
                "<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" font-size=\"10.35\" "
                "fill=\"#C62828\" font-weight=\"bold\">{}</text>",
                py_float(x), py_float(y + 3.15), escape_attr(text_member(s, "label")));
        }
        std::string g = transform.empty() ? "<g>" : "<g transform=\"" + transform + "\">";
        // The joint content stands outside the group because it is already in viewBox units; only
        // the overlay needs the canvas mapping.
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" + escape_attr(box) +
               "\" style=\"width:100%;height:100%\">" + content + g + overlay + "</g></svg>";
    }
    // Without segments the joint alone becomes the sequence drawing.
    if (!content.empty()) {
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" + escape_attr(viewbox) +
               "\" style=\"width:100%;height:100%\">" + content + "</svg>";
    }
    return std::nullopt;
}

// ---- print size -----------------------------------------------------------------------------

std::string fit_svg_for_pdf(const std::string& svg) {
    std::string out = svg;
    auto tag = first_svg_tag(out);
    if (!tag) return out;
    // Only the root's own attributes are rewritten: a width inside the drawing is geometry.
    auto erase_attr = [&](auto pred) {
        // Parsed anew on each call, because the erasure before it has shifted the offsets.
        auto t = first_svg_tag(out);
        if (!t) return;
        for (const auto& a : t->attrs) {
            if (pred(a)) {
                out.erase(a.begin, a.end - a.begin);
                // Stops after one match, as the remaining offsets in t no longer fit the text.
                return;
            }
        }
    };
    std::string insert;
    if (out.find("preserveAspectRatio") == std::string::npos)
        insert = " preserveAspectRatio=\"xMidYMid meet\"";
    erase_attr([](const Attr& a) { return a.name == "width"; });
    erase_attr([](const Attr& a) { return a.name == "height"; });
    // A width in the style would override the width attribute set below, so a style that asks for
    // 100% is removed whole. The sequence drawings composed above carry such a style.
    erase_attr([](const Attr& a) {
        if (a.name != "style") return false;
        std::size_t w = a.value.find("width:");
        while (w != std::string::npos) {
            std::size_t i = w + 6;
            while (i < a.value.size() && is_space(a.value[i])) ++i;
            if (a.value.compare(i, 4, "100%") == 0) return true;
            w = a.value.find("width:", w + 1);
        }
        return false;
    });
    tag = first_svg_tag(out);
    // Right behind "<svg", 4 characters long. <svg width="200" viewBox="0 0 10 10"> ends up as
    // <svg width="80mm" height="54mm" preserveAspectRatio="xMidYMid meet" viewBox="0 0 10 10">.
    const std::size_t after_name = tag->begin + 4;
    out.insert(after_name, " width=\"80mm\" height=\"54mm\"" + insert);
    return out;
}

// ---- uploaded markup ------------------------------------------------------------------------

std::string sanitize_svg(const std::string& svg) {
    std::string out;
    out.reserve(svg.size());
    std::size_t pos = 0;
    const auto lower = [](std::string_view s) { return core::to_lower(s); };
    while (pos < svg.size()) {
        std::size_t lt = svg.find('<', pos);
        if (lt == std::string::npos) {
            out.append(svg, pos, std::string::npos);
            break;
        }
        out.append(svg, pos, lt - pos);
        Tag tag;
        if (!parse_tag(svg, lt, tag)) {
            // Closing tags, comments, declarations: kept, except the end tags of dropped elements
            // (harmless without their start tag).
            std::size_t gt = svg.find('>', lt);
            // Copied up to the next '>', or to the end of the text when there is none.
            std::size_t stop = gt == std::string::npos ? svg.size() : gt + 1;
            out.append(svg, lt, stop - lt);
            pos = stop;
            continue;
        }
        const std::string name = lower(tag.name);
        bool drop = name == "script" || name == "foreignobject" || name == "iframe" ||
                    name == "object" || name == "embed";
        if (name == "style" && !tag.self_closing) {
            // Style sheets carry the drawing's classes; only ones that load something go.
            std::size_t end = svg.find("</" + tag.name, tag.end);
            std::string css = lower(svg.substr(tag.end, end == std::string::npos ? std::string::npos
                                                                                 : end - tag.end));
            drop = css.find("url(") != std::string::npos || css.find("@import") != std::string::npos;
        }
        if (drop) {
            // Drop the element with its content.
            if (tag.self_closing) {
                pos = tag.end;
                continue;
            }
            std::string close = "</" + tag.name;
            std::size_t end = svg.find(close, tag.end);
            // An element to be dropped that has no end tag takes the rest of the text with it.
            if (end == std::string::npos) {
                pos = svg.size();
            } else {
                std::size_t gt = svg.find('>', end);
                pos = gt == std::string::npos ? svg.size() : gt + 1;
            }
            continue;
        }
        // The tag is put together from slices of the input, so kept attributes retain their exact
        // spelling, quoting and leading blanks.
        std::string rebuilt = "<" + tag.name;
        for (const auto& a : tag.attrs) {
            const std::string an = lower(a.name);
            if (an.rfind("on", 0) == 0) continue;  // event handlers
            if (an == "href" || an == "xlink:href" || an == "src") {
                // References within the document and inline images are kept. Trimming and
                // lowercasing serve the comparison only; the original text is what gets copied.
                std::string v = lower(core::trim(a.value));
                if (!(v.rfind("#", 0) == 0 || v.rfind("data:image/", 0) == 0)) continue;
            }
            // The style attribute goes as a whole when it contains url(, while the element itself
            // stays.
            if (an == "style" && lower(a.value).find("url(") != std::string::npos) continue;
            rebuilt.append(svg, a.begin, a.end - a.begin);
        }
        rebuilt += tag.self_closing ? "/>" : ">";
        out += rebuilt;
        // Continues right after the start tag, so the children of a kept element go through the
        // same checks.
        pos = tag.end;
    }
    return out;
}

// ---- the pair ---------------------------------------------------------------------------------

SketchPair prepare_sketches(const Json& record) {
    SketchPair p;
    p.joint_svg = generate_joint_svg(record, true);
    // Drawn a second time without dimensions, as the weld sequence uses it as background and
    // dimension lines would clutter the seam labels.
    std::optional<std::string> plain = generate_joint_svg(record, false);
    p.sequence_svg = generate_sequence_svg(record, plain);
    const Json& cfg = member(record, "joint_design_config");
    // An img element is not SVG markup and is sized by its own style, so it skips the steps below.
    auto is_svg = [](const std::optional<std::string>& s) {
        return s && s->find("<svg") != std::string::npos;
    };
    if (non_empty_object(cfg)) {
        if (is_svg(p.joint_svg)) p.joint_svg = apply_svg_rotation_zoom(*p.joint_svg, cfg);
        // The sequence gets the rotation and zoom of the joint as well. They wrap background and
        // overlay together, so the seam marks stay on their seams.
        if (is_svg(p.sequence_svg)) p.sequence_svg = apply_svg_rotation_zoom(*p.sequence_svg, cfg);
    }
    if (is_svg(p.joint_svg)) p.joint_svg = fit_svg_for_pdf(*p.joint_svg);
    if (is_svg(p.sequence_svg)) p.sequence_svg = fit_svg_for_pdf(*p.sequence_svg);
    return p;
}

}  // namespace tavrin::pdf
