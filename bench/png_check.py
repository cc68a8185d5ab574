#!/usr/bin/env python3
"""Reads PNG files with Python's zlib alone (every chunk's CRC, the zlib stream and its Adler-32, the
five filters) and says whether two of them hold the same pixels and the same chunks besides IDAT.

  png_check.py A.png [B.png]   prints each file's chunks; with two files, compares them
"""
import struct
import sys
import zlib


def chunks(path):
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n', f'{path}: no PNG signature'
    at, found = 8, []
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        crc, = struct.unpack('>I', data[at + 8 + length:at + 12 + length])
        assert zlib.crc32(kind + body) == crc, f'{path}: bad CRC in {kind}'
        found.append((kind.decode(), body))
        at += 12 + length
    assert found[-1][0] == 'IEND', f'{path}: no IEND'
    return found


def pixels(found):
    width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', found[0][1])
    assert depth == 8 and colour in (2, 6) and interlace == 0, 'only 8-bit RGB(A) written by us'
    bpp = 3 if colour == 2 else 4
    stream = zlib.decompress(b''.join(body for kind, body in found if kind == 'IDAT'))  # checks Adler-32
    stride = width * bpp
    assert len(stream) == height * (stride + 1), 'wrong amount of pixel data'
    out, prior = bytearray(), bytearray(stride)
    for y in range(height):
        kind, row = stream[y * (stride + 1)], bytearray(stream[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - bpp] if i >= bpp else 0
            b = prior[i]
            c = prior[i - bpp] if i >= bpp else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            else:
                assert kind == 0, f'filter {kind}'
        out += row
        prior = row
    return (width, height, bpp), bytes(out)


def main():
    files = sys.argv[1:]
    found = [chunks(path) for path in files]
    for path, list_ in zip(files, found):
        idat = [len(body) for kind, body in list_ if kind == 'IDAT']
        others = [kind for kind, _ in list_ if kind != 'IDAT']
        print(f'{path}: {" ".join(others)}; {len(idat)} IDAT, {sum(idat)} bytes')
    if len(files) == 2:
        same_chunks = [c for c in found[0] if c[0] != 'IDAT'] == [c for c in found[1] if c[0] != 'IDAT']
        same_pixels = pixels(found[0]) == pixels(found[1])
        print(f'chunks besides IDAT {"same" if same_chunks else "DIFFER"}; pixels {"same" if same_pixels else "DIFFER"}')
        sys.exit(0 if same_chunks and same_pixels else 1)


main()
