#!/usr/bin/python3
"""libtorrent as a test peer and reference, driven by JSON lines.

Run with /usr/bin/python3 (the python3-libtorrent package). Each line on stdin is one
request object with a "cmd"; each answer is one line on stdout: {"ok": true, ...} or
{"ok": false, "error": text}. The process ends at the end of its input.

Requests:
  {"cmd": "make", "maker": "mktorrent"|"libtorrent", "mode": "v1"|"hybrid",
   "root": path, "out": path, "piece_length": bytes, "announce": [urls]}
      makes the torrent of root (a file or a folder; mktorrent writes v1 only) and
      answers as "info" does for it, plus "sha256": {relative path: hex} of root's files.
  {"cmd": "info", "torrent": path}
      libtorrent's reading: "info_hash" (v1, hex), "name", "total_size",
      "piece_length", "num_pieces" and "files", the file storage in order, each with
      "index", "path" (inside the torrent, "/"-separated, without the torrent's name),
      "size", "offset" and "pad".
  {"cmd": "roundtrip", "hex": bytes}
      libtorrent's bencode of its bdecode of the bytes: {"hex": bytes}.
  {"cmd": "sample", "seed": n}
      a random bencoded value written by libtorrent: {"hex": bytes}.
  {"cmd": "seed", "torrent": path, "save_path": folder, "tcp": bool, "utp": bool,
   "upload_rate": bytes per second (optional; 0 unlimited), "tracker": url (optional)}
      starts a libtorrent session on 127.0.0.1 (an ephemeral port; no DHT, local peer
      discovery, UPnP or NAT-PMP; every interested peer unchoked) that seeds the
      torrent from save_path over the transports named, and answers once it seeds:
      {"port": the listening port (TCP and uTP share it)}. With "tracker" the seed
      announces to that tracker alone (in place of the torrent's) and answers only
      once the tracker has taken an announce of it. It seeds until the end of the
      input.
  {"cmd": "stats", "port": seed port}
      what that seed did so far: {"uploaded": payload bytes sent, "peers": [{"ip",
      "port"}] connected now, "seen": ["ip:port", ...] every peer that
      connected since it started}.
  {"cmd": "leech", "torrent": path, "save_path": folder, "peer_port": port,
   "rate": bytes per second}
      a session that downloads the torrent from 127.0.0.1:peer_port at that rate (so
      that it stays in the swarm), answering once connected: {"port": its listening
      port}. Peer exchange between it and the seed is on (libtorrent's default).
  {"cmd": "counters", "prefix": text}
      libtorrent's session counters of the first session made, those whose names
      start with prefix (say "utp."): {"counters": {name: value}}.
  {"cmd": "dht_swarm", "count": n, "torrent": path, "save_path": folder}
      n sessions on 127.0.0.1 with the DHT (no local peer discovery, UPnP or
      NAT-PMP), their one-node-per-address rules and per-address rate limits off, each told of the first one's
      node. With a torrent the first one seeds it and announces it to the DHT, and
      the answer waits until another session stored that announce. Answers once every
      session knows another node: {"ports": [each session's DHT port, which is also
      its peer port]}.
  {"cmd": "dht_join", "port": DHT port on 127.0.0.1}
      one more DHT session (not in the swarm's list) that knows only the node there,
      answering once its own lookups through that node taught it another one:
      {"nodes": its routing table's node count}.
  {"cmd": "download", "torrent": path, "save_path": folder, "peer_port": port,
   "utp": bool, "timeout": seconds}
      a second libtorrent session that downloads the torrent from 127.0.0.1:peer_port
      over uTP (or TCP) into save_path: {"seconds": wall time, "bytes": total}.
"""
import hashlib
import json
import os
import random
import subprocess
import sys
import time

import libtorrent as lt


def file_table(ti):
    fs = ti.files()
    files = []
    for i in range(fs.num_files()):
        path = fs.file_path(i).replace(os.sep, "/")
        if fs.num_files() > 1 or "/" in path:
            # The storage paths begin with the torrent's name for a folder.
            head, _, rest = path.partition("/")
            path = rest if head == ti.name() else path
        files.append({
            "index": i,
            "path": path,
            "size": fs.file_size(i),
            "offset": fs.file_offset(i),
            "pad": bool(fs.file_flags(i) & lt.file_storage.flag_pad_file),
        })
    return files


def info(path):
    ti = lt.torrent_info(path)
    return {
        "info_hash": str(ti.info_hashes().v1),
        "name": ti.name(),
        "total_size": ti.total_size(),
        "piece_length": ti.piece_length(),
        "num_pieces": ti.num_pieces(),
        "files": file_table(ti),
    }


def sha256_of(root):
    out = {}
    if os.path.isfile(root):
        with open(root, "rb") as f:
            out[os.path.basename(root)] = hashlib.sha256(f.read()).hexdigest()
        return out
    for folder, _, names in os.walk(root):
        for name in names:
            full = os.path.join(folder, name)
            with open(full, "rb") as f:
                out[os.path.relpath(full, root)] = hashlib.sha256(f.read()).hexdigest()
    return out


def make(req):
    root = req["root"].rstrip("/")
    out = req["out"]
    piece_length = int(req.get("piece_length", 16384))
    announce = req.get("announce", ["http://127.0.0.1:1/announce"])
    if req.get("maker") == "mktorrent":
        exponent = piece_length.bit_length() - 1
        args = ["mktorrent", "-d", "-l", str(exponent), "-o", out]
        for url in announce:
            args += ["-a", url]
        if os.path.exists(out):
            os.remove(out)
        done = subprocess.run(args + [root], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            raise RuntimeError(done.stdout.decode(errors="replace").strip().splitlines()[-1])
    else:
        fs = lt.file_storage()
        lt.add_files(fs, root)
        flags = lt.create_torrent.v1_only if req.get("mode", "v1") == "v1" else 0
        ct = lt.create_torrent(fs, piece_length, flags=flags)
        for tier, url in enumerate(announce):
            ct.add_tracker(url, tier)
        lt.set_piece_hashes(ct, os.path.dirname(root) or ".")
        with open(out, "wb") as f:
            f.write(lt.bencode(ct.generate()))
    answer = info(out)
    answer["sha256"] = sha256_of(root)
    return answer


def random_value(rng, depth=0):
    kind = rng.randrange(4 if depth < 4 else 2)
    if kind == 0:
        return rng.randrange(-(1 << 63), 1 << 63)
    if kind == 1:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(12)))
    if kind == 2:
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(4))]
    keys = {bytes(rng.randrange(97, 123) for _ in range(rng.randrange(1, 6))) for _ in range(rng.randrange(4))}
    return {k: random_value(rng, depth + 1) for k in keys}


SESSIONS = []


SEEDS = {}


def make_session(tcp, utp, port=0):
    pack = {
        "listen_interfaces": "127.0.0.1:%d" % port,
        "enable_dht": False,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "enable_incoming_tcp": bool(tcp),
        "enable_outgoing_tcp": bool(tcp),
        "enable_incoming_utp": bool(utp),
        "enable_outgoing_utp": bool(utp),
        "allow_multiple_connections_per_ip": True,
        "unchoke_slots_limit": 64,
        "alert_mask": lt.alert.category_t.error_notification | lt.alert.category_t.status_notification
        | lt.alert.category_t.connect_notification,
    }
    session = lt.session(pack)
    SESSIONS.append(session)
    return session


def limit_loopback(session, settings):
    """Rate limits for peers on loopback too (libtorrent exempts local peers by default)."""
    session.apply_settings(settings)
    every = lt.ip_filter()
    every.add_rule("0.0.0.0", "255.255.255.255", 1 << lt.session.global_peer_class_id)
    session.set_peer_class_filter(every)


def wait_status(handle, done, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        st = handle.status()
        if done(st):
            return st
        time.sleep(0.05)
    raise RuntimeError("libtorrent did not get there in %d s (state %s)" % (seconds, handle.status().state))


def wait_announced(handle, seconds):
    """Until a tracker of the torrent has answered an announce; one that refused it (a
    tracker may turn a hash away for a moment) is asked again at once."""
    deadline = time.monotonic() + seconds
    asked = time.monotonic()
    while time.monotonic() < deadline:
        entries = handle.trackers()
        if any(e["verified"] for e in entries):
            return
        if time.monotonic() - asked > 1 and not any(e["updating"] for e in entries):
            handle.force_reannounce(0, -1, lt.reannounce_flags_t.ignore_min_interval)
            asked = time.monotonic()
        time.sleep(0.05)
    raise RuntimeError("no tracker took the seed's announce in %d s: %s" % (seconds, handle.trackers()))


def seed(req):
    session = make_session(req.get("tcp", True), req.get("utp", True))
    if int(req.get("upload_rate", 0)) > 0:
        limit_loopback(session, {"upload_rate_limit": int(req["upload_rate"])})
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(req["torrent"])
    params.save_path = req["save_path"]
    handle = session.add_torrent(params)
    if req.get("tracker"):
        handle.replace_trackers([lt.announce_entry(req["tracker"])])
    wait_status(handle, lambda st: st.is_seeding, 120)
    if req.get("tracker"):
        wait_announced(handle, 120)
    SEEDS[session.listen_port()] = {"session": session, "handle": handle, "seen": set()}
    return {"port": session.listen_port()}


def stats(req):
    seed = SEEDS[int(req["port"])]
    handle = seed["handle"]
    for alert in seed["session"].pop_alerts():
        if isinstance(alert, lt.peer_connect_alert):
            ip, port = alert.endpoint
            seed["seen"].add("%s:%d" % (ip, port))
    peers = []
    for p in handle.get_peer_info():
        ip, port = p.ip
        seed["seen"].add("%s:%d" % (ip, port))
        peers.append({"ip": ip, "port": port})
    return {"uploaded": handle.status().total_payload_upload, "peers": peers, "seen": sorted(seed["seen"])}


def leech(req):
    session = make_session(True, True)
    limit_loopback(session, {"download_rate_limit": int(req.get("rate", 16384))})
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(req["torrent"])
    params.save_path = req["save_path"]
    handle = session.add_torrent(params)
    handle.connect_peer(("127.0.0.1", int(req["peer_port"])))
    wait_status(handle, lambda st: st.num_peers > 0, 120)
    return {"port": session.listen_port()}


def download(req):
    utp = req.get("utp", True)
    session = make_session(not utp, utp)
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(req["torrent"])
    params.save_path = req["save_path"]
    start = time.monotonic()
    handle = session.add_torrent(params)
    handle.connect_peer(("127.0.0.1", int(req["peer_port"])))
    try:
        wait_status(handle, lambda st: st.is_seeding, int(req.get("timeout", 600)))
    except RuntimeError:
        raise RuntimeError("done %d of %d" % (handle.status().total_wanted_done, params.ti.total_size()))
    seconds = time.monotonic() - start
    total = params.ti.total_size()
    session.remove_torrent(handle)
    return {"seconds": seconds, "bytes": total}


DHT_SWARM = []


def dht_session():
    pack = {
        "listen_interfaces": "127.0.0.1:0",
        "enable_dht": True,
        "dht_bootstrap_nodes": "",
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "dht_restrict_routing_ips": False,
        "dht_restrict_search_ips": False,
        "dht_enforce_node_id": False,
        "dht_prefer_verified_node_ids": False,
        # Every node here has the one address: no per-address ban or rate limit.
        "dht_block_ratelimit": 1000000,
        "dht_upload_rate_limit": 1000000,
        "alert_mask": lt.alert.category_t.dht_notification | lt.alert.category_t.error_notification
        | lt.alert.category_t.status_notification,
    }
    session = lt.session(pack)
    SESSIONS.append(session)
    DHT_SWARM.append(session)
    return session


def dht_nodes(session):
    session.post_dht_stats()
    for _ in range(20):
        for a in session.pop_alerts():
            if isinstance(a, lt.dht_stats_alert):
                return sum(b["num_nodes"] for b in a.routing_table)
        session.wait_for_alert(50)
    return 0


def dht_swarm(req):
    count = int(req.get("count", 8))
    sessions = [dht_session() for _ in range(count)]
    first = ("127.0.0.1", sessions[0].listen_port())
    for s in sessions[1:]:
        s.add_dht_node(first)
        sessions[0].add_dht_node(("127.0.0.1", s.listen_port()))
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        if all(dht_nodes(s) > 0 for s in sessions):
            break
        time.sleep(0.05)
    else:
        raise RuntimeError("the sessions did not meet")
    if req.get("torrent"):
        params = lt.add_torrent_params()
        params.ti = lt.torrent_info(req["torrent"])
        params.save_path = req["save_path"]
        handle = sessions[0].add_torrent(params)
        wait_status(handle, lambda st: st.is_seeding, 120)
        stored = False
        while not stored and time.monotonic() < deadline + 120:
            handle.force_dht_announce()
            end = time.monotonic() + 2
            while not stored and time.monotonic() < end:
                for s in sessions[1:]:
                    for a in s.pop_alerts():
                        stored = stored or isinstance(a, lt.dht_announce_alert)
                time.sleep(0.05)
        if not stored:
            raise RuntimeError("the announce was not stored")
    return {"ports": [s.listen_port() for s in sessions]}


def dht_join(req):
    session = dht_session()
    session.add_dht_node(("127.0.0.1", int(req["port"])))
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        n = dht_nodes(session)
        if n >= 2:
            return {"nodes": n}
        time.sleep(0.05)
    raise RuntimeError("it learnt no other node")


def counters(req):
    if not SESSIONS:
        raise RuntimeError("no session")
    session = SESSIONS[0]
    seed = next((s for s in SEEDS.values() if s["session"] is session), None)
    session.post_session_stats()
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        session.wait_for_alert(100)
        for a in session.pop_alerts():
            if seed is not None and isinstance(a, lt.peer_connect_alert):
                ip, port = a.endpoint
                seed["seen"].add("%s:%d" % (ip, port))  # kept for "stats"
            if isinstance(a, lt.session_stats_alert):
                prefix = req.get("prefix", "")
                return {"counters": {k: v for k, v in a.values.items() if k.startswith(prefix)}}
    raise RuntimeError("no session statistics came")


def handle(req):
    cmd = req.get("cmd")
    if cmd == "make":
        return make(req)
    if cmd == "info":
        return info(req["torrent"])
    if cmd == "roundtrip":
        return {"hex": lt.bencode(lt.bdecode(bytes.fromhex(req["hex"]))).hex()}
    if cmd == "seed":
        return seed(req)
    if cmd == "download":
        return download(req)
    if cmd == "stats":
        return stats(req)
    if cmd == "leech":
        return leech(req)
    if cmd == "counters":
        return counters(req)
    if cmd == "dht_swarm":
        return dht_swarm(req)
    if cmd == "dht_join":
        return dht_join(req)
    if cmd == "sample":
        return {"hex": lt.bencode(random_value(random.Random(int(req["seed"])))).hex()}
    raise ValueError("unknown cmd %r" % cmd)


def main():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            answer = handle(json.loads(line))
            answer["ok"] = True
        except Exception as e:  # every request gets its answer line
            answer = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
