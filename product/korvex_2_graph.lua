-- The instrument's module graph: a 16-voice subtractive synthesizer. Per voice two oscillators
-- with their levels, a resonant low-pass swept by its own envelope and by the key, and an
-- amplitude envelope; the voices are summed, scaled by the master volume and sent to the host.
-- Silent voices, and the summing part once every voice is silent, sleep.
local M = {}

M.voices = 16
-- Pitch-bend range of the keyboard, in octaves (two semitones).
M.bendRange = 2 / 12

local function params()
  local appInfo = require 'app_info'
  return require(appInfo.lowerCaseUnqualifiedName .. '_params')
end

local function default(key)
  return params().byKey[key].default
end

local function envelopeValues(prefix)
  return string.format('%g %g %g %g ', default(prefix .. '_attack'), default(prefix .. '_decay'),
    default(prefix .. '_sustain'), default(prefix .. '_release'))
end

function M.createLuaSynth(g)
  local voices = M.voices
  g.setPolyphony(voices)

  -- The keyboard listens to the synth's MIDI channel and wakes a voice when it gives it a note.
  -- Its outputs come in fours per voice: gate, pitch (octaves from middle C), velocity, MIDI.
  g.add('keys', 'poly_keyboard', string.format('%g 0 %d ', M.bendRange, voices))
  g.attachPolyTimeSaver('keys')

  g.beginPolyTimeSaver()
  g.addPoly('osc1', 'vco')
  g.addPoly('osc2', 'vco')
  g.endPolyTimeSaver()
  -- The level gains glide to new settings; kept awake, they never glide in again after a sleep.
  g.addPoly('mix', 'gain2', '1 ')
  g.beginPolyTimeSaver()
  g.addPoly('sum', 'mix2')
  -- The oscillators' integrators start off their centre line and settle slowly (a pulse over
  -- seconds); the offset would thump at every note's start.
  g.addPoly('dc', 'highpass1', '20 ')
  g.addPoly('filter_env', 'adsr', envelopeValues('filter'))
  g.addPoly('filter', 'vlowpass2', string.format('%g 1 ', default('cutoff')))
  g.addPoly('amp_env', 'adsr', envelopeValues('amp'))
  g.addPoly('amp', 'vca')
  g.endPolyTimeSaver()

  for _, osc in ipairs({'osc1', 'osc2'}) do
    g.connectMonoToPoly('keys', 2, 4, osc, 1)
    g.setOldSchoolValue(osc, 5, 64) -- input 1 moves the pitch one octave per unit
  end
  g.connect('osc1', 1, 'mix', 1)
  g.connect('osc2', 1, 'mix', 2)
  g.connect('mix', 1, 'sum', 1)
  g.connect('mix', 2, 'sum', 2)
  g.connectMonoToPoly('keys', 1, 4, 'filter_env', 1)
  g.connect('sum', 1, 'dc', 1)
  g.connect('dc', 1, 'filter', 1)
  g.connect('filter_env', 1, 'filter', 2)
  g.connectMonoToPoly('keys', 2, 4, 'filter', 3)
  g.connectMonoToPoly('keys', 1, 4, 'amp_env', 1)
  g.connect('filter', 1, 'amp', 1)
  g.connect('amp_env', 1, 'amp', 2)
  g.polyTimeSaverCheck('amp', 1)
  g.setPolyTimeSaverDelay(0.1)

  g.beginTimeSaver()
  g.add('voices', 'polymixer', string.format('%d ', voices))
  g.endTimeSaver()
  g.add('master', 'gain2', '1 ')
  g.connectPolyToMono('amp', 1, 'voices', 1, 1)
  g.connect('voices', 1, 'master', 1)
  g.connect('voices', 1, 'master', 2)
  g.timeSaverCheck('voices', 1)
  g.setTimeSaverDelay(0.2)

  g.add('out', 'stereo_audio_out')
  g.connect('master', 1, 'out', 1)
  g.connect('master', 2, 'out', 2)
end

return M
