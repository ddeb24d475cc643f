#!/usr/bin/env python3
"""Mixed traffic against a running proxy, for scripts/soak.sh.

Runs the two stand-in peers itself (so that it can restart them and knows when they were down),
then for --seconds keeps --workers HTTP/1.1 clients and a few HTTP/2 clients (curl, and our own on
the h2 library) busy with every road: bypass, pipeline (1 KiB and 256 KiB), fast local, full
streams, 1-8 MiB streams read fast or slowly (HTTP/2: through a 16 KiB window, several streams on
one connection), streams the peer cuts at a random point, clients that leave at each phase (mid
body, waiting for the reply head, mid-stream; HTTP/2 by reset or by closing the connection),
slow readers with a small receive buffer, malformed, mistyped, oversized and untyped bodies, and
the service routes.

Every reply is checked against the one specified for it: the peer's bytes unchanged, the exact
rejection texts, a cut stream as a strict prefix of the full one, and every 1-8 MiB stream that
was not cut on purpose by its SHA-256 against the hash of what the peer sent. While a peer is down
(and for a grace period after its restart) a 502 with the code UPSTREAM_ERROR, or a stream cut
short, is also accepted. Prints a JSON summary line; exits with 1 when any reply was wrong.
"""
import argparse
import asyncio
import hashlib
import itertools
import json
import random
import signal
import socket
import subprocess
import sys
import time
from collections import Counter
from pathlib import Path

import h2.config
import h2.connection
import h2.errors
import h2.events
import h2.exceptions
import h2.settings

CHAT = "/v1/chat/completions"
GRACE = 2.0
MIB = 1024 * 1024
# How long the peer holds back the head of a reply whose client is to leave before it.
HEAD_DELAY_MS = 300


class Peers:
    def __init__(self, binary, ports):
        self.binary, self.ports = binary, ports
        self.procs = {}
        self.down = []  # [start, end] of every window in which a peer was not serving

    def start(self, port):
        self.procs[port] = subprocess.Popen([self.binary, "--port", str(port), "--threads", "2"])
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.02)
        raise RuntimeError(f"peer on {port} did not start")

    def restart(self, port):
        # The window opens before the kill and stays open until the peer listens again, so that a
        # reply judged while the peer is still down is excused too.
        window = [time.monotonic(), float("inf")]
        self.down.append(window)
        self.procs[port].kill()
        self.procs[port].wait()
        time.sleep(random.uniform(0.2, 1.5))
        self.start(port)
        window[1] = time.monotonic() + GRACE

    def stop(self):
        for proc in self.procs.values():
            proc.terminate()
        for proc in self.procs.values():
            proc.wait()

    def describe_timing(self, start, end):
        """Where an exchange stood against the nearest restart window: for reading a failure."""
        if not self.down:
            return "(no peer restart so far)"
        lo, hi = min(self.down, key=lambda w: min(abs(start - w[1]), abs(end - w[0])))
        return f"(exchange {start - lo:+.2f}..{end - lo:+.2f} s from the nearest restart, which ended at {hi - lo:+.2f} s)"

    def excused(self, start, end):
        return any(start <= hi and end >= lo for lo, hi in self.down)


class Reply:
    def __init__(self):
        self.status = 0
        self.headers = {}
        self.body = b""
        self.complete = False
        self.reset_early = False  # HTTP/2 stream reset before curl passed on any byte of it
        self.sha256 = None  # of the body, for the replies checked by hash


class Connection:
    """One HTTP/1.1 keep-alive connection; reopened when the server closed it."""

    def __init__(self, port, rcvbuf=None):
        self.port, self.rcvbuf = port, rcvbuf
        self.reader = self.writer = None
        self.received = 0

    async def open(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if self.rcvbuf:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.rcvbuf)
        sock.setblocking(False)
        await asyncio.get_running_loop().sock_connect(sock, ("127.0.0.1", self.port))
        self.reader, self.writer = await asyncio.open_connection(sock=sock, limit=1 << 20)

    def close(self):
        if self.writer:
            self.writer.transport.abort()
        self.reader = self.writer = None

    async def request(self, method, path, body=b"", headers=None, read_limit=None, slow=False, hash_body=False):
        """Sends one request and reads the reply. `read_limit`: leave after that many body bytes."""
        reply = Reply()
        self.received = 0  # bytes of this reply's body so far, for reporting a stall
        if self.writer is None:
            try:
                await self.open()
            except OSError:
                return reply  # status 0: nobody listening
        head = [f"{method} {path} HTTP/1.1", "Host: 127.0.0.1", f"Content-Length: {len(body)}"]
        for name, value in (headers or {}).items():
            head.append(f"{name}: {value}")
        data = ("\r\n".join(head) + "\r\n\r\n").encode() + body
        try:
            self.writer.write(data)
            await self.writer.drain()
        except (ConnectionError, OSError):
            pass  # the server may answer and close before taking the whole body (413)
        try:
            raw = await self.reader.readuntil(b"\r\n\r\n")
        except (asyncio.IncompleteReadError, ConnectionError, OSError):
            self.close()
            return reply
        lines = raw.decode("latin-1").split("\r\n")
        reply.status = int(lines[0].split()[1])
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                reply.headers.setdefault(name.strip().lower(), value.strip())
        body_parts = []
        received = 0
        try:
            if reply.headers.get("transfer-encoding", "").lower() == "chunked":
                while True:
                    size = int((await self.reader.readuntil(b"\r\n")).split(b";")[0], 16)
                    if size == 0:
                        await self.reader.readuntil(b"\r\n")
                        reply.complete = True
                        break
                    left = size
                    while left:
                        piece = await self.reader.read(min(left, 2048 if slow else 65536))
                        if not piece:
                            raise asyncio.IncompleteReadError(b"", left)
                        body_parts.append(piece)
                        received += len(piece)
                        self.received = received
                        left -= len(piece)
                        if slow:
                            await asyncio.sleep(0.002)
                        if read_limit is not None and received >= read_limit:
                            self.close()
                            reply.body = b"".join(body_parts)
                            return reply
                    await self.reader.readexactly(2)
            else:
                length = int(reply.headers.get("content-length", "0"))
                body_parts.append(await self.reader.readexactly(length))
                reply.complete = True
        except (asyncio.IncompleteReadError, ConnectionError, OSError, ValueError):
            self.close()
        reply.body = b"".join(body_parts)
        if hash_body:
            # Kept whole only for the report of a mismatch.
            reply.sha256, reply.size = hashlib.sha256(reply.body).hexdigest(), len(reply.body)
            reply.body = reply.body[:160]
        if not reply.complete or reply.headers.get("connection", "").lower() == "close":
            self.close()
        return reply


class Http2Client:
    """Our own HTTP/2 client (cleartext, prior knowledge) on the h2 library: it sets its own windows,
    reads at its own pace, and resets streams or drops the connection when told to."""

    def __init__(self, port, window=16 * 1024, read_delay=0.0):
        self.port, self.window, self.read_delay = port, window, read_delay
        self.conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True, header_encoding="utf-8"))
        self.reader = self.writer = None
        self.streams = {}  # id -> Reply with a hash object and an end event
        self.closed = False

    async def open(self):
        self.reader, self.writer = await asyncio.open_connection("127.0.0.1", self.port)
        self.conn.local_settings = h2.settings.Settings(client=True, initial_values={
            h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: self.window,
            h2.settings.SettingCodes.MAX_FRAME_SIZE: 16384,
            h2.settings.SettingCodes.ENABLE_PUSH: 0})
        self.conn.initiate_connection()
        await self.flush()
        self.pump = asyncio.create_task(self.read_loop())

    async def flush(self):
        data = self.conn.data_to_send()
        if data and not self.closed:
            self.writer.write(data)
            await self.writer.drain()

    def submit(self, body, headers, send_body=True):
        """Starts a POST to the chat route; without `send_body` only the first half of the body is
        sent and the stream stays open (a client leaving mid-body)."""
        stream_id = self.conn.get_next_available_stream_id()
        self.conn.send_headers(stream_id, [(":method", "POST"), (":path", CHAT), (":scheme", "http"),
                                           (":authority", "soak")] + list(headers.items()))
        reply = Reply()
        reply.hash, reply.size, reply.done = hashlib.sha256(), 0, asyncio.Event()
        reply.upload, reply.uploaded = (body if send_body else body[: len(body) // 2]), 0
        reply.end_upload = send_body
        self.streams[stream_id] = reply
        self.send_upload(stream_id)
        return stream_id

    def send_upload(self, stream_id):
        reply = self.streams[stream_id]
        while reply.uploaded < len(reply.upload):
            room = min(self.conn.local_flow_control_window(stream_id), self.conn.max_outbound_frame_size)
            if room <= 0:
                return
            piece = reply.upload[reply.uploaded: reply.uploaded + room]
            reply.uploaded += len(piece)
            self.conn.send_data(stream_id, piece, end_stream=reply.end_upload and reply.uploaded == len(reply.upload))

    async def read_loop(self):
        try:
            while True:
                data = await self.reader.read(16384)
                if not data:
                    break
                for event in self.conn.receive_data(data):
                    await self.on_event(event)
                await self.flush()
        except (ConnectionError, OSError, h2.exceptions.ProtocolError):
            pass
        self.closed = True
        for reply in self.streams.values():
            reply.done.set()

    async def on_event(self, event):
        reply = self.streams.get(getattr(event, "stream_id", None))
        if isinstance(event, h2.events.ResponseReceived) and reply:
            reply.status = int(dict(event.headers).get(":status", 0))
        elif isinstance(event, h2.events.DataReceived) and reply:
            reply.hash.update(event.data)
            reply.size += len(event.data)
            reply.body_head = getattr(reply, "body_head", b"") + event.data[: max(0, 160 - len(getattr(reply, "body_head", b"")))]
            if self.read_delay:
                await asyncio.sleep(self.read_delay)  # a slow reader: its window opens late
            try:
                self.conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
            except h2.exceptions.StreamClosedError:
                pass
        elif isinstance(event, h2.events.StreamEnded) and reply:
            reply.complete = True
            reply.done.set()
        elif isinstance(event, h2.events.StreamReset) and reply:
            reply.done.set()
        elif isinstance(event, h2.events.WindowUpdated):
            for stream_id in list(self.streams):
                if not self.streams[stream_id].done.is_set():
                    try:
                        self.send_upload(stream_id)
                    except h2.exceptions.StreamClosedError:
                        pass

    async def reset(self, stream_id):
        try:
            self.conn.reset_stream(stream_id, h2.errors.ErrorCodes.CANCEL)
        except h2.exceptions.StreamClosedError:
            pass  # the reply (a 502 while a peer restarts, say) ended the stream first
        self.streams[stream_id].done.set()
        await self.flush()

    def close(self):
        self.closed = True
        if self.writer:
            self.writer.transport.abort()
        if getattr(self, "pump", None):
            self.pump.cancel()


def is_upstream_error(reply):
    if reply.status != 502:
        return False
    try:
        return json.loads(reply.body)["error"]["code"] == "UPSTREAM_ERROR"
    except (ValueError, KeyError, TypeError):
        return False


class Soak:
    def __init__(self, args):
        self.args = args
        bodies = Path(args.bodies)
        self.bodies = {p.stem: p.read_bytes() for p in bodies.glob("*.json")}
        self.peers = Peers(args.peer_bin, [args.upstream_port, args.local_port])
        self.counts = Counter()
        self.failures = Counter()
        self.examples = []
        self.stop_at = 0.0
        self.tokens = itertools.count()
        self.mismatched = 0  # streams checked by hash whose bytes were not the peer's

    async def learn_expected(self):
        """The peers' own bytes, fetched directly: what every relayed reply must carry."""
        direct = Connection(self.args.upstream_port)
        whole = await direct.request("POST", CHAT, self.bodies["chat_1k"], {"Content-Type": "application/json"})
        stream = await direct.request("POST", CHAT, self.bodies["stream"], {"Content-Type": "application/json"})
        direct.close()
        assert whole.status == 200 and stream.complete, "peer did not answer"
        self.completion, self.stream_bytes = whole.body, stream.body

    def fail(self, road, why, reply=None, started=None):
        self.failures[road] += 1
        if len(self.examples) < 20:
            detail = f" status={reply.status} complete={reply.complete} body={reply.body[:160]!r}" if reply else ""
            if started is not None:
                # Wall-clock time too, to find the exchange in the proxy's log.
                wall = time.strftime("%H:%M:%S", time.gmtime(time.time() - (time.monotonic() - started)))
                detail += f" started {wall} UTC " + self.peers.describe_timing(started, time.monotonic())
            self.examples.append(f"{road}: {why}{detail}")

    def judge(self, road, reply, started, expect):
        """expect: 'completion', 'stream', 'cut', 'prefix', or (status, text, exact) of a rejection."""
        self.counts[road] += 1
        excused = self.peers.excused(started, time.monotonic())
        if expect == "completion":
            if reply.status == 200 and reply.complete and reply.body == self.completion:
                return
            if excused and is_upstream_error(reply):
                self.counts["excused"] += 1
                return
            self.fail(road, "not the peer's completion", reply, started)
        elif expect in ("stream", "cut", "prefix"):
            ok_prefix = reply.status == 200 and self.stream_bytes.startswith(reply.body)
            if expect == "stream" and ok_prefix and reply.complete and reply.body == self.stream_bytes:
                return
            if expect == "cut" and ok_prefix and not reply.complete and len(reply.body) < len(self.stream_bytes):
                return
            if expect == "prefix" and ok_prefix:
                return
            if excused and (is_upstream_error(reply) or (ok_prefix and not reply.complete)):
                self.counts["excused"] += 1
                return
            if expect in ("cut", "prefix") and reply.reset_early:
                # curl drops what it holds of an HTTP/2 stream when the reset comes in the same read
                # as the head or the first data (the frames do arrive: nghttp shows them). A cut
                # stream whose head curl lost is still a cut stream.
                self.counts["h2_cut_seen_only_as_reset"] += 1
                return
            self.fail(road, f"not the {expect} stream", reply, started)
        else:
            status, text, exact = expect
            body = reply.body.decode("utf-8", "replace")
            if reply.status == status and (body == text if exact else body.startswith(text)):
                return
            self.fail(road, f"not the {status} rejection", reply)

    def big_stream_body(self, size, delay_ms=0):
        """A streamed request for a stream of `size` bytes of its own content, and the id under
        which the peer keeps the hash of what it sent."""
        token = f"s{next(self.tokens)}"
        marker = f"#peer-size={size} #peer-id={token}" + (f" #peer-delay={delay_ms}" if delay_ms else "")
        body = {"model": "gpt-bench", "stream": True, "messages": [
            {"role": "user", "content": "Please restructure the session handler so that it keeps its state apart. " + marker}]}
        return json.dumps(body, separators=(",", ":")).encode(), token

    async def peer_sent(self, token):
        """What the upstream stand-in recorded of the stream `token`: {"bytes", "sha256"}, or None."""
        for _ in range(100):
            conn = Connection(self.args.upstream_port)
            reply = await conn.request("GET", f"/__peer/sent/{token}")
            conn.close()
            if reply.status == 200:
                return json.loads(reply.body)
            await asyncio.sleep(0.02)
        return None

    async def judge_by_hash(self, road, reply, started, token):
        """A stream that was not cut on purpose: all of it, by the hash of what the peer sent."""
        self.counts[road] += 1
        self.counts["hash_checked"] += 1
        sent = await self.peer_sent(token) if reply.status == 200 and reply.complete else None
        if sent and reply.sha256 == sent["sha256"] and reply.size == sent["bytes"]:
            return
        if self.peers.excused(started, time.monotonic()) and (is_upstream_error(reply) or not reply.complete or not sent):
            self.counts["excused"] += 1
            return
        self.mismatched += 1
        self.fail(road, f"not the peer's stream: got {reply.size} bytes sha256 {reply.sha256}, peer sent {sent}",
                  reply, started)

    async def h1_worker(self, index):
        rng = random.Random(index)
        json_type = {"Content-Type": "application/json"}
        plain = Connection(self.args.proxy_port)
        slow = Connection(self.args.proxy_port, rcvbuf=4096)
        roads = [("bypass", 6), ("pipeline_1k", 6), ("pipeline_256k", 2), ("fast_local", 5), ("stream", 5),
                 ("stream_fast_local", 2), ("stream_cut", 3), ("leave_mid_stream", 2), ("slow_reader", 1),
                 ("stream_big", 1), ("stream_big_slow", 0.2), ("leave_before_head", 1), ("leave_waiting_bypass", 1),
                 ("oversized", 1), ("malformed", 1), ("wrong_type", 1), ("untyped", 1), ("leave_mid_body", 1),
                 ("service", 2)]
        names, weights = zip(*roads)
        while time.monotonic() < self.stop_at:
            road = rng.choices(names, weights)[0]
            started = time.monotonic()
            try:
                await asyncio.wait_for(self.one_h1(road, plain, slow, json_type, started), timeout=60)
            except asyncio.TimeoutError:
                ports = [c.writer.get_extra_info("sockname")[1] for c in (plain, slow) if c.writer]
                received = plain.received if road != "slow_reader" else slow.received
                plain.close()
                slow.close()
                self.counts[road] += 1
                self.fail(road, f"no reply within 60 s (client port {ports}, {received} bytes of this reply received)",
                          started=started)
            except Exception as error:  # a fault of the exchange, never of the driver's loop
                plain.close()
                slow.close()
                self.counts[road] += 1
                self.fail(road, f"exchange failed: {error!r}")

    async def one_h1(self, road, plain, slow, json_type, started):
        b = self.bodies
        if road == "bypass":
            reply = await plain.request("POST", CHAT, b["chat_1k"], {**json_type, "x-quorvane-bypass": "TRUE"})
            self.judge(road, reply, started, "completion")
        elif road in ("pipeline_1k", "pipeline_256k"):
            reply = await plain.request("POST", CHAT, b["chat_" + road.split("_")[1]], json_type)
            self.judge(road, reply, started, "completion")
            if reply.status == 200 and reply.headers.get("x-quorvane-request-id") != "peer-1" \
                    and not self.peers.excused(started, time.monotonic()):
                self.fail(road, "x-quorvane-request-id missing", reply)
        elif road == "fast_local":
            self.judge(road, await plain.request("POST", CHAT, b["fast_local_1k"], json_type), started, "completion")
        elif road == "stream":
            self.judge(road, await plain.request("POST", CHAT, b["stream"], json_type), started, "stream")
        elif road == "stream_fast_local":
            self.judge(road, await plain.request("POST", CHAT, b["fast_local_stream"], json_type), started, "stream")
        elif road == "stream_cut":
            self.judge(road, await plain.request("POST", CHAT, b["stream_cut"], json_type), started, "cut")
        elif road == "leave_mid_stream":
            reply = await plain.request("POST", CHAT, b["stream_slow"], json_type,
                                        read_limit=random.randint(1, 60000))
            self.judge(road, reply, started, "prefix")
            self.counts["left_streams"] += 1
        elif road == "slow_reader":
            reply = await slow.request("POST", CHAT, b["stream"], json_type, slow=True)
            self.judge(road, reply, started, "stream")
        elif road in ("stream_big", "stream_big_slow"):
            body, token = self.big_stream_body(random.randint(1 * MIB, 8 * MIB))
            conn = slow if road == "stream_big_slow" else plain
            reply = await conn.request("POST", CHAT, body, json_type, slow=road == "stream_big_slow", hash_body=True)
            await self.judge_by_hash(road, reply, started, token)
        elif road in ("leave_before_head", "leave_waiting_bypass"):
            # The client goes while the peer still holds back the head: a stream, or a bypassed call.
            if road == "leave_before_head":
                body, _ = self.big_stream_body(64 * 1024, delay_ms=HEAD_DELAY_MS)
                headers = json_type
            else:
                body = json.dumps({"model": "gpt-bench", "messages": [
                    {"role": "user", "content": f"hello #peer-delay={HEAD_DELAY_MS}"}]}).encode()
                headers = {**json_type, "x-quorvane-bypass": "true"}
            conn = Connection(self.args.proxy_port)
            await conn.open()
            head = f"POST {CHAT} HTTP/1.1\r\nHost: x\r\nContent-Length: {len(body)}\r\n" + "".join(
                f"{k}: {v}\r\n" for k, v in headers.items()) + "\r\n"
            conn.writer.write(head.encode() + body)
            await conn.writer.drain()
            await asyncio.sleep(random.uniform(0.01, HEAD_DELAY_MS / 2000))
            conn.close()
            self.counts[road] += 1
            self.counts["left_before_reply"] += 1
        elif road == "oversized":
            reply = await plain.request("POST", CHAT, b["oversized"], json_type)
            plain.close()
            self.judge(road, reply, started, (413, "Failed to buffer the request body: length limit exceeded", True))
        elif road == "malformed":
            reply = await plain.request("POST", CHAT, b["malformed"], json_type)
            self.judge(road, reply, started, (400, "Failed to parse the request body as JSON: ", False))
        elif road == "wrong_type":
            reply = await plain.request("POST", CHAT, b["wrong_type"], json_type)
            self.judge(road, reply, started, (422, "Failed to deserialize the JSON body into the target type: ", False))
        elif road == "untyped":
            reply = await plain.request("POST", CHAT, b["chat_1k"], {"Content-Type": "text/plain"})
            self.judge(road, reply, started, (415, "Expected request with `Content-Type: application/json`", True))
        elif road == "leave_mid_body":
            conn = Connection(self.args.proxy_port)
            await conn.open()
            body = b["chat_1k"]
            conn.writer.write(f"POST {CHAT} HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                              f"Content-Length: {len(body)}\r\n\r\n".encode() + body[: len(body) // 2])
            await conn.writer.drain()
            await asyncio.sleep(0.01)
            conn.close()
            self.counts[road] += 1
        elif road == "service":
            reply = await plain.request("GET", random.choice(["/health", "/stats", "/v1/models"]))
            self.counts[road] += 1
            try:
                json.loads(reply.body)
                ok = reply.status == 200
            except ValueError:
                ok = False
            if not ok:
                self.fail(road, "service route", reply)

    async def h2_worker(self, index):
        rng = random.Random(1000 + index)
        url = f"http://127.0.0.1:{self.args.proxy_port}{CHAT}"
        roads = [("h2_bypass", "chat_1k", ["-H", "x-quorvane-bypass: true"], "completion"),
                 ("h2_pipeline", "chat_1k", [], "completion"),
                 ("h2_stream", "stream", [], "stream"),
                 ("h2_stream_cut", "stream_cut", [], "cut")]
        while time.monotonic() < self.stop_at:
            road, body, extra, expect = rng.choice(roads)
            started = time.monotonic()
            proc = await asyncio.create_subprocess_exec(
                "curl", "-sS", "--http2-prior-knowledge", "-N", "--max-time", "60", "-o", "-", "-w",
                "\n%{http_code}", "-H", "content-type: application/json", *extra,
                "--data-binary", f"@{Path(self.args.bodies) / (body + '.json')}", url,
                stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.DEVNULL)
            out, _ = await proc.communicate()
            reply = Reply()
            payload, _, code = out.rpartition(b"\n")
            reply.status = int(code or 0)
            reply.body = payload
            reply.complete = proc.returncode == 0
            reply.reset_early = proc.returncode == 92 and reply.status == 0 and not payload  # CURLE_HTTP2_STREAM
            self.judge(road, reply, started, expect)

    async def h2_own_worker(self, index):
        """Our HTTP/2 client: slow readers through a 16 KiB window with several 1-8 MiB streams on
        one connection, checked by hash, and clients that reset a stream or drop the connection
        mid-body, before the reply head or mid-stream."""
        rng = random.Random(2000 + index)
        roads = [("h2_slow_big", 3), ("h2_reset_mid_body", 1), ("h2_reset_before_head", 1),
                 ("h2_reset_mid_stream", 1), ("h2_close_before_head", 1), ("h2_close_mid_stream", 1)]
        names, weights = zip(*roads)
        json_type = {"content-type": "application/json"}
        while time.monotonic() < self.stop_at:
            road = rng.choices(names, weights)[0]
            started = time.monotonic()
            client = Http2Client(self.args.proxy_port, window=16 * 1024,
                                 read_delay=0.004 if road == "h2_slow_big" else 0.0)
            try:
                await asyncio.wait_for(self.one_h2_own(road, client, rng, json_type, started), timeout=90)
            except asyncio.TimeoutError:
                self.counts[road] += 1
                self.fail(road, "no reply within 90 s", started=started)
            except (ConnectionError, OSError) as error:
                self.counts[road] += 1
                if not self.peers.excused(started, time.monotonic()):
                    self.fail(road, f"exchange failed: {error!r}", started=started)
            finally:
                client.close()

    async def one_h2_own(self, road, client, rng, json_type, started):
        await client.open()
        if road == "h2_slow_big":
            tokens = {}
            for _ in range(rng.randint(1, 3)):
                body, token = self.big_stream_body(rng.randint(1 * MIB, 8 * MIB))
                tokens[client.submit(body, json_type)] = token
            await client.flush()
            for stream_id, token in tokens.items():
                reply = client.streams[stream_id]
                await reply.done.wait()
                reply.sha256 = reply.hash.hexdigest()
                reply.body = getattr(reply, "body_head", b"")
                await self.judge_by_hash(road, reply, started, token)
            return
        self.counts[road] += 1
        self.counts["left_before_reply" if "before_head" in road or "mid_body" in road else "left_streams"] += 1
        if road == "h2_reset_mid_body":
            stream_id = client.submit(self.bodies["chat_1k"], {**json_type, "x-quorvane-bypass": "true"}, send_body=False)
            await client.flush()
            await asyncio.sleep(0.01)
            await client.reset(stream_id)
        elif road in ("h2_reset_before_head", "h2_close_before_head"):
            body, _ = self.big_stream_body(64 * 1024, delay_ms=HEAD_DELAY_MS)
            stream_id = client.submit(body, json_type)
            await client.flush()
            await asyncio.sleep(rng.uniform(0.01, HEAD_DELAY_MS / 2000))
            if road == "h2_reset_before_head":
                await client.reset(stream_id)
                await asyncio.sleep(0.05)  # the connection stays while the proxy takes the reset
        else:
            body, _ = self.big_stream_body(4 * MIB)
            stream_id = client.submit(body, json_type)
            await client.flush()
            reply = client.streams[stream_id]
            limit = rng.randint(1, 2 * MIB)
            while reply.size < limit and not reply.done.is_set():
                await asyncio.sleep(0.005)
            if road == "h2_reset_mid_stream":
                await client.reset(stream_id)
                await asyncio.sleep(0.05)

    async def h2_burst_worker(self):
        """h2load bursts: many concurrent streams on few connections; every reply must be 2xx."""
        url = f"http://127.0.0.1:{self.args.proxy_port}{CHAT}"
        while time.monotonic() < self.stop_at:
            started = time.monotonic()
            proc = await asyncio.create_subprocess_exec(
                "h2load", "-n", "400", "-c", "4", "-m", "16", "-d", str(Path(self.args.bodies) / "chat_1k.json"),
                "-H", "content-type: application/json", "-H", "x-quorvane-bypass: true", url,
                stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.STDOUT)
            out, _ = await proc.communicate()
            text = out.decode()
            self.counts["h2_burst"] += 1
            ok = "400 succeeded" in text and "status codes: 400 2xx" in text
            if not ok and not self.peers.excused(started, time.monotonic()):
                self.fail("h2_burst", "not every stream answered 2xx: " +
                          " | ".join(l for l in text.splitlines() if l.startswith(("requests:", "status codes:"))))
            await asyncio.sleep(1)

    async def restarter(self):
        rng = random.Random(99)
        ports = [self.args.upstream_port, self.args.local_port]
        while True:
            delay = self.args.restart_every * rng.uniform(0.7, 1.3)
            # No restart once the traffic has stopped: the last stats must come from a running peer,
            # and the driver must not outlive its traffic.
            if time.monotonic() + delay >= self.stop_at - 1:
                return
            await asyncio.sleep(delay)
            port = rng.choice(ports)
            await asyncio.get_running_loop().run_in_executor(None, self.peers.restart, port)
            self.counts["peer_restarts"] += 1

    async def run(self):
        for port in self.peers.ports:
            self.peers.start(port)
        try:
            await self.learn_expected()
            self.stop_at = time.monotonic() + self.args.seconds
            tasks = [self.h1_worker(i) for i in range(self.args.workers)]
            tasks += [self.h2_worker(i) for i in range(2)] + [self.h2_own_worker(i) for i in range(2)]
            tasks += [self.h2_burst_worker(), self.restarter()]
            await asyncio.gather(*tasks)
        finally:
            abandoned = self.peer_abandoned()
            self.peers.stop()
        summary = {"requests": dict(sorted(self.counts.items())), "wrong_replies": dict(self.failures),
                   "bodies_not_matching": self.mismatched,
                   "examples": self.examples, "peer_abandoned_streams_last_run": abandoned}
        print(json.dumps(summary))
        return 1 if self.failures else 0

    def peer_abandoned(self):
        out = {}
        for port in self.peers.ports:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
                    s.sendall(b"GET /__peer/stats HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                    data = b""
                    while chunk := s.recv(4096):
                        data += chunk
                out[port] = json.loads(data.split(b"\r\n\r\n", 1)[1]).get("abandoned")
            except (OSError, ValueError, IndexError):
                out[port] = None
        return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--proxy-port", type=int, required=True)
    parser.add_argument("--upstream-port", type=int, required=True)
    parser.add_argument("--local-port", type=int, required=True)
    parser.add_argument("--peer-bin", required=True)
    parser.add_argument("--bodies", required=True)
    parser.add_argument("--seconds", type=float, default=1800)
    parser.add_argument("--workers", type=int, default=12)
    parser.add_argument("--restart-every", type=float, default=45)
    args = parser.parse_args()
    # Ended by the soak script: unwind, so that the peers it started are stopped too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    sys.exit(asyncio.run(Soak(args).run()))


if __name__ == "__main__":
    main()
