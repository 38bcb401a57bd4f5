#!/usr/bin/env bash
# Writes the seed corpus of the audio-input fuzz target: real, tiny files of
# every kind the renderer reads (WAV 8/16/24-bit and float, extensible with a
# channel mask, a broadcast WAV with bext and iXML, RF64, W64, AIFF, AIFC,
# CAF, FLAC, Ogg Vorbis, Opus, MP3). The seeds are committed; run this only
# to regenerate them. Needs python3 and ffmpeg.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/fuzz/corpus/AudioInputFuzz"
mkdir -p "$out"
python3 - "$out" <<'PY'
import math, struct, sys, wave, aifc
out = sys.argv[1]
frames = 64

def tone(channels, frame):
    return [math.sin(2 * math.pi * (frame / 16.0) + channel) * 0.5 for channel in range(channels)]

def pcm(sample, width):
    code = int(round(sample * (2 ** (8 * width - 1) - 1)))
    if width == 1:
        return struct.pack('<B', code + 128)
    return code.to_bytes(width, 'little', signed=True)

for channels, width in ((1, 1), (1, 2), (2, 2), (2, 3)):
    with wave.open(f"{out}/pcm{8 * width}-{channels}ch.wav", 'wb') as file:
        file.setnchannels(channels)
        file.setsampwidth(width)
        file.setframerate(48000)
        file.writeframes(b''.join(pcm(s, width) for f in range(frames) for s in tone(channels, f)))

def riff(chunks):
    body = b'WAVE' + b''.join(name + struct.pack('<I', len(data)) + data + (b'\0' if len(data) % 2 else b'') for name, data in chunks)
    return b'RIFF' + struct.pack('<I', len(body)) + body

# 32-bit float, and a six-channel WAVE_FORMAT_EXTENSIBLE with a 5.1 mask.
floats = b''.join(struct.pack('<f', s) for f in range(frames) for s in tone(2, f))
open(f"{out}/float32-2ch.wav", 'wb').write(riff([(b'fmt ', struct.pack('<HHIIHH', 3, 2, 44100, 44100 * 8, 8, 32)), (b'data', floats)]))
guid = struct.pack('<IHH', 1, 0, 0x10) + bytes([0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71])
extensible = struct.pack('<HHIIHHHHI', 0xFFFE, 6, 48000, 48000 * 12, 12, 16, 22, 16, 0x3F) + guid
six = b''.join(pcm(s, 2) for f in range(16) for s in tone(6, f))
open(f"{out}/extensible-5.1.wav", 'wb').write(riff([(b'fmt ', extensible), (b'data', six)]))

# A broadcast WAV: a version 2 bext chunk (its loudness fields set) and an
# iXML chunk ahead of the audio.
bext = bytearray(602)
bext[0:11] = b'Seed take 1'
bext[256:264] = b'Recorder'
bext[320:330] = b'2026-01-02'
bext[330:338] = b'10:11:12'
bext[346:348] = struct.pack('<H', 2)
bext[412:422] = struct.pack('<hhhhh', -2300, 540, -100, -1800, -2000)
bext += b'A=PCM,F=48000,W=16,M=stereo,T=Seed\r\n'
ixml = b'<?xml version="1.0"?><BWFXML><PROJECT>seed</PROJECT></BWFXML>'
stereo = b''.join(pcm(s, 2) for f in range(32) for s in tone(2, f))
open(f"{out}/broadcast-bext-ixml.wav", 'wb').write(riff([(b'fmt ', struct.pack('<HHIIHH', 1, 2, 48000, 48000 * 4, 4, 16)),
                                                           (b'bext', bytes(bext)), (b'iXML', ixml), (b'data', stereo)]))

for name, compressed in (("pcm16-2ch.aiff", False), ("pcm16-1ch.aifc", True)):
    file = aifc.open(f"{out}/{name}", 'wb')
    if compressed:
        file.aifc()
    else:
        file.aiff()
    channels = 1 if compressed else 2
    file.setnchannels(channels)
    file.setsampwidth(2)
    file.setframerate(44100)
    file.writeframes(b''.join(int(round(s * 32767)).to_bytes(2, 'big', signed=True) for f in range(frames) for s in tone(channels, f)))
    file.close()
PY
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=997:sample_rate=44100:duration=0.01" -ac 2 "$out/pcm16-2ch.flac"
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=0.005" -ac 1 -sample_fmt s32 "$out/pcm24-1ch.flac"
# The containers and codecs only libsndfile reads of them all: a few
# milliseconds each, lossy ones a frame or two.
tone="sine=frequency=997:sample_rate=48000:duration=0.004"
ffmpeg -loglevel error -y -f lavfi -i "$tone" -ac 2 -c:a pcm_s24le -f wav -rf64 always "$out/pcm24-2ch.rf64"
ffmpeg -loglevel error -y -f lavfi -i "$tone" -ac 2 -c:a pcm_f32le -f w64 "$out/float32-2ch.w64"
ffmpeg -loglevel error -y -f lavfi -i "$tone" -ac 1 -c:a pcm_s16be -f caf "$out/pcm16-1ch.caf"
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=997:sample_rate=48000:duration=0.03" -ac 2 -c:a libvorbis -map_metadata -1 "$out/vorbis-2ch.ogg"
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=997:sample_rate=48000:duration=0.03" -ac 1 -c:a libopus -b:a 16k -map_metadata -1 "$out/opus-1ch.opus"
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=997:sample_rate=44100:duration=0.05" -ac 1 -c:a libmp3lame -b:a 32k -map_metadata -1 -write_xing 0 -id3v2_version 0 "$out/mp3-1ch.mp3"
# ffmpeg pads the metadata with 8 KB for later tags; the seeds drop it.
python3 - "$out"/*.flac <<'PY'
import sys
for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    position, blocks = 4, []
    while True:
        header = data[position]
        length = int.from_bytes(data[position + 1:position + 4], 'big')
        if header & 0x7f != 1:
            blocks.append(bytearray(data[position:position + 4 + length]))
        position += 4 + length
        if header & 0x80:
            break
    for block in blocks:
        block[0] &= 0x7f
    blocks[-1][0] |= 0x80
    open(path, 'wb').write(data[:4] + b''.join(blocks) + data[position:])
PY
ls -l "$out"
