#!/usr/bin/env python3
"""Writes the seed corpus of the records fuzz targets with independent libraries (PyNaCl,
msgpack), using the fixed keys of FuzzKeys.h."""
import hashlib, json, os, sys
import msgpack
import nacl.public, nacl.secret, nacl.utils

here = os.path.dirname(os.path.abspath(__file__))
device_sk = nacl.public.PrivateKey(b"\x33" * 32)
safe_sk = nacl.public.PrivateKey(b"\x55" * 32)
sharer_sk = nacl.public.PrivateKey(b"\x77" * 32)
ak = b"\x66" * 32
cached_fk = b"\x88" * 32

def meta(title, **kw):
    m = {"title": title, "tags": ["t1"]}
    m.update(kw)
    return msgpack.packb(m, use_bin_type=True)

def sbox(plain, key):
    return bytes(nacl.secret.SecretBox(key).encrypt(plain))

def filekey(fk, sender, name_sender=True):
    box = nacl.public.Box(sender, device_sk.public_key)
    nonce = nacl.utils.random(24)
    rec = {"encFileKey": box.encrypt(fk, nonce).ciphertext, "nonceForKey": nonce, "nonceForData": nacl.utils.random(24)}
    if name_sender:
        rec["apEncPk"] = bytes(sender.public_key)
    return msgpack.packb(rec, use_bin_type=True)

def row(id, **kw):
    r = {"id": id, "file_id": id, "type": "note", "status": "active", "ver": 1, "ts_a": 1700000000, "ts_m": 1700000001.5}
    r.update(kw)
    return r

fk = nacl.utils.random(32)
records = {
    "own-ak": row("n1", flags=["ak", "encv2"], data_plain=sbox(meta("Groceries"), ak), data_filekey=filekey(fk, safe_sk)),
    "own-ak-sideband": row("n1", flags=["ak"], data_plain=sbox(meta("A"), ak), share_data_plain=sbox(meta("B"), cached_fk)),
    "own-file-key": row("f1", share_data_plain_enc=1, data_plain=sbox(meta("Under fk"), fk), data_filekey=filekey(fk, safe_sk)),
    "forged-sender": row("f2", share_data_plain_enc=1, data_plain=sbox(meta("Forged"), fk), data_filekey=filekey(fk, sharer_sk)),
    "legacy": row("old", data_plain=meta("Legacy", subType="sheet")),
    "shared": row("s1", share_id="share-1", safe_id="safe-2", flags=["ak"], data_plain=sbox(meta("x"), nacl.utils.random(32)),
                  share_data_plain=sbox(meta("Shared"), fk), data_filekey=filekey(fk, sharer_sk),
                  shared_to=[{"share_id": 1, "safe_id": "s", "nick": "n", "perm": "r", "status": "a"}]),
    "app": row("a1", type="app", flags=["ak"], data_plain=sbox(meta("Mac"), ak)),
    "conflict": row("c1", file_id="c2", data_plain=meta("Conflict")),
}
os.makedirs(os.path.join(here, "corpus-light"), exist_ok=True)
for name, r in records.items():
    for kind in (0, 2):
        for gate in (0, 1):
            data = bytes([kind | (gate << 2)]) + msgpack.packb(r, use_bin_type=True)
            open(os.path.join(here, "corpus-light", f"{name}-k{kind}-g{gate}"), "wb").write(data)
lst = {"list": list(records.values())}
open(os.path.join(here, "corpus-light", "list-k1-g1"), "wb").write(bytes([1 | 4]) + msgpack.packb(lst, use_bin_type=True))

def canonical(o):
    return json.dumps(o, sort_keys=True, separators=(",", ":"), ensure_ascii=False).replace("/", "\\/").encode()

def doc(**over):
    o = {"schemaVersion": 1, "sealedSince": 1700000000123, "legacyAllowedIds": {"old/1": "a" * 64},
         "quarantinedIds": {"q1": {"firstSeenMs": -5, "hash": "0123456789abcdef" * 4}}, "ownedVerifiedIds": ["n1", "n2"]}
    o.update(over)
    o["checksum"] = hashlib.sha256(canonical(o)).hexdigest()
    return canonical(o)

os.makedirs(os.path.join(here, "corpus-trust-state"), exist_ok=True)
seeds = {"full": doc(), "empty": doc(legacyAllowedIds={}, quarantinedIds={}, ownedVerifiedIds=[]),
         "extra-key": doc(zNote="x"), "bad-schema": doc(schemaVersion=2)}
for name, data in seeds.items():
    open(os.path.join(here, "corpus-trust-state", name), "wb").write(data)

# Release replies: an item whose key the fixed Safe boxed to the fixed device, inline and as raw
# blobs; the AppData file key; a batch.
def item(id, body, raw=None):
    k = nacl.utils.random(32)
    enc = sbox(msgpack.packb(body, use_bin_type=True), k)
    fkrec = filekey(k, safe_sk)
    m = {"id": id, "ver": "+3", "ts_m": 1700000000}
    if raw is None:
        m["data_enc"], m["data_filekey"] = enc, fkrec
    else:
        m["data_enc__"], m["data_filekey__"] = len(raw), len(raw) + 1
        raw += [enc, fkrec]
    return m

os.makedirs(os.path.join(here, "corpus-release"), exist_ok=True)
raw = []
releases = {
    "single": {"status": "done", "list": [item("n1", {"note": "# body"})]},
    "raw-blobs": {"status": "done", "list": [item("n1", {"note": "x"}, raw)], "raw": raw},
    "batch": {"status": "done", "list": [item("n1", {"note": "a"}), item("n2", {"password": "p"}), item("n1", {})],
              "scope_denied": ["n3"]},
    "totp": {"status": "done", "list": [dict(item("n1", {}), totp_data=True)]},
    "app-filekey": {"status": "done", "data_filekey": filekey(nacl.utils.random(32), safe_sk)},
    "params": {"status": "done", "list": [item("n1", {"note": "y"})], "params": {"fk": b"\x01" * 32, "nd": b"\x02" * 24}},
}
for name, r in releases.items():
    open(os.path.join(here, "corpus-release", name), "wb").write(msgpack.packb(r, use_bin_type=True))

os.makedirs(os.path.join(here, "corpus-local-files"), exist_ok=True)
import base64
entry = {"u": "", "p": "", "n": "# note", "t": "note", "v": 3, "fk": base64.b64encode(b"k" * 32).decode(),
         "nd": base64.b64encode(b"n" * 24).decode()}
files = {
    "items": b"\x00" + json.dumps({"n1": entry, "p1": {"u": "olive", "p": "pw", "n": "", "t": "pswd", "v": 1}}).encode(),
    "items-bad": b"\x00" + json.dumps({"n1": {"u": "", "p": "", "n": "", "t": "note"}}).encode(),
    "drafts": b"\x01" + json.dumps({"draft_note_s_1": base64.b64encode(b'{"title":"t","content":"c"}').decode()}).encode(),
}
for name, data in files.items():
    open(os.path.join(here, "corpus-local-files", name), "wb").write(data)
