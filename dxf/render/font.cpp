/*
 * Turns outline font files into glyph paths and advances in em units, and hands loaded fonts out
 * by file name. A lookup goes through the manager, which maps a lower-case file name to a path,
 * opens the file on first use and then shares the loaded object. A font fetches a glyph from
 * FreeType through the decompose callbacks and keeps the result in its cache. The manager and each
 * font own a non-recursive mutex, so the methods ending in _locked expect their caller to hold it.
 * The self test uses neither: it opens the file itself and counts drawing operations.
 */
#include "dxf/render/font.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include <fmt/core.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

namespace dxf::font {

namespace fs = std::filesystem;

namespace {

struct FtLibrary {
    FT_Library lib = nullptr;
    FtLibrary() {
        if (FT_Init_FreeType(&lib) != 0) throw FontError("FreeType could not be initialised");
    }
    ~FtLibrary() {
        if (lib) FT_Done_FreeType(lib);
    }
};

struct FtFace {
    FT_Face face = nullptr;
    FtFace(FT_Library lib, const fs::path& file) {
        FT_Error err = FT_New_Face(lib, file.string().c_str(), 0, &face);
        if (err != 0) throw FontError(fmt::format("Cannot open font {} (FreeType error {})", file.string(), err));
        if (!FT_IS_SCALABLE(face)) {
            // A constructor that throws gets no destructor call, so the face has to be released by
            // hand here.
            FT_Done_Face(face);
            face = nullptr;
            throw FontError(fmt::format("Font {} has no outlines", file.string()));
        }
    }
    ~FtFace() {
        if (face) FT_Done_Face(face);
    }
};

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Passed through FreeType's user pointer to the callbacks below. The scale is 1 / units per em,
// and open records that a contour has begun and still needs its 'Z'.
struct DecomposeState {
    GlyphOutline* out;
    double scale;
    bool open = false;
};

int ft_move(const FT_Vector* to, void* user) {
    auto* st = static_cast<DecomposeState*>(user);
    // FreeType reports no end of contour, so the start of the next one closes the previous one.
    // The last contour is closed by load_glyph_locked after the decomposition.
    if (st->open) st->out->ops.push_back('Z');
    st->out->ops.push_back('M');
    st->out->pts.push_back(static_cast<float>(to->x * st->scale));
    st->out->pts.push_back(static_cast<float>(to->y * st->scale));
    st->open = true;
    return 0;
}
int ft_line(const FT_Vector* to, void* user) {
    auto* st = static_cast<DecomposeState*>(user);
    st->out->ops.push_back('L');
    st->out->pts.push_back(static_cast<float>(to->x * st->scale));
    st->out->pts.push_back(static_cast<float>(to->y * st->scale));
    return 0;
}
int ft_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
    auto* st = static_cast<DecomposeState*>(user);
    st->out->ops.push_back('Q');
    for (const FT_Vector* v : {c, to}) {
        st->out->pts.push_back(static_cast<float>(v->x * st->scale));
        st->out->pts.push_back(static_cast<float>(v->y * st->scale));
    }
    return 0;
}
// TrueType fonts have no cubic segments; an OpenType/CFF font would. Approximate a cubic with
// two quadratics at its midpoint: the error is far below a rendered pixel at text sizes.
int ft_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* st = static_cast<DecomposeState*>(user);
    auto& pts = st->out->pts;
    // The callback is not given the segment's start point. It is the last point written, scaled
    // back to font units, so a move must have come first.
    double x0 = pts[pts.size() - 2] / st->scale, y0 = pts[pts.size() - 1] / st->scale;
    auto mid = [](double a, double b) { return (a + b) / 2; };
    // Repeated midpoints split the cubic at t = 0.5. For (0,0), (0,100), (100,100), (100,0), a is
    // (25,75), b is (75,75) and the split point m is (50,75), where the two quadratics join.
    double m01x = mid(x0, c1->x), m01y = mid(y0, c1->y);
    double m12x = mid(c1->x, c2->x), m12y = mid(c1->y, c2->y);
    double m23x = mid(c2->x, to->x), m23y = mid(c2->y, to->y);
    double ax = mid(m01x, m12x), ay = mid(m01y, m12y);
    double bx = mid(m12x, m23x), by = mid(m12y, m23y);
    double mx = mid(ax, bx), my = mid(ay, by);
    auto q = [&](double cx, double cy, double x, double y) {
        st->out->ops.push_back('Q');
        pts.push_back(static_cast<float>(cx * st->scale));
        pts.push_back(static_cast<float>(cy * st->scale));
        pts.push_back(static_cast<float>(x * st->scale));
        pts.push_back(static_cast<float>(y * st->scale));
    };
    q(mid(m01x, ax), mid(m01y, ay), mx, my);
    q(mid(bx, m23x), mid(by, m23y), to->x, to->y);
    return 0;
}

}  // namespace

// Members are destroyed in reverse order, so lib must stay declared before face: the face has to
// be released before its library. As each font has its own library, the font's mutex is enough to
// serialise its FreeType calls.
struct Font::Face {
    FtLibrary lib;
    std::unique_ptr<FtFace> face;
    double units_per_em = 2048;
};

// Defined here because unique_ptr needs the complete Face type to delete it, and the header only
// declares that type.
Font::~Font() = default;

std::shared_ptr<Font> Font::load(const fs::path& file) {
    // The constructor is private, which rules out make_shared.
    std::shared_ptr<Font> font(new Font());
    font->face_ = std::make_unique<Face>();
    font->face_->face = std::make_unique<FtFace>(font->face_->lib.lib, file);
    FT_Face f = font->face_->face->face;
    font->file_name_ = file.filename().string();
    // The fallback keeps the divisions below from dividing by zero. Being a double, it also makes
    // them fractional: 1024 units of 2048 give 0.5.
    double upem = f->units_per_EM > 0 ? f->units_per_EM : 2048;
    font->face_->units_per_em = upem;
    font->ascender_ = f->ascender / upem;
    font->descender_ = f->descender / upem;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
    // The OS/2 table may be absent, and its cap height field exists only from version 2 on.
    if (os2 && os2->version >= 2 && os2->sCapHeight > 0) {
        font->cap_height_ = os2->sCapHeight / upem;
    } else {
        // This lock must end with the block, because the mutex is taken again below for the
        // preload.
        std::lock_guard lock(font->mutex_);
        const GlyphOutline& h = font->load_glyph_locked(U'H');
        float top = 0;
        // Points are stored as x, y pairs, so odd indices are the y values. If 'H' yields no
        // height above the baseline, the default cap height stays.
        for (std::size_t i = 1; i < h.pts.size(); i += 2) top = std::max(top, h.pts[i]);
        if (top > 0) font->cap_height_ = top;
    }
    // Latin texts are the common case: load them up front so that rendering rarely waits on
    // FreeType.
    std::lock_guard lock(font->mutex_);
    for (char32_t c = 0x20; c < 0x7F; ++c) font->load_glyph_locked(c);
    return font;
}

// The caller must hold mutex_, which guards both the cache and the face's single glyph slot.
// References into the map survive later insertions, since rehashing does not move its elements and
// nothing here erases them.
const GlyphOutline& Font::load_glyph_locked(char32_t cp) const {
    auto it = cache_.find(cp);
    if (it != cache_.end()) return it->second;
    GlyphOutline g;
    FT_Face f = face_->face->face;
    // An unmapped character gives index 0, the .notdef glyph, which is then cached under that
    // character's own code point.
    FT_UInt index = FT_Get_Char_Index(f, cp);
    // Without scaling, coordinates arrive in font units and no character size has to be set first.
    // If loading fails, the empty glyph with advance 0 is cached as well, so it is not tried
    // again.
    if (FT_Load_Glyph(f, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
        g.advance = f->glyph->metrics.horiAdvance / face_->units_per_em;
        if (f->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
            FT_Outline_Funcs funcs{};
            funcs.move_to = ft_move;
            funcs.line_to = ft_line;
            funcs.conic_to = ft_conic;
            funcs.cubic_to = ft_cubic;
            DecomposeState st{&g, 1.0 / face_->units_per_em};
            if (FT_Outline_Decompose(&f->glyph->outline, &funcs, &st) == 0) {
                // A glyph without contours, such as a space, never opened one and gets no 'Z'.
                if (st.open) g.ops.push_back('Z');
            } else {
                // A half-read outline is dropped, but the advance stays so that the following text
                // keeps its position.
                g.ops.clear();
                g.pts.clear();
            }
        }
    }
    return cache_.emplace(cp, std::move(g)).first->second;
}

const GlyphOutline& Font::glyph(char32_t cp) const {
    std::lock_guard lock(mutex_);
    return load_glyph_locked(cp);
}

double Font::text_width(std::u32string_view text) const {
    double w = 0;
    std::lock_guard lock(mutex_);
    // Calls the locked variant because glyph() would take the same mutex again. The width is the
    // plain sum of advances, without kerning.
    for (char32_t c : text) w += load_glyph_locked(c).advance;
    return w;
}

SelfTestResult self_test(const fs::path& file) {
    FtLibrary lib;
    FtFace face(lib.lib, file);
    FT_Face f = face.face;
    SelfTestResult r;
    r.glyph_count = f->num_glyphs;
    if (r.glyph_count <= 0) throw FontError(fmt::format("Font {} has no glyphs", file.string()));
    FT_UInt index = FT_Get_Char_Index(f, 'A');
    // Index 0 means the font has no 'A'. The minimum keeps the substitute in range: a font of 3
    // glyphs uses index 2.
    if (index == 0) index = static_cast<FT_UInt>(std::min<long>(5, r.glyph_count - 1));
    char name[128] = {0};
    if (FT_HAS_GLYPH_NAMES(f) && FT_Get_Glyph_Name(f, index, name, sizeof name) == 0)
        r.glyph_name = name;
    else
        r.glyph_name = fmt::format("glyph{:05d}", index);
    FT_Error err = FT_Load_Glyph(f, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    if (err != 0) throw FontError(fmt::format("Glyph {} of {} cannot be loaded (FreeType error {})",
                                              r.glyph_name, file.string(), err));
    if (f->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        throw FontError(fmt::format("Glyph {} of {} has no outline", r.glyph_name, file.string()));
    // Count as a recording pen does: per contour one moveTo, one lineTo per on-curve point,
    // one qCurveTo per run of off-curve points (ending on the next on-curve point), and a
    // closePath.
    const FT_Outline& o = f->glyph->outline;
    int start = 0;
    for (int c = 0; c < o.n_contours; ++c) {
        // FreeType stores the index of each contour's last point, so the next contour starts one
        // past it.
        int end = o.contours[c];
        int n = end - start + 1;
        if (n <= 0) break;
        int first_on = -1;
        for (int i = 0; i < n; ++i)
            if (FT_CURVE_TAG(o.tags[start + i]) == FT_CURVE_TAG_ON) {
                first_on = i;
                break;
            }
        if (first_on < 0) {
            r.operations += 2;  // a contour of only off-curve points: one qCurveTo and closePath
        } else {
            r.operations += 1;  // moveTo
            bool pending_off = false;
            // Walks once round the contour from its first on-curve point. A square of four
            // on-curve points counts moveTo, three lineTo and closePath, 5 in all; its last edge
            // is left to closePath. For on, off, off, on, the two off-curve points merge into one
            // curve, giving 3.
            for (int k = 1; k <= n; ++k) {
                int i = start + (first_on + k) % n;
                bool on = FT_CURVE_TAG(o.tags[i]) == FT_CURVE_TAG_ON;
                if (k == n) {  // back at the start point
                    if (pending_off) r.operations += 1;
                    break;
                }
                if (on) {
                    r.operations += 1;
                    pending_off = false;
                } else {
                    pending_off = true;
                }
            }
            r.operations += 1;  // closePath
        }
        start = end + 1;
    }
    return r;
}

FontManager& FontManager::instance() {
    static FontManager m;
    return m;
}

void FontManager::register_file(const fs::path& file) {
    std::lock_guard lock(mutex_);
    std::string key = lower(file.filename().string());
    files_[key] = file;
    // Forgetting the loaded font and any failure makes the next lookup read the new path. Fonts
    // already handed out live on through their shared pointers.
    loaded_.erase(key);
    failed_.erase(key);
}

std::size_t FontManager::scan(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) throw FontError(fmt::format("Cannot read font folder {}: {}", dir.string(), ec.message()));
    std::size_t n = 0;
    for (const auto& entry : it) {
        std::string ext = lower(entry.path().extension().string());
        // The error_code overload makes an entry that cannot be queried count as no regular file
        // instead of throwing.
        if ((ext == ".ttf" || ext == ".otf") && entry.is_regular_file(ec)) {
            register_file(entry.path());
            ++n;
        }
    }
    return n;
}

// The caller must hold mutex_ and pass a lower-case key. Null means the name is unregistered or
// its file failed to load.
std::shared_ptr<const Font> FontManager::load_locked(const std::string& key) {
    if (auto it = loaded_.find(key); it != loaded_.end()) return it->second;
    if (failed_.count(key)) return nullptr;
    auto f = files_.find(key);
    if (f == files_.end()) return nullptr;
    try {
        auto font = Font::load(f->second);
        loaded_[key] = font;
        return font;
    } catch (const FontError&) {
        // Remembered so that a broken file is not reopened at each lookup; register_file clears
        // the mark.
        failed_[key] = true;
        return nullptr;
    }
}

std::shared_ptr<const Font> FontManager::default_font() {
    std::lock_guard lock(mutex_);
    if (auto f = load_locked("dejavusans.ttf")) return f;
    // The map is ordered, so the first loadable font by file name wins, whatever the order of
    // registration.
    for (const auto& [key, path] : files_)
        if (auto f = load_locked(key)) return f;
    // Nothing registered: the system's copy of the same font, so that a library user who never
    // registered a folder still gets readable texts.
    static const fs::path system_font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    std::error_code ec;
    if (!files_.count("dejavusans.ttf") && fs::exists(system_font, ec)) {
        // Registered under the usual key, so later calls succeed at the first step above.
        files_["dejavusans.ttf"] = system_font;
        return load_locked("dejavusans.ttf");
    }
    return nullptr;
}

std::shared_ptr<const Font> FontManager::find(std::string_view font_file) {
    std::string key = lower(fs::path(std::string(font_file)).filename().string());
    if (!key.empty()) {
        // The lock ends with this block, because default_font takes the same mutex.
        std::lock_guard lock(mutex_);
        if (auto f = load_locked(key)) return f;
        if (key.find('.') == std::string::npos) {
            if (auto f = load_locked(key + ".ttf")) return f;
        }
    }
    return default_font();
}

// The lead byte gives the sequence length and its top bits, and each continuation byte adds six
// more: C3 A9 becomes (3 << 6) | 0x29 = U+00E9.
std::u32string utf8_to_u32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            // The length test comes first, so a sequence cut off by the end of the text is not
            // read past it.
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            // Skips only the lead byte, so a valid character after a broken sequence survives: E2
            // 82 41 gives two U+FFFD and then 'A'.
            ++i;
            continue;
        }
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

}  // namespace dxf::font
