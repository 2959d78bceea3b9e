-- The synth controller's script: the parameters' names and labels for the host, and the
-- instrument's saved state.
--
-- The state is a text: the line "Korvex 2 state version <n>", then one line per parameter, its
-- key, a blank and its value. Reading skips keys it does not know and keeps the current value of
-- keys the text lacks, so older texts load into newer versions and newer texts into older ones.
local appInfo = require 'app_info'
local params = require(appInfo.lowerCaseUnqualifiedName .. '_params')

callbacks = callbacks or {}

local kStateHeader = 'Korvex 2 state version '
local kStateVersion = 1

function callbacks.initialize()
  -- Chords beyond the default headroom saturate smoothly above 0.7 instead of clamping hard at full scale.
  synth.setSoftClipping(true)
end

function callbacks.idle()
end

function callbacks.samplingRateChanged()
end

function callbacks.getParameterInfo(i, length, displayKind, groupKey)
  local p = params[i]
  if not p then return nil end
  local short = p.short:sub(1, tonumber(length) or 8)
  local isSwitch = p.labels ~= nil and #p.labels == 2
  local steps = p.curve == 'step' and (p.max - p.min) or 0
  -- name, short name, group, default, switch, minimum, maximum, unit, curve, steps, automatable
  return p.name, short, p.group, p.default, isSwitch, p.min, p.max, p.unit, p.curve, steps, true
end

function callbacks.getIndexedParameterLabels(i, length)
  local p = params[i]
  if not p or not p.labels then return end
  return unpack(p.labels)
end

function callbacks.saveState()
  local lines = {kStateHeader .. kStateVersion}
  for i, p in ipairs(params) do
    local v = synth.getParameter(i)
    lines[#lines + 1] = p.key .. ' ' .. string.format('%.9g', tonumber(v) or p.default)
  end
  return table.concat(lines, '\n') .. '\n'
end

-- Restores the values of a state text; an unreadable text changes nothing and raises an error.
function callbacks.restoreState(text)
  if type(text) ~= 'string' then error('the state is not a text') end
  local version = text:match('^' .. kStateHeader .. '(%d+)\r?\n')
  if not version then error('not a Korvex 2 state') end
  local values = {}
  for key, value in text:gmatch('\n([%w_]+) ([^\r\n]*)') do
    local p = params.byKey[key]
    local v = tonumber(value)
    if p and v and v == v then values[p.index] = params.constrain(p, v) end
  end
  for i, v in pairs(values) do
    synth.setParameterWithoutAutomation(i, v)
  end
end

return callbacks
