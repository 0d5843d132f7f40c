#!/usr/bin/env python3
"""Another participant in the addon's lock protocol, for the tests, written from the README.

  lock_participant.py LOCKFILE hold MODE:KEY...
      takes the slots of the keys in ascending order as the protocol says (a writer
      holds the gate while it waits), prints "locked", and lets go when a line arrives on
      standard input or the process ends (kill -9 included). MODE is how the key is
      taken: shared (reading the item), exclusive (replacing or removing it),
      inside-read or inside-write (a folder above an item read or written).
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
MODES = ['inside-read', 'inside-write', 'shared', 'exclusive']


def slot(key):
    return int.from_bytes(hashlib.sha256(key.encode('utf-8', 'surrogateescape')).digest()[:8], 'big') >> 3


def lock(fd, command, kind, start, length):
    result = fcntl.fcntl(fd, command, struct.pack(FLOCK, kind, os.SEEK_SET, start, length, 0))
    return struct.unpack(FLOCK, result)[0]


def combined(a, b):
    if a == b or b == 'inside-read':
        return a
    if a == 'inside-read':
        return b
    return 'exclusive'  # exclusive with anything, or read and written inside


def take(fd, s, mode):
    gate, lock_byte, below, whole = 4 * s, 4 * s + 1, 4 * s + 2, 4 * s + 3
    if mode == 'exclusive':
        lock(fd, F_OFD_SETLKW, fcntl.F_WRLCK, gate, 1)
        lock(fd, F_OFD_SETLKW, fcntl.F_WRLCK, lock_byte, 1)
    elif mode == 'inside-read':
        lock(fd, F_OFD_SETLKW, fcntl.F_RDLCK, gate, 2)
    elif mode == 'inside-write':
        lock(fd, F_OFD_SETLKW, fcntl.F_RDLCK, gate, 3)
        lock(fd, F_OFD_SETLK, fcntl.F_UNLCK, gate, 1)
        # Wait for the readers of the whole folder that came first: take and drop "read whole".
        lock(fd, F_OFD_SETLKW, fcntl.F_WRLCK, whole, 1)
        lock(fd, F_OFD_SETLK, fcntl.F_UNLCK, whole, 1)
        return
    else:  # shared
        lock(fd, F_OFD_SETLKW, fcntl.F_WRLCK, gate, 1)
        lock(fd, F_OFD_SETLKW, fcntl.F_WRLCK, below, 1)
        lock(fd, F_OFD_SETLKW, fcntl.F_RDLCK, lock_byte, 3)
        lock(fd, F_OFD_SETLK, fcntl.F_UNLCK, below, 1)
    lock(fd, F_OFD_SETLK, fcntl.F_UNLCK, gate, 1)


def main():
    lock_file, action = sys.argv[1], sys.argv[2]
    fd = os.open(lock_file, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
    if action == 'probe':
        what, key = sys.argv[3], sys.argv[4]
        s = slot(key)
        if what == 'gate':
            held = lock(fd, F_OFD_GETLK, fcntl.F_RDLCK, 4 * s, 1) == fcntl.F_WRLCK
            print('yes' if held else 'no')
        else:
            print('yes' if lock(fd, F_OFD_GETLK, fcntl.F_WRLCK, 4 * s + 1, 1) == fcntl.F_UNLCK else 'no')
        return
    wanted = {}
    for request in sys.argv[3:]:
        mode, key = request.split(':', 1)
        assert mode in MODES, mode
        s = slot(key)
        wanted[s] = combined(wanted[s], mode) if s in wanted else mode
    for s in sorted(wanted):
        take(fd, s, wanted[s])
    print('locked', flush=True)
    sys.stdin.readline()


if __name__ == '__main__':
    main()
