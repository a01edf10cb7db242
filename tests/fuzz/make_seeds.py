#!/usr/bin/env python3
"""Writes the generated seed corpus of every fuzz target into OUT/<target>/.

Media seeds are made with Debian's ffmpeg the way the native suites make their fixtures (tiny
clips and pictures); PNG, BMP and the text seeds are built here. The inputs that once found a
fault live beside this script in corpus/<target>/ and are kept in the repository; these are
not. Running it again rewrites the same files.
"""

import pathlib
import struct
import subprocess
import sys
import tempfile
import zlib

OUT = pathlib.Path(sys.argv[1])


def write(target, name, data):
    folder = OUT / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode())


def ffmpeg(args, suffix):
    """The bytes ffmpeg writes for ARGS into a file of SUFFIX, or None when it cannot."""
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp) / ("out" + suffix)
        rc = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args, str(out)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        return out.read_bytes() if rc == 0 and out.exists() else None


# ---- MP4 files

VIDEO = ["-f", "lavfi", "-i", "testsrc=size=32x24:rate=10:duration=0.3"]
AUDIO = ["-f", "lavfi", "-i", "sine=frequency=440:duration=0.3"]
H264 = ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"]
AAC = ["-c:a", "aac", "-b:a", "16k", "-ar", "8000"]
CLIPS = {
    "plain.mp4": VIDEO + AUDIO + H264 + AAC + ["-bf", "0"],
    "bframes.mp4": VIDEO + AUDIO + ["-c:v", "libx264", "-preset", "medium", "-pix_fmt", "yuv420p", "-bf", "2"] + AAC,
    "tagged_faststart.mp4": VIDEO + H264 + ["-movflags", "+faststart", "-metadata", "title=Sunrise",
                                            "-metadata", "comment=keep"],
    "fragmented.mp4": VIDEO + H264 + ["-movflags", "frag_keyframe+empty_moov"],
    "audio_only.m4a": AUDIO + AAC,
    # QuickTime sound entries of version 1 and (above 65535 Hz) 2, their esds inside a wave box.
    "quicktime_v1.mov": VIDEO + AUDIO + H264 + AAC,
    "quicktime_v2.mov": VIDEO + AUDIO + H264 + ["-c:a", "aac", "-b:a", "16k", "-ar", "96000"],
    # Fragments of two tracks with B-frames, their data found from the tfhd's absolute offset,
    # from the moof, and from the end of the track fragment before.
    "fragmented_av.mp4": VIDEO + AUDIO + H264 + AAC + ["-bf", "2", "-movflags", "frag_keyframe+empty_moov"],
    "fragmented_moof.mp4": VIDEO + AUDIO + H264 + AAC + ["-movflags", "frag_keyframe+empty_moov+default_base_moof"],
    "fragmented_implicit.mp4": VIDEO + AUDIO + H264 + AAC + ["-movflags", "frag_keyframe+empty_moov+omit_tfhd_offset"],
    # A picture that starts after its sound: an empty edit before the video's media.
    "late_picture.mp4": ["-itsoffset", "0.2"] + VIDEO + AUDIO + ["-fps_mode", "passthrough"] + H264 + AAC,
}
for name, args in CLIPS.items():
    clip = ffmpeg(args, pathlib.Path(name).suffix)
    if clip:
        write("mp4_movie_fuzz", name, clip)
        write("mp4_metadata_fuzz", name, clip)

# ---- Pictures


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, colour_type, bit_depth, extra=b"", channels=None, before_ihdr=b""):
    channels = channels or {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    row = bytes((width * channels * bit_depth + 7) // 8)
    raw = b"".join(b"\0" + row for _ in range(height))
    ihdr = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)
    palette = png_chunk(b"PLTE", bytes(range(12))) if colour_type == 3 else b""
    return (b"\x89PNG\r\n\x1a\n" + before_ihdr + png_chunk(b"IHDR", ihdr) + palette + extra +
            png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


KEYWORD = b"Pelandor:GenerationMetadata"
METADATA = '{"prompt":"a lighthouse at dusk","model":"m","seed":7}'.encode()
itxt_plain = png_chunk(b"iTXt", KEYWORD + b"\0\0\0\0\0" + METADATA)
itxt_deflated = png_chunk(b"iTXt", KEYWORD + b"\0\1\0en\0\0" + zlib.compress(METADATA))
text_chunks = png_chunk(b"tEXt", b"Comment\0hello") + png_chunk(b"zTXt", b"Comment\0\0" + zlib.compress(b"x"))
PNGS = {
    "rgb8.png": png(3, 2, 2, 8),
    "rgba16.png": png(2, 2, 6, 16),
    "grey1.png": png(9, 2, 0, 1),
    "palette.png": png(4, 4, 3, 2),
    "metadata.png": png(2, 2, 2, 8, itxt_plain),
    "metadata_deflated.png": png(2, 2, 6, 8, text_chunks + itxt_deflated),
}
for name, data in PNGS.items():
    write("png_metadata_fuzz", name, data)


def bmp(width, height):
    row = (width * 3 + 3) & ~3
    pixels = bytes(row * height)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


# The image target reads a choice byte first: the loader (0 PNG, 1 JPEG, 2 WebP, 3 GIF, 4 BMP)
# in its low three bits, the box less one in the rest.
def image_seed(loader, box, data):
    return bytes([((box - 1) << 3) | loader]) + data


PICTURE = ["-f", "lavfi", "-i", "testsrc=size=12x8:rate=1", "-frames:v", "1"]
pictures = [("rgb8.png", 0, PNGS["rgb8.png"]), ("rgba16.png", 0, PNGS["rgba16.png"]),
            ("palette.png", 0, PNGS["palette.png"]), ("small.bmp", 4, bmp(5, 3))]
for name, loader, args, suffix in [("small.jpg", 1, PICTURE, ".jpg"),
                                   ("small.webp", 2, PICTURE + ["-c:v", "libwebp"], ".webp"),
                                   ("small.gif", 3, PICTURE, ".gif")]:
    data = ffmpeg(args, suffix)
    if data:
        pictures.append((name, loader, data))
for name, loader, data in pictures:
    write("image_decode_fuzz", name, image_seed(loader, 8, data))
    write("image_decode_fuzz", "enlarged-" + name, image_seed(loader, 32, data))
    write("image_decode_fuzz", "misread-" + name, image_seed((loader + 1) % 5, 4, data))

# ---- Text records

UPDATE = ('{"status":"update_available","latest_version":"2.0.0","mandatory":false,"notes":"n",'
          '"mirrors":["https://a.example/k.run"],"sha256":"' + "ab" * 32 + '","migration_url":""}')
ANNOUNCEMENT = ('{"id":"a","kind":"info","blocking":true,"dismiss_after_seconds":30,'
                '"title":{"en":"Hello","fa":"سلام"},"body":{"en":"Body"},'
                '"link":{"url":"https://example.com","label":{"en":"More"}}}')
for name, text in {
    "ok.json": '{"app_update":null,"account_required":false,"announcements":[]}',
    "update.json": '{"app_update":' + UPDATE + ',"account_required":true,"announcements":[' + ANNOUNCEMENT + "]}",
    "unknown_keys.json": '{"extra":[1,{"x":null}],"app_update":null,"account_required":false,'
                         '"announcements":[{"id":"b","kind":"k","blocking":false,"title":{},"body":{},'
                         '"link":null,"more":{"deep":[[[]]]}}]}',
    "repeated_key.json": '{"account_required":false,"account_required":true,"announcements":[]}',
    # Refused for a value's type or range, so that the fuzzer starts from each kind of refusal.
    "update_not_object.json": '{"app_update":true}',
    "delay_past_u32.json": '{"announcements":[{"id":"a","dismiss_after_seconds":4294967296}]}',
    "label_not_map.json": '{"announcements":[{"id":"a","link":{"url":"u","label":["en"]}}]}',
}.items():
    write("status_record_fuzz", name, text)

for name, text in {
    "object.json": b'\x10{"a":[1,2,{"b":null}],"c":"\\u00e9","d":-1.5e3}',
    "deep.json": b"\x03[[[[]]]]",
    "strings.json": b'\x08["[[[","\\"{"]',
    "scalar.json": b"\x00true",
}.items():
    write("json_reader_fuzz", name, text)

# Eight bytes of file size, then the header.
for name, size, header in [("closed", 1000, "bytes=0-499"), ("open", 1000, "bytes=500-"),
                           ("suffix", 1000, "bytes=-200"), ("past", 10, "bytes=10-20"),
                           ("spaces", 1000, " Bytes = 1 - 2 "), ("several", 1000, "bytes=0-1,5-6"),
                           ("huge", 2**64 - 1, "bytes=18446744073709551614-")]:
    write("asset_range_fuzz", name, struct.pack(">Q", size) + header.encode())

for name, text in {"closed": "bytes 100-199/1000", "unknown_total": "bytes 0-0/*",
                   "spaced": "  BYTES  5 - 9 / 10 ", "reversed": "bytes 9-5/10"}.items():
    write("content_range_fuzz", name, text)

for name, data in {
    "no_type": "plain text é".encode(),
    "latin1": b"text/html; charset=ISO-8859-1\ncaf\xe9",
    "utf16_bom": b"text/plain\n\xff\xfeh\x00i\x00",
    "shift_jis": b"text/plain; charset=shift_jis\n\x82\xa0\x82\xa2",
    "quoted": b'application/json; charset="utf-8"\n{"a":1}',
    "replacement": b"text/plain; charset=iso-2022-kr\nabc",
    "x_user_defined": b"text/plain;charset=x-user-defined\n\x80\xff",
}.items():
    write("body_text_fuzz", name, data)

for name, text in {"activate": "korvane://activate?key=abc123", "upper": "KORVANE://open/x#frag",
                   "other_scheme": "https://example.com", "no_authority": "korvane:path"}.items():
    write("deep_link_fuzz", name, text)


def handoff(args, cwd):
    def text(t):
        return struct.pack(">I", len(t)) + t

    return b"KVH1" + struct.pack(">I", len(args)) + b"".join(text(a) for a in args) + text(cwd)


write("handoff_fuzz", "link", handoff([b"/usr/bin/korvane", b"korvane://activate?key=k"], b"/home/u"))
write("handoff_fuzz", "no_args", handoff([], b""))
write("handoff_fuzz", "truncated", handoff([b"/usr/bin/korvane"], b"/tmp")[:-2])

for name, text in {"path": '{"path":"/home/u/models"}', "repeated": '{"path":"/a","path":"/b"}',
                   "nested": '{"x":{"path":"/n"},"path":"/top"}', "empty": '{"path":""}'}.items():
    write("models_location_fuzz", name, text)

for name, text in {
    "move": '{"files":["model-a.onnx","x%FF%0A.part"],"from":"/home/u/.local/share/m","to":"/mnt/d/models%25"}',
    "climbs": '{"files":["..","a/b"],"from":"/a","to":"/b"}',
    "relative": '{"files":[],"from":"models","to":"/b"}',
    "broken_escape": '{"files":["a%4"],"from":"/a","to":"/b"}',
}.items():
    write("models_move_record_fuzz", name, text)

JOB = "0f8fad5b-d9cb-469f-a165-70867728950e"
for name, text in {
    "carried": '{"file":"korvane-%s.mp3","sourceFile":"korvane-%s.source.wav","textFile":null}' % (JOB, JOB),
    "other_job": '{"sourceFile":"korvane-00000000-0000-0000-0000-000000000000.source.wav"}',
    "path": '{"sourceFile":"korvane-%s.source.wav/../../x"}' % JOB,
    "not_object": '["korvane-%s.source.wav"]' % JOB,
}.items():
    write("audio_receipt_fuzz", name, text)
