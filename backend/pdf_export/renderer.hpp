#pragma once
// HTML to PDF through one warm headless Chromium per process, driven over the DevTools pipe.
//
// The page gets the HTML string alone: every network and file request of the page is refused
// (images and fonts must be data: URLs, drawings inline markup) and scripts do not run.
// A page is kept between documents: one whose head (styles, fonts) is the last document's gets
// only its title and body, parsed with scripting off; any other is loaded whole.
// Renders run in parallel on several pages of the one browser. A browser that hangs or dies is
// killed; the request that saw it fails with RenderError and the next one starts a new browser.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>

#include "backend/pdf_export/pdf_merge.hpp"  // append_pdf, pdf_page_count

namespace tavrin::pdf {

// Rendering failed (browser crashed, hung, refused the document). The next call may succeed.
class RenderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No usable browser: none found, or it cannot be started. Callers answer "renderer unavailable".
class RendererUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RendererOptions {
    // Browser executable; when unset, the environment variable TAVRIN_CHROMIUM, else the first of
    // chromium-headless-shell, chromium, chromium-browser, google-chrome, microsoft-edge on PATH.
    std::optional<std::string> browser;
    // PATH to search; when unset, the environment's PATH.
    std::optional<std::string> search_path;
    // Limit for one render (every wait inside it) and for starting the browser.
    std::chrono::milliseconds timeout{30000};
    // Pages rendered at the same time; further requests wait for a free page.
    int max_parallel = 4;
};

// Where one render's time went (milliseconds), for benchmarks and diagnosis.
struct RenderTimings {
    double load_ms = 0;    // document handed over until it is in place (a load: its load event)
    double fonts_ms = 0;   // web fonts ready after the load event
    double print_ms = 0;   // Page.printToPDF until the bytes are back
    int font_requests = 0; // shipped fonts the page fetched from us for this document
    bool kept_head = false; // the page kept the last document's head (same template family and
                            // locale) and took only this document's title and body
};

// Resolves the browser executable as described at RendererOptions::browser.
// Throws RendererUnavailable naming what was looked for.
std::string find_browser(const RendererOptions& options = {});

class Renderer {
public:
    explicit Renderer(RendererOptions options = {});
    ~Renderer();  // stops the browser, removes its profile directory
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Starts the browser now if it is not running (otherwise it starts on the first render).
    // Throws RendererUnavailable.
    void start();
    // Renders a complete HTML document (CSS @page size and margins apply, backgrounds print).
    // Throws RendererUnavailable or RenderError. Thread-safe.
    std::string render_pdf(const std::string& html, RenderTimings* timings = nullptr);
    // Stops the browser; the next render starts a new one.
    void stop();
    // Process id of the running browser, or -1. It leads the process group of everything the
    // browser command started (the command may be a wrapper script that runs the browser).
    pid_t browser_pid() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The process-wide renderer (created on first use with default options, stopped at exit).
Renderer& default_renderer();

// default_renderer().render_pdf(html, timings)
std::string render_pdf(const std::string& html, RenderTimings* timings = nullptr);

// The timings of the last successful render on the calling thread (by any Renderer), so that
// callers of the print functions above can see where the browser's time went.
RenderTimings last_render_timings();

}  // namespace tavrin::pdf
