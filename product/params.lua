-- Display texts of the parameters: a value in its units, shortened to the host's field.
local util = require 'util'

local M = {}
local compact = false

-- The display state asks for the compact texts that fit an eight-character host field.
function M.useRobotoFormatting()
  compact = true
end

local function number(format, v)
  local text = string.format(format, v)
  if text == '-0' or text:match('^%-0%.0*$') then text = text:sub(2) end
  return text
end

-- The text of value v of parameter p.
function M.format(p, v)
  if type(p) ~= 'table' then return '' end
  v = tonumber(v) or 0
  if p.labels then return p.labels[util.round(v)] or '' end
  local unit = p.unit
  if unit == 'Hz' then
    if v >= 1000 then return number('%.2f', v / 1000) .. 'kHz' end
    return number('%d', util.round(v)) .. ' Hz'
  elseif unit == 's' then
    if v < 1 then return number('%d', util.round(v * 1000)) .. ' ms' end
    return number('%.2f', v) .. ' s'
  elseif unit == '%' then
    return number('%d', util.round(v * (p.scale or 1))) .. ' %'
  elseif unit == 'ct' then
    return number('%+d', util.round(v)) .. ' ct'
  elseif unit == 'oct' then
    if p.curve == 'step' then return number('%+d', util.round(v)) .. ' oct' end
    return number('%.1f', v) .. ' oct'
  elseif unit == 'dB' then
    return number('%.1f', v) .. ' dB'
  end
  return number('%g', v)
end

-- The text cut to length characters; only ASCII is produced.
function M.formatAscii(p, v, length)
  local text = M.format(p, v)
  length = tonumber(length) or #text
  if #text > length and compact then text = text:gsub(' ', '') end
  return text:sub(1, length)
end

return M
