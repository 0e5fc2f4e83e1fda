/*
 * Renders small HTML documents to PDF through a real browser and judges the result from outside.
 * The bytes go into a temporary file, command-line tools such as qpdf, pdftotext, pdfinfo and
 * pdffonts read it, and their output is compared with what the document should show. Tests that
 * just need a working browser share one Renderer, while those that kill it, freeze it or depend on
 * what it rendered before create their own. The later tests cover how a browser is found, how
 * failures are reported and how PDFs are joined. The host must provide these tools and an
 * installed browser.
 */
#include "backend/pdf_export/renderer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace tavrin::pdf;
namespace fs = std::filesystem;

namespace {

// The status is what pclose returns, a wait status and not an exit code: 0 is a clean exit, while
// exit code 1 reads as 256. It stays -1 if the command could not be started.
struct Run {
    int status;
    std::string out;
};

// Error output is merged into out, so a tool's complaint shows up in the failure message of the
// test. In a pipeline the redirection and the status belong to the last command.
Run run(const std::string& cmd) {
    Run r{-1, {}};
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    // Reading to the end before pclose matters: a tool with more output than the pipe holds would
    // otherwise block or be cut off.
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    r.status = ::pclose(p);
    return r;
}

// Puts PDF bytes on disk for as long as the object lives, because the tools take a file name. The
// process id and a counter in the name keep parallel test processes, and several objects in one
// test, apart.
class TempPdf {
public:
    explicit TempPdf(const std::string& bytes) {
        static std::atomic<int> counter{0};
        path_ = fs::temp_directory_path() / ("tavrin-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".pdf");
        // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
        // before a tool opens the path.
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~TempPdf() { fs::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    fs::path path_;
};

// A failed ASSERT leaves just this helper, not the calling test, which goes on with its own
// checks.
void expect_valid_pdf(const std::string& pdf) {
    ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u) << "not a PDF";
    TempPdf f(pdf);
    Run check = run("qpdf --check " + f.path());
    EXPECT_EQ(check.status, 0) << check.out;
}

// The final dash makes pdftotext write to standard output, where run collects it. The layout
// option keeps text that shares a line on the page on one line.
std::string pdf_text(const std::string& pdf) {
    TempPdf f(pdf);
    return run("pdftotext -layout " + f.path() + " -").out;
}

// The page break after the heading forces exactly two pages as long as body_extra is short. The
// extra markup is inserted unescaped inside the second paragraph.
std::string two_page_html(const std::string& body_extra = "") {
    return R"(<!doctype html><html><head><meta charset="utf-8"><style>
        @page { size: A4; margin: 20mm 15mm;
                @top-right { content: counter(page) " / " counter(pages); font-size: 9pt; } }
        .break { page-break-after: always; }
        body { font-family: sans-serif; background: #eef; }
        </style></head><body>
        <h1 class="break">Schweißanweisung WPS-7 first page</h1>
        <p>second page text)" + body_extra + R"(</p>
        <svg width="200" height="50"><text x="10" y="30">INLINESVG</text></svg>
        </body></html>)";
}

// One warm browser for the tests that only need rendering to work.
Renderer& shared_renderer() {
    // Created by the first test that asks for it and destroyed at process exit. Initialisation of
    // a local static is thread-safe.
    static Renderer r;
    return r;
}

// A process that has ended but was not waited for keeps its entry in /proc, so true means both
// ended and reaped.
bool is_gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

}  // namespace

TEST(Renderer, RealPdfWithPagedMedia) {
    std::string pdf = shared_renderer().render_pdf(two_page_html());
    expect_valid_pdf(pdf);
    EXPECT_EQ(pdf_page_count(pdf), 2);
    std::string text = pdf_text(pdf);
    EXPECT_NE(text.find("Schweißanweisung WPS-7 first page"), std::string::npos) << text;
    EXPECT_NE(text.find("second page text"), std::string::npos) << text;
    EXPECT_NE(text.find("INLINESVG"), std::string::npos) << text;
    // The margin box counts pages of the whole document.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(1 ?/ ?2)"))) << text;
    // The optional blanks accept "2 / 2" as well as "2/2", since text extraction may drop narrow
    // gaps.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(2 ?/ ?2)"))) << text;
    // @page size wins over the printer default (Letter).
    TempPdf f(pdf);
    EXPECT_NE(run("pdfinfo " + f.path()).out.find("(A4)"), std::string::npos);
}

// The word looked for appears in the HTML only in encoded form, so finding it in the PDF proves
// that the image was decoded and drawn.
TEST(Renderer, DataUrlImagesRender) {
    // <svg ...><text>IMGTEXT</text></svg> as a data URL
    std::string img =
        R"(<img src="data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIHdpZHRoPSIyMDAiIGhlaWdodD0iNTAiPjx0ZXh0IHg9IjEwIiB5PSIzMCI+SU1HVEVYVDwvdGV4dD48L3N2Zz4=">)";
    std::string pdf = shared_renderer().render_pdf("<!doctype html><p>logo:</p>" + img);
    EXPECT_NE(pdf_text(pdf).find("IMGTEXT"), std::string::npos);
}

// A listener on the loopback address stands in for the outside world. The document refers to it in
// many ways, and to local files too, and afterwards no connection may be waiting.
TEST(Renderer, NothingOutsideTheDocumentIsFetched) {
    int srv = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(srv, 0);
    sockaddr_in addr{};
    // The port stays 0 from the zero initialisation, so the kernel picks a free one. getsockname
    // below reads it back for the URLs.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(srv, 16), 0);
    socklen_t len = sizeof addr;
    ::getsockname(srv, reinterpret_cast<sockaddr*>(&addr), &len);
    std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    // Each reference takes a different loading path: stylesheet, font, background, script request,
    // image, frame and object. Blocking just one kind would leave another to reach the listener or
    // a file.
    std::string html = "<!doctype html><html><head>"
                       "<link rel=stylesheet href=\"" + base + "/a.css\">"
                       "<style>@font-face{font-family:X;src:url(" + base + "/f.woff)} "
                       "body{font-family:X;background:url(" + base + "/bg.png)}</style>"
                       "<script>fetch('" + base + "/js');document.write('SCRIPTRAN')</script>"
                       "</head><body><p>visible</p>"
                       "<img src=\"" + base + "/x.png\">"
                       "<iframe src=\"" + base + "/frame\"></iframe>"
                       "<iframe src=\"file:///etc/passwd\"></iframe>"
                       "<object data=\"file:///etc/hostname\"></object>"
                       "</body></html>";
    std::string pdf = shared_renderer().render_pdf(html);
    expect_valid_pdf(pdf);
    std::string text = pdf_text(pdf);
    EXPECT_NE(text.find("visible"), std::string::npos);
    // The superuser's line in /etc/passwd starts with this text, so it would show if the file
    // frame had loaded.
    EXPECT_EQ(text.find("root:"), std::string::npos) << "file content reached the PDF";
    EXPECT_EQ(text.find("SCRIPTRAN"), std::string::npos) << "a script of the document ran";

    pollfd p{srv, POLLIN, 0};
    // The listener never accepts, but a completed connection waits in its backlog and makes the
    // socket readable. So 0 means that nothing connected within the half second, 1 would be a
    // connection and -1 a failed poll.
    int ready = ::poll(&p, 1, 500);
    EXPECT_EQ(ready, 0) << "the page connected to the local listener";
    ::close(srv);
}

TEST(Renderer, ShippedFontsComeFromMemoryAndNothingElseDoes) {
    // A family the host does not have, falling back to monospace: only the font the renderer
    // answers turns the text into DejaVu Sans (regular and bold).
    auto fonts_of = [](const std::string& file) {
        // The parameter changes the regular face alone. The bold face always names a shipped font,
        // so the refusal cases below look for the fallback and not for the absence of DejaVu Sans.
        const std::string html =
            "<!doctype html><style>@font-face { font-family: 'Shipped'; src: url('https://fonts.tavrin.invalid/" + file +
            "'); } @font-face { font-family: 'Shipped'; font-weight: bold; src: url('https://fonts.tavrin.invalid/DejaVuSans-Bold.ttf'); }"
            " body { font-family: 'Shipped', monospace; }</style><p>plain text <b>bold text</b></p>";
        std::string pdf = shared_renderer().render_pdf(html);
        TempPdf f(pdf);
        return run("pdffonts " + f.path()).out;
    };
    const std::string shipped = fonts_of("DejaVuSans.ttf");
    // An embedded subset is listed as a tag, a plus sign and the font name. The blank after the
    // name keeps DejaVuSans-Bold and DejaVuSansMono from matching.
    EXPECT_NE(shipped.find("+DejaVuSans "), std::string::npos) << shipped;
    EXPECT_NE(shipped.find("+DejaVuSans-Bold "), std::string::npos) << shipped;
    EXPECT_EQ(shipped.find("Mono"), std::string::npos) << shipped;
    // A document laid out for print only (hidden on screen) on a browser that has fetched no
    // font yet: the faces are loaded before the print, so it still prints in the shipped font.
    {
        // The shared browser may already have fetched these fonts in an earlier test, which would
        // hide a print that does not wait for them.
        Renderer cold;
        const std::string html =
            "<!doctype html><style>@font-face { font-family: 'Shipped'; src: url('https://fonts.tavrin.invalid/DejaVuSans.ttf'); }"
            " @font-face { font-family: 'Shipped'; font-weight: bold; src: url('https://fonts.tavrin.invalid/DejaVuSans-Bold.ttf'); }"
            " body { font-family: 'Shipped', monospace; } @media screen { body { display: none; } }</style>"
            "<p>plain text <b>bold text</b></p>";
        RenderTimings timings;
        const std::string pdf = cold.render_pdf(html, &timings);
        TempPdf f(pdf);
        const std::string fonts = run("pdffonts " + f.path()).out;
        EXPECT_NE(fonts.find("+DejaVuSans "), std::string::npos) << fonts;
        EXPECT_NE(fonts.find("+DejaVuSans-Bold "), std::string::npos) << fonts;
        EXPECT_EQ(fonts.find("Mono"), std::string::npos) << fonts;
        // One request for each declared face, regular and bold.
        EXPECT_EQ(timings.font_requests, 2);
        EXPECT_NE(pdf_text(pdf).find("plain text"), std::string::npos);
    }
    // A name outside the shipped fonts is refused like any other request: the fallback prints.
    for (const char* other : {"NoSuchFont.ttf", "..%2F..%2Fetc%2Fpasswd", "sub%2FDejaVuSans.ttf"}) {
        // In the last two names %2F is an encoded slash, so they would point outside the font
        // directory or below it if decoded and used as a path.
        const std::string fallback = fonts_of(other);
        // This relies on the host's monospace font having "Mono" in its name.
        EXPECT_NE(fallback.find("Mono"), std::string::npos) << other << "\n" << fallback;
    }
}

TEST(Renderer, TenParallelRendersAllSucceed) {
    Renderer& r = shared_renderer();
    // Sized before the threads start, and each thread writes its own index only, so no lock is
    // needed. The results are read after the joins.
    std::vector<std::string> results(10);
    std::vector<std::string> errors(10);
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i)
        threads.emplace_back([&, i] {
            // An exception that leaves a thread function ends the whole process, so it is kept as
            // text and checked on the main thread.
            try {
                results[i] = r.render_pdf("<!doctype html><p>document number " + std::to_string(i) + " end</p>");
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(errors[i], "");
        // Each answer is its own document, not a neighbour's.
        std::string text = pdf_text(results[i]);
        EXPECT_NE(text.find("document number " + std::to_string(i) + " end"), std::string::npos) << text;
        // The numbers have one digit and are followed by " end", so no document's text can match
        // within another's.
        for (int j = 0; j < 10; ++j)
            if (j != i) {
                EXPECT_EQ(text.find("document number " + std::to_string(j) + " end"), std::string::npos) << text;
            }
    }
}

TEST(Renderer, ReusedPagesKeepNothingOfTheLastDocument) {
    Renderer& r = shared_renderer();
    // The unusual size goes first: a paper size or text left over from it would show up in the A4
    // document that follows.
    std::string a5 = r.render_pdf("<!doctype html><style>@page{size:A5 landscape}</style><p>FIRSTDOC</p>");
    std::string a4 = r.render_pdf("<!doctype html><style>@page{size:A4}</style><p>SECONDDOC</p>");
    TempPdf fa5(a5), fa4(a4);
    // A5 landscape is 210 by 148 mm, about 595 by 420 points. The width comes first, so this also
    // checks the orientation.
    EXPECT_NE(run("pdfinfo " + fa5.path()).out.find("594.96 x 420 pts (A5)"), std::string::npos) << run("pdfinfo " + fa5.path()).out;
    EXPECT_NE(run("pdfinfo " + fa4.path()).out.find("(A4)"), std::string::npos);
    std::string text = pdf_text(a4);
    EXPECT_NE(text.find("SECONDDOC"), std::string::npos);
    EXPECT_EQ(text.find("FIRSTDOC"), std::string::npos);
}

// What a reader of the PDF sees of it: the text, the information and page sizes, the pages as
// pixels (pdftoppm writes the same bytes for the same pixels).
std::string printed_form(const std::string& pdf) {
    TempPdf f(pdf);
    std::string info;
    std::istringstream lines(run("pdfinfo -l 9 " + f.path()).out);
    // Dates and file size can differ between two renders of the same document, so these lines are
    // dropped before comparing. The title, page count and page sizes stay in.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("CreationDate", 0) != 0 && line.rfind("ModDate", 0) != 0 && line.rfind("File size", 0) != 0) info += line + "\n";
    // One hash covers the pixels of all pages at a low resolution. It tells that two renders
    // differ, not where.
    std::string pixels = run("pdftoppm -r 30 -png " + f.path() + " | sha256sum").out;
    return info + pixels + pdf_text(pdf);
}

// Each document is first rendered by a Renderer of its own as the reference. One Renderer then
// takes them in a mixed order, and every result must equal its reference, whether the head was
// kept or loaded again.
TEST(Renderer, KeptHeadTakesOnlyTheBodyAndLeavesNothingOfTheLastDocument) {
    // Two documents of one family (same head, other title, body and body attributes) and one of
    // another family (other language, page size and margins, font rules).
    auto head = [](const std::string& lang, const std::string& page, const std::string& title) {
        return "<!DOCTYPE html>\n<html lang=\"" + lang + "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
               "</title>\n<style>\n@media screen, (max-height: 200px) { body { display: none; } }\n"
               "@font-face { font-family: \"Tavrin Sans\"; src: url(\"https://fonts.tavrin.invalid/DejaVuSans.ttf\"); }\n"
               "@page { " + page + " }\nbody { font-family: \"Tavrin Sans\", monospace; }\n.b { color: #a00; }\n"
               "</style>\n</head>\n";
    };
    const std::string img =
        R"(<img alt="logo" src="data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIHdpZHRoPSIyMDAiIGhlaWdodD0iNTAiPjx0ZXh0IHg9IjEwIiB5PSIzMCI+SU1HVEVYVDwvdGV4dD48L3N2Zz4=">)";
    const std::string a = head("de", "size: A4; margin: 20mm", "Alpha A-1") +
                          "<body>\n<h1>ALPHA Schweißanweisung</h1><p style=\"break-before: page\">zweite Seite</p>\n</body>\n</html>";
    const std::string b = head("de", "size: A4; margin: 20mm", "Beta &amp; B-2") +
                          "<body class=\"b\" style=\"font-size: 20pt\">\n<p>BETA only one page</p>" + img +
                          "<svg width=\"90\" height=\"30\"><text x=\"5\" y=\"20\">SVGTEXT</text></svg>\n</body>\n</html>";
    const std::string c = head("en", "size: A5 landscape; margin: 5mm", "Gamma C-3") +
                          "<body>\n<p>GAMMA</p>\n</body>\n</html>";
    // Keyed by the address of the strings a, b and c, which the steps below point to as well, so
    // the map needs no copies of the documents.
    std::map<const std::string*, std::string> fresh;
    for (const std::string* doc : {&a, &b, &c}) {
        Renderer own;
        fresh[doc] = printed_form(own.render_pdf(*doc));
    }
    // The title is part of the head but differs within a family, so it has to be replaced even
    // when the head is kept. The entity must arrive as a plain ampersand.
    EXPECT_NE(fresh[&b].find("Title:           Beta & B-2"), std::string::npos) << fresh[&b];
    EXPECT_NE(fresh[&b].find("IMGTEXT"), std::string::npos) << fresh[&b];
    EXPECT_NE(fresh[&c].find("(A5)"), std::string::npos) << fresh[&c];

    // With a single render slot each step follows directly on the document of the step before,
    // which makes kept_head predictable.
    Renderer r({.max_parallel = 1});
    struct Step {
        const std::string* doc;
        bool kept_head;
    };
    int i = 0;
    // The first render has no head to keep. b and then a share its head apart from the title, so
    // both keep it. c has another head and loads whole. The next a loads whole again, because c's
    // head has replaced its own, and the last a can keep it.
    for (const Step& step : std::vector<Step>{{&a, false}, {&b, true}, {&a, true}, {&c, false}, {&a, false}, {&a, true}}) {
        SCOPED_TRACE("step " + std::to_string(i++));
        RenderTimings t;
        std::string pdf = r.render_pdf(*step.doc, &t);
        EXPECT_EQ(t.kept_head, step.kept_head);
        EXPECT_EQ(printed_form(pdf), fresh[step.doc]);
    }
}

TEST(Renderer, ScriptsAndHandlersInADocumentNeverRun) {
    // Markup that would run script if anything let it: the same body loaded whole and put into a
    // kept head.
    const std::string head = "<!DOCTYPE html><html><head><title>T</title><style>p { margin: 1mm; }</style></head>\n";
    // Every script and handler here would write a phrase ending in RAN into the text or the title,
    // so one search for that word covers them all. The visible parts around them must survive.
    const std::string hostile =
        head +
        "<body onload=\"document.body.textContent='ONLOAD RAN'\"><p>VISIBLE start</p>"
        "<script>document.body.textContent = 'SCRIPT RAN';</script>"
        "<img src=\"https://blocked.invalid/x.png\" onerror=\"document.body.textContent='HANDLER RAN'\">"
        "<img src=\"data:image/png;base64,broken\" onerror=\"document.title='HANDLER RAN'\">"
        "<svg onload=\"document.body.textContent='SVG HANDLER RAN'\"><script>document.body.textContent='SVG SCRIPT RAN'</script>"
        "<text x=\"5\" y=\"15\">SVG kept</text></svg><p>VISIBLE end</p></body></html>";
    Renderer r({.max_parallel = 1});
    // The whole load has to come first, while this Renderer has seen no document. For the second
    // pass a harmless document with the same head is rendered just before, so the hostile body
    // goes into a kept head.
    for (bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "kept head" : "whole load");
        if (kept) r.render_pdf(head + "<body><p>before</p></body></html>");
        RenderTimings t;
        std::string pdf = r.render_pdf(hostile, &t);
        EXPECT_EQ(t.kept_head, kept);
        std::string text = pdf_text(pdf);
        EXPECT_NE(text.find("VISIBLE start"), std::string::npos) << text;
        EXPECT_NE(text.find("VISIBLE end"), std::string::npos) << text;
        EXPECT_NE(text.find("SVG kept"), std::string::npos) << text;
        EXPECT_EQ(text.find("RAN"), std::string::npos) << text;
        TempPdf f(pdf);
        // One handler would change the title and not the page text, so the document information is
        // searched as well.
        EXPECT_EQ(run("pdfinfo " + f.path()).out.find("RAN"), std::string::npos);
    }
}

TEST(Renderer, KilledBrowserCostsOnlyARestart) {
    Renderer r;
    // Started explicitly so that the process id is known before the first render.
    r.start();
    pid_t first = r.browser_pid();
    ASSERT_GT(first, 0);
    EXPECT_NO_THROW(r.render_pdf("<p>one</p>"));

    // The browser and all it started (the browser command may be a wrapper script around it).
    ASSERT_EQ(::kill(-first, SIGKILL), 0);
    std::string pdf;
    // The caller must not notice the loss: this same call has to replace the dead browser and
    // still return a PDF.
    ASSERT_NO_THROW(pdf = r.render_pdf("<p>after the kill</p>"));
    EXPECT_NE(pdf_text(pdf).find("after the kill"), std::string::npos);
    pid_t second = r.browser_pid();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    // Checked without waiting, so the old process must have been reaped by the time the render
    // returns.
    EXPECT_TRUE(is_gone(first)) << "the killed browser was not reaped";

    r.stop();
    // Waits up to one second, 50 times 20 ms, for the process to disappear after stop.
    for (int i = 0; i < 50 && !is_gone(second); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(is_gone(second)) << "a stopped browser must not linger as a zombie";
}

// A stopped process keeps its connections open but answers nothing, so unlike a killed one it
// shows itself only through the timeout.
TEST(Renderer, HungBrowserIsKilledAndReplaced) {
    RendererOptions opts;
    // Short, because the failing render below waits this long.
    opts.timeout = std::chrono::seconds(3);
    Renderer r(opts);
    r.start();
    pid_t hung = r.browser_pid();
    ASSERT_GT(hung, 0);
    ASSERT_EQ(::kill(-hung, SIGSTOP), 0);  // its whole process group, wrapper script and browser
    // A hang is reported to the caller and not retried within the call. The next render on the
    // same Renderer must work again.
    EXPECT_THROW(r.render_pdf("<p>never</p>"), RenderError);
    for (int i = 0; i < 100 && !is_gone(hung); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(is_gone(hung)) << "the hung browser is still there";

    std::string pdf;
    ASSERT_NO_THROW(pdf = r.render_pdf("<p>fresh browser</p>"));
    EXPECT_NE(pdf_text(pdf).find("fresh browser"), std::string::npos);
    EXPECT_NE(r.browser_pid(), hung);
}

TEST(Renderer, MissingOrUnusableBrowserIsUnavailable) {
    fs::path dir = fs::temp_directory_path() / ("tavrin-fakebrowser-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path silent = dir / "silent-browser";
    // Starts properly and then says nothing. With exec the sleep takes over the shell's process,
    // so no child is left behind when that process is killed.
    std::ofstream(silent) << "#!/bin/sh\nexec sleep 30\n";
    fs::permissions(silent, fs::perms::owner_all);

    struct Case {
        const char* what;
        std::string browser;
        std::chrono::milliseconds timeout;
    };
    // Three ways to fail a start: nothing to execute, a program that ends at once with success,
    // and one that stays alive in silence. The last gets 800 ms, far less than its 30 seconds of
    // sleep.
    for (const Case& c : std::vector<Case>{
             {"does not exist", "/nonexistent/chromium", std::chrono::seconds(5)},
             {"exits at once", "/bin/true", std::chrono::seconds(5)},
             {"never answers", silent.string(), std::chrono::milliseconds(800)},
         }) {
        SCOPED_TRACE(c.what);
        RendererOptions opts;
        opts.browser = c.browser;
        opts.search_path = "";  // and nothing to fall back to on PATH
        opts.timeout = c.timeout;
        // Construction must not throw even with an unusable browser. The failure belongs to the
        // render call.
        Renderer r(opts);
        EXPECT_THROW(r.render_pdf("<p>x</p>"), RendererUnavailable);
        // No process id may remain after a failed start, not even that of the silent script.
        EXPECT_EQ(r.browser_pid(), -1);
    }
    fs::remove_all(dir);
}

TEST(Renderer, FindBrowserFromEnvironmentThenPath) {
    const char* saved = std::getenv("TAVRIN_CHROMIUM");
    // Copied at once, since the setenv calls below may invalidate the pointer from getenv.
    std::string saved_value = saved ? saved : "";

    ::setenv("TAVRIN_CHROMIUM", "/nonexistent", 1);
    RendererOptions empty_path;
    empty_path.search_path = "";
    // Caught by hand because the message is checked too: it has to name the variable and its
    // value, so that a wrong setting can be recognised.
    try {
        find_browser(empty_path);
        ADD_FAILURE() << "found a browser";
    } catch (const RendererUnavailable& e) {
        EXPECT_NE(std::string(e.what()).find("TAVRIN_CHROMIUM=/nonexistent"), std::string::npos) << e.what();
    }
    // A wrong setting falls back to the usual names on PATH.
    RendererOptions system_path;
    system_path.search_path = "/usr/bin:/bin";
    // Needs a browser installed under one of its usual names in these two directories.
    EXPECT_FALSE(find_browser(system_path).empty());

    fs::path dir = fs::temp_directory_path() / ("tavrin-findbrowser-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "google-chrome") << "#!/bin/sh\n";
    fs::permissions(dir / "google-chrome", fs::perms::owner_all);
    std::ofstream(dir / "chromium") << "not executable";  // skipped: no execute permission
    RendererOptions only_dir;
    only_dir.search_path = dir.string();
    ::setenv("TAVRIN_CHROMIUM", (dir / "google-chrome").c_str(), 1);
    // The setting is a full path and is taken as it stands.
    EXPECT_EQ(find_browser(only_dir), (dir / "google-chrome").string());
    ::unsetenv("TAVRIN_CHROMIUM");
    // With the variable unset the search goes through the directory by name. The chromium file
    // there cannot be executed yet, so google-chrome is found.
    EXPECT_EQ(find_browser(only_dir), (dir / "google-chrome").string());
    // The headless shell comes before the desktop browser.
    for (const char* name : {"chromium", "chromium-headless-shell"}) {
        fs::remove(dir / name);
        std::ofstream(dir / name) << "#!/bin/sh\n";
        fs::permissions(dir / name, fs::perms::owner_all);
    }
    // All three files are executable now, so the order of the names alone decides.
    EXPECT_EQ(find_browser(only_dir), (dir / "chromium-headless-shell").string());
    fs::remove_all(dir);

    // The variable belongs to the whole process, so later tests would see a change. If it was not
    // set at the start, the unsetenv above has already restored that.
    if (saved) ::setenv("TAVRIN_CHROMIUM", saved_value.c_str(), 1);
}

TEST(PdfMerge, AppendsAllPagesInOrder) {
    std::string one = shared_renderer().render_pdf("<!doctype html><p>WPQR page</p>");
    std::string two = shared_renderer().render_pdf(two_page_html());
    std::string merged = append_pdf(one, two);
    expect_valid_pdf(merged);
    EXPECT_EQ(pdf_page_count(one), 1);
    // One page from the first document and two from the second.
    EXPECT_EQ(pdf_page_count(merged), 3);
    std::string text = pdf_text(merged);
    auto a = text.find("WPQR page"), b = text.find("first page"), c = text.find("second page text");
    // These checks must stop the test: npos is the largest value of its type, so a missing text
    // could still pass the order comparison below.
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    // Appending to itself works as well (pages are copied, not moved).
    EXPECT_EQ(pdf_page_count(append_pdf(merged, merged)), 6);
}

TEST(PdfMerge, RejectsInputThatIsNoPdf) {
    // One valid PDF, so that each rejection is due to the bad partner, once as the appended
    // document and once as the base.
    std::string good = shared_renderer().render_pdf("<p>x</p>");
    EXPECT_THROW(append_pdf(good, "not a pdf"), std::runtime_error);
    EXPECT_THROW(append_pdf("", good), std::runtime_error);
    // The header is right but nothing behind it is, so looking at the first bytes would not be
    // enough.
    EXPECT_THROW(pdf_page_count("%PDF-1.4 garbage"), std::runtime_error);
}
