#!/usr/bin/env bash
# Writes the seed corpus under fuzz/corpus/. The files are committed; run
# this again only to change the seeds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
rm -rf corpus
mkdir -p corpus/fuzz_integer corpus/fuzz_linefile corpus/fuzz_search corpus/fuzz_findrecords \
    corpus/fuzz_slothex

seed() { # target name printf-format
    printf -- "$3" >"corpus/$1/$2"
}

# Integer texts: each form, both range ends, and typical failures.
seed fuzz_integer decimal '123'
seed fuzz_integer blanks-sign '  -42'
seed fuzz_integer plus '+7'
seed fuzz_integer dollar '$1F'
seed fuzz_integer minus-dollar '-$ff'
seed fuzz_integer x 'x10'
seed fuzz_integer X-max 'X7fffffff'
seed fuzz_integer 0x-min '0x80000000'
seed fuzz_integer 0X-all '0XFFFFFFFF'
seed fuzz_integer max '2147483647'
seed fuzz_integer min '-2147483648'
seed fuzz_integer over '2147483648'
seed fuzz_integer zeros '000000000000012'
seed fuzz_integer hex-zeros '$00000000012345678'
seed fuzz_integer nine-digits '$123456789'
seed fuzz_integer separator '1.5'
seed fuzz_integer trailing-blank '12 '
seed fuzz_integer lone-sign '-'
seed fuzz_integer bare-prefix '0x'

# Line files: each kind of break, zero bytes, no final break.
seed fuzz_linefile crlf 'C:\\Games\\Cameras.bin\r\n'
seed fuzz_linefile lf 'a\nb'
seed fuzz_linefile cr 'a\rb\r'
seed fuzz_linefile lf-cr '\n\r'
seed fuzz_linefile zero 'a\0b\r\n'
seed fuzz_linefile empty-lines '\r\n\r\nx\r\n\r\n'
# Byte 1 a multiple of eight sends the input across the reader's chunk
# boundary, byte 1 / 8 bytes of it before the boundary.
seed fuzz_linefile chunk-crlf 'a\x18\r\nb'
seed fuzz_linefile chunk-zero 'a\x10\0b'
seed fuzz_linefile chunk-break-after 'a\x10\r\n'
seed fuzz_linefile chunk-lfcr 'a\x18\n\rb'
seed fuzz_linefile preset '218\r\n-5\r\n0\r\n1\r\n65535\r\n70000\r\n\r\n3\r\n4\r\n5\r\n'
# Text from other editors: a byte-order mark, UTF-16, cp1251, UTF-8 letters.
seed fuzz_linefile bom-preset '\xef\xbb\xbf500\r\n2\r\n3\r\n'
seed fuzz_linefile utf16 '\xff\xfe5\x000\x00\r\x00\n\x00'
seed fuzz_linefile cp1251 '1\r\n\xc8\xe3\xf0\xe0\r\n'
seed fuzz_linefile utf8 '/\xd0\xb8\xd0\xb3\xd1\x80\xd0\xb0/\xe2\x82\xac\r\n'

# Search inputs: block size byte (size = 1 + byte % 300), shift byte,
# 32-bit little-endian camera ID, then the file.
seed fuzz_search overlap '\x04\x00\x65\x00\x00\x00\x65\x00\x65\x00\x00\x00\x17'
seed fuzz_search decoy '\x04\x01\x65\x00\x00\x00\x65\x00\x00\x00\x18\x65\x00\x00\x00\x17'
seed fuzz_search two-records '\x10\x03\x34\x12\x00\x00\x00\x34\x12\x00\x00\x17\x01\x02\x34\x12\x00\x00\x17'
seed fuzz_search short '\x04\x00\x65\x00\x00\x00\x65\x00\x00\x00'
seed fuzz_search id-minus-one '\x04\x00\xff\xff\xff\xff\xff\xff\x00\x00\x17'
seed fuzz_search id-65536 '\x04\x00\x00\x00\x01\x00\x00\x00\x00\x00\x17'
seed fuzz_search straddle '\x06\x00\x2a\x00\x00\x00\x01\x02\x03\x04\x05\x2a\x00\x00\x00\x17\x09'
{
    # Zero-heavy data with near misses, the record in the last five bytes.
    printf '\x3f\x05\xd2\x04\x00\x00'
    for _ in $(seq 1 24); do printf '\x00\x17\x00\x00\xd2\x04\x00\x00\x18\x00\x00\x00'; done
    printf '\xd2\x04\x00\x00\x17'
} >corpus/fuzz_search/zero-heavy-tail

# One-pass inputs: block size byte, shift byte, ID count byte (top bit: the
# last IDs become -1 and 65536), two bytes per ID, then the file.
seed fuzz_findrecords sharing '\x04\x00\x02\x17\x00\x00\x17\x17\x00\x00\x00\x17\x00\x00\x17'
seed fuzz_findrecords twice '\x05\x03\x02\x65\x00\x66\x00\x65\x00\x00\x00\x17\x66\x00\x00\x00\x17\x65\x00\x00\x00\x17'
seed fuzz_findrecords invalid '\x04\x00\x83\x65\x00\x00\x00\x00\x00\xff\xff\x00\x00\x17\x00\x00\x00\x00\x17\x65\x00\x00\x00\x17'
seed fuzz_findrecords straddle '\x06\x00\x02\x2a\x00\x2b\x00\x01\x02\x03\x04\x05\x2a\x00\x00\x00\x17\x09\x2b\x00\x00\x00\x17'
seed fuzz_findrecords empty-set '\x04\x00\x00\x65\x00\x00\x00\x17'
{
    # Zero-heavy data full of signatures, two wanted IDs near the end.
    printf '\x3f\x05\x02\xd2\x04\x00\x00'
    for _ in $(seq 1 40); do printf '\x00\x00\x00\x17\x00\x00\x00\x00\x17\x00\x00\x00'; done
    printf '\xd2\x04\x00\x00\x17'
} >corpus/fuzz_findrecords/zero-heavy-tail

# Hex fields: valid in both cases, then texts Write must refuse.
seed fuzz_slothex upper '1A2B'
seed fuzz_slothex lower '1a2b'
seed fuzz_slothex mixed 'fF0a'
seed fuzz_slothex short '7F'
seed fuzz_slothex three 'ABC'
seed fuzz_slothex five '11170'
seed fuzz_slothex eight 'FFFFFFFF'
seed fuzz_slothex blanks ' 1 2'
seed fuzz_slothex letter 'G000'
seed fuzz_slothex prefixed '0x1F'
