"""What the whole-program test scripts share: a list of named checks that
fail the run at the end, and the bytes of a Standard MIDI File."""
import struct

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def exit_status():
    """Says how the checks went; the script's exit code: 1 when any failed."""
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


def var_len(n):
    """A MIDI variable-length quantity: 7 bits a byte, high bit on all but the last."""
    out = [n & 0x7F]
    while n > 0x7F:
        n >>= 7
        out.insert(0, 0x80 | (n & 0x7F))
    return bytes(out)


def track_chunk(body):
    """An MTrk chunk around delta-timed event bytes, closed by end of track."""
    body += b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body
