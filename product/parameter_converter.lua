-- Converts between the host's normalised values (0 to 1) and the parameters' own values.
local util = require 'util'

callbacks = callbacks or {}

local list

function callbacks.initializeParameterConverter()
  local appInfo = require 'app_info'
  list = require(appInfo.lowerCaseUnqualifiedName .. '_params')
end

local function parameter(i)
  if not list then callbacks.initializeParameterConverter() end
  return list[i]
end

function callbacks.fromNormal(i, normal)
  local p = parameter(i)
  if not p then return 0 end
  normal = util.clamp(tonumber(normal) or 0, 0, 1)
  local v
  if p.curve == 'log' then
    v = p.min * (p.max / p.min) ^ normal
  else
    v = p.min + normal * (p.max - p.min)
  end
  return list.constrain(p, v)
end

function callbacks.toNormal(i, plain)
  local p = parameter(i)
  if not p then return 0 end
  local v = list.constrain(p, plain)
  if p.curve == 'log' then
    return math.log(v / p.min) / math.log(p.max / p.min)
  end
  return (v - p.min) / (p.max - p.min)
end

return callbacks
