#!/usr/bin/env python3
"""An independent model of the fast hand-off key management, written from its protocol
description alone (never from the supplicant's code), over OpenSSL through Python's hashlib,
hmac and the cryptography package. It prints the vectors that the supplicant's tests hold as
fixed tables: base keys, the hand-off PTK with RN 2, request elements with both kinds of MIC,
and valid response elements for TKIP (RC4) and CCMP (AES key wrap).

Run: python3 tests/vzSupp/model/hvdp_model.py
"""
import hashlib
import hmac
import struct

from cryptography.hazmat.primitives.keywrap import aes_key_wrap


def prf(key, label, data, n):
    """IEEE 802.11i PRF over HMAC-SHA1; without a label the input is data || counter."""
    out, i = b"", 0
    prefix = label + b"\x00" if label else b""
    while len(out) < n:
        out += hmac.new(key, prefix + data + bytes([i]), hashlib.sha1).digest()
        i += 1
    return out[:n]


def rc4(key, data, skip):
    s, j = list(range(256)), 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 255
        s[i], s[j] = s[j], s[i]
    i = j = 0
    out = bytearray()
    for k in range(skip + len(data)):
        i = (i + 1) & 255
        j = (j + s[i]) & 255
        s[i], s[j] = s[j], s[i]
        if k >= skip:
            out.append(data[k - skip] ^ s[(s[i] + s[j]) & 255])
    return bytes(out)


def mic8(kind, key, data):
    return hmac.new(key, data, hashlib.sha1 if kind == "rsn" else hashlib.md5).digest()[:8]


PMK = bytes(range(32))
AA = bytes.fromhex("004096000001")
SPA = bytes.fromhex("004096aabbcc")
NEW_BSSID = bytes.fromhex("004096000002")
ANONCE = b"\x11" * 32
SNONCE = b"\x22" * 32
TS = bytes.fromhex("0102030405060708")
OWN = {
    "rsn": bytes.fromhex("30140100000fac040100000fac04010000409600" + "0000"),
    "wpa": bytes.fromhex("dd160050f20101000050f20201000050f20201000040960" + "0"),
}
AP = {
    "rsn": bytes.fromhex("30140100000fac040100000fac04010000409600" + "2800"),
    "wpa": OWN["wpa"],
}


def main():
    base = prf(PMK, b"Fast-Roam Generate Base Key", AA + SPA + SNONCE + ANONCE, 48)
    krk, btk = base[:16], base[16:]
    print("krk", krk.hex())
    print("btk", btk.hex())
    print("tptk_rn1", prf(btk, b"", struct.pack("<I", 1) + AA, 64).hex())
    ptk2 = prf(btk, b"", struct.pack("<I", 2) + NEW_BSSID, 64)
    print("ptk_rn2", ptk2.hex())
    for kind in ("rsn", "wpa"):
        element = bytes([156, 24, 0x00, 0x40, 0x96, 0x00]) + TS + struct.pack("<I", 2)
        element += mic8(kind, krk, SPA + NEW_BSSID + OWN[kind] + element[6:18])
        print("request_" + kind, element.hex())
    kck, kek = ptk2[:16], ptk2[16:32]
    cases = {
        # CCMP under RSN: AES key wrap, the length field counts the wrapped bytes.
        "rsn": aes_key_wrap(kek, bytes(range(0x30, 0x40))),
        # TKIP under WPA: RC4 keyed RN || KEK after 256 discarded keystream bytes.
        "wpa": rc4(struct.pack("<I", 2) + kek, bytes(range(0x40, 0x60)), 256),
    }
    # A correctly signed response whose wrapped group key fails the unwrap's integrity check.
    bad = bytearray(cases["rsn"])
    bad[3] ^= 0x01
    cases["rsn_bad_wrap"] = bytes(bad)
    for name, gk in cases.items():
        kind = name[:3]
        body = struct.pack("<I", 2) + bytes([0, 1]) + struct.pack("<Q", 5) + struct.pack("<H", len(gk))
        m = mic8(kind, kck, SPA + AP[kind] + body + gk)
        element = bytes([156, 4 + len(body) + 8 + len(gk), 0x00, 0x40, 0x96, 0x00]) + body + m + gk
        print("response_" + name, element.hex())


if __name__ == "__main__":
    main()
