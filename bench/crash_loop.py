#!/usr/bin/env python3
"""Crash safety of the write path: starts Tavrin, runs concurrent creates and updates of EN ISO
WPS documents, kills the server with SIGKILL at a random moment, starts it again and checks that
every acknowledged write is there, that the numbering counter did not fall behind the
acknowledged creates, and that PRAGMA integrity_check answers ok. Repeats for --cycles rounds.

    python3 bench/crash_loop.py [--cycles 100] [--bin build/launcher/tavrin]
"""
import argparse, http.client, json, os, random, shutil, signal, socket, sqlite3, subprocess, sys
import tempfile, threading, time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Server:
    def __init__(self, binary, data):
        self.binary, self.data, self.proc, self.port = binary, data, None, None

    def start(self):
        self.port = free_port()
        env = dict(os.environ, TAVRIN_PORT=str(self.port), TAVRIN_DATA_DIR=self.data, TAVRIN_NO_BROWSER="1",
                   TAVRIN_CREDENTIAL_STORE="file")
        log = open(os.path.join(self.data, "server.log"), "ab")
        self.proc = subprocess.Popen([self.binary], env=env, stdout=log, stderr=log)
        deadline = time.time() + 30
        while time.time() < deadline:
            if self.proc.poll() is not None:
                sys.exit("server ended at start-up, see %s/server.log" % self.data)
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        sys.exit("server did not start")

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def request(port, method, path, body=None, cookie=None, timeout=10):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    headers = {"Content-Type": "application/json"}
    if cookie:
        headers["Cookie"] = "tavrin_session=" + cookie
    conn.request(method, path, json.dumps(body) if body is not None else None, headers)
    r = conn.getresponse()
    data = r.read()
    conn.close()
    return r.status, r.getheader("Set-Cookie"), data


def login(port):
    request(port, "POST", "/api/auth/setup", {"username": "crash", "display_name": "Crash", "password": "crash-password"})
    status, cookie, _ = request(port, "POST", "/api/auth/login", {"username": "crash", "password": "crash-password"})
    assert status == 200, status
    return cookie.split("tavrin_session=")[1].split(";")[0]


class Ledger:
    """What the server acknowledged: created documents and the last acknowledged remark of each."""

    def __init__(self):
        self.lock = threading.Lock()
        self.created = {}      # id -> wps_nr
        self.remarks = {}      # id -> (last acknowledged remark, remark in flight or None)
        self.acked_creates = 0


def creator(port, cookie, ledger, prefix, stop):
    n = 0
    while not stop.is_set():
        n += 1
        nr = "%s-%d" % (prefix, n)
        body = {"wps_nr": nr, "titel": "Crash test", "lagen": [{"raupe": str(i), "strom": "120-140"} for i in range(1, 6)]}
        try:
            status, _, data = request(port, "POST", "/api/wps", body, cookie)
        except (OSError, http.client.HTTPException):  # the server was killed
            return
        if status == 201:
            doc = json.loads(data)
            with ledger.lock:
                ledger.created[doc["id"]] = nr
                ledger.remarks.setdefault(doc["id"], (None, None))
                ledger.acked_creates += 1


def updater(port, cookie, ledger, worker, stop):
    n = 0
    while not stop.is_set():
        with ledger.lock:
            # Each updater owns the documents whose id falls to it, so its updates of one document
            # are sequential and the last acknowledged one must be the one stored.
            ids = [i for i in ledger.created if i % 4 == worker]
        if not ids:
            time.sleep(0.005)
            continue
        doc_id = random.choice(ids)
        n += 1
        remark = "w%d-%d" % (worker, n)
        with ledger.lock:
            ledger.remarks[doc_id] = (ledger.remarks[doc_id][0], remark)
        try:
            status, _, _ = request(port, "PUT", "/api/wps/%d" % doc_id, {"bemerkung": remark}, cookie)
        except (OSError, http.client.HTTPException):  # the server was killed
            return
        with ledger.lock:
            ledger.remarks[doc_id] = (remark, None) if status == 200 else (ledger.remarks[doc_id][0], None)


def verify(port, cookie, ledger, data, cycle):
    with ledger.lock:
        created = dict(ledger.created)
        remarks = dict(ledger.remarks)
        acked = ledger.acked_creates
    for doc_id, nr in created.items():
        status, _, body = request(port, "GET", "/api/wps/%d" % doc_id, cookie=cookie)
        if status != 200:
            sys.exit("cycle %d: acknowledged document %d (%s) is missing (%d)" % (cycle, doc_id, nr, status))
        doc = json.loads(body)
        if doc["wps_nr"] != nr:
            sys.exit("cycle %d: document %d has number %s, expected %s" % (cycle, doc_id, doc["wps_nr"], nr))
        last, in_flight = remarks[doc_id]
        if last is not None and doc.get("bemerkung") not in (last, in_flight):
            sys.exit("cycle %d: document %d has remark %r, acknowledged %r" % (cycle, doc_id, doc.get("bemerkung"), last))
        # The stored remark is the truth from now on (an update in flight may have landed).
        ledger.remarks[doc_id] = (doc.get("bemerkung"), None)
    status, _, body = request(port, "GET", "/api/settings/numbering", cookie=cookie)
    counter = json.loads(body)["counter"]
    if counter < 1 + acked:
        sys.exit("cycle %d: counter %d is behind the %d acknowledged creates" % (cycle, counter, acked))
    # The search finds acknowledged documents by their number, and every document whose search
    # windows are not pending has them.
    for doc_id, nr in random.sample(sorted(created.items()), min(5, len(created))):
        status, _, body = request(port, "GET", "/api/wps?page_size=100&search=%s" % nr, cookie=cookie)
        if status != 200 or doc_id not in [d["id"] for d in json.loads(body)["items"]]:
            sys.exit("cycle %d: the search for %s does not find document %d" % (cycle, nr, doc_id))
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(data, "tavrin.db"), uri=True, timeout=30)
    result = db.execute("PRAGMA integrity_check").fetchall()
    unindexed = db.execute(
        "SELECT count(*) FROM wps_documents t WHERE length(t.wps_nr) > 2 "
        "AND NOT EXISTS (SELECT 1 FROM wps_documents_search_pending p WHERE p.doc = t.id) "
        "AND NOT EXISTS (SELECT 1 FROM wps_documents_search_windows w "
        "WHERE w.gram = lower(substr(t.wps_nr, 1, 3)) AND w.doc = t.id AND w.pos = 1)").fetchone()[0]
    db.close()
    if result != [("ok",)]:
        sys.exit("cycle %d: integrity_check: %r" % (cycle, result))
    if unindexed:
        sys.exit("cycle %d: %d documents have neither search windows nor a place among the pending" % (cycle, unindexed))
    return len(created), counter


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cycles", type=int, default=100)
    ap.add_argument("--bin", default="build/launcher/tavrin")
    ap.add_argument("--clients", type=int, default=4, help="creators and as many updaters")
    args = ap.parse_args()
    data = tempfile.mkdtemp(prefix="tavrin-crash-")
    server = Server(os.path.abspath(args.bin), data)
    ledger = Ledger()
    started = time.time()
    try:
        server.start()
        cookie = login(server.port)
        for cycle in range(1, args.cycles + 1):
            stop = threading.Event()
            threads = [threading.Thread(target=creator, args=(server.port, cookie, ledger, "C%d-%d" % (cycle, i), stop))
                       for i in range(args.clients)]
            threads += [threading.Thread(target=updater, args=(server.port, cookie, ledger, i % 4, stop))
                        for i in range(args.clients)]
            for t in threads:
                t.start()
            time.sleep(random.uniform(0.15, 0.6))
            server.kill()
            stop.set()
            for t in threads:
                t.join()
            server.start()
            cookie = login(server.port)  # sessions live in memory: log in again
            docs, counter = verify(server.port, cookie, ledger, data, cycle)
            if cycle % 10 == 0 or cycle == args.cycles:
                print("cycle %d: %d acknowledged documents found, counter %d, integrity ok" % (cycle, docs, counter),
                      flush=True)
        server.stop()
        print("%d SIGKILL cycles in %.0f s: every acknowledged create and update survived" %
              (args.cycles, time.time() - started))
    finally:
        if server.proc and server.proc.poll() is None:
            server.kill()
        shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    main()
