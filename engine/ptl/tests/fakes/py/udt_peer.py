#!/usr/bin/python3
"""A second implementation of the reliable UDP transport, for tests.

Written from the packet tables alone (its own packing, never the engine's): the
13-byte common header, syn (31 bytes), reset and keepalive (13), ack (37 + bitmap)
and data (33 + payload), little-endian. It keeps a fixed send window, acknowledges
with the selective bitmap (bit i: packet F + i is held here), resends on its own
timer and on three duplicate acknowledgements, and skips what the engine's bitmaps
say the engine holds. Datagrams of at most 1488 bytes are scrambled with obscure.py
when a variant is given; every received datagram is unscrambled when it is scrambled.

Usage: udt_peer.py --mode connect|accept [options]
  --host H --port P     connect: where the engine's UDP socket listens
  --peerid ID           its own peer id (its ELF hash goes in every header)
  --conn-port N         its connection port (default 4242); --dst-port N the port it
                        names as the engine's (connect; default 0)
  --send N --seed S     bytes it sends once connected (a pattern from the seed)
  --recv N              bytes it expects
  --window N            fixed send window in bytes (default 64 segments)
  --ob V --obscure M K A C   scramble with variant V (constants of the engine)
Prints "port N" (its UDP port) at once, "connected" after the handshake and
"done SENT_SHA256 RECEIVED_SHA256 resent=N sacked=N fast=N scrambled_in=N" (the
last: scrambled datagrams it received) once all it sent is
acknowledged and all it expected arrived; "reset" when the engine resets. It keeps
answering until its standard input ends.
"""
import argparse
import hashlib
import os
import random
import select
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import obscure  # noqa: E402

VERSION = 59
SYN, RESET, KEEPALIVE, ACK, DATA = 6, 7, 8, 17, 18
SEGMENT = 1407
RECV_WINDOW = 327680
SCRAMBLE_MAX = 1488
RESEND_MS = 200
SYN_RESEND_MS = 1000


def elf_hash(text):
    h = 0
    for ch in text.encode()[:16]:
        c = ch - 256 if ch >= 128 else ch  # a signed byte
        h = ((h << 4) + c) & 0xFFFFFFFF
        g = h & 0xF0000000
        if g:
            h ^= g >> 24
        h &= ~g & 0xFFFFFFFF
    return h


def before(a, b):
    return ((a - b) & 0xFFFFFFFF) >= 0x80000000


def after(a, b):
    return before(b, a)


def now_ms():
    return time.monotonic() * 1000.0


class Peer:
    def __init__(self, args):
        self.a = args
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.setblocking(False)
        self.own_hash = elf_hash(args.peerid)
        self.state = "idle"
        self.addr = (args.host, args.port) if args.mode == "connect" else None
        self.local_port = args.conn_port
        self.remote_port = args.dst_port
        self.init_seq = random.getrandbits(32)
        self.last_syn = 0.0
        # Sending.
        self.data = random.Random(args.seed).randbytes(args.send) if args.send else b""
        self.sent_sha = hashlib.sha256(self.data).hexdigest()
        self.offset = 0
        self.next_seq = 0
        self.base = 0
        self.next_pkt = 1
        self.unacked = {}  # packet number -> [seq, payload, last sent ms, held by the engine]
        self.order = []    # packet numbers in send order
        self.right_edge = 0
        self.peer_window = 0
        self.last_ack = None
        self.dups = 0
        self.resent = self.sacked = self.fast = 0
        self.scrambled_in = 0
        # Receiving.
        self.expect = 0
        self.buffered = {}  # seq -> (payload, packet number)
        self.first_missing = 1
        self.max_pkt = 1
        self.max_seen = 0
        self.received = 0
        self.recv_sha = hashlib.sha256()
        self.unacked_in = 0
        self.ack_due = None
        self.done = False

    # -- wire ------------------------------------------------------------------
    def head(self, kind):
        return struct.pack("<IBHHI", VERSION, kind, self.local_port, self.remote_port, self.own_hash)

    def out(self, datagram):
        if self.a.ob and len(datagram) <= SCRAMBLE_MAX:
            datagram = obscure.udp_encrypt(self.a.ob, datagram)
        try:
            self.sock.sendto(datagram, self.addr)
        except (BlockingIOError, InterruptedError):
            pass  # lost, as on any network

    def send_syn(self, flag):
        expect = self.expect if self.state != "idle" else 0
        self.out(struct.pack("<IBIHHIIIIH", VERSION, SYN, flag, self.local_port, self.remote_port, self.own_hash,
                             self.init_seq, expect, RECV_WINDOW, 0))
        self.last_syn = now_ms()

    def send_ack(self):
        bits = 0
        bitmap = b""
        if self.buffered and after(self.max_pkt, self.first_missing):
            bits = (self.max_pkt - self.first_missing + 1) & 0xFFFFFFFF
            b = bytearray((bits + 7) // 8)
            for _, pkt in self.buffered.values():
                i = (pkt - self.first_missing) & 0xFFFFFFFF
                if i < bits:
                    b[i // 8] |= 0x80 >> (i % 8)
            bitmap = bytes(b)
        self.out(self.head(ACK) + struct.pack("<IIIIII", RECV_WINDOW, self.next_seq, self.expect, self.max_seen,
                                              self.first_missing, bits) + bitmap)
        self.unacked_in = 0
        self.ack_due = None

    def send_data(self, pkt):
        seq, payload, _, _ = self.unacked[pkt]
        self.out(self.head(DATA) + struct.pack("<IIIII", seq, self.expect, RECV_WINDOW, len(payload), pkt) + payload)
        self.unacked[pkt][2] = now_ms()

    # -- handshake -------------------------------------------------------------
    def connected(self):
        self.state = "connected"
        self.next_seq = (self.init_seq + 1) & 0xFFFFFFFF
        self.base = self.next_seq
        self.right_edge = (self.base + self.peer_window) & 0xFFFFFFFF
        print("connected", flush=True)

    def on_syn(self, flag, src, dst, hsh, init, window, addr):
        if self.a.mode == "accept":
            if flag != 0:
                return
            if self.state == "idle":
                self.addr = addr
                self.local_port, self.remote_port = dst, src
                self.expect = (init + 1) & 0xFFFFFFFF
                self.max_seen = init
                self.peer_window = window
                self.state = "accepting"
            if (src, dst) == (self.remote_port, self.local_port) and self.state == "accepting":
                self.send_syn(1)
            return
        if flag != 1 or dst != self.local_port:
            return
        if self.state == "syn_sent":
            self.remote_port = src
            self.expect = (init + 1) & 0xFFFFFFFF
            self.max_seen = init
            self.peer_window = window
            self.connected()
        if self.state == "connected" and src == self.remote_port:
            self.send_ack()  # also for a repeated reply: our ack was lost

    # -- acknowledgements ------------------------------------------------------
    def on_ack(self, window, peer_seq, ack, echo, first, bits, bitmap, packet=True):
        if self.state == "accepting" and ack == ((self.init_seq + 1) & 0xFFFFFFFF):
            self.connected()
        if self.state != "connected":
            return
        if after(peer_seq, self.max_seen):
            self.max_seen = peer_seq
        if before(ack, self.base) or after(ack, self.next_seq):
            return
        edge = (ack + window) & 0xFFFFFFFF
        if after(edge, self.right_edge):
            self.right_edge = edge
        advanced = ack != self.base
        self.base = ack
        while self.order:
            pkt = self.order[0]
            seq, payload, _, _ = self.unacked[pkt]
            if after((seq + len(payload)) & 0xFFFFFFFF, ack):
                break
            del self.unacked[pkt]
            self.order.pop(0)
        for i in range(bits):
            if bitmap[i // 8] & (0x80 >> (i % 8)):
                pkt = (first + i) & 0xFFFFFFFF
                rec = self.unacked.get(pkt)
                if rec is not None and not rec[3]:
                    rec[3] = True
                    self.sacked += 1
        if advanced or not self.order:
            self.dups = 0
        elif packet:  # the acknowledgement fields of a data packet do not count
            self.dups += 1
            if self.dups == 3:
                for pkt in self.order:
                    if not self.unacked[pkt][3]:
                        self.send_data(pkt)
                        self.resent += 1
                        self.fast += 1
                        break

    # -- data ------------------------------------------------------------------
    def on_data(self, seq, ack, window, length, pkt, payload):
        if self.state == "accepting" and ack == ((self.init_seq + 1) & 0xFFFFFFFF):
            self.connected()
        if self.state != "connected" or len(payload) != length:
            return
        if after(seq, self.max_seen):
            self.max_seen = seq
        end = (seq + length) & 0xFFFFFFFF
        if before(seq, self.expect) or after(end, (self.expect + RECV_WINDOW) & 0xFFFFFFFF) or length == 0:
            self.send_ack()
        else:
            if seq not in self.buffered:
                self.buffered[seq] = (payload, pkt)
                if after(pkt, self.max_pkt):
                    self.max_pkt = pkt
            in_order = seq == self.expect
            while self.expect in self.buffered:
                p, n = self.buffered.pop(self.expect)
                self.recv_sha.update(p)
                self.received += len(p)
                self.expect = (self.expect + len(p)) & 0xFFFFFFFF
                self.first_missing = (n + 1) & 0xFFFFFFFF
            if in_order:
                self.unacked_in += 1
                if self.unacked_in >= 2:
                    self.send_ack()
                elif self.ack_due is None:
                    self.ack_due = now_ms() + 20
            else:
                self.send_ack()
        self.on_ack(window, seq, ack, 0, 0, 0, b"", packet=False)

    # -- loop ------------------------------------------------------------------
    def fill(self):
        limit = min(self.a.window, (self.right_edge - self.base) & 0xFFFFFFFF)
        while self.offset < len(self.data):
            in_flight = (self.next_seq - self.base) & 0xFFFFFFFF
            n = min(SEGMENT, len(self.data) - self.offset)
            if in_flight + n > limit:
                return
            pkt = self.next_pkt
            self.next_pkt = (self.next_pkt + 1) & 0xFFFFFFFF
            self.unacked[pkt] = [self.next_seq, self.data[self.offset:self.offset + n], 0.0, False]
            self.order.append(pkt)
            self.send_data(pkt)
            self.offset += n
            self.next_seq = (self.next_seq + n) & 0xFFFFFFFF

    def timers(self):
        t = now_ms()
        if self.state in ("syn_sent", "accepting") and t - self.last_syn >= SYN_RESEND_MS:
            self.send_syn(0 if self.state == "syn_sent" else 1)
        if self.state != "connected":
            return
        if self.ack_due is not None and t >= self.ack_due:
            self.send_ack()
        for pkt in self.order:
            rec = self.unacked[pkt]
            if not rec[3] and t - rec[2] >= RESEND_MS:
                self.send_data(pkt)
                self.resent += 1
        self.fill()
        if not self.done and self.offset == len(self.data) and not self.order and self.received >= self.a.recv:
            self.done = True
            print("done %s %s resent=%d sacked=%d fast=%d scrambled_in=%d" % (
                self.sent_sha, self.recv_sha.hexdigest(), self.resent, self.sacked, self.fast, self.scrambled_in),
                flush=True)

    def handle(self, datagram, addr):
        variant, datagram = obscure.udp_decrypt(datagram)
        if variant:
            self.scrambled_in += 1
        if len(datagram) < 5:
            return
        version, kind = struct.unpack_from("<IB", datagram)
        if version <= 49:
            return
        if kind == SYN:
            if len(datagram) < 29:
                return
            _, _, flag, src, dst, hsh, init, _, window = struct.unpack_from("<IBIHHIIII", datagram)
            self.on_syn(flag, src, dst, hsh, init, window, addr)
            return
        if len(datagram) < 13:
            return
        _, _, src, dst, hsh = struct.unpack_from("<IBHHI", datagram)
        if self.state not in ("connected", "accepting") or (src, dst) != (self.remote_port, self.local_port):
            return
        if kind == RESET:
            print("reset", flush=True)
            self.state = "reset"
        elif kind == ACK and len(datagram) >= 37:
            window, peer_seq, ack, echo, first, bits = struct.unpack_from("<IIIIII", datagram, 13)
            bitmap = datagram[37:]
            if len(bitmap) == (bits + 7) // 8:
                self.on_ack(window, peer_seq, ack, echo, first, bits, bitmap)
        elif kind == DATA and len(datagram) >= 33:
            seq, ack, window, length, pkt = struct.unpack_from("<IIIII", datagram, 13)
            self.on_data(seq, ack, window, length, pkt, datagram[33:])

    def run(self):
        print("port %d" % self.sock.getsockname()[1], flush=True)
        if self.a.mode == "connect":
            self.state = "syn_sent"
            self.send_syn(0)
        stdin = sys.stdin.buffer
        while self.state != "reset":
            r, _, _ = select.select([self.sock, stdin], [], [], 0.01)
            if stdin in r and not os.read(stdin.fileno(), 4096):
                return
            if self.sock in r:
                for _ in range(256):
                    try:
                        datagram, addr = self.sock.recvfrom(65536)
                    except (BlockingIOError, InterruptedError):
                        break
                    self.handle(datagram, addr)
                if self.state == "connected":
                    self.fill()
            self.timers()
        # After a reset: wait for the end of the input.
        while os.read(stdin.fileno(), 4096):
            pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", choices=("connect", "accept"), required=True)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--peerid", default="PYTHONPEER000001")
    p.add_argument("--conn-port", type=int, default=4242)
    p.add_argument("--dst-port", type=int, default=0)
    p.add_argument("--send", type=int, default=0)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--recv", type=int, default=0)
    p.add_argument("--window", type=int, default=64 * SEGMENT)
    p.add_argument("--ob", type=int, default=0)
    p.add_argument("--obscure", type=int, nargs=4, default=(0, 0, 0, 0))
    args = p.parse_args()
    obscure.configure(*args.obscure)
    Peer(args).run()


if __name__ == "__main__":
    main()
