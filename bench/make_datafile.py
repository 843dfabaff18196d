#!/usr/bin/env python3
"""Writes a data file of two-part records for the benchmarks: make_datafile.py FILE MEGABYTES [RECORD_CHARS]"""
import sys

path, megabytes = sys.argv[1], int(sys.argv[2])
record_chars = int(sys.argv[3]) if len(sys.argv) > 3 else 600
target = megabytes * 1024 * 1024
with open(path, 'w', newline='') as out:
    written, n = 0, 0
    while written < target:
        fields = ['3', '%02d%05d' % (10 + n % 90, n % 100000)] + ['f'] * 51
        body = '|'.join(fields)
        body += 'x' * (record_chars - len(body))
        half = len(body) // 2
        lines = '%03d0201%s\r\n%03d0202%s\r\n' % (n % 999, body[:half], n % 999, body[half:])
        out.write(lines)
        written += len(lines)
        n += 1
