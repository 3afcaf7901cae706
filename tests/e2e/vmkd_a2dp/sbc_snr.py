#!/usr/bin/python3
"""SNR of the SBC frames a sink received against the PCM the audio HAL sent, beside the
SNR of sbcenc and sbcdec at the same bit pool on the same PCM.

sbc_snr.py SENT.raw RECEIVED.sbc SBCENC SBCDEC BITPOOL WORKDIR
SENT.raw is 16-bit little-endian stereo PCM at 44.1 kHz. Prints
"snr daemon D reference R frames N" and exits 0; exits 1 when a step fails."""
import os
import struct
import subprocess
import sys

import numpy as np


def write_au(path, pcm):
    with open(path, "wb") as f:
        f.write(b".snd" + struct.pack(">IIIII", 24, len(pcm) * 2, 3, 44100, 2))
        f.write(pcm.astype(">i2").tobytes())


def read_au(path):
    with open(path, "rb") as f:
        b = f.read()
    off, _, _, _, chans = struct.unpack(">IIIII", b[4:24])
    return np.frombuffer(b[off:], dtype=">i2").astype(np.float64).reshape(-1, chans)


def decode(sbcdec, sbc, out):
    subprocess.run([sbcdec, "-f", out, sbc], check=True, capture_output=True)
    return read_au(out)


def snr(sent_left, dec_left, seconds=3.0):
    """Finds where in the sent PCM the decoded audio starts (the peak of their
    cross-correlation over a piece after the codec's start-up), then compares up to
    `seconds` of it sample by sample."""
    skip, piece = 4096, 16384
    if len(dec_left) < skip + piece:
        return -100.0, -1
    seg = dec_left[skip : skip + piece]
    size = 1 << int(np.ceil(np.log2(len(sent_left) + piece)))
    xc = np.fft.irfft(np.fft.rfft(sent_left, size) * np.conj(np.fft.rfft(seg, size)), size)
    off = int(np.argmax(xc[: max(1, len(sent_left) - piece)]))
    m = min(len(dec_left) - skip, len(sent_left) - off, int(seconds * 44100))
    ref = sent_left[off : off + m]
    got = dec_left[skip : skip + m]
    noise = np.sum((got - ref) ** 2)
    return 10 * np.log10(np.sum(ref**2) / max(noise, 1e-9)), off - skip


def main():
    sent_raw, received, sbcenc, sbcdec, bitpool, work = sys.argv[1:7]
    pcm = np.fromfile(sent_raw, dtype="<i2")
    if len(pcm) < 44100 * 2:
        print("too little PCM sent: %d samples" % len(pcm))
        return 1
    frames = os.path.getsize(received)
    dec = decode(sbcdec, received, os.path.join(work, "received.au"))
    if len(dec) == 0:
        print("nothing decoded")
        return 1
    sent = pcm.reshape(-1, 2).astype(np.float64)
    au = os.path.join(work, "sent.au")
    write_au(au, pcm)
    ref_sbc = os.path.join(work, "reference.sbc")
    with open(ref_sbc, "wb") as f:
        subprocess.run([sbcenc, "-j", "-s", "8", "-B", "16", "-b", bitpool, au], check=True, stdout=f)
    ref = decode(sbcdec, ref_sbc, os.path.join(work, "reference.au"))
    # the daemon's frames cover a part of what was sent: align that part
    s_daemon, lag = snr(sent[:, 0], dec[:, 0])
    s_ref, _ = snr(sent[:, 0], ref[:, 0])
    print("snr daemon %.2f reference %.2f lag %d bytes %d" % (s_daemon, s_ref, lag, frames))
    return 0


if __name__ == "__main__":
    sys.exit(main())
