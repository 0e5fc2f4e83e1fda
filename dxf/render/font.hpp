#pragma once
// TrueType glyph outlines (FreeType behind this interface) for drawing texts as filled paths,
// and the registry of font files that the SVG renderer looks text-style fonts up in.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dxf::font {

struct FontError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One glyph in em units (1.0 = the font's em square), y pointing up, origin on the baseline.
// ops: 'M' (x y), 'L' (x y), 'Q' (cx cy x y), 'Z' (no coordinates).
struct GlyphOutline {
    std::vector<char> ops;
    std::vector<float> pts;
    double advance = 0;
};

class Font {
public:
    static std::shared_ptr<Font> load(const std::filesystem::path& file);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    const std::string& file_name() const { return file_name_; }
    // Height of capital letters in em units: DXF text heights are cap heights.
    double cap_height() const { return cap_height_; }
    double ascender() const { return ascender_; }
    double descender() const { return descender_; }  // negative: below the baseline

    // Thread-safe; the reference stays valid for the life of the font. Missing glyphs give the
    // font's .notdef outline.
    const GlyphOutline& glyph(char32_t cp) const;
    double text_width(std::u32string_view text) const;  // em units

private:
    Font() = default;
    const GlyphOutline& load_glyph_locked(char32_t cp) const;

    struct Face;
    std::unique_ptr<Face> face_;
    std::string file_name_;
    double cap_height_ = 0.73;
    double ascender_ = 0.93;
    double descender_ = -0.24;
    mutable std::mutex mutex_;
    mutable std::unordered_map<char32_t, GlyphOutline> cache_;
};

// Result of drawing one glyph of a font file into a recording pen: proves that the file parses
// and yields outlines.
struct SelfTestResult {
    std::string glyph_name;
    long glyph_count = 0;
    int operations = 0;  // moveTo/lineTo/qCurveTo/curveTo/closePath calls
};

// Draws glyph "A" (or, without one, the glyph at position min(5, count - 1)). Throws FontError.
SelfTestResult self_test(const std::filesystem::path& file);

class FontManager {
public:
    static FontManager& instance();

    // Registers every .ttf/.otf file of the folder under its file name (case-insensitive).
    // Returns the number of files found. Throws FontError when the folder cannot be read.
    std::size_t scan(const std::filesystem::path& dir);
    void register_file(const std::filesystem::path& file);

    // Font by file name as text styles name it ("DejaVuSans.ttf", "arial.ttf", "txt"); unknown
    // names fall back to the default font. Null only when no font at all can be loaded.
    std::shared_ptr<const Font> find(std::string_view font_file);
    std::shared_ptr<const Font> default_font();

private:
    std::shared_ptr<const Font> load_locked(const std::string& key);

    std::mutex mutex_;
    std::map<std::string, std::filesystem::path> files_;  // lower-case file name -> path
    std::unordered_map<std::string, std::shared_ptr<const Font>> loaded_;
    std::unordered_map<std::string, bool> failed_;
};

// Decodes UTF-8 (invalid bytes become U+FFFD).
std::u32string utf8_to_u32(std::string_view text);

}  // namespace dxf::font
