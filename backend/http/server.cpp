#include "backend/http/server.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_set>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "backend/core/files.hpp"
#include "backend/core/log.hpp"
#include "backend/core/text.hpp"
#include "backend/http/errors.hpp"
#include "backend/http/host_policy.hpp"
#include "backend/http/router.hpp"

namespace tavrin::http {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_limits_mu;
ServerLimits g_limits;

constexpr const char* kAllowedMethods = "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT";
constexpr size_t kMaxMultipartParts = 1024;
constexpr size_t kMaxRequestsPerConnection = 1000;

int millis(std::chrono::milliseconds d) { return static_cast<int>(std::max<long long>(0, d.count())); }

// Workers for requests whose head has arrived.
class WorkerPool final : public httplib::TaskQueue {
public:
    // before_stop runs first when the pool shuts down: nothing may hand it work afterwards.
    WorkerPool(int n, std::function<void()> before_stop) : before_stop_(std::move(before_stop)) {
        for (int i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
    }
    ~WorkerPool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard lock(mu_);
            jobs_.push_back(std::move(fn));
        }
        cv_.notify_one();
    }

    void shutdown() override {
        if (before_stop_) {
            before_stop_();
            before_stop_ = nullptr;
        }
        {
            std::lock_guard lock(mu_);
            if (stopping_) return;
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    void run() {
        while (true) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                fn = std::move(jobs_.front());
                jobs_.pop_front();
            }
            try {
                fn();
            } catch (...) {
            }
        }
    }

    std::function<void()> before_stop_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

// One connection's socket (and TLS session) as httplib reads and writes it. While a request
// head is read, every read is bounded by the head's deadline and byte budget, so a client that
// trickles its head cannot hold a worker longer than that.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(int sock, SSL* ssl, std::chrono::milliseconds io_timeout)
        : sock_(sock), ssl_(ssl), io_timeout_(io_timeout) {}

    void start_head(Clock::time_point deadline, size_t budget) {
        in_head_ = true;
        head_deadline_ = deadline;
        head_budget_ = budget;
        last_two_ = {'\n', '\0'};  // the head's first line starts a line
    }
    void end_head() { in_head_ = false; }
    // Bytes taken from the socket that the library has not read: only after a head it refused
    // part-way (they belong to no request the waiting room could see).
    bool holds_unread() const { return buf_at_ < buf_len_; }

    bool is_readable() const override { return holds_unread() || wait(POLLIN, read_wait()); }
    bool is_writable() const override { return wait(POLLOUT, io_timeout_); }

    ssize_t read(char* ptr, size_t size) override {
        if (holds_unread()) {
            size_t n = std::min(size, buf_len_ - buf_at_);
            std::memcpy(ptr, buf_ + buf_at_, n);
            buf_at_ += n;
            return static_cast<ssize_t>(n);
        }
        if (in_head_) {
            if (head_budget_ == 0) return -1;
            size = std::min(size, head_budget_);
            // The library reads a head one byte at a time: take it from the socket in pieces.
            if (!ssl_) return read_head_piece(ptr, size);
        }
        if (!(ssl_ && SSL_pending(ssl_) > 0) && !is_readable()) return -1;
        ssize_t n;
        if (ssl_) {
            n = SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
            if (n <= 0) n = SSL_get_error(ssl_, static_cast<int>(n)) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
        } else {
            do n = ::recv(sock_, ptr, size, 0);
            while (n < 0 && errno == EINTR);
        }
        if (in_head_ && n > 0) head_budget_ -= static_cast<size_t>(n);
        return n;
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        if (ssl_) {
            int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT32_MAX)));
            return n > 0 ? n : -1;
        }
        ssize_t n;
        do n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    // Takes the head's next bytes from the socket, never past its end (the blank line), so the
    // body and any next request stay in the socket as they were.
    ssize_t read_head_piece(char* ptr, size_t size) {
        if (!wait(POLLIN, read_wait())) return -1;
        size_t want = std::min(head_budget_, sizeof buf_);
        ssize_t n;
        do n = ::recv(sock_, buf_, want, MSG_PEEK);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return n;
        size_t take = static_cast<size_t>(n);
        for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
            char c = buf_[i];
            bool blank_line_ends = c == '\n' && last_two_[0] == '\r' && last_two_[1] == '\n';
            last_two_[1] = last_two_[0];
            last_two_[0] = c;
            if (blank_line_ends) {
                take = i + 1;
                break;
            }
        }
        do n = ::recv(sock_, buf_, take, 0);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return n;
        head_budget_ -= static_cast<size_t>(n);
        buf_at_ = 0;
        buf_len_ = static_cast<size_t>(n);
        size_t out = std::min(size, buf_len_);
        std::memcpy(ptr, buf_, out);
        buf_at_ = out;
        return static_cast<ssize_t>(out);
    }

    std::chrono::milliseconds read_wait() const {
        if (!in_head_) return io_timeout_;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(head_deadline_ - Clock::now());
        return std::max(std::chrono::milliseconds(0), std::min(left, io_timeout_));
    }

    bool wait(short events, std::chrono::milliseconds timeout) const {
        pollfd p{sock_, events, 0};
        int r;
        do r = ::poll(&p, 1, millis(timeout));
        while (r < 0 && errno == EINTR);
        return r > 0 && (p.revents & (events | POLLHUP | POLLERR));
    }

    void address(bool peer, std::string& ip, int& port) const {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        int r = peer ? ::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len)
                     : ::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len);
        if (r != 0) return;
        char buf[INET6_ADDRSTRLEN] = {};
        if (addr.ss_family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&addr);
            inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
            port = ntohs(a->sin_port);
        } else if (addr.ss_family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
            inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
            port = ntohs(a->sin6_port);
        }
        ip = buf;
    }

    int sock_;
    SSL* ssl_;
    std::chrono::milliseconds io_timeout_;
    bool in_head_ = false;
    Clock::time_point head_deadline_;
    size_t head_budget_ = 0;
    char buf_[4096];
    size_t buf_at_ = 0, buf_len_ = 0;
    std::array<char, 2> last_two_{};  // the last bytes of the head taken so far, the latest first
};

// What a handler learned about the connection it runs on: a body left unread (or a refused
// one) means the connection cannot carry another request.
struct ConnectionState {
    bool must_close = false;
    httplib::Ranges ranges;  // taken from the request so that only we apply them
};
thread_local ConnectionState* t_connection = nullptr;

void close_after_answer(httplib::Response& res) {
    if (t_connection) t_connection->must_close = true;
    res.set_header("Connection", "close");
}

// One client connection between requests.
struct Connection {
    int fd;
    SSL* ssl = nullptr;
    size_t served = 0;
    Clock::time_point deadline;  // for the next request head to be complete
    bool head_started = false;   // bytes of the next head have arrived
};

void close_connection(Connection* c, bool graceful) {
    if (c->ssl) {
        if (graceful) SSL_shutdown(c->ssl);
        SSL_free(c->ssl);
        ERR_clear_error();
    }
    ::shutdown(c->fd, SHUT_RDWR);
    ::close(c->fd);
    delete c;
}

// Whether a whole request head is waiting on the connection (or it has ended, or its head is
// too large: the worker answers those at once). Plain connections are looked at without
// reading; for TLS any readable byte counts.
enum class Head { Ready, Waiting, Started };
Head peek_head(Connection* c, size_t budget) {
    if (c->ssl) {
        if (SSL_pending(c->ssl) > 0) return Head::Ready;
        pollfd p{c->fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 ? Head::Ready : Head::Waiting;
    }
    thread_local std::vector<char> buf;
    buf.resize(budget);
    ssize_t n = ::recv(c->fd, buf.data(), buf.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Head::Waiting : Head::Ready;
    if (n == 0 || static_cast<size_t>(n) >= budget) return Head::Ready;
    std::string_view seen(buf.data(), static_cast<size_t>(n));
    if (seen.find("\r\n\r\n") != std::string_view::npos) return Head::Ready;
    // A peek cannot see the end of the stream behind data: a client that has stopped sending
    // has sent all its head will ever have, and a worker answers or closes it now (else the
    // connection would go back and forth between the waiting room and the workers).
    pollfd p{c->fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return Head::Ready;
    return Head::Started;
}

// Connections whose next request head is not complete yet wait here, on one thread, and take
// no worker: a client that trickles its head or keeps an idle connection open costs a socket,
// not a thread. A connection goes to a worker once its head is complete, and is closed when
// its deadline passes.
class WaitingRoom {
public:
    WaitingRoom(size_t head_budget, std::chrono::milliseconds head_timeout, std::function<void(Connection*)> ready)
        : budget_(head_budget), head_timeout_(head_timeout), ready_(std::move(ready)) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("waiting room failed");
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = nullptr;  // the wake pipe
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_[0], &ev);
        thread_ = std::thread([this] { run(); });
    }
    ~WaitingRoom() {
        stop();
        ::close(wake_[0]);
        ::close(wake_[1]);
        ::close(epoll_);
    }

    void add(Connection* c) {
        {
            std::lock_guard lock(mu_);
            if (!stopping_) {
                incoming_.push_back(c);
                c = nullptr;
            }
        }
        if (c) close_connection(c, false);
        else wake();
    }

    void stop() {
        {
            std::lock_guard lock(mu_);
            if (stopping_) return;
            stopping_ = true;
        }
        wake();
        if (thread_.joinable()) thread_.join();
    }

private:
    // Sockets beyond this wait no longer: httplib refuses descriptors above FD_SETSIZE.
    static constexpr size_t kMaxWaiting = 768;

    void wake() {
        char b = 1;
        [[maybe_unused]] auto n = ::write(wake_[1], &b, 1);
    }

    void leave(Connection* c) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c->fd, nullptr);
        waiting_.erase(c);
    }

    // Looks at a connection after news on its socket (edge-triggered: once per arrival).
    void look(Connection* c, bool hung_up, Clock::time_point now) {
        auto head = hung_up ? Head::Ready : peek_head(c, budget_);
        if (head == Head::Ready) {
            leave(c);
            ready_(c);
        } else if (head == Head::Started && !c->head_started) {
            // The client has begun a request: from now on it has the head's time.
            c->head_started = true;
            c->deadline = now + head_timeout_;
        }
    }

    void run() {
        std::vector<epoll_event> events(256);
        while (true) {
            std::vector<Connection*> arrived;
            {
                std::lock_guard lock(mu_);
                arrived.swap(incoming_);
                if (stopping_) {
                    for (auto* c : arrived) close_connection(c, false);
                    break;
                }
            }
            auto now = Clock::now();
            for (auto* c : arrived) {
                epoll_event ev{};
                ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
                ev.data.ptr = c;
                if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, c->fd, &ev) != 0) {
                    close_connection(c, false);
                    continue;
                }
                waiting_.insert(c);
                look(c, false, now);  // what came before it was registered
            }
            while (waiting_.size() > kMaxWaiting) {  // the one closest to its deadline goes first
                auto first = *std::min_element(waiting_.begin(), waiting_.end(),
                                               [](auto* a, auto* b) { return a->deadline < b->deadline; });
                leave(first);
                close_connection(first, false);
            }
            auto next = now + std::chrono::seconds(1);
            for (auto* c : waiting_) next = std::min(next, c->deadline);
            int wait_ms = static_cast<int>(
                std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1);
            int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), wait_ms);
            if (n < 0 && errno != EINTR) break;
            now = Clock::now();
            for (int i = 0; i < n; ++i) {
                auto* c = static_cast<Connection*>(events[i].data.ptr);
                if (!c) {
                    char drain[64];
                    while (::read(wake_[0], drain, sizeof drain) > 0) {
                    }
                    continue;
                }
                if (!waiting_.count(c)) continue;
                look(c, events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR), now);
            }
            std::vector<Connection*> late;
            for (auto* c : waiting_)
                if (now >= c->deadline) late.push_back(c);
            for (auto* c : late) {
                leave(c);
                close_connection(c, false);
            }
        }
        for (auto* c : std::vector<Connection*>(waiting_.begin(), waiting_.end())) {
            leave(c);
            close_connection(c, false);
        }
    }

    const size_t budget_;
    const std::chrono::milliseconds head_timeout_;
    std::function<void(Connection*)> ready_;
    std::mutex mu_;
    std::vector<Connection*> incoming_;
    bool stopping_ = false;
    int epoll_ = -1;
    int wake_[2] = {-1, -1};
    std::unordered_set<Connection*> waiting_;  // only the room's thread touches it
    std::thread thread_;
};

// The connection handling of both servers: workers run only requests whose head has arrived
// (the waiting room holds the rest), every head has a deadline and a byte budget, and Range
// headers are ours to apply.
template <class Base>
class EdgeServer final : public Base {
public:
    template <class... A>
    explicit EdgeServer(ServerLimits limits, A&&... args) : Base(std::forward<A>(args)...), limits_(limits) {
        this->new_task_queue = [this] {
            // The room stops before the workers do; it lives on until the next listen, since a
            // worker that finishes a request may still hand it a connection (it closes them then).
            auto* pool = new WorkerPool(limits_.workers, [this] { room_->stop(); });
            pool_.store(pool);
            room_ = std::make_unique<WaitingRoom>(limits_.head_bytes, limits_.head_timeout, [this, pool](Connection* c) {
                pool->enqueue([this, c] { serve(c); });
            });
            return pool;
        };
    }

private:
    bool process_and_close_socket(socket_t sock) override {
        auto* c = new Connection{sock};
        c->deadline = Clock::now() + limits_.head_timeout;
        if constexpr (std::is_same_v<Base, httplib::SSLServer>) {
            c->ssl = SSL_new(this->ssl_context());
            bool ok = false;
            if (c->ssl) {
                SSL_set_fd(c->ssl, sock);
                // The handshake is part of the first head: same deadline.
                timeval tv{static_cast<long>(limits_.head_timeout.count() / 1000),
                           static_cast<long>(limits_.head_timeout.count() % 1000) * 1000};
                ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                ok = SSL_accept(c->ssl) == 1;
            }
            if (!ok) {
                close_connection(c, false);
                return false;
            }
        }
        serve(c);
        return true;
    }

    // Runs the requests whose heads have arrived, then hands the connection to the waiting
    // room (or closes it).
    void serve(Connection* c) {
        ConnectionStream strm(c->fd, c->ssl, limits_.io_timeout);
        while (true) {
            if (this->svr_sock_ == INVALID_SOCKET) return close_connection(c, false);
            if (peek_head(c, limits_.head_bytes) != Head::Ready) {
                WaitingRoom* room = room_.get();
                if (!room) return close_connection(c, false);
                return room->add(c);
            }
            strm.start_head(std::min(c->deadline, Clock::now() + limits_.head_timeout), limits_.head_bytes);
            ConnectionState state;
            t_connection = &state;
            bool closed = false;
            bool last = c->served + 1 >= kMaxRequestsPerConnection;
            bool ok = this->process_request(strm, last, closed, [&](httplib::Request& req) {
                strm.end_head();
                if (c->ssl) req.ssl = c->ssl;
                state.ranges.swap(req.ranges);
                // A body that no handler reads would be taken for the next request.
                bool reads_body = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" ||
                                  req.method == "DELETE";
                if (!reads_body && (req.has_header("Transfer-Encoding") ||
                                    req.template get_header_value<uint64_t>("Content-Length") > 0))
                    state.must_close = true;
            });
            t_connection = nullptr;
            if (!ok || closed || last || state.must_close || strm.holds_unread()) return close_connection(c, ok);
            ++c->served;
            c->head_started = false;
            c->deadline = Clock::now() + limits_.idle_timeout;
        }
    }

    ServerLimits limits_;
    std::atomic<WorkerPool*> pool_{nullptr};
    std::unique_ptr<WaitingRoom> room_;
};

Request convert(const httplib::Request& in) {
    Request rq;
    rq.method = in.method;
    rq.path = in.path;
    for (const auto& [k, v] : in.headers) rq.headers.emplace(k, v);
    // httplib keeps query parameters in a sorted multimap; keep the order of the target instead.
    auto qpos = in.target.find('?');
    if (qpos != std::string::npos) {
        std::string query = in.target.substr(qpos + 1);
        size_t pos = 0;
        while (pos <= query.size()) {
            size_t amp = query.find('&', pos);
            if (amp == std::string::npos) amp = query.size();
            std::string item = query.substr(pos, amp - pos);
            pos = amp + 1;
            if (item.empty()) continue;
            auto eq = item.find('=');
            std::string k = item.substr(0, eq);
            std::string v = eq == std::string::npos ? "" : item.substr(eq + 1);
            rq.query_items.emplace_back(httplib::detail::decode_url(k, true), httplib::detail::decode_url(v, true));
        }
    }
    rq.remote_addr = in.remote_addr;
    return rq;
}

// The body moves: long answers are not copied once more on their way out.
void write(Response&& r, httplib::Response& out) {
    out.status = r.status;
    for (const auto& [k, v] : r.headers) out.set_header(k, v);
    if (!r.body.empty() || !r.content_type.empty()) {
        out.body = std::move(r.body);
        out.headers.erase("Content-Type");
        out.set_header("Content-Type", r.content_type.empty() ? "text/plain" : r.content_type);
    }
}

// One byte range of a successful answer is honoured; a request for several gets the whole
// answer (a few hundred bytes of header could otherwise ask for the body thousands of times).
void apply_range(httplib::Response& res) {
    if (!t_connection || t_connection->ranges.size() != 1 || res.status != 200 || res.body.empty()) return;
    auto [a, b] = t_connection->ranges.front();
    const size_t n = res.body.size();
    size_t first, last;
    if (a < 0) {
        if (b <= 0) return;
        first = n - std::min<size_t>(static_cast<size_t>(b), n);
        last = n - 1;
    } else {
        first = static_cast<size_t>(a);
        last = b < 0 || static_cast<size_t>(b) >= n ? n - 1 : static_cast<size_t>(b);
    }
    if (first >= n || first > last) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(n));
        res.body.clear();
        return;
    }
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                        std::to_string(n));
    res.body = res.body.substr(first, last - first + 1);
}

void answer_error(httplib::Response& res, int status, const std::string& detail) {
    res.status = status;
    res.set_content(dump_json({{"detail", detail}}), "application/json");
}

bool is_preflight(const httplib::Request& req) {
    return req.method == "OPTIONS" && req.has_header("Origin") && req.has_header("Access-Control-Request-Method");
}

// Exactly httplib's own test: the reader it hands us parses parts only when this holds.
bool is_multipart(const httplib::Request& req) { return req.is_multipart_form_data(); }

// Reads the body of a POST, PUT, PATCH or DELETE into rq within the limits. On refusal the
// answer is already in res (and the connection closes after it); returns false then.
// Where the file parts of one upload go when its route stores them as they are: a new file in the
// spool folder each, written as the bytes arrive.
class Spool {
public:
    explicit Spool(const std::filesystem::path& dir) : dir_(dir) {}
    ~Spool() { close(); }
    bool open(UploadedFile& file) {
        close();
        std::error_code ec;
        std::filesystem::create_directories(dir_, ec);
        auto spooled = std::make_shared<SpooledFile>();
        spooled->path = dir_ / ("upload-" + core::random_hex(12));
        fd_ = ::open(spooled->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error_ = errno;
            spooled->path.clear();
            return false;
        }
        file.spooled = spooled;
        current_ = spooled.get();
        return true;
    }
    bool write(const char* data, size_t n) {
        while (n > 0) {
            ssize_t w = ::write(fd_, data, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error_ = w < 0 ? errno : EIO;
                return false;
            }
            data += w;
            n -= static_cast<size_t>(w);
            current_->size += static_cast<size_t>(w);
        }
        return true;
    }
    void close() {
        if (fd_ >= 0 && ::close(fd_) != 0 && error_ == 0) error_ = errno;
        fd_ = -1;
    }
    int error() const { return error_; }

private:
    std::filesystem::path dir_;
    int fd_ = -1;
    int error_ = 0;
    SpooledFile* current_ = nullptr;
};

// upload is the route's declared upload, if any: it bounds a multipart body (its file limit with
// room for the other parts) and says whether file parts go to disk.
bool read_body(const httplib::Request& req, const httplib::ContentReader& reader, const ServerLimits& limits,
               const std::optional<Upload>& upload, Request& rq, httplib::Response& res) {
    auto te = req.get_header_value("Transfer-Encoding");
    bool chunked = strcasecmp(te.c_str(), "chunked") == 0;
    if (req.has_header("Transfer-Encoding") && !chunked) {
        close_after_answer(res);
        answer_error(res, 501, "Transfer coding not supported");
        return false;
    }
    auto encoding = req.get_header_value("Content-Encoding");
    if (!encoding.empty() && strcasecmp(encoding.c_str(), "identity") != 0) {
        close_after_answer(res);
        answer_error(res, 415, "Compressed request bodies are not accepted");
        return false;
    }
    // Neither a length nor chunks: the body is empty (RFC 9112 section 6.3).
    if (!chunked && !req.has_header("Content-Length")) return true;

    bool multipart = is_multipart(req);
    // A route that declares an upload may receive twice its file limit and a mebibyte of other
    // parts, so a file just over the limit still gets the handler's own message; a route without
    // one reads multipart bodies no larger than a JSON body.
    size_t multipart_limit = upload ? 2 * upload->max_file_bytes + (1u << 20) : limits.json_body_bytes;
    size_t limit = std::min(multipart ? multipart_limit : limits.json_body_bytes, limits.upload_body_bytes);
    if (!chunked) {
        const auto& cl = req.get_header_value("Content-Length");
        if (cl.empty() || cl.find_first_not_of("0123456789") != std::string::npos || cl.size() > 19) {
            close_after_answer(res);
            answer_error(res, 400, "Bad Request");
            return false;
        }
        auto length = std::stoull(cl);
        if (length > limit) {
            close_after_answer(res);
            answer_error(res, 413, "Request body too large");
            return false;
        }
        // The whole body in one allocation instead of a growing copy per piece.
        if (!multipart) rq.body.reserve(length);
    }

    size_t received = 0;
    bool too_large = false;
    bool too_many_parts = false;
    bool spool_failed = false;
    int spool_error = 0;
    bool ok;
    if (!multipart) {
        ok = reader([&](const char* data, size_t n) {
            received += n;
            if (received > limit) return !(too_large = true);
            rq.body.append(data, n);
            return true;
        });
    } else {
        // Parts in arrival order; a part with a file name is a file, one without a form field.
        struct Pending {
            bool file;
            size_t index;
        };
        Pending current{false, 0};
        std::optional<Spool> spool;
        if (upload && upload->to_disk && !limits.spool_dir.empty()) spool.emplace(limits.spool_dir);
        ok = reader(
            [&](const httplib::MultipartFormData& part) {
                if (rq.files.size() + rq.form.size() >= kMaxMultipartParts) return !(too_many_parts = true);
                if (!part.filename.empty()) {
                    rq.files.push_back({part.name, part.filename, part.content_type, {}, {}});
                    current = {true, rq.files.size() - 1};
                    if (spool && !spool_failed && !spool->open(rq.files.back())) spool_failed = true;
                } else {
                    rq.form.emplace_back(part.name, std::string());
                    current = {false, rq.form.size() - 1};
                }
                return true;
            },
            [&](const char* data, size_t n) {
                received += n;
                if (received > limit) return !(too_large = true);
                // After a failed write the rest is read and dropped, so the client, still
                // sending, gets to read the answer.
                if (current.file && spool_failed) return true;
                if (current.file && rq.files[current.index].spooled) {
                    if (!spool->write(data, n)) spool_failed = true;
                    return true;
                }
                auto& target = current.file ? rq.files[current.index].content : rq.form[current.index].second;
                target.append(data, n);
                return true;
            });
        if (spool) spool->close();
        if (spool && spool->error()) spool_failed = true;
        if (spool_failed) spool_error = spool->error();
    }
    if (ok && !spool_failed) return true;
    close_after_answer(res);
    if (ok && spool_failed) {
        log::get("tavrin.http")->error("Could not write an upload to {}: {}", limits.spool_dir.string(),
                                       std::strerror(spool_error));
        if (core::is_disk_full_errno(spool_error)) answer_error(res, 507, insufficient_storage().detail);
        else answer_error(res, 500, "Internal Server Error");
        return false;
    }
    if (too_large) answer_error(res, 413, "Request body too large");
    else if (too_many_parts) answer_error(res, 413, "Too many parts in the upload");
    else answer_error(res, 400, "Bad Request");
    return false;
}

bool is_state_changing(const std::string& method) {
    return !(method == "GET" || method == "HEAD" || method == "OPTIONS");
}

}  // namespace

struct Server::Impl {
    const Router& router;
    std::unique_ptr<httplib::Server> svr;
    HostPolicy hosts;
    explicit Impl(const Router& r) : router(r) {}

    // Host and origin first: a request for another host name (DNS rebinding) or a write sent by
    // a page of another site is refused before anything reads its body.
    bool refused_by_edge(const httplib::Request& req, httplib::Response& res) const {
        if (!hosts.host_allowed(req.get_header_value("Host"))) {
            close_after_answer(res);
            answer_error(res, 421, "Unknown host name");
            return true;
        }
        if (is_state_changing(req.method)) {
            std::optional<std::string> origin;
            if (req.has_header("Origin")) origin = req.get_header_value("Origin");
            else if (req.has_header("Referer")) origin = HostPolicy::origin_of_url(req.get_header_value("Referer"));
            if (origin && !hosts.origin_allowed(*origin)) {
                close_after_answer(res);
                answer_error(res, 403, "Cross-origin request refused");
                return true;
            }
        }
        return false;
    }

    void answer(const httplib::Request& req, httplib::Response& res, Request& rq) const {
        // The library compresses answers the client accepts compressed, Brotli first: on the loopback
        // that costs far more than it saves (1.8 s for the 600 KB front-end bundle, 20x the time of a
        // 50 KB JSON list). The header is read only after this handler, so removing it sends plain.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        Response out;
        try {
            out = router.dispatch(rq);
        } catch (const std::exception& e) {
            log::get("tavrin.http")->error("Request failed: {}", e.what());
            out = Response::error(500, "Internal Server Error");
        }
        write(std::move(out), res);
        if (req.method == "GET" || req.method == "HEAD") apply_range(res);
        if (req.has_header("Origin")) res.set_header("Access-Control-Allow-Origin", "*");
    }
};

void Server::set_limits(const ServerLimits& limits) {
    std::lock_guard lock(g_limits_mu);
    g_limits = limits;
}

ServerLimits Server::limits() {
    std::lock_guard lock(g_limits_mu);
    return g_limits;
}

void Server::set_max_body_bytes(size_t n) {
    std::lock_guard lock(g_limits_mu);
    g_limits.upload_body_bytes = n;
}

size_t Server::max_body_bytes() { return limits().upload_body_bytes; }

Server::Server(const Router& router) : impl_(std::make_unique<Impl>(router)) {}
Server::~Server() { stop(); }

int Server::bind(const std::string& host, int port, const std::string& cert_file, const std::string& key_file) {
    const ServerLimits limits = Server::limits();
    bool tls = !cert_file.empty() && !key_file.empty();
    if (tls) {
        auto ssl = std::make_unique<EdgeServer<httplib::SSLServer>>(limits, cert_file.c_str(), key_file.c_str());
        if (!ssl->is_valid()) throw std::runtime_error("could not load TLS certificate or key");
        impl_->svr = std::move(ssl);
    } else {
        impl_->svr = std::make_unique<EdgeServer<httplib::Server>>(limits);
    }
    auto& svr = *impl_->svr;
    svr.set_payload_max_length(limits.upload_body_bytes);
    svr.set_tcp_nodelay(true);  // headers and body go out in separate writes
    auto io_sec = static_cast<time_t>(limits.io_timeout.count() / 1000);
    svr.set_read_timeout(io_sec, 0);
    svr.set_write_timeout(io_sec, 0);
    svr.set_keep_alive_timeout(static_cast<time_t>(limits.idle_timeout.count() / 1000));

    Impl& impl = *impl_;
    // The library compresses answers the client accepts compressed, Brotli first: on the loopback
    // that costs far more than it saves (1.8 s for the 600 KB front-end bundle, 20x the time of a
    // 50 KB JSON list). The header is read only after the handler, so removing it sends plain.
    auto send_plain = [](const httplib::Request& req) {
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    };
    auto plain = [&impl, send_plain](const httplib::Request& req, httplib::Response& res) {
        send_plain(req);
        if (impl.refused_by_edge(req, res)) return;
        if (is_preflight(req)) {
            res.status = 200;
            res.set_header("Access-Control-Allow-Origin", "*");
            res.set_header("Access-Control-Allow-Methods", kAllowedMethods);
            res.set_header("Access-Control-Max-Age", "600");
            if (req.has_header("Access-Control-Request-Headers"))
                res.set_header("Access-Control-Allow-Headers", req.get_header_value("Access-Control-Request-Headers"));
            res.set_content("OK", "text/plain; charset=utf-8");
            return;
        }
        Request rq = convert(req);
        impl.answer(req, res, rq);
    };
    auto with_body = [&impl, limits, send_plain](const httplib::Request& req, httplib::Response& res,
                                                 const httplib::ContentReader& reader) {
        send_plain(req);
        if (impl.refused_by_edge(req, res)) return;
        Request rq = convert(req);
        if (!read_body(req, reader, limits, impl.router.upload_of(rq.method, rq.path), rq, res)) return;
        impl.answer(req, res, rq);
    };
    // Every method goes to our router; httplib only parses.
    svr.Get(".*", plain);
    svr.Options(".*", plain);
    svr.Post(".*", with_body);
    svr.Put(".*", with_body);
    svr.Patch(".*", with_body);
    svr.Delete(".*", with_body);
    svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        const char* detail = res.status == 413   ? "Request body too large"
                             : res.status == 404 ? "Not Found"
                             : res.status == 405 ? "Method Not Allowed"
                             : res.status == 400 ? "Bad Request"
                             : res.status == 414 ? "Request line too long"
                             : res.status == 416 ? "Range Not Satisfiable"
                                                 : "Error";
        res.set_content(dump_json({{"detail", detail}}), "application/json");
    });
    svr.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown exception";
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        log::get("tavrin.http")->error("Request failed in {} {}: {}", req.method, req.path, what);
        close_after_answer(res);
        res.status = 500;
        res.set_content(dump_json({{"detail", "Internal Server Error"}}), "application/json");
    });

    int bound = port;
    if (port == 0) {
        bound = svr.bind_to_any_port(host);
        if (bound <= 0) throw std::runtime_error("could not bind " + host);
    } else if (!svr.bind_to_port(host, port)) {
        throw std::runtime_error("could not bind " + host + ":" + std::to_string(port));
    }
    impl_->hosts = HostPolicy(host, bound, tls, allowed_hosts_setting());
    return bound;
}

void Server::listen() {
    if (!impl_->svr) throw std::runtime_error("server not bound");
    impl_->svr->listen_after_bind();
}

void Server::stop() {
    if (impl_ && impl_->svr) impl_->svr->stop();
}

bool Server::running() const { return impl_->svr && impl_->svr->is_running(); }

}  // namespace tavrin::http
