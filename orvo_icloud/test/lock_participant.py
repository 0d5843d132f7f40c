#!/usr/bin/env python3
"""Another participant in the addon's lock protocol, for the tests.

  lock_participant.py LOCKFILE hold shared|exclusive:KEY...
      takes the slots of the keys in ascending order as the protocol says (a writer
      holds the gate while it waits), prints "locked", and lets go when a line arrives on
      standard input or the process ends (kill -9 included).
  lock_participant.py LOCKFILE probe gate|free KEY
      "yes" or "no": whether a writer holds the key's gate (it asked and waits), or
      whether the key's lock byte could be taken exclusively now.
"""
import fcntl
import hashlib
import os
import struct
import sys

F_OFD_GETLK = getattr(fcntl, 'F_OFD_GETLK', 36)
F_OFD_SETLK = getattr(fcntl, 'F_OFD_SETLK', 37)
F_OFD_SETLKW = getattr(fcntl, 'F_OFD_SETLKW', 38)
FLOCK = '@hhqqi4x'  # struct flock: l_type, l_whence, l_start, l_len, l_pid


def slot(key):
    return int.from_bytes(hashlib.sha256(key.encode('utf-8', 'surrogateescape')).digest()[:8], 'big') >> 2


def lock(fd, command, kind, start, length):
    result = fcntl.fcntl(fd, command, struct.pack(FLOCK, kind, os.SEEK_SET, start, length, 0))
    return struct.unpack(FLOCK, result)[0]


def main():
    lock_file, action = sys.argv[1], sys.argv[2]
    fd = os.open(lock_file, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
    if action == 'probe':
        what, key = sys.argv[3], sys.argv[4]
        s = slot(key)
        if what == 'gate':
            held = lock(fd, F_OFD_GETLK, fcntl.F_RDLCK, 2 * s, 1) == fcntl.F_WRLCK
            print('yes' if held else 'no')
        else:
            print('yes' if lock(fd, F_OFD_GETLK, fcntl.F_WRLCK, 2 * s + 1, 1) == fcntl.F_UNLCK else 'no')
        return
    wanted = {}
    for request in sys.argv[3:]:
        mode, key = request.split(':', 1)
        s = slot(key)
        wanted[s] = wanted.get(s, False) or mode == 'exclusive'
    for s in sorted(wanted):
        if wanted[s]:
            lock(fd, F_OFD_SETLKW, fcntl.F_WRLCK, 2 * s, 1)
            lock(fd, F_OFD_SETLKW, fcntl.F_WRLCK, 2 * s + 1, 1)
        else:
            lock(fd, F_OFD_SETLKW, fcntl.F_RDLCK, 2 * s, 2)
        lock(fd, F_OFD_SETLK, fcntl.F_UNLCK, 2 * s, 1)
    print('locked', flush=True)
    sys.stdin.readline()


if __name__ == '__main__':
    main()
