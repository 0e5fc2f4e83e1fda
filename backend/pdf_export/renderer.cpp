// Chromium over the DevTools pipe: the browser reads commands on its fd 3 and writes replies and
// events on its fd 4, each a JSON text followed by a NUL byte. One reader thread dispatches
// replies to the waiting callers and answers the page's intercepted requests; one writer thread
// sends commands so that no caller (and never the reader) blocks on a full pipe.
#include "backend/pdf_export/renderer.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "backend/core/log.hpp"
#include "backend/core/mutex.hpp"
#include "backend/core/paths.hpp"
#include "backend/core/text.hpp"

extern char** environ;

namespace tavrin::pdf {

namespace {

// The shipped fonts, as the templates name them: url("https://fonts.tavrin.invalid/<file>").
constexpr std::string_view kFontBase = "https://fonts.tavrin.invalid/";

// Base64 of a font of fonts_dir() named by a request URL (read once, kept), or null.
const std::string* shipped_font(const std::string& url) {
    if (url.compare(0, kFontBase.size(), kFontBase) != 0) return nullptr;
    const std::string name = url.substr(kFontBase.size());
    if (name.empty() || name.find_first_of("/\\?#%") != std::string::npos || name.find("..") != std::string::npos)
        return nullptr;
    struct Cache {
        core::Mutex mutex;
        std::map<std::string, std::string> fonts GUARDED_BY(mutex);  // name -> Base64; nodes stay put
    };
    static Cache cache;
    core::MutexLock lock(cache.mutex);
    auto& fonts = cache.fonts;
    if (auto it = fonts.find(name); it != fonts.end()) return &it->second;
    std::ifstream in(paths::fonts_dir() / name, std::ios::binary);
    if (!in) return nullptr;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return nullptr;
    return &fonts.emplace(name, core::base64_encode(bytes)).first->second;
}

}  // namespace

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> logger() {
    static const auto l = tavrin::log::get("tavrin.pdf");
    return l;
}

// The browser went away (crashed, killed, closed its pipe).
class BrowserDied : public RenderError {
public:
    using RenderError::RenderError;
};

// A wait ran past its deadline.
class RenderTimeout : public RenderError {
public:
    using RenderError::RenderError;
};

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string search_on_path(const std::string& name, const std::string& path_list) {
    std::size_t start = 0;
    while (start <= path_list.size()) {
        std::size_t colon = path_list.find(':', start);
        std::string dir = path_list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return {};
}

int move_fd_high(int fd) {
    // Pipe ends must not be 3 or 4: the child's dup2 onto those numbers would then be a no-op
    // that keeps FD_CLOEXEC set.
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return high;
}

// One browser process with its pipe.
class Browser {
public:
    // Starts the browser and waits until it answers. Throws RendererUnavailable.
    static std::shared_ptr<Browser> start(const std::string& exe, Clock::time_point deadline) {
        auto b = std::make_shared<Browser>();
        b->launch(exe, deadline);  // on failure ~Browser stops whatever was started
        return b;
    }

    ~Browser() {
        {
            core::MutexLock lock(mutex_);
            stopping_ = true;
        }
        kill_group();
        queue_cv_.notify_all();
        if (writer_.joinable()) writer_.join();
        if (reader_.joinable()) reader_.join();
        if (cmd_fd_ >= 0) ::close(cmd_fd_);
        if (resp_fd_ >= 0) ::close(resp_fd_);
        remove_profile();
    }

    pid_t pid() const { return pid_; }

    bool alive() const {
        core::MutexLock lock(mutex_);
        return !dead_;
    }

    // Sends a command; its reply is collected by wait_reply (or dropped by forget).
    int send(const std::string& method, Json params, const std::string& session) {
        int id;
        {
            core::MutexLock lock(mutex_);
            if (dead_) throw BrowserDied(fmt::format("the browser is not running ({})", death_reason_));
            id = next_id_++;
            replies_.emplace(id, std::nullopt);
        }
        Json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
        if (!session.empty()) msg["sessionId"] = session;
        enqueue(msg.dump(-1, ' ', false, Json::error_handler_t::replace));
        return id;
    }

    // Waits until the deadline for the reply to a sent command; its result, or RenderError.
    Json wait_reply(int id, const std::string& method, Clock::time_point deadline) {
        core::MutexLock lock(mutex_);
        auto it = replies_.find(id);
        bool got = true;
        while (!it->second.has_value() && !dead_) {
            if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
                got = it->second.has_value() || dead_;
                break;
            }
        }
        if (!got) {
            replies_.erase(it);
            throw RenderTimeout(fmt::format("the browser did not answer {} in time", method));
        }
        if (!it->second.has_value()) {
            replies_.erase(it);
            throw BrowserDied(fmt::format("the browser stopped during {} ({})", method, death_reason_));
        }
        Json reply = std::move(*it->second);
        replies_.erase(it);
        lock.unlock();
        if (reply.contains("error")) {
            const Json& err = reply["error"];
            std::string text = err.is_object() ? err.value("message", err.dump()) : err.dump();
            throw RenderError(fmt::format("{} failed: {}", method, text));
        }
        return reply.contains("result") ? std::move(reply["result"]) : Json::object();
    }

    // A sent command whose reply nobody will wait for.
    void forget(int id) {
        core::MutexLock lock(mutex_);
        replies_.erase(id);
    }

    // Sends a command and waits for its reply until the deadline.
    Json call(const std::string& method, Json params, const std::string& session, Clock::time_point deadline) {
        return wait_reply(send(method, std::move(params), session), method, deadline);
    }

    struct Session {
        int loads = 0;
        int font_requests = 0;
        bool detached = false;
    };

    void add_session(const std::string& sid) {
        core::MutexLock lock(mutex_);
        sessions_[sid];
    }
    void remove_session(const std::string& sid) {
        core::MutexLock lock(mutex_);
        sessions_.erase(sid);
    }
    int load_count(const std::string& sid) {
        core::MutexLock lock(mutex_);
        return sessions_[sid].loads;
    }
    int font_request_count(const std::string& sid) {
        core::MutexLock lock(mutex_);
        return sessions_[sid].font_requests;
    }
    bool load_done(const std::string& sid, int before) const REQUIRES(mutex_) {
        auto it = sessions_.find(sid);
        return dead_ || it == sessions_.end() || it->second.loads > before || it->second.detached;
    }

    // Waits until the session saw more than `before` load events.
    void wait_load(const std::string& sid, int before, Clock::time_point deadline) {
        core::MutexLock lock(mutex_);
        bool ok = true;
        while (!load_done(sid, before)) {
            if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
                ok = load_done(sid, before);
                break;
            }
        }
        if (!ok) throw RenderTimeout("the page did not finish loading in time");
        if (dead_) throw BrowserDied(fmt::format("the browser stopped while loading the page ({})", death_reason_));
        auto it = sessions_.find(sid);
        if (it == sessions_.end() || it->second.detached) throw RenderError("the page crashed while loading");
    }

    // Kills the browser and everything it started.
    void kill_now(const std::string& reason) {
        {
            core::MutexLock lock(mutex_);
            if (!dead_) {
                dead_ = true;
                death_reason_ = reason;
            }
        }
        cv_.notify_all();
        queue_cv_.notify_all();
        kill_group();
    }

private:
    void launch(const std::string& exe, Clock::time_point deadline) {
        std::string tmp = "/tmp";
        if (const char* t = std::getenv("TMPDIR"); t && *t) tmp = t;
        std::string templ = tmp + "/tavrin-chromium-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data()))
            throw RendererUnavailable(fmt::format("cannot create a browser profile directory in {}: {}", tmp, std::strerror(errno)));
        profile_ = buf.data();
        // Network prediction off: without it the browser opens TCP connections ahead of
        // requests (an iframe's origin, for instance) that the request blocking never sees.
        {
            std::error_code ec;
            fs::create_directories(fs::path(profile_) / "Default", ec);
            std::ofstream prefs(fs::path(profile_) / "Default" / "Preferences");
            prefs << R"({"net":{"network_prediction_options":2}})";
        }

        int cmd[2], resp[2], err[2];
        if (::pipe2(cmd, O_CLOEXEC) != 0 || ::pipe2(resp, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            remove_profile();
            throw RendererUnavailable(fmt::format("cannot create pipes: {}", std::strerror(errno)));
        }
        int cmd_r = move_fd_high(cmd[0]), cmd_w = move_fd_high(cmd[1]);
        int resp_r = move_fd_high(resp[0]), resp_w = move_fd_high(resp[1]);
        int err_r = move_fd_high(err[0]), err_w = move_fd_high(err[1]);

        std::vector<std::string> args = {
            exe,
            "--headless",
            "--disable-gpu",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-extensions",
            "--disable-dev-shm-usage",
            "--disable-default-apps",
            "--mute-audio",
            "--hide-scrollbars",
            // Glyphs placed at their exact advances, as the desktop browser's headless mode does by
            // default (the headless shell would hint them): the pages look the same with either.
            "--font-render-hinting=none",
            // The default width, but lower than any page: before printing, the browser applies
            // print styles once in its window (here about 90 px high), where the printed
            // documents stay hidden (up to 200 px), so that step lays nothing out (a fifth of a
            // form's print time).
            "--window-size=780,180",
            // Anything that still tried to go out would reach this closed local port, not its host.
            "--proxy-server=http://127.0.0.1:9",
            "--proxy-bypass-list=<-loopback>",
            "--remote-debugging-pipe",
            "--user-data-dir=" + profile_,
        };
        // The sandbox refuses to run as root; for any other user it stays on.
        if (::geteuid() == 0) {
            args.emplace_back("--no-sandbox");
            // Unsandboxed, a renderer process of its own runs with the same rights as the browser,
            // so renderer and services run as threads of the one process: otherwise every print
            // starts a new print-compositor process (~30 ms and most of the CPU of a small
            // document). A crash still ends only this browser, which the next render replaces.
            // With the sandbox the renderer keeps its own sandboxed process.
            args.emplace_back("--single-process");
        }
        args.emplace_back("about:blank");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);

        pid_t pid = ::fork();
        if (pid == 0) {
            // Child: only async-signal-safe calls until exec.
            ::setpgid(0, 0);
            if (devnull >= 0) {
                ::dup2(devnull, 0);
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            ::dup2(cmd_r, 3);
            ::dup2(resp_w, 4);
            // Nothing else of this process (listening sockets, database files) reaches the browser.
            if (::syscall(SYS_close_range, 5u, static_cast<unsigned>(err_w - 1), 0u) != 0 ||
                ::syscall(SYS_close_range, static_cast<unsigned>(err_w + 1), ~0u, 0u) != 0) {
                for (int fd = 5; fd < 65536; ++fd)
                    if (fd != err_w) ::close(fd);
            }
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(argv[0], argv.data(), environ);
            int e = errno;
            ssize_t ignored = ::write(err_w, &e, sizeof e);
            (void)ignored;
            ::_exit(127);
        }
        int fork_errno = errno;
        if (devnull >= 0) ::close(devnull);
        ::close(cmd_r);
        ::close(resp_w);
        ::close(err_w);
        if (pid < 0) {
            ::close(cmd_w);
            ::close(resp_r);
            ::close(err_r);
            remove_profile();
            throw RendererUnavailable(fmt::format("cannot start the browser: {}", std::strerror(fork_errno)));
        }
        ::setpgid(pid, pid);  // also from the parent, so the group exists before we ever signal it
        pid_ = pid;
        // The error pipe closes on a successful exec; a value on it is exec's errno.
        int exec_errno = 0;
        ssize_t n;
        do {
            n = ::read(err_r, &exec_errno, sizeof exec_errno);
        } while (n < 0 && errno == EINTR);
        ::close(err_r);
        if (n == static_cast<ssize_t>(sizeof exec_errno)) {
            int status;
            ::waitpid(pid, &status, 0);
            {
                core::MutexLock lock(reap_mutex_);
                reaped_ = true;
            }
            ::close(cmd_w);
            ::close(resp_r);
            remove_profile();
            throw RendererUnavailable(fmt::format("cannot start the browser {}: {}", exe, std::strerror(exec_errno)));
        }
        cmd_fd_ = cmd_w;
        resp_fd_ = resp_r;
        ::fcntl(cmd_fd_, F_SETFL, ::fcntl(cmd_fd_, F_GETFL) | O_NONBLOCK);
        reader_ = std::thread([this] { read_loop(); });
        writer_ = std::thread([this] { write_loop(); });
        try {
            call("Browser.getVersion", Json::object(), {}, deadline);
        } catch (const RenderError& e) {
            kill_now("it did not start");
            throw RendererUnavailable(fmt::format("the browser {} does not answer: {}", exe, e.what()));
        }
        logger()->info("PDF renderer: started {} (pid {})", exe, pid_);
    }

    void enqueue(std::string msg) {
        msg.push_back('\0');
        {
            core::MutexLock lock(mutex_);
            queue_.push_back(std::move(msg));
        }
        queue_cv_.notify_one();
    }

    void write_loop() {
        // A write to a pipe whose reader is gone raises SIGPIPE in the writing thread; keep it
        // blocked here so it can never end the process (EPIPE tells us the same).
        sigset_t pipe_set;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
        while (true) {
            std::string msg;
            {
                core::MutexLock lock(mutex_);
                while (!stopping_ && !dead_ && queue_.empty()) queue_cv_.wait(lock);
                if (stopping_ || dead_) return;
                msg = std::move(queue_.front());
                queue_.pop_front();
            }
            std::size_t off = 0;
            while (off < msg.size()) {
                ssize_t n = ::write(cmd_fd_, msg.data() + off, msg.size() - off);
                if (n > 0) {
                    off += static_cast<std::size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && errno == EAGAIN) {
                    pollfd p{cmd_fd_, POLLOUT, 0};
                    ::poll(&p, 1, 200);
                    core::MutexLock lock(mutex_);
                    if (stopping_ || dead_) return;
                    continue;
                }
                kill_now(fmt::format("its command pipe failed: {}", std::strerror(errno)));
                return;
            }
        }
    }

    void read_loop() {
        std::string buf;
        std::vector<char> chunk(1 << 16);
        while (true) {
            pollfd p{resp_fd_, POLLIN, 0};
            int pr = ::poll(&p, 1, 250);
            if (pr < 0 && errno != EINTR) {
                kill_now("its reply pipe failed");
                break;
            }
            if (pr <= 0) {
                // Browser children can keep the pipe open after the browser itself died: look.
                siginfo_t info{};
                info.si_pid = 0;
                if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
                    kill_now("it exited");
                    break;
                }
                core::MutexLock lock(mutex_);
                if (stopping_) break;
                continue;
            }
            ssize_t n = ::read(resp_fd_, chunk.data(), chunk.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                kill_now("it closed its pipe");
                break;
            }
            buf.append(chunk.data(), static_cast<std::size_t>(n));
            std::size_t start = 0;
            while (true) {
                std::size_t nul = buf.find('\0', start);
                if (nul == std::string::npos) break;
                try {
                    dispatch(std::string_view(buf).substr(start, nul - start));
                } catch (const std::exception& e) {
                    // A message of unexpected shape must not end the reader (and the process).
                    logger()->warn("PDF renderer: ignored a browser message: {}", e.what());
                }
                start = nul + 1;
            }
            buf.erase(0, start);
        }
        reap();
    }

    // A printed document comes back as {"id":N,"result":{"data":"<Base64>"}...}. The general
    // parser walks a text character by character (2-3 ms for a form), so the Base64 text is cut
    // out, the rest parsed, and the text put back. Anything else: nullopt.
    static std::optional<Json> parse_data_reply(std::string_view text) {
        constexpr std::string_view kId = "{\"id\":", kData = ",\"result\":{\"data\":\"";
        if (text.size() < 4096 || text.substr(0, kId.size()) != kId) return std::nullopt;
        std::size_t pos = kId.size();
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
        if (pos == kId.size() || text.substr(pos, kData.size()) != kData) return std::nullopt;
        const std::size_t from = pos + kData.size();
        const std::size_t to = text.find('"', from);
        if (to == std::string_view::npos || text.substr(from, to - from).find('\\') != std::string_view::npos)
            return std::nullopt;
        std::string rest(text.substr(0, from));
        rest.append(text.substr(to));
        Json msg = Json::parse(rest, nullptr, false);
        if (msg.is_discarded() || !msg.is_object() || !msg.contains("result") || !msg["result"].is_object())
            return std::nullopt;
        msg["result"]["data"] = std::string(text.substr(from, to - from));
        return msg;
    }

    void dispatch(std::string_view text) {
        std::optional<Json> fast = parse_data_reply(text);
        Json msg = fast ? std::move(*fast) : Json::parse(text.begin(), text.end(), nullptr, false);
        if (msg.is_discarded() || !msg.is_object()) return;
        if (auto id = msg.find("id"); id != msg.end() && id->is_number_integer()) {
            {
                core::MutexLock lock(mutex_);
                auto it = replies_.find(id->get<int>());
                if (it == replies_.end()) return;  // its caller gave up
                it->second = std::move(msg);
            }
            cv_.notify_all();
            return;
        }
        auto method = msg.value("method", std::string());
        std::string sid = msg.value("sessionId", std::string());
        if (method == "Fetch.requestPaused") {
            const Json& params = msg["params"];
            // The fonts Tavrin ships are answered from memory, so a PDF looks the same on every
            // machine; nothing else of the page is fetched (no network, no files). data: URLs
            // never get here.
            const std::string url = params.contains("request") ? params["request"].value("url", "") : "";
            if (const std::string* font = shipped_font(url)) {
                {
                    core::MutexLock lock(mutex_);
                    if (auto it = sessions_.find(sid); it != sessions_.end()) ++it->second.font_requests;
                }
                Json reply = {{"id", 0},
                              {"method", "Fetch.fulfillRequest"},
                              {"params", {{"requestId", params.value("requestId", "")},
                                          {"responseCode", 200},
                                          {"responseHeaders", Json::array({{{"name", "Content-Type"}, {"value", "font/ttf"}},
                                                                           {{"name", "Access-Control-Allow-Origin"}, {"value", "*"}},
                                                                           {{"name", "Cache-Control"}, {"value", "max-age=31536000"}}})},
                                          {"body", *font}}}};
                {
                    core::MutexLock lock(mutex_);
                    reply["id"] = next_id_++;  // its answer has no waiter and is dropped
                }
                if (!sid.empty()) reply["sessionId"] = sid;
                enqueue(reply.dump());
                return;
            }
            Json reply = {{"id", 0},
                          {"method", "Fetch.failRequest"},
                          {"params", {{"requestId", params.value("requestId", "")}, {"errorReason", "BlockedByClient"}}}};
            {
                core::MutexLock lock(mutex_);
                reply["id"] = next_id_++;  // its answer has no waiter and is dropped
            }
            if (!sid.empty()) reply["sessionId"] = sid;
            logger()->warn("PDF renderer: blocked a request of the page to {}",
                           params.contains("request") ? params["request"].value("url", "?").substr(0, 200) : "?");
            enqueue(reply.dump(-1, ' ', false, Json::error_handler_t::replace));
            return;
        }
        if (method == "Page.loadEventFired") {
            {
                core::MutexLock lock(mutex_);
                auto it = sessions_.find(sid);
                if (it != sessions_.end()) ++it->second.loads;
            }
            cv_.notify_all();
            return;
        }
        if (method == "Inspector.detached" || method == "Target.detachedFromTarget" || method == "Inspector.targetCrashed") {
            std::string target_sid = sid;
            if (method == "Target.detachedFromTarget" && msg.contains("params"))
                target_sid = msg["params"].value("sessionId", sid);
            {
                core::MutexLock lock(mutex_);
                auto it = sessions_.find(target_sid);
                if (it != sessions_.end()) it->second.detached = true;
            }
            cv_.notify_all();
        }
    }

    void kill_group() {
        core::MutexLock lock(reap_mutex_);
        if (pid_ > 0 && !reaped_) ::kill(-pid_, SIGKILL);
    }

    void reap() {
        kill_group();  // browser children too, before the group's leader is gone
        core::MutexLock lock(reap_mutex_);
        if (pid_ > 0 && !reaped_) {
            int status;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
        }
    }

    void remove_profile() {
        if (profile_.empty()) return;
        std::error_code ec;
        for (int attempt = 0; attempt < 5; ++attempt) {
            fs::remove_all(profile_, ec);
            if (!ec && !fs::exists(profile_, ec)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // late children still writing
        }
        profile_.clear();
    }

    pid_t pid_ = -1;
    core::Mutex reap_mutex_;
    bool reaped_ GUARDED_BY(reap_mutex_) = false;
    int cmd_fd_ = -1;
    int resp_fd_ = -1;
    std::string profile_;
    std::thread reader_, writer_;

    mutable core::Mutex mutex_;
    core::CondVar cv_;
    core::CondVar queue_cv_;
    std::deque<std::string> queue_ GUARDED_BY(mutex_);
    bool stopping_ GUARDED_BY(mutex_) = false;
    bool dead_ GUARDED_BY(mutex_) = false;
    std::string death_reason_ GUARDED_BY(mutex_);
    int next_id_ GUARDED_BY(mutex_) = 1;
    std::unordered_map<int, std::optional<Json>> replies_ GUARDED_BY(mutex_);
    std::unordered_map<std::string, Session> sessions_ GUARDED_BY(mutex_);
};

struct Page {
    std::string target_id;
    std::string session_id;
    std::string frame_id;
    int uses = 0;
    std::string shell;  // DocumentParts::shell of the document in place (empty: none to keep)
};

// A document as the kept page takes it: the part before the body (doctype, <html> with its
// attributes, the head with its styles and @font-face rules), which all documents of one template
// family and locale share, with the title's text cut out; the title's text; and the body.
struct DocumentParts {
    std::string shell;
    std::string_view title;  // raw (still escaped) text of the head's <title>
    std::string_view body;   // from "<body" to the end
};

// Splits a document of the shape "...<head>...</head> <body ...>...". Nullopt when it is not of
// that shape, or when its body holds anything that loads after insertion (frames, media, linked
// style sheets, SVG images, CSS URLs): the load event of a whole load is what waits for those.
std::optional<DocumentParts> split_document(const std::string& html) {
    const std::string lower = core::to_lower(html);
    const std::size_t head_end = lower.find("</head>");
    if (head_end == std::string::npos) return std::nullopt;
    std::size_t body = head_end + 7;
    while (body < lower.size() && std::isspace(static_cast<unsigned char>(lower[body]))) ++body;
    if (lower.compare(body, 5, "<body") != 0 || body + 5 >= lower.size() ||
        !(lower[body + 5] == '>' || std::isspace(static_cast<unsigned char>(lower[body + 5]))))
        return std::nullopt;
    const std::string_view rest = std::string_view(lower).substr(body);
    for (std::string_view loads : {"<iframe", "<frame", "<object", "<embed", "<video", "<audio", "<link", "<image",
                                   "<input", "url(", "@import"})
        if (rest.find(loads) != std::string_view::npos) return std::nullopt;
    DocumentParts parts;
    parts.body = std::string_view(html).substr(body);
    const std::size_t open = lower.find("<title>");
    const std::size_t close = open == std::string::npos ? std::string::npos : lower.find("</title>", open);
    if (open != std::string::npos && close != std::string::npos && close < head_end) {
        parts.shell = html.substr(0, open + 7) + html.substr(close, body - close);
        parts.title = std::string_view(html).substr(open + 7, close - open - 7);
    } else {
        parts.shell = html.substr(0, body);
    }
    return parts;
}

// Puts the next document's body and title into a page whose shell is the same: the markup is
// parsed by a DOMParser (scripting off there: its scripts and handlers never run, and the page's
// own scripting is disabled as well), its body replaces the page's body, and images are decoded
// before the reply, as a load would have waited for them. The head stays as it was, parsed, its
// style sheets and loaded fonts in place. Answers true once done.
constexpr std::string_view kSwapBody = R"JS(((markup) => {
  const next = new DOMParser().parseFromString(markup, "text/html");
  const title = document.head.querySelector("title");
  if (title) title.textContent = next.head.querySelector("title")?.textContent ?? "";
  document.documentElement.replaceChild(document.adoptNode(next.body), document.body);
  return Promise.all(Array.from(document.images, i => i.decode().catch(() => null))).then(() => true);
}))JS";

constexpr std::size_t kMaxIdlePages = 2;  // warm pages kept between renders
constexpr int kMaxPageUses = 200;          // a page is replaced after this many documents

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string find_browser(const RendererOptions& options) {
    std::string path_list;
    if (options.search_path) path_list = *options.search_path;
    else if (const char* p = std::getenv("PATH")) path_list = p;

    std::string configured;
    if (options.browser) configured = *options.browser;
    else if (const char* c = std::getenv("TAVRIN_CHROMIUM")) configured = c;

    std::string note;
    if (!configured.empty()) {
        std::string found = configured.find('/') != std::string::npos ? (is_executable_file(configured) ? configured : "")
                                                                      : search_on_path(configured, path_list);
        if (!found.empty()) return found;
        note = fmt::format("TAVRIN_CHROMIUM={} is not an executable file; ", configured);
        logger()->warn("PDF renderer: {}looking on PATH", note);
    }
    // The headless shell first: the same engine without the desktop browser around it, it prints
    // the same pages with about half the CPU and starts in a third of the time.
    for (const char* name : {"chromium-headless-shell", "chromium", "chromium-browser", "google-chrome", "microsoft-edge"}) {
        std::string found = search_on_path(name, path_list);
        if (!found.empty()) return found;
    }
    throw RendererUnavailable(note + "no Chromium browser found (chromium-headless-shell, chromium, chromium-browser, "
                                     "google-chrome or microsoft-edge on PATH, or TAVRIN_CHROMIUM)");
}

struct Renderer::Impl {
    RendererOptions options;

    core::Mutex mutex;
    core::CondVar free_cv;
    std::shared_ptr<Browser> browser GUARDED_BY(mutex);
    std::vector<Page> idle GUARDED_BY(mutex);
    int busy GUARDED_BY(mutex) = 0;

    std::shared_ptr<Browser> ensure_browser(Clock::time_point deadline) {
        core::MutexLock lock(mutex);
        if (browser && browser->alive()) return browser;
        std::shared_ptr<Browser> old = std::move(browser);
        idle.clear();
        if (old) {
            logger()->warn("PDF renderer: the browser (pid {}) is gone; starting a new one", old->pid());
            old.reset();  // kills what is left of it and reaps it (other holders may keep it a moment)
        }
        std::string exe = find_browser(options);
        browser = Browser::start(exe, deadline);
        return browser;
    }

    void acquire_slot(Clock::time_point deadline) {
        core::MutexLock lock(mutex);
        int limit = std::max(1, options.max_parallel);
        while (busy >= limit)
            if (free_cv.wait_until(lock, deadline) == std::cv_status::timeout && busy >= limit)
                throw RenderError("timed out waiting for a free renderer page");
        ++busy;
    }
    void release_slot() {
        {
            core::MutexLock lock(mutex);
            --busy;
        }
        free_cv.notify_one();
    }

    Page open_page(Browser& b, Clock::time_point deadline) {
        Page p;
        p.target_id = b.call("Target.createTarget", {{"url", "about:blank"}}, {}, deadline).at("targetId").get<std::string>();
        try {
            p.session_id = b.call("Target.attachToTarget", {{"targetId", p.target_id}, {"flatten", true}}, {}, deadline)
                               .at("sessionId")
                               .get<std::string>();
            b.add_session(p.session_id);
            // Every request of the page (network, files) is paused and refused by the reader.
            b.call("Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}}})}}, p.session_id, deadline);
            b.call("Page.enable", Json::object(), p.session_id, deadline);
            // The document is data to print: no script of it runs.
            b.call("Emulation.setScriptExecutionDisabled", {{"value", true}}, p.session_id, deadline);
            Json tree = b.call("Page.getFrameTree", Json::object(), p.session_id, deadline);
            p.frame_id = tree.at("frameTree").at("frame").at("id").get<std::string>();
        } catch (...) {
            close_page(b, p);
            throw;
        }
        return p;
    }

    void close_page(Browser& b, const Page& p) {
        if (!p.session_id.empty()) b.remove_session(p.session_id);
        if (p.target_id.empty() || !b.alive()) return;
        try {
            b.call("Target.closeTarget", {{"targetId", p.target_id}}, {}, Clock::now() + std::chrono::seconds(5));
        } catch (const RenderError&) {
            // the page is gone with its browser, or the browser no longer answers: checked by the caller
        }
    }

    // Hands the document to the page and waits until it is in place with its images and fonts.
    // A document whose shell is the page's goes into the kept head; any other is loaded whole.
    void place(Browser& b, Page& p, const std::string& html, Clock::time_point deadline, RenderTimings* t) {
        auto ms = [](Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); };
        std::optional<DocumentParts> parts = split_document(html);
        const bool keep_head = parts && !p.shell.empty() && parts->shell == p.shell;
        auto t0 = Clock::now();
        int loads = 0, document = -1;
        if (keep_head) {
            std::string markup = "<title>";
            markup.append(parts->title).append("</title>").append(parts->body);
            std::string expression(kSwapBody);
            expression += '(';
            expression += Json(std::move(markup)).dump(-1, ' ', false, Json::error_handler_t::replace);
            expression += ')';
            document = b.send("Runtime.evaluate", {{"expression", std::move(expression)}, {"awaitPromise", true}, {"returnByValue", true}},
                              p.session_id);
        } else {
            p.shell.clear();  // until the new document is in place
            loads = b.load_count(p.session_id);
            document = b.send("Page.setDocumentContent", {{"frameId", p.frame_id}, {"html", html}}, p.session_id);
        }
        // Every declared web font is loaded before printing: a face first needed by the print
        // layout (a document laid out for print only) would otherwise print in the fallback. Sent
        // at once, it runs right after the new document is in place instead of one round trip
        // after the load event.
        const int faces = b.send(
            "Runtime.evaluate",
            {{"expression", "Promise.all(Array.from(document.fonts, f => f.load().catch(() => null))).then(() => true)"},
             {"awaitPromise", true},
             {"returnByValue", true}},
            p.session_id);
        struct Forget {
            Browser& b;
            int id;
            ~Forget() { if (id >= 0) b.forget(id); }
        } forget_faces{b, faces};
        if (keep_head) {
            Json r = b.wait_reply(document, "Runtime.evaluate", deadline);
            if (r.contains("exceptionDetails") || !r.contains("result") || r["result"].value("value", Json()) != Json(true)) {
                // The kept document is not what it should be: load this one whole.
                logger()->warn("PDF renderer: the kept page did not take the document; loading it whole");
                p.shell.clear();
                place(b, p, html, deadline, t);
                return;
            }
        } else {
            b.wait_reply(document, "Page.setDocumentContent", deadline);
            b.wait_load(p.session_id, loads, deadline);
        }
        if (t) {
            t->load_ms = ms(t0);
            t->kept_head = keep_head;
        }
        t0 = Clock::now();
        b.wait_reply(faces, "Runtime.evaluate", deadline);
        forget_faces.id = -1;
        if (t) t->fonts_ms = ms(t0);
        if (parts) p.shell = std::move(parts->shell);
    }

    std::string print(Browser& b, Page& p, const std::string& html, Clock::time_point deadline, RenderTimings* t) {
        auto ms = [](Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); };
        const int fonts = b.font_request_count(p.session_id);
        place(b, p, html, deadline, t);
        auto t0 = Clock::now();
        // Tagged (accessible) output is asked for, not left to the browser's default; it costs about
        // a fifth of the print time and is kept.
        Json r = b.call("Page.printToPDF",
                        {{"preferCSSPageSize", true}, {"printBackground", true}, {"generateTaggedPDF", true}}, p.session_id, deadline);
        ++p.uses;
        auto pdf = core::base64_decode(r.at("data").get_ref<const std::string&>());
        if (!pdf) throw RenderError("the browser returned invalid Base64");
        if (t) {
            t->print_ms = ms(t0);
            t->font_requests = b.font_request_count(p.session_id) - fonts;
        }
        return std::move(*pdf);
    }

    std::string render_once(const std::string& html, Clock::time_point deadline, RenderTimings* t) {
        std::shared_ptr<Browser> b = ensure_browser(deadline);
        std::optional<Page> page;
        {
            core::MutexLock lock(mutex);
            if (browser == b && !idle.empty()) {
                page = std::move(idle.back());
                idle.pop_back();
            }
        }
        try {
            if (!page) page = open_page(*b, deadline);
            std::string pdf = print(*b, *page, html, deadline, t);
            bool keep = false;
            {
                core::MutexLock lock(mutex);
                if (browser == b && b->alive() && idle.size() < kMaxIdlePages && page->uses < kMaxPageUses) {
                    idle.push_back(*page);
                    keep = true;
                }
            }
            if (!keep) close_page(*b, *page);
            return pdf;
        } catch (const RenderTimeout& e) {
            // A page that hangs is closed; a browser that no longer answers at all is killed.
            if (page) close_page(*b, *page);
            try {
                b->call("Browser.getVersion", Json::object(), {}, Clock::now() + std::chrono::seconds(3));
            } catch (const RenderError&) {
                logger()->error("PDF renderer: the browser (pid {}) hangs; killing it", b->pid());
                b->kill_now("it hung");
            }
            throw;
        } catch (const BrowserDied&) {
            throw;
        } catch (...) {
            if (page) close_page(*b, *page);
            throw;
        }
    }
};

Renderer::Renderer(RendererOptions options) : impl_(std::make_unique<Impl>()) { impl_->options = std::move(options); }

Renderer::~Renderer() { stop(); }

void Renderer::start() { impl_->ensure_browser(Clock::now() + impl_->options.timeout); }

namespace {
thread_local RenderTimings last_timings;
}

std::string Renderer::render_pdf(const std::string& html, RenderTimings* timings) {
    const auto deadline = Clock::now() + impl_->options.timeout;
    impl_->acquire_slot(deadline);
    struct Release {
        Impl* impl;
        ~Release() { impl->release_slot(); }
    } release{impl_.get()};
    RenderTimings t;
    std::string pdf;
    try {
        pdf = impl_->render_once(html, deadline, &t);
    } catch (const BrowserDied& e) {
        // A browser that died before or during this request (killed, crashed) costs a restart,
        // not the request: one more try on a new browser.
        logger()->warn("PDF renderer: {}; retrying on a new browser", e.what());
        try {
            pdf = impl_->render_once(html, deadline, &t);
        } catch (const BrowserDied& e2) {
            throw RenderError(fmt::format("PDF rendering failed: {}", e2.what()));
        }
    }
    last_timings = t;
    if (timings) *timings = t;
    return pdf;
}

void Renderer::stop() {
    std::shared_ptr<Browser> b;
    {
        core::MutexLock lock(impl_->mutex);
        b = std::move(impl_->browser);
        impl_->idle.clear();
    }
    if (b) b->kill_now("stopped");
}

pid_t Renderer::browser_pid() const {
    core::MutexLock lock(impl_->mutex);
    return impl_->browser && impl_->browser->alive() ? impl_->browser->pid() : -1;
}

Renderer& default_renderer() {
    static Renderer renderer;
    return renderer;
}

std::string render_pdf(const std::string& html, RenderTimings* timings) { return default_renderer().render_pdf(html, timings); }

RenderTimings last_render_timings() { return last_timings; }

}  // namespace tavrin::pdf
