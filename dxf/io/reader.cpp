/*
 * Turns DXF text into a Document, reading a stream of group code and value pairs section by
 * section. Reader::run picks a method for each section, and these share one tag stream: a tag that
 * belongs to the caller is pushed back and read again there. Strict mode reports structural
 * errors, while recovery mode skips what does not fit and keeps the rest. The free functions at
 * the end check size and encoding, then start the reader; read_file tries strict first and falls
 * back to recovery on a StructureError.
 */
#include "dxf/io/reader.hpp"

#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>

#include "dxf/dimension/dimstyle_vars.hpp"
#include "dxf/io/reader_detail.hpp"

namespace dxf {

namespace detail {

namespace {

// Used to compare block names without regard to case. The cast matters because tolower is
// undefined for negative char values.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Gathers the tags of one entity or table entry up to the next code 0. That tag starts the next
// item, so it is pushed back for the caller. Old tags in `e` are cleared, so one object can be
// reused.
void Reader::collect(EntityTags& e) {
    e.tags.clear();
    Tag t;
    int brace_depth = 0;
    bool embedded = false;
    while (next(t)) {
        if (t.code == 0) {
            push_back(t);
            return;
        }
        // Code 102 opens and closes application groups. They are dropped with their contents,
        // whose codes would otherwise be taken for the entity's own.
        if (t.code == 102) {
            std::string_view v = trim(t.value);
            // Groups may nest, so the depth is counted; a closing brace without an opening one is
            // ignored.
            if (!v.empty() && v.front() == '{') ++brace_depth;
            else if (v == "}" && brace_depth > 0) --brace_depth;
            continue;
        }
        if (brace_depth > 0) continue;
        // Code 101 starts an embedded object that reuses the entity's group codes. Its tags are
        // skipped until extended data, code 1000 and up, begins.
        if (t.code == 101) embedded = true;
        if (embedded && t.code < 1000) continue;
        if (t.code >= 1000) embedded = false;
        e.tags.push_back(t);
        // Tested as the list grows, so an endless entity stops at the limit instead of filling
        // memory.
        if (e.tags.size() > limits_.max_vertices)
            throw LimitError("An entity of the drawing is too large");
    }
}

// Says whether `t` ends the current section. In recovery a new SECTION or EOF also ends an
// unclosed one, and is pushed back so that run() can act on it.
bool Reader::section_end(const Tag& t) {
    if (t.code != 0) return false;
    std::string_view v = trim(t.value);
    if (v == "ENDSEC") return true;
    if (v == "SECTION" || v == "EOF") {
        if (!recover_) structure_error(fmt::format("Section not closed before {} in line {}", std::string(v), t.line));
        push_back(t);
        return true;
    }
    return false;
}

Document Reader::run() {
    Tag t;
    while (next(t)) {
        if (is(t, 0, "EOF")) break;
        if (!is(t, 0, "SECTION")) {
            if (!recover_)
                structure_error(fmt::format("Expected a SECTION in line {}, found group code {} \"{}\"", t.line,
                                            t.code, std::string(trim(t.value).substr(0, 40))));
            // Recovery steps over stray tags until a SECTION turns up.
            continue;
        }
        Tag name;
        if (!next(name)) {
            if (!recover_) structure_error("Premature end of file after SECTION");
            break;
        }
        if (name.code != 2) {
            if (!recover_) structure_error(fmt::format("SECTION without name in line {}", t.line));
            // The tag may itself start a section, as when two SECTION tags follow each other, so
            // it is looked at again.
            push_back(name);
            continue;
        }
        // Set once a section has a name, even if its kind is skipped; input without any is refused
        // at the end in both modes.
        saw_section_ = true;
        std::string section(trim(name.value));
        if (section == "HEADER") read_header();
        else if (section == "TABLES") read_tables();
        else if (section == "BLOCKS") read_blocks();
        else if (section == "ENTITIES") read_entities(doc_.modelspace());
        else skip_section();
    }
    if (!saw_section_) {
        if (recover_) throw DxfError("No DXF data found");
        structure_error("No DXF sections found");
    }
    // The document is moved out, so a Reader serves for one run.
    return std::move(doc_);
}

void Reader::skip_section() {
    Tag t;
    while (next(t))
        if (section_end(t)) return;
    if (!recover_) structure_error("Premature end of file: section not closed");
}

void Reader::read_header() {
    Tag t;
    std::size_t count = 0;
    std::string name;
    bool have = false;
    while (next(t)) {
        if (section_end(t)) return;
        if (t.code == 9) {
            name = std::string(trim(t.value));
            // Values count only after a name that starts with '$'; those following any other name
            // are ignored.
            have = !name.empty() && name[0] == '$';
            // Counts each code 9, whether or not the name is usable, so bad names cannot get round
            // the limit.
            if (++count > limits_.max_header_vars) throw LimitError("The drawing header is too large");
            continue;
        }
        if (!have || t.code == 0) continue;
        have = false;  // only the first value (the point's x) starts a variable
        // A point arrives as up to three tags. Codes 20 and 30 are taken in either order, and the
        // first other tag goes back to the outer loop. A 2D point keeps the default z.
        if (t.code == 10) {
            Vec3 p;
            set_num(t, p.x);
            Tag c;
            while (next(c)) {
                if (c.code == 20) set_num(c, p.y);
                else if (c.code == 30) set_num(c, p.z);
                else {
                    push_back(c);
                    break;
                }
            }
            doc_.header.set(name, 10, p);
            continue;
        }
        // The group code decides the type. A number that yields no value leaves the variable
        // unset.
        switch (value_type(t.code)) {
            case ValueType::Double:
                if (auto v = num(t)) doc_.header.set(name, t.code, *v);
                break;
            case ValueType::Int:
            case ValueType::Bool:
                if (auto v = integer(t)) doc_.header.set(name, t.code, *v);
                break;
            case ValueType::String:
                doc_.header.set(name, t.code, std::string(trim(t.value)));
                break;
        }
    }
    if (!recover_) structure_error("Premature end of file in HEADER section");
}

void Reader::read_tables() {
    Tag t;
    while (next(t)) {
        if (section_end(t)) return;
        if (is(t, 0, "TABLE")) {
            Tag name;
            if (!next(name)) break;
            if (name.code != 2) {
                if (!recover_) structure_error(fmt::format("TABLE without name in line {}", t.line));
                // Given back so that a section end or another TABLE in this place is not lost.
                push_back(name);
                continue;
            }
            read_table(trim(name.value));
            continue;
        }
        if (!recover_ && t.code == 0)
            structure_error(fmt::format("Unexpected {} in TABLES section, line {}", std::string(trim(t.value)), t.line));
    }
    if (!recover_) structure_error("Premature end of file in TABLES section");
}

// Reads one table up to ENDTAB. Each entry is collected whole before it is interpreted, so the
// order of its tags does not matter for finding the name and flags.
void Reader::read_table(std::string_view table) {
    Tag t;
    EntityTags e;
    // Counted over every table of that name: a file may repeat a table, and each entry added is
    // checked against the entries before it.
    std::size_t& entries = table_entries_[std::string(table)];
    // Tags of the table head (handles, counts) up to the first entry.
    collect(e);
    while (next(t)) {
        if (is(t, 0, "ENDTAB")) return;
        if (t.code != 0) continue;
        std::string_view v = trim(t.value);
        // The table was not closed; the tag goes back to read_tables, which ends the section or
        // starts the next table with it.
        if (v == "ENDSEC" || v == "TABLE" || v == "SECTION" || v == "EOF") {
            if (!recover_) structure_error(fmt::format("Table {} not closed in line {}", std::string(table), t.line));
            push_back(t);
            return;
        }
        e.type = v;
        e.line = t.line;
        collect(e);
        // Nameless and unsupported entries count too, since the test comes before the name is
        // looked at.
        if (++entries > limits_.max_table_entries)
            throw LimitError(fmt::format("Table {} has more than {} entries", std::string(table),
                                         limits_.max_table_entries));
        std::string name;
        for (const auto& tag : e.tags)
            if (tag.code == 2) {
                name = std::string(trim(tag.value));
                break;
            }
        if (name.empty()) continue;
        // A failure costs only the entry at hand; the handlers below decide what is passed on. The
        // last one recognises bad values by the message start "Invalid value", so that wording
        // must match where the error is thrown.
        try {
            if (v == "LAYER") {
                // An existing layer is updated, not added again, so a later entry of the same name
                // overwrites the values it carries.
                Layer* layer = doc_.find_layer(name);
                if (!layer) layer = &doc_.add_layer(name);
                for (const auto& tag : e.tags) {
                    switch (tag.code) {
                        case 62: set_int(tag, layer->color); break;
                        case 6: layer->linetype = std::string(trim(tag.value)); break;
                        case 370: set_int(tag, layer->lineweight); break;
                        case 290: if (auto b = integer(tag)) layer->plot = *b != 0; break;
                        case 70:
                            // The flags are bits: 1 is frozen and 4 is locked, so 5 sets both.
                            if (auto f = integer(tag)) {
                                layer->frozen = (*f & 1) != 0;
                                layer->locked = (*f & 4) != 0;
                            }
                            break;
                        default: break;
                    }
                }
            } else if (v == "STYLE") {
                // The flags are read in a pass of their own because a shape file must be
                // recognised before a style is created for it.
                int flags = 0;
                for (const auto& tag : e.tags)
                    if (tag.code == 70) set_int(tag, flags);
                if (flags & 1) continue;  // shape file, not a text style
                TextStyle* style = doc_.find_text_style(name);
                if (!style) style = &doc_.add_text_style(name);
                for (const auto& tag : e.tags) {
                    switch (tag.code) {
                        case 3: style->font = std::string(trim(tag.value)); break;
                        case 4: style->bigfont = std::string(trim(tag.value)); break;
                        case 40: set_num(tag, style->height); break;
                        case 41: set_num(tag, style->width_factor); break;
                        case 50: set_num(tag, style->oblique); break;
                        default: break;
                    }
                }
            } else if (v == "LTYPE") {
                Linetype* lt = doc_.find_linetype(name);
                if (!lt) lt = &doc_.add_linetype(name, {});
                std::vector<double> elements;
                for (const auto& tag : e.tags) {
                    if (tag.code == 3) lt->description = std::string(tag.value);
                    else if (tag.code == 40) set_num(tag, lt->total_length);
                    else if (tag.code == 49) {
                        if (auto d = num(tag)) elements.push_back(*d);
                    }
                }
                // Runs before the elements are stored, so if it throws the linetype keeps its
                // former pattern.
                count_vertices(elements.size());
                lt->elements = std::move(elements);
            } else if (v == "DIMSTYLE") {
                DimStyle* ds = doc_.find_dimstyle(name);
                if (!ds) ds = &doc_.add_dimstyle(name);
                for (const auto& tag : e.tags) {
                    if (tag.code == 3) {
                        // Not trimmed, unlike the names: a leading space as in " mm" is part of
                        // the text.
                        ds->post = std::string(tag.value);
                        continue;
                    }
                    if (tag.code == 2) continue;
                    for (const auto& var : detail::dim_var_table()) {
                        if (var.code != tag.code) continue;
                        // set() throws for infinite and NaN values, which would abandon the
                        // remaining tags of this style, so they are skipped here.
                        if (auto d = num(tag); d && std::isfinite(*d)) ds->set(var.name, *d);
                        break;
                    }
                }
            }
            // BLOCK_RECORD, VIEW, VPORT, UCS, APPID: the blocks themselves carry what we draw.
        } catch (const std::invalid_argument&) {
            // A name or value the model refuses: the entry is left out.
        } catch (const LimitError&) {
            // Passed on so that the DxfError handler below cannot drop a limit breach along with
            // the entry.
            throw;
        } catch (const StructureError&) {
            throw;
        } catch (const DxfError& err) {
            // Invalid or duplicate table names: the entry is left out in both modes; values that
            // do not parse already failed the strict read above.
            if (!recover_ && std::string_view(err.what()).rfind("Invalid value", 0) == 0) throw;
        }
    }
    if (!recover_) structure_error(fmt::format("Premature end of file in table {}", std::string(table)));
}

// Reads block definitions. Each one gets a target layout first, and its entities are then read
// into that up to ENDBLK.
void Reader::read_blocks() {
    Tag t;
    while (next(t)) {
        if (section_end(t)) return;
        if (!is(t, 0, "BLOCK")) {
            if (!recover_ && t.code == 0)
                structure_error(fmt::format("Unexpected {} in BLOCKS section, line {}", std::string(trim(t.value)), t.line));
            continue;
        }
        EntityTags head;
        head.type = "BLOCK";
        collect(head);
        std::string name;
        Vec2 base;
        int flags = 0;
        for (const auto& tag : head.tags) {
            // Code 2 gives the name; code 3 is used only while none has been found.
            if (tag.code == 2) name = std::string(trim(tag.value));
            else if (tag.code == 3 && name.empty()) name = std::string(trim(tag.value));
            else if (tag.code == 10) set_num(tag, base.x);
            else if (tag.code == 20) set_num(tag, base.y);
            else if (tag.code == 70) set_int(tag, flags);
        }
        Layout* target = nullptr;
        Layout* paper = nullptr;
        std::unique_ptr<Document> scratch;  // receives the entities of blocks we do not keep
        // Names that differ only in case count as the same block.
        std::string key = lower(name);
        if (key == "*model_space" || key == "$model_space") {
            target = &doc_.modelspace();
        } else if (key.rfind("*paper_space", 0) == 0 || key.rfind("$paper_space", 0) == 0) {
            // Matches by prefix, so further paper spaces such as "*Paper_Space0" are merged into
            // the one paperspace.
            target = &doc_.paperspace();
        } else if (!name.empty() && !block_names_.count(key)) {
            if (block_names_.size() >= limits_.max_blocks)
                throw LimitError(fmt::format("The drawing has more than {} blocks", limits_.max_blocks));
            try {
                target = &doc_.new_block(name, base);
                // Registered only after the block exists, so a refused name takes no place in the
                // set.
                block_names_.insert(key);
            } catch (const DxfError&) {
                target = nullptr;  // a name the model refuses
            }
        } else if (!recover_ && !name.empty()) {
            structure_error(fmt::format("Block {} defined twice (line {})", name, t.line));
        }
        if (!target) {
            // Nameless, repeated and refused blocks still have to be read to reach their end.
            // Their entities go into a throwaway document, so the first definition of a repeated
            // name is kept.
            scratch = std::make_unique<Document>();
            target = &scratch->modelspace();
        }
        // Both destinations passed to read_entity are the block itself, whereas read_entities
        // passes the paperspace as the second.
        paper = target;
        // Entities up to ENDBLK.
        bool closed = false;
        while (next(t)) {
            if (is(t, 0, "ENDBLK")) {
                EntityTags end;
                // Consumes the tags that belong to ENDBLK, which would otherwise look like stray
                // ones in the outer loop.
                collect(end);
                closed = true;
                break;
            }
            if (t.code == 0) {
                std::string_view v = trim(t.value);
                if (v == "BLOCK" || v == "ENDSEC" || v == "SECTION" || v == "EOF") {
                    if (!recover_) structure_error(fmt::format("Block {} not closed (line {})", name, t.line));
                    push_back(t);
                    // Counts as closed so that the outer loop goes on with the tag just pushed
                    // back; only running out of input leaves this false.
                    closed = true;
                    break;
                }
                read_entity(t, *target, paper);
                continue;
            }
            if (!recover_) structure_error(fmt::format("Unexpected group code {} in block {}, line {}", t.code, name, t.line));
        }
        if (!closed) {
            if (!recover_) structure_error("Premature end of file in BLOCKS section");
            return;
        }
    }
    if (!recover_) structure_error("Premature end of file in BLOCKS section");
}

void Reader::read_entities(Layout& target) {
    Tag t;
    while (next(t)) {
        if (section_end(t)) return;
        if (t.code != 0) {
            if (!recover_) structure_error(fmt::format("Unexpected group code {} in line {}", t.code, t.line));
            continue;
        }
        // The paperspace goes along as second destination beside the target.
        read_entity(t, target, &doc_.paperspace());
    }
    if (!recover_) structure_error("Premature end of file in ENTITIES section");
}


}  // namespace detail

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0, n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        std::uint32_t cp;
        // The leading bits give the number of continuation bytes, and the mask keeps the payload.
        // A continuation byte in this place matches none of the patterns and is refused.
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
        else return false;
        // The last byte of the sequence sits at i + extra and must exist; a lead byte 0xC3 at the
        // very end fails here.
        if (i + extra >= n) return false;
        for (int k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

namespace {
// Writes one to three bytes, enough for code points up to 0xFFFF, which is all the converters
// below pass in. 0x20AC becomes E2 82 AC.
void append_cp(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}
}  // namespace

// In Latin-1 the byte value is the code point, so any input converts; 0xE9 becomes C3 A9. The
// reserve is only a guess, and the string grows if needed.
std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char c : bytes) append_cp(out, static_cast<unsigned char>(c));
    return out;
}

std::string cp1252_to_utf8(std::string_view bytes) {
    static constexpr std::uint16_t k80[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        // Only bytes 0x80 to 0x9F go through the table, indexed from 0x80; the others equal
        // Latin-1. Bytes that Windows-1252 leaves undefined keep their own value, so the
        // conversion cannot fail.
        append_cp(out, (c >= 0x80 && c < 0xA0) ? k80[c - 0x80] : c);
    }
    return out;
}

// Runs before parsing, so oversized input and binary DXF, known by its opening words, are refused
// early in both modes.
static void check_input(std::string_view text, const ReadLimits& limits) {
    if (text.size() > limits.max_bytes)
        throw LimitError(fmt::format("The DXF file is too large ({} bytes, at most {} are read)", text.size(),
                                     limits.max_bytes));
    if (text.rfind("AutoCAD Binary DXF", 0) == 0) throw DxfError("Binary DXF files are not supported");
}

// Strict reading. The text is handed on as it is: neither checked for UTF-8 nor converted here.
Document read(std::string_view text, const ReadLimits& limits) {
    check_input(text, limits);
    return detail::Reader(text, false, limits).run();
}

Document read_recover(std::string_view bytes, const ReadLimits& limits) {
    check_input(bytes, limits);
    if (is_valid_utf8(bytes)) return detail::Reader(bytes, true, limits).run();
    // Bytes that are not UTF-8 are taken as Windows-1252. The result stays in a local so that it
    // lives as long as the reader runs on it.
    std::string text = cp1252_to_utf8(bytes);
    return detail::Reader(text, true, limits).run();
}

// Only a StructureError leads to the second attempt; limit and other errors go straight to the
// caller.
Document read_file(const std::filesystem::path& file, const ReadLimits& limits) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec) throw DxfError(fmt::format("Cannot read {}: {}", file.string(), ec.message()));
    // The size comes from the file system, so a file that is too large is refused before it is
    // loaded.
    if (size > limits.max_bytes)
        throw LimitError(fmt::format("The DXF file is too large ({} bytes, at most {} are read)", size, limits.max_bytes));
    // Binary mode keeps the bytes as stored, without newline translation on Windows.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw DxfError(fmt::format("Cannot open {}", file.string()));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        if (is_valid_utf8(bytes)) return read(bytes, limits);
        // The limit is applied again to the converted text, which can be longer than the file
        // because bytes from 0x80 up take two or three.
        return read(cp1252_to_utf8(bytes), limits);
    } catch (const StructureError&) {
        // Starts over from the original bytes, since read_recover does its own conversion; nothing
        // from the failed attempt is kept.
        return read_recover(bytes, limits);
    }
}

}  // namespace dxf
