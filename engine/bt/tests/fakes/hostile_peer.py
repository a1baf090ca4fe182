#!/usr/bin/python3
"""A scripted BitTorrent peer (BEP 3, 10, 11, 9) for the session tests, driven by JSON lines.

Run with /usr/bin/python3; bencoding goes through libtorrent's bencode (python3-libtorrent),
so that the peer shares no code with the engine. Each line on stdin is one request object
with a "cmd"; each answer is one line on stdout: {"ok": true, ...} or {"ok": false,
"error": text}. The process ends at the end of its input.

The torrent's content is generated: byte i is (i * 2654435761 >> 13) & 0xff.

Requests:
  {"cmd": "start", "info_hash": hex, "total": bytes, "piece_length": bytes,
   "switches": {...}}
      listens on 127.0.0.1 (an ephemeral port) and answers {"port": n}. Every
      connection it accepts plays the script the switches give (below). Answers with
      the port once listening.
  {"cmd": "record"}
      what each connection received, in accept order: {"connections": [{"handshake":
      {"reserved", "info_hash", "peer_id"} (hex), "ext_handshake": the decoded
      dictionary (byte strings as text when printable, else hex), "messages": [...]
      (each {"type": "interested"|"not_interested"|"request"|"cancel"|"keepalive"|
      "extended"|..., with "index", "begin", "length" for requests and cancels}),
      "bad_requests": requests past the torrent's end, "closed": the peer closed it}]}.
  {"cmd": "wait", "type": message type, "count": n, "timeout": seconds}
      waits until the latest connection has received n messages of that type (type
      "closed": until it was closed by us); {"ok": false} on time-out.
  {"cmd": "wait_connections", "count": n, "timeout": seconds}
  {"cmd": "send", "what": "choke"|"unchoke"|"have"|"pex"|"raw", ...}
      sends on the latest connection: "have" with "index"; "pex" with "message", a PEX message description
      (below); "raw" with "hex" bytes.
  {"cmd": "serve", "on": bool}
      turns serving requests on or off on the latest connection.

Switches (all optional; none gives an honest seed):
  bad_protocol        the handshake's protocol string is wrong
  other_info_hash     the handshake names another info hash
  no_extensions       no extension bit, no extended handshake
  reqq                the value of "reqq" in the extended handshake; null leaves it out
  have_piece_count    after the bitfield, a have for index = the piece count
  bitfield_long       the bitfield is one byte longer than the torrent needs
  bitfield_twice      the bitfield is sent twice
  haves_only          [indices]: haves in place of a bitfield
  unknown_2mib        a message of id 14 of 2 MiB after the bitfield
  ext_empty           an extended message without even its id, after the handshake
  ext_2mib            an extended message of 2 MiB after the handshake
  piece_longer        n: every block served carries n bytes more than asked
  unrequested         n: once unchoked and asked once, n bytes of blocks nobody asked for
  never_unchoke       never unchokes
  serve               false: unchokes but serves no request (default true)
  choke_after         n: after n requests, chokes (and drops the requests)
  choke_storm         n: after the first request, n choke/unchoke pairs
  corrupt_pieces      [indices]: those pieces are served with wrong bytes
  pex                 [messages]: peer-exchange messages sent after our extended handshake
  close_bad_request   close the connection at a request past the torrent's end (default
                      true, as real peers do)
  metadata            hex of the torrent's info dictionary: advertised as "metadata_size" and
                      served in 16 KiB pieces to ut_metadata requests (BEP 9)
  metadata_reject     answers every ut_metadata request with a reject
A PEX message: {"id": extended id (default: the ut_pex id we advertised), then any of
"added", "added.f", "added6", "added6.f", "dropped", "dropped6" as hex byte strings}.
"""
import json
import socket
import struct
import sys
import threading
import time

import libtorrent as lt

PROTOCOL = b"\x13BitTorrent protocol"
OWN_PEX_ID = 7
OWN_METADATA_ID = 3


def content(begin, length):
    return bytes(((i * 2654435761) >> 13) & 0xFF for i in range(begin, begin + length))


def printable(value):
    if isinstance(value, bytes):
        try:
            text = value.decode("ascii")
            if text.isprintable():
                return text
        except UnicodeDecodeError:
            pass
        return value.hex()
    if isinstance(value, dict):
        return {printable(k): printable(v) for k, v in value.items()}
    if isinstance(value, list):
        return [printable(v) for v in value]
    return value


def message(msg_id, body=b""):
    return struct.pack(">IB", len(body) + 1, msg_id) + body


def extended(ext_id, payload):
    return message(20, bytes([ext_id]) + payload)


class Connection:
    def __init__(self, peer, sock):
        self.peer = peer
        self.sock = sock
        self.send_lock = threading.Lock()
        self.handshake = None
        self.ext_handshake = None
        self.messages = []
        self.bad_requests = []
        self.closed = False
        self.serving = peer.switches.get("serve", True)
        self.requests_seen = 0
        self.their_pex_id = 0
        self.their_metadata_id = 0
        self.choked = True

    # ---- output ----

    def send(self, data):
        with self.send_lock:
            try:
                self.sock.sendall(data)
                return True
            except OSError:
                return False

    def record(self, entry):
        with self.peer.cond:
            self.messages.append(entry)
            self.peer.cond.notify_all()

    # ---- input ----

    def read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def run(self):
        try:
            self.play()
        except (EOFError, OSError):
            pass
        with self.peer.cond:
            self.closed = True
            self.peer.cond.notify_all()
        try:
            self.sock.close()
        except OSError:
            pass

    def play(self):
        sw = self.peer.switches
        p = self.peer
        hs = self.read(68)
        with p.cond:
            self.handshake = {"protocol": hs[:20].hex(), "reserved": hs[20:28].hex(),
                              "info_hash": hs[28:48].hex(), "peer_id": hs[48:68].hex()}
            p.cond.notify_all()
        protocol = b"\x13BitTorrent protocoX" if sw.get("bad_protocol") else PROTOCOL
        reserved = bytearray(8)
        if not sw.get("no_extensions"):
            reserved[5] |= 0x10
        info_hash = p.info_hash
        if sw.get("other_info_hash"):
            info_hash = bytes(b ^ 0x5A for b in info_hash)
        self.send(protocol + bytes(reserved) + info_hash + b"-HP0001-" + b"h" * 12)
        if not sw.get("no_extensions"):
            hand = {"m": {"ut_pex": OWN_PEX_ID, "ut_metadata": OWN_METADATA_ID}, "v": "hostile"}
            if sw.get("metadata"):
                hand["metadata_size"] = len(bytes.fromhex(sw["metadata"]))
            if "reqq" not in sw:
                hand["reqq"] = 250
            elif sw["reqq"] is not None:
                hand["reqq"] = sw["reqq"]
            self.send(extended(0, lt.bencode(hand)))
            if sw.get("ext_empty"):
                self.send(message(20))
            if sw.get("ext_2mib"):
                self.send(extended(5, b"\x00" * (2 * 1024 * 1024 - 1)))
        pieces = p.pieces
        if sw.get("haves_only") is not None:
            for index in sw["haves_only"]:
                self.send(message(4, struct.pack(">I", index)))
        else:
            size = (pieces + 7) // 8
            bits = bytearray(b"\xff" * size)
            if pieces % 8:
                bits[-1] = (0xFF << (8 - pieces % 8)) & 0xFF
            if sw.get("bitfield_long"):
                bits += b"\x00"
            self.send(message(5, bytes(bits)))
            if sw.get("bitfield_twice"):
                self.send(message(5, bytes(bits)))
        if sw.get("have_piece_count"):
            self.send(message(4, struct.pack(">I", pieces)))
        if sw.get("unknown_2mib"):
            self.send(message(14, b"\x00" * (2 * 1024 * 1024 - 1)))
        while True:
            self.handle(self.read_message())

    def read_message(self):
        length = struct.unpack(">I", self.read(4))[0]
        if length == 0:
            return None, b""
        body = self.read(length)
        return body[0], body[1:]

    def handle(self, msg):
        msg_id, body = msg
        sw = self.peer.switches
        if msg_id is None:
            self.record({"type": "keepalive"})
        elif msg_id == 2:
            self.record({"type": "interested"})
            if not sw.get("never_unchoke") and self.choked:
                self.choked = False
                self.send(message(1))
        elif msg_id == 3:
            self.record({"type": "not_interested"})
        elif msg_id in (6, 8):
            index, begin, length = struct.unpack(">III", body)
            entry = {"type": "request" if msg_id == 6 else "cancel", "index": index, "begin": begin,
                     "length": length}
            if msg_id == 6:
                self.on_request(entry)
            else:
                self.record(entry)
        elif msg_id == 20:
            self.on_extended(body)
        else:
            self.record({"type": "other", "id": msg_id, "length": len(body)})

    def on_request(self, entry):
        p = self.peer
        sw = p.switches
        index, begin, length = entry["index"], entry["begin"], entry["length"]
        pos = index * p.piece_length + begin
        bad = index >= p.pieces or begin + length > p.piece_length or pos + length > p.total or length == 0
        if bad:
            with p.cond:
                self.bad_requests.append(entry)
        self.record(entry)
        if bad and sw.get("close_bad_request", True):
            raise EOFError
        self.requests_seen += 1
        if sw.get("choke_after") and self.requests_seen == sw["choke_after"]:
            self.choked = True
            self.serving = False
            self.send(message(0))
            return
        if sw.get("choke_storm") and self.requests_seen == 1:
            out = b""
            for _ in range(sw["choke_storm"]):
                out += message(0) + message(1)
            self.send(out)
        if sw.get("unrequested") and self.requests_seen == 1:
            left = sw["unrequested"]
            block = 0
            blocks = []
            while left > 0:
                n = min(16384, left)
                # Blocks of the last piece at offsets nobody asks for (odd starts).
                blocks.append(message(7, struct.pack(">II", 0, 1 + (block % 8)) + b"\x00" * n))
                block += 1
                left -= n
            for m in blocks:
                if not self.send(m):
                    raise EOFError
        if bad or not self.serving or self.choked:
            return
        extra = sw.get("piece_longer", 0)
        data = content(pos, min(length + extra, p.total - pos) if extra else length)
        if extra and len(data) < length + extra:
            data += b"\x00" * (length + extra - len(data))
        if index in sw.get("corrupt_pieces", []):
            data = bytes(b ^ 0xFF for b in data)
        self.send(message(7, struct.pack(">II", index, begin) + data))

    def on_extended(self, body):
        if not body:
            self.record({"type": "extended", "ext_id": None})
            return
        ext_id, payload = body[0], body[1:]
        self.record({"type": "extended", "ext_id": ext_id, "length": len(payload)})
        if ext_id == OWN_METADATA_ID:
            self.on_metadata(payload)
            return
        if ext_id != 0:
            return
        try:
            decoded = lt.bdecode(payload)
        except Exception:
            decoded = None
        with self.peer.cond:
            self.ext_handshake = printable(decoded) if decoded is not None else {"undecodable": payload.hex()}
            self.peer.cond.notify_all()
        if isinstance(decoded, dict):
            m = decoded.get(b"m", {})
            self.their_pex_id = m.get(b"ut_pex", 0) if isinstance(m, dict) else 0
            self.their_metadata_id = m.get(b"ut_metadata", 0) if isinstance(m, dict) else 0
        for described in self.peer.switches.get("pex", []):
            self.send_pex(described)

    def on_metadata(self, payload):
        sw = self.peer.switches
        try:
            req = lt.bdecode(payload)
        except Exception:
            req = None
        if not isinstance(req, dict) or req.get(b"msg_type") != 0 or self.their_metadata_id == 0:
            return
        piece = req.get(b"piece", -1)
        info = bytes.fromhex(sw.get("metadata", ""))
        with self.peer.cond:
            self.messages.append({"type": "metadata_request", "piece": piece})
            self.peer.cond.notify_all()
        if sw.get("metadata_reject") or not info or piece < 0 or piece * 16384 >= len(info):
            self.send(extended(self.their_metadata_id, lt.bencode({"msg_type": 2, "piece": piece})))
            return
        data = info[piece * 16384:(piece + 1) * 16384]
        head = lt.bencode({"msg_type": 1, "piece": piece, "total_size": len(info)})
        self.send(extended(self.their_metadata_id, head + data))

    def send_pex(self, described):
        fields = {}
        for key in ("added", "added.f", "added6", "added6.f", "dropped", "dropped6"):
            if key in described:
                fields[key] = bytes.fromhex(described[key])
        ext_id = described.get("id", self.their_pex_id)
        return self.send(extended(ext_id, lt.bencode(fields)))


class Peer:
    def __init__(self):
        self.cond = threading.Condition()
        self.connections = []
        self.switches = {}
        self.listener = None

    def start(self, req):
        self.info_hash = bytes.fromhex(req["info_hash"])
        self.total = req["total"]
        self.piece_length = req["piece_length"]
        self.pieces = (self.total + self.piece_length - 1) // self.piece_length
        self.switches = req.get("switches", {})
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        threading.Thread(target=self.accept, daemon=True).start()
        return {"port": self.listener.getsockname()[1]}

    def accept(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn = Connection(self, sock)
            with self.cond:
                self.connections.append(conn)
                self.cond.notify_all()
            threading.Thread(target=conn.run, daemon=True).start()

    def latest(self):
        return self.connections[-1] if self.connections else None

    def record(self):
        with self.cond:
            return {"connections": [{"handshake": c.handshake, "ext_handshake": c.ext_handshake,
                                     "messages": list(c.messages), "bad_requests": list(c.bad_requests),
                                     "closed": c.closed} for c in self.connections]}

    def wait(self, req):
        deadline = time.monotonic() + req.get("timeout", 60)
        kind = req["type"]
        count = req.get("count", 1)

        def done():
            c = self.latest()
            if c is None:
                return False
            if kind == "closed":
                return c.closed
            if kind == "ext_handshake":
                return c.ext_handshake is not None
            return sum(1 for m in c.messages if m["type"] == kind) >= count

        with self.cond:
            while not done():
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)
        return {}

    def wait_connections(self, req):
        deadline = time.monotonic() + req.get("timeout", 60)
        with self.cond:
            while len(self.connections) < req["count"]:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)
        return {}

    def send(self, req):
        c = self.latest()
        if c is None:
            return None
        what = req["what"]
        if what == "choke":
            c.choked = True
            ok = c.send(message(0))
        elif what == "unchoke":
            c.choked = False
            ok = c.send(message(1))
        elif what == "have":
            ok = c.send(message(4, struct.pack(">I", req["index"])))
        elif what == "pex":
            ok = c.send_pex(req["message"])
        elif what == "raw":
            ok = c.send(bytes.fromhex(req["hex"]))
        else:
            return None
        return {} if ok else None

    def serve(self, req):
        c = self.latest()
        if c is None:
            return None
        c.serving = req["on"]
        return {}


def main():
    peer = Peer()
    handlers = {"start": peer.start, "record": lambda r: peer.record(), "wait": peer.wait,
                "wait_connections": peer.wait_connections, "send": peer.send, "serve": peer.serve}
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            req = json.loads(line)
            handler = handlers.get(req.get("cmd"))
            answer = handler(req) if handler else None
            if answer is None:
                out = {"ok": False, "error": "failed: " + line[:200]}
            else:
                out = dict(answer)
                out["ok"] = True
        except Exception as e:  # the test reads the error
            out = {"ok": False, "error": repr(e)}
        sys.stdout.write(json.dumps(out) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
