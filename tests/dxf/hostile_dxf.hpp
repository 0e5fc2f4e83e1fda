#pragma once
// Hostile DXF drawings under the reader's size limit, each built to make one part of import
// and rendering expensive. Shared by the regression tests and the timing benchmark.
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include <fmt/core.h>

namespace dxf_hostile {

struct Case {
    std::string name;
    std::string dxf;
};

inline std::string section(const std::string& name, const std::string& body) {
    return "0\nSECTION\n2\n" + name + "\n" + body + "0\nENDSEC\n";
}

inline std::string file(const std::string& tables, const std::string& blocks, const std::string& entities) {
    return section("TABLES", tables) + section("BLOCKS", blocks) + section("ENTITIES", entities) + "0\nEOF\n";
}

// One MTEXT of `words` short words in a column wide enough for all of them: wrapping that
// measures the growing line again for every word is quadratic.
inline std::string long_mtext(std::size_t words) {
    std::string text;
    for (std::size_t i = 0; i < words; ++i) text += "ab ";
    std::string e = "0\nMTEXT\n8\n0\n10\n0\n20\n0\n40\n1\n41\n1e9\n";
    // Chunks of 250 characters in group 3, the rest in group 1.
    std::size_t pos = 0;
    for (; pos + 250 < text.size(); pos += 250) e += "3\n" + text.substr(pos, 250) + "\n";
    e += "1\n" + text.substr(pos) + "\n";
    return file("", "", e);
}

// One STYLE table repeated: far more styles than one table may hold.
inline std::string repeated_style_tables(int tables, int per_table) {
    std::string t;
    for (int k = 0; k < tables; ++k) {
        t += "0\nTABLE\n2\nSTYLE\n";
        for (int i = 0; i < per_table; ++i) t += fmt::format("0\nSTYLE\n2\nS{}_{}\n70\n0\n3\narial.ttf\n", k, i);
        t += "0\nENDTAB\n";
    }
    return file(t, "", "0\nLINE\n10\n0\n20\n0\n11\n1\n21\n1\n");
}

// The most styles a table holds and many texts and leaders naming the last of them.
inline std::string many_style_lookups(int styles, int texts) {
    std::string t = "0\nTABLE\n2\nSTYLE\n";
    for (int i = 0; i < styles; ++i) t += fmt::format("0\nSTYLE\n2\nS{}\n70\n0\n40\n0\n3\narial.ttf\n", i);
    t += "0\nENDTAB\n0\nTABLE\n2\nDIMSTYLE\n";
    for (int i = 0; i < styles; ++i) t += fmt::format("0\nDIMSTYLE\n2\nD{}\n41\n2.5\n", i);
    t += "0\nENDTAB\n";
    std::string e;
    for (int i = 0; i < texts; ++i) {
        e += fmt::format("0\nTEXT\n10\n{}\n20\n0\n40\n0\n1\n.\n7\nS{}\n", i % 100, styles - 1);
        e += fmt::format("0\nLEADER\n3\nD{}\n71\n1\n76\n2\n10\n{}\n20\n5\n10\n{}\n20\n9\n", styles - 1, i % 100, i % 100 + 3);
    }
    return file(t, "", e);
}

// A block with one spline of many control points, placed by a MINSERT array.
inline std::string spline_minsert(int control_points, int rows, int cols) {
    std::string s = fmt::format("0\nSPLINE\n8\n0\n70\n8\n71\n10\n73\n{}\n", control_points);
    for (int i = 0; i < control_points; ++i) s += fmt::format("10\n{}\n20\n{}\n", i, i % 7);
    std::string blocks = "0\nBLOCK\n2\nSP\n10\n0\n20\n0\n" + s + "0\nENDBLK\n";
    return file("", blocks,
                fmt::format("0\nINSERT\n2\nSP\n10\n0\n20\n0\n70\n{}\n71\n{}\n44\n1\n45\n1\n", cols, rows));
}

// A linetype of many dash elements drawn by lines whose linetype scales all differ.
inline std::string linetype_expansion(int elements, int lines) {
    std::string lt = fmt::format("0\nTABLE\n2\nLTYPE\n0\nLTYPE\n2\nMANY\n70\n0\n73\n{}\n40\n{}\n", elements, elements);
    for (int i = 0; i < elements; ++i) lt += i % 2 ? "49\n-0.5\n" : "49\n0.5\n";
    lt += "0\nENDTAB\n";
    std::string e;
    for (int i = 0; i < lines; ++i)
        e += fmt::format("0\nLINE\n6\nMANY\n48\n{}\n10\n0\n20\n{}\n11\n10\n21\n{}\n", 1.0 + i * 1e-4, i, i);
    std::string blocks = "0\nBLOCK\n2\nL\n10\n0\n20\n0\n0\nLINE\n6\nMANY\n10\n0\n20\n0\n11\n5\n21\n0\n0\nENDBLK\n";
    e += "0\nINSERT\n2\nL\n10\n0\n20\n0\n70\n3000\n71\n3000\n44\n1\n45\n1\n";
    return file(lt, blocks, e);
}

// Pattern hatches made expensive: a boundary of many edges crossed by many pattern lines, and
// a hatch so dense that it has far more lines than can be shown, placed by a MINSERT array.
inline std::string hatch_pattern_cost(int edges) {
    auto hatch = [](const std::string& pts, int count, double scale) {
        return fmt::format("0\nHATCH\n8\n0\n2\nANSI31\n70\n0\n71\n0\n91\n1\n92\n2\n72\n0\n73\n1\n93\n{}\n{}"
                           "97\n0\n75\n0\n76\n1\n52\n0\n41\n{}\n77\n0\n78\n0\n98\n0\n",
                           count, pts, scale);
    };
    std::string ring;
    for (int i = 0; i < edges; ++i) {
        const double a = 6.283185307179586 * i / edges;
        ring += fmt::format("10\n{:.4f}\n20\n{:.4f}\n", 500 + 500 * std::cos(a), 500 + 500 * std::sin(a));
    }
    std::string square = "10\n0\n20\n0\n10\n1000\n20\n0\n10\n1000\n20\n1000\n10\n0\n20\n1000\n";
    std::string blocks = "0\nBLOCK\n2\nH\n10\n0\n20\n0\n" + hatch(square, 4, 0.001) + "0\nENDBLK\n";
    return file("", blocks,
                hatch(ring, edges, 0.5) + "0\nINSERT\n2\nH\n10\n0\n20\n0\n70\n1000\n71\n1000\n44\n1\n45\n1\n");
}

// Extents at both ends of the double range: their span overflows to infinity.
inline std::string infinite_extents() {
    return file("", "", "0\nPOINT\n10\n-1.7e308\n20\n-1.7e308\n0\nPOINT\n10\n1.7e308\n20\n1.7e308\n"
                        "0\nCIRCLE\n10\n0\n20\n0\n40\n1.7e308\n");
}

inline std::vector<Case> all_cases() {
    return {
        {"long_mtext", long_mtext(600000)},
        {"repeated_style_tables", repeated_style_tables(12, 5000)},
        {"many_style_lookups", many_style_lookups(5000, 40000)},
        {"spline_minsert", spline_minsert(100000, 1000, 1000)},
        {"linetype_expansion", linetype_expansion(20000, 40000)},
        {"hatch_pattern_cost", hatch_pattern_cost(200000)},
        {"infinite_extents", infinite_extents()},
    };
}

}  // namespace dxf_hostile
