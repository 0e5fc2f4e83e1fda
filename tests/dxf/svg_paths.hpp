#pragma once
// Reads back the paths of our SVG output as absolute polylines in drawing coordinates (y up),
// so that tests can check where geometry landed. Knows the commands the renderer writes:
// M m l h v q a z (curves and arcs by their end points).
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace svg_paths {

struct Pt {
    double x = 0, y = 0;
};

struct Path {
    std::string cls;
    std::string attrs;                      // everything after d="…"
    std::vector<std::vector<Pt>> subpaths;  // each from a move
};

inline std::vector<Path> read(const std::string& svg) {
    std::vector<Path> out;
    // Plain searching: std::regex recurses per character and overflows the stack on long paths.
    const std::string head = "<path class=\"";
    for (std::size_t at = svg.find(head); at != std::string::npos; at = svg.find(head, at + 1)) {
        const std::size_t cls_end = svg.find('"', at + head.size());
        const std::size_t d_at = svg.find(" d=\"", cls_end);
        const std::size_t d_end = d_at == std::string::npos ? d_at : svg.find('"', d_at + 4);
        const std::size_t tag_end = d_end == std::string::npos ? d_end : svg.find("/>", d_end);
        if (tag_end == std::string::npos) break;
        Path p;
        p.cls = svg.substr(at + head.size(), cls_end - at - head.size());
        p.attrs = svg.substr(d_end + 1, tag_end - d_end - 1);
        const std::string d = svg.substr(d_at + 4, d_end - d_at - 4);
        std::size_t i = 0;
        char cmd = 0;
        Pt cur, start;
        auto skip = [&] {
            while (i < d.size() && (d[i] == ' ' || d[i] == ',')) ++i;
        };
        auto number = [&] {
            skip();
            const char* b = d.c_str() + i;
            char* e = nullptr;
            double v = std::strtod(b, &e);
            i += static_cast<std::size_t>(e - b);
            return v;
        };
        while (true) {
            skip();
            if (i >= d.size()) break;
            if (std::isalpha(static_cast<unsigned char>(d[i]))) cmd = d[i++];
            Pt n = cur;
            switch (cmd) {
                case 'M': n.x = number(); n.y = -number(); break;
                case 'm': n.x = cur.x + number(); n.y = cur.y - number(); break;
                case 'l': n.x = cur.x + number(); n.y = cur.y - number(); break;
                case 'h': n.x = cur.x + number(); break;
                case 'v': n.y = cur.y - number(); break;
                case 'q': number(); number(); n.x = cur.x + number(); n.y = cur.y - number(); break;
                case 'a':
                    for (int k = 0; k < 5; ++k) number();
                    n.x = cur.x + number();
                    n.y = cur.y - number();
                    break;
                case 'z': n = start; break;
                default: return out;
            }
            if (cmd == 'M' || cmd == 'm') {
                p.subpaths.push_back({n});
                start = n;
                cmd = 'l';  // pairs after a move continue as relative lines
            } else if (!p.subpaths.empty()) {
                p.subpaths.back().push_back(n);
            }
            if (cmd == 'z') cmd = 0;
            cur = n;
        }
        out.push_back(std::move(p));
    }
    return out;
}

// Paths whose attributes hold `needle` (a colour, "fill=\"none\"", ...).
inline std::vector<Path> with(const std::vector<Path>& paths, const std::string& needle) {
    std::vector<Path> out;
    for (const auto& p : paths)
        if (p.attrs.find(needle) != std::string::npos) out.push_back(p);
    return out;
}

}  // namespace svg_paths
