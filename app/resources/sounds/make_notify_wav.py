#!/usr/bin/env python3
"""Writes notify.wav, the end-of-queue chime: two soft sine notes, 16-bit mono PCM at 22050 Hz."""
import math
import struct
import wave

RATE = 22050
NOTES = [(880.0, 0.16), (1318.5, 0.28)]  # A5, then E6


def samples():
    for frequency, seconds in NOTES:
        count = int(RATE * seconds)
        for i in range(count):
            attack = min(1.0, i / (RATE * 0.01))
            decay = math.exp(-4.0 * i / count)
            yield 0.45 * attack * decay * math.sin(2 * math.pi * frequency * i / RATE)


with wave.open("notify.wav", "wb") as out:
    out.setnchannels(1)
    out.setsampwidth(2)
    out.setframerate(RATE)
    out.writeframes(b"".join(struct.pack("<h", int(32767 * s)) for s in samples()))
