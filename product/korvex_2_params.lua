-- The instrument's parameter list. Its order is the host's automation order and every `key` is a
-- word of the saved state: both are fixed for good. A later version only appends entries.
--
-- Each entry: key, name, short (at most 8 characters), group, unit, range and default in the
-- parameter's own units, curve of the host's normalised value ('linear', 'log' or 'step'), the
-- value labels of a choice, and the graph controls it drives: module instance, control id and the
-- control position (0 to 127, fractions allowed) for a value.
local util = require 'util'

local log2, clamp = util.log2, util.clamp

-- Control laws of the graph's modules, inverted: value in units to control position.
local law = {}
function law.wave(v) return v - 1 end                                -- vco control 4
function law.octave(v) return v + 2 end                              -- vco control 3
function law.pulseWidth(percent) return 2.74 * percent - 10 end      -- vco control 7: (x + 10) / 274
function law.fine(cents)                                             -- vco control 2
  local octaves = cents / 1200
  if octaves >= 0 then return 64 * (1 + math.sqrt(4 * octaves)) end
  return 64 * (1 - math.sqrt(-4 * octaves))
end
function law.gain(g) return 127 * math.sqrt(math.max(g, 0) / 2) end -- gain2: 2 (x / 127)^2
function law.cutoff(hz) return 12.7 * log2(hz / 16) end              -- vlowpass2 control 1: 16 * 2^(x / 12.7)
function law.resonance(r) return 110 * r end                          -- vlowpass2 control 2, short of self-oscillation
function law.modulation(octaves)                                      -- vlowpass2 controls 3, 4
  return 128 * math.log(3 * octaves + 1) / math.log(16)
end
function law.time(seconds) return 32 * math.sqrt(seconds) end        -- adsr controls 1, 2, 4: (x / 32)^2
function law.sustain(level) return 127 * level end                   -- adsr control 3
function law.decibels(db) return law.gain(10 ^ (db / 20)) end

local waves = {'Sine', 'Pulse', 'Saw', 'Noise'}

local function envelope(prefix, module, group, short, a, d, s, r)
  return {
    {key = prefix .. '_attack', name = short.name .. ' Attack', short = short.prefix .. 'Atk', group = group, unit = 's',
     min = 0.001, max = 10, default = a, curve = 'log', targets = {{module, 1, law.time}}},
    {key = prefix .. '_decay', name = short.name .. ' Decay', short = short.prefix .. 'Dec', group = group, unit = 's',
     min = 0.001, max = 10, default = d, curve = 'log', targets = {{module, 2, law.time}}},
    {key = prefix .. '_sustain', name = short.name .. ' Sustain', short = short.prefix .. 'Sus', group = group, unit = '%',
     scale = 100, min = 0, max = 1, default = s, curve = 'linear', targets = {{module, 3, law.sustain}}},
    {key = prefix .. '_release', name = short.name .. ' Release', short = short.prefix .. 'Rel', group = group, unit = 's',
     min = 0.001, max = 10, default = r, curve = 'log', targets = {{module, 4, law.time}}},
  }
end

local function oscillator(n, wave, detune)
  local module, group = 'osc' .. n, 'Osc ' .. n
  local entries = {
    {key = module .. '_wave', name = group .. ' Wave', short = 'Wave ' .. n, group = group, unit = '',
     min = 1, max = #waves, default = wave, curve = 'step', labels = waves, targets = {{module, 4, law.wave}}},
    {key = module .. '_octave', name = group .. ' Octave', short = 'Octave ' .. n, group = group, unit = 'oct',
     min = -2, max = 2, default = 0, curve = 'step', targets = {{module, 3, law.octave}}},
  }
  if detune then
    entries[#entries + 1] = {key = module .. '_detune', name = group .. ' Detune', short = 'Detune', group = group,
      unit = 'ct', min = -50, max = 50, default = detune, curve = 'linear', targets = {{module, 2, law.fine}}}
  end
  entries[#entries + 1] = {key = module .. '_pulse_width', name = group .. ' Pulse Width', short = 'PW ' .. n,
    group = group, unit = '%', scale = 1, min = 5, max = 50, default = 50, curve = 'linear',
    targets = {{module, 7, law.pulseWidth}}}
  entries[#entries + 1] = {key = module .. '_level', name = group .. ' Level', short = 'Level ' .. n, group = group,
    unit = '%', scale = 100, min = 0, max = 1, default = 0.4, curve = 'linear',
    targets = {{'mix', 2 * n - 1, law.gain}}}
  return entries
end

local list = {}
local function append(entries)
  for _, e in ipairs(entries) do list[#list + 1] = e end
end

append(oscillator(1, 2))
append(oscillator(2, 2, 7))
append({
  {key = 'cutoff', name = 'Cutoff', short = 'Cutoff', group = 'Filter', unit = 'Hz',
   min = 20, max = 16000, default = 2400, curve = 'log', targets = {{'filter', 1, law.cutoff}}},
  {key = 'resonance', name = 'Resonance', short = 'Reso', group = 'Filter', unit = '%', scale = 100,
   min = 0, max = 1, default = 0.2, curve = 'linear', targets = {{'filter', 2, law.resonance}}},
  {key = 'filter_env_amount', name = 'Filter Env Amount', short = 'Env Amt', group = 'Filter', unit = 'oct',
   min = 0, max = 4.8, default = 2, curve = 'linear', targets = {{'filter', 3, law.modulation}}},
  {key = 'key_track', name = 'Key Track', short = 'Key Trk', group = 'Filter', unit = '%', scale = 100,
   min = 0, max = 1, default = 0.5, curve = 'linear', targets = {{'filter', 4, law.modulation}}},
})
append(envelope('filter', 'filter_env', 'Filter Env', {name = 'Filter', prefix = 'Flt'}, 0.005, 0.4, 0.3, 0.3))
append(envelope('amp', 'amp_env', 'Amp Env', {name = 'Amp', prefix = 'Amp'}, 0.005, 0.3, 0.8, 0.3))
-- At -18 dB a single note stays well audible while a chord of both hands (eight notes) keeps its
-- peaks below the output's soft-clipping knee; fuller chords saturate there smoothly.
append({
  {key = 'volume', name = 'Volume', short = 'Volume', group = 'Master', unit = 'dB',
   min = -60, max = 6, default = -18, curve = 'linear', targets = {{'master', 1, law.decibels}, {'master', 3, law.decibels}}},
})

-- A value as the parameter holds it: inside its range, whole for steps and choices.
function list.constrain(p, v)
  v = clamp(tonumber(v) or p.default, p.min, p.max)
  if p.curve == 'step' then v = util.round(v) end
  return v
end

list.byKey = {}
for i, p in ipairs(list) do
  p.index = i
  list.byKey[p.key] = p
end

return list
