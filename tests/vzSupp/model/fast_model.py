#!/usr/bin/env python3
"""An independent model of EAP-FAST's key chain, written from RFC 4851's formulas alone
(never from the supplicant's code), over Python's hashlib and hmac. It prints the vectors
the supplicant's tests hold as fixed tables: T-PRF outputs, the S-IMCK/CMK chain, the
Crypto-Binding response with its Compound MAC, and the master session key.

Run: python3 tests/vzSupp/model/fast_model.py
"""
import hashlib
import hmac
import struct


def t_prf(key, label, seed, n):
    """T-PRF: S = label 0x00 seed; T1 = HMAC(key, S|len|1), Ti = HMAC(key, Ti-1|S|len|i)."""
    s = (label + b"\x00" if label is not None else b"") + seed
    out, prev, i = b"", b"", 1
    while len(out) < n:
        prev = hmac.new(key, prev + s + struct.pack(">H", n) + bytes([i]), hashlib.sha1).digest()
        out += prev
        i += 1
    return out[:n]


def hexs(b):
    return b.hex().upper()


def main():
    key = bytes(range(32))
    seed = bytes(range(0x40, 0x80))
    print("tprf PAC-to-master 48:", hexs(t_prf(key, b"PAC to master secret label hash", seed, 48)))
    print("tprf no label 25:", hexs(t_prf(key, None, b"abc", 25)))
    print("tprf label no seed 20:", hexs(t_prf(b"k", b"L", b"", 20)))

    # The chain from a session_key_seed of 40 bytes 0xA0..0xC7, one MS-CHAPv2-like inner key
    # (bytes 0x01..0x20 then 32 more that are not bound), then one method without keys.
    simck = bytes(range(0xA0, 0xC8))
    isk1 = bytes(range(1, 65))
    imck = t_prf(simck, b"Inner Methods Compound Keys", isk1[:32], 60)
    simck1, cmk1 = imck[:40], imck[40:]
    print("S-IMCK[1]:", hexs(simck1))
    print("CMK[1]:", hexs(cmk1))
    imck = t_prf(simck1, b"Inner Methods Compound Keys", bytes(32), 60)
    simck2, cmk2 = imck[:40], imck[40:]
    print("S-IMCK[2]:", hexs(simck2))
    print("CMK[2]:", hexs(cmk2))
    print("MSK from S-IMCK[2]:", hexs(t_prf(simck2, b"Session Key Generating Function", b"", 64)))
    print("MSK from seed:", hexs(t_prf(simck, b"Session Key Generating Function", b"", 64)))

    # A server's Crypto-Binding request under CMK[1] and the peer's response.
    nonce = bytes(range(0x10, 0x30))[:31] + b"\x2e"
    head = bytes.fromhex("800C0038") + bytes([0, 1, 1, 0]) + nonce
    req = head + hmac.new(cmk1, head + bytes(20), hashlib.sha1).digest()
    print("request:", hexs(req))
    rhead = bytes.fromhex("800C0038") + bytes([0, 1, 1, 1]) + nonce[:31] + bytes([nonce[31] | 1])
    resp = rhead + hmac.new(cmk1, rhead + bytes(20), hashlib.sha1).digest()
    print("response:", hexs(resp))


if __name__ == "__main__":
    main()
