#!/usr/bin/python3
"""Writes Standard MIDI Files with mido and prints them with the events mido reads back.

Output, one line each: "FILE <name> <format> <hex bytes>", then per event list "LIST <k>" and
its events "E <delta> <status> <data1> <data2>" (deltas between stored events: channel and
system-exclusive messages; meta events only move time), then "END". In format 1 tracks 0 and 1
make list 0, one after the other; every other track is a list of its own."""
import io
import random
import mido


def track_of(messages):
    track = mido.MidiTrack()
    for m in messages:
        track.append(m)
    return track


def rich_track(channel, seed, meta=True):
    rng = random.Random(seed)
    out = []
    if meta:
        out.append(mido.MetaMessage('track_name', name='part %d' % channel, time=0))
    for k in range(60):
        kind = rng.choice(['note_on', 'note_on', 'note_off', 'control_change', 'pitchwheel',
                           'program_change', 'aftertouch', 'polytouch', 'sysex', 'note_on'])
        # Deltas of one to three bytes.
        time = rng.choice([0, 0, 1, 5, 96, 200, 1000, 20000])
        if kind in ('note_on', 'note_off'):
            out.append(mido.Message(kind, channel=channel, note=rng.randrange(128),
                                    velocity=rng.randrange(128), time=time))
        elif kind == 'control_change':
            out.append(mido.Message(kind, channel=channel, control=rng.randrange(120),
                                    value=rng.randrange(128), time=time))
        elif kind == 'pitchwheel':
            out.append(mido.Message(kind, channel=channel, pitch=rng.randrange(-8192, 8192), time=time))
        elif kind == 'program_change':
            out.append(mido.Message(kind, channel=channel, program=rng.randrange(128), time=time))
        elif kind == 'aftertouch':
            out.append(mido.Message(kind, channel=channel, value=rng.randrange(128), time=time))
        elif kind == 'polytouch':
            out.append(mido.Message(kind, channel=channel, note=rng.randrange(128),
                                    value=rng.randrange(128), time=time))
        else:
            # Lengths that need one and two bytes of length.
            size = rng.choice([4, 200])
            out.append(mido.Message('sysex', data=[rng.randrange(128) for _ in range(size)], time=time))
        if meta and k == 30:
            out.append(mido.MetaMessage('text', text='halfway', time=7))
    return out


def conductor():
    return [mido.MetaMessage('set_tempo', tempo=400000, time=0),
            mido.MetaMessage('time_signature', numerator=3, denominator=4, time=0),
            mido.MetaMessage('set_tempo', tempo=600000, time=960),
            mido.MetaMessage('time_signature', numerator=6, denominator=8, time=96)]


def files():
    f0 = mido.MidiFile(type=0, ticks_per_beat=96)
    f0.tracks.append(track_of(conductor()[:2] + [
        mido.Message('note_on', channel=0, note=60, velocity=64, time=0),
        mido.Message('note_on', channel=0, note=64, velocity=64, time=0),
        mido.Message('note_on', channel=0, note=67, velocity=64, time=0),
        mido.Message('note_off', channel=0, note=60, velocity=0, time=96),
        mido.Message('note_on', channel=0, note=64, velocity=0, time=0),
        mido.Message('note_on', channel=4, note=72, velocity=90, time=48),
        mido.Message('sysex', data=[0x43, 0x10, 0x4C, 0x00], time=10),
        mido.Message('note_on', channel=4, note=72, velocity=0, time=38)] + rich_track(2, 1)))
    yield 'format0', f0

    f1 = mido.MidiFile(type=1, ticks_per_beat=480)
    f1.tracks.append(track_of(conductor()))
    f1.tracks.append(track_of(rich_track(0, 2)))
    f1.tracks.append(track_of(rich_track(5, 3)))
    f1.tracks.append(track_of(rich_track(9, 4, meta=False)))
    yield 'format1', f1

    f1n = mido.MidiFile(type=1, ticks_per_beat=96)
    f1n.tracks.append(track_of([mido.Message('note_on', channel=0, note=40, velocity=1, time=100)]))
    f1n.tracks.append(track_of([mido.Message('note_on', channel=1, note=41, velocity=2, time=0)]))
    yield 'format1_notes_in_conductor', f1n

    f2 = mido.MidiFile(type=2, ticks_per_beat=192)
    f2.tracks.append(track_of(rich_track(1, 5)))
    f2.tracks.append(track_of(rich_track(3, 6)))
    f2.tracks.append(track_of(rich_track(15, 7)))
    yield 'format2', f2


def stored(track):
    events, delta = [], 0
    for msg in track:
        delta += msg.time
        if msg.is_meta:
            continue
        if msg.type == 'sysex':
            status, d1, d2 = 0xF0, (len(msg.data) + 1) & 0xFF, 0
        else:
            raw = msg.bytes()
            status = raw[0]
            d1 = raw[1] if len(raw) > 1 else 0
            d2 = raw[2] if len(raw) > 2 else 0
        events.append((delta, status, d1, d2))
        delta = 0
    return events


for name, midi in files():
    buffer = io.BytesIO()
    midi.save(file=buffer)
    data = buffer.getvalue()
    back = mido.MidiFile(file=io.BytesIO(data))
    print('FILE %s %d %s' % (name, back.type, data.hex()))
    lists = [stored(t) for t in back.tracks]
    if back.type == 1 and len(lists) >= 2:
        lists = [lists[0] + lists[1]] + lists[2:]
    for k, events in enumerate(lists):
        print('LIST %d' % k)
        for e in events:
            print('E %d %d %d %d' % e)
    print('END')
