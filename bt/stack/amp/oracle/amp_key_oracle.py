#!/usr/bin/env python3
"""AMP keys computed apart from the daemon: HMAC (RFC 2104) written out over hashlib's
SHA-256, checked first against RFC 4231's test vectors.

usage: amp_key_oracle.py LINKKEY_HEX   (16 bytes, least significant byte first, as held)
prints: gamp, 802b, ecma (dedicated keys from that GAMP_LK) and gamp refreshed once,
each 32 bytes least significant byte first, one hex line each."""
import hashlib
import sys

BLOCK = 64


def hmac_sha256(key: bytes, msg: bytes) -> bytes:
    if len(key) > BLOCK:
        key = hashlib.sha256(key).digest()
    key = key.ljust(BLOCK, b"\0")
    ipad = bytes(k ^ 0x36 for k in key)
    opad = bytes(k ^ 0x5C for k in key)
    return hashlib.sha256(opad + hashlib.sha256(ipad + msg).digest()).digest()


RFC4231 = [
    (b"\x0b" * 20, b"Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"),
    (b"Jefe", b"what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"),
    (b"\xaa" * 20, b"\xdd" * 50, "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"),
    (b"\xaa" * 131, b"Test Using Larger Than Block-Size Key - Hash Key First",
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"),
]


def held_hmac(text: bytes, held_key: bytes) -> bytes:
    # keys are held least significant byte first; the hash works on them most significant first
    return hmac_sha256(held_key[::-1], text)[::-1]


def main() -> int:
    for key, msg, want in RFC4231:
        if hmac_sha256(key, msg).hex() != want:
            print("RFC 4231 vector failed", file=sys.stderr)
            return 2
    lk = bytes.fromhex(sys.argv[1])
    if len(lk) != 16:
        print("link key must be 16 bytes", file=sys.stderr)
        return 2
    gamp = held_hmac(b"gamp", lk + lk)
    print(gamp.hex())
    print(held_hmac(b"802b", gamp).hex())
    print(held_hmac(b"ecma", gamp).hex())
    print(held_hmac(b"gamp", gamp).hex())
    return 0


if __name__ == "__main__":
    sys.exit(main())
