"""A foreign program (python3) loads a library of ours and calls into it."""
import ctypes
import sys

probe = ctypes.CDLL(sys.argv[1])
probe.kesHostProbeLength.argtypes = [ctypes.c_char_p]
result = probe.kesHostProbeLength(b"kestrion")
if result != len("kestrion") + 1:
    print(f"unexpected result {result}")
    sys.exit(1)
print("1 passed, 0 failed")
