"""An application that configures data sources through ctypes: calls
SQLConfigDataSource with the driver "Kestrion", the request number and the
attributes given as arguments, and prints "ok" or "failed:" with the
installer's messages, as configdsn_client.c does.

  /usr/bin/python3 configdsn.py REQUEST ATTRIBUTE...
"""
import ctypes
import sys

installer = ctypes.CDLL("libodbcinst.so.2")
installer.SQLConfigDataSource.argtypes = [ctypes.c_void_p, ctypes.c_ushort, ctypes.c_char_p, ctypes.c_char_p]
installer.SQLConfigDataSource.restype = ctypes.c_int
installer.SQLInstallerError.argtypes = [ctypes.c_ushort, ctypes.POINTER(ctypes.c_uint32), ctypes.c_char_p,
                                        ctypes.c_ushort, ctypes.POINTER(ctypes.c_ushort)]

request = int(sys.argv[1])
attributes = b"".join(a.encode() + b"\0" for a in sys.argv[2:]) + b"\0"
if installer.SQLConfigDataSource(None, request, b"Kestrion", attributes):
    print("ok")
    sys.exit(0)
messages = []
for record in range(1, 9):
    code = ctypes.c_uint32()
    text = ctypes.create_string_buffer(1024)
    length = ctypes.c_ushort()
    if installer.SQLInstallerError(record, ctypes.byref(code), text, 1024, ctypes.byref(length)) != 0:
        break
    messages.append("[%d] %s" % (code.value, text.value.decode(errors="replace")))
print("failed: " + " ".join(messages))
sys.exit(1)
