#!/usr/bin/python3
"""Writes product/demo.mid, the short phrase the set-up renders: four bars at 120 BPM of held
chords under a melody on channel 1. Run with Debian's python3 (python3-mido)."""
import os
import mido

TICKS = 480  # per quarter note
here = os.path.dirname(os.path.abspath(__file__))
target = os.path.join(here, '..', 'product', 'demo.mid')

events = []  # (tick, message)


def note(start, length, pitch, velocity):
    events.append((start, mido.Message('note_on', note=pitch, velocity=velocity, channel=0)))
    events.append((start + length, mido.Message('note_off', note=pitch, velocity=64, channel=0)))


bar = 4 * TICKS
chords = [[45, 57, 60, 64], [41, 53, 57, 60], [43, 55, 59, 62], [40, 52, 56, 59]]
for i, chord in enumerate(chords):
    for pitch in chord:
        note(i * bar, bar - TICKS // 4, pitch, 80)
melody = [76, 74, 72, 74, 76, 76, 77, 79, 74, 72, 71, 72, 68, 71, 76, 76]
for i, pitch in enumerate(melody):
    note(i * TICKS, TICKS - TICKS // 8, pitch, 100)

track = mido.MidiTrack()
track.append(mido.MetaMessage('track_name', name='Korvex 2 demo', time=0))
track.append(mido.MetaMessage('set_tempo', tempo=mido.bpm2tempo(120), time=0))
now = 0
# Note-offs before note-ons at the same tick, so repeated notes restrike cleanly.
for tick, message in sorted(events, key=lambda e: (e[0], e[1].type == 'note_on')):
    track.append(message.copy(time=tick - now))
    now = tick
track.append(mido.MetaMessage('end_of_track', time=TICKS))

midi = mido.MidiFile(ticks_per_beat=TICKS)
midi.tracks.append(track)
midi.save(target)
print(target)
