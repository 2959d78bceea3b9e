-- The instrument's editor: one control per parameter, its name and its value as the host shows it,
-- drawn in the font the product ships. A vertical drag changes a parameter; the host's changes show
-- at the next timer tick.
local appInfo = require 'app_info'
local params = require(appInfo.lowerCaseUnqualifiedName .. '_params')
local display = require 'params'

callbacks = callbacks or {}

local kWidth, kHeight = appInfo.defaultViewWidth, appInfo.defaultViewHeight
local kColumns = 6
local kTitleHeight = 44
local kMargin = 8
local kCellWidth = math.floor((kWidth - kMargin) / kColumns)
local kCellHeight = math.floor((kHeight - kTitleHeight - kMargin) / math.ceil(#params / kColumns))
-- Pixels of vertical drag for the whole range of a parameter.
local kDragRange = 200

local kBackground = 0x1B1E23FF
local kPanel = 0x2A2F37FF
local kPanelActive = 0x37404BFF
local kBar = 0x59A6D9FF
local kBarTrack = 0x14171BFF
local kName = 0xB8C0CCFF
local kValue = 0xF2F4F7FF
local kTitle = 0xF2F4F7FF

local fontFile = KORVEX_2_SCRIPT_FOLDER .. '/Fonts/DejaVuSans.ttf'
local nameFont = platformGUI.createFont(fontFile, 0, 13)
local valueFont = platformGUI.createFont(fontFile, 0, 17)
local titleFont = platformGUI.createFont(fontFile, 0, 20)

local values = {}
for i, p in ipairs(params) do values[i] = p.default end
local drag = nil

-- The control's box: x, y, width, height.
local function cell(i)
  local column = (i - 1) % kColumns
  local row = math.floor((i - 1) / kColumns)
  return kMargin + column * kCellWidth, kTitleHeight + row * kCellHeight, kCellWidth - kMargin, kCellHeight - kMargin
end

local function controlAt(x, y)
  for i = 1, #params do
    local cx, cy, cw, ch = cell(i)
    if x >= cx and x < cx + cw and y >= cy and y < cy + ch then return i end
  end
  return nil
end

-- The parameter's value as a position from 0 to 1 along its curve, and back.
local function position(p, v)
  v = params.constrain(p, v)
  if p.curve == 'log' then return math.log(v / p.min) / math.log(p.max / p.min) end
  return (v - p.min) / (p.max - p.min)
end

local function valueAt(p, t)
  t = math.max(0, math.min(1, t))
  if p.curve == 'log' then return params.constrain(p, p.min * (p.max / p.min) ^ t) end
  return params.constrain(p, p.min + t * (p.max - p.min))
end

local function repaintControl(i)
  local x, y, w, h = cell(i)
  platformGUI.redraw(x, y, w, h)
end

local function add(list, ...)
  for k = 1, select('#', ...) do
    list.n = list.n + 1
    list[list.n] = (select(k, ...))
  end
end

function callbacks.getDataPath(kind)
  return KORVEX_2_SCRIPT_FOLDER .. '/' .. kind
end

function callbacks.onPaint()
  local list = {n = 0}
  add(list, 1250, 0, 0, kWidth, kHeight, kBackground)
  add(list, 1405, kMargin + 4, 0, kWidth - 2 * kMargin, kTitleHeight, appInfo.productName, kTitle, titleFont, 'left')
  for i, p in ipairs(params) do
    local x, y, w, h = cell(i)
    add(list, 1260, x, y, w, h, drag and drag.index == i and kPanelActive or kPanel, 6)
    add(list, 1410, x + 6, y + 8, w - 12, 20, p.name, kName, nameFont, 'center')
    add(list, 1410, x + 6, y + 34, w - 12, 26, display.format(p, values[i]), kValue, valueFont, 'center')
    local track = w - 24
    add(list, 1260, x + 12, y + h - 22, track, 8, kBarTrack, 4)
    add(list, 1260, x + 12, y + h - 22, math.max(8, track * position(p, values[i])), 8, kBar, 4)
  end
  return list
end

function callbacks.onMouseDown(x, y, button)
  local i = controlAt(x, y)
  if not i or button ~= 1 then return false end
  drag = {index = i, y = y, from = position(params[i], values[i])}
  controller.beginParameterChange(i)
  repaintControl(i)
  return true
end

function callbacks.onMouseDrag(x, y)
  if not drag then return false end
  local i = drag.index
  local v = valueAt(params[i], drag.from + (drag.y - y) / kDragRange)
  if v ~= values[i] then
    values[i] = v
    controller.setParameter(i, v)
    repaintControl(i)
  end
  return true
end

function callbacks.onMouseUp()
  if not drag then return false end
  local i = drag.index
  drag = nil
  controller.endParameterChange(i)
  repaintControl(i)
  return true
end

function callbacks.initParameters()
  for i = 1, #params do values[i] = controller.getParameter(i) end
  platformGUI.redraw()
end

function callbacks.parameterChanged(i, v)
  if not params[i] or values[i] == v then return end
  values[i] = v
  repaintControl(i)
end

function callbacks.onTimer()
  controller.syncParameters()
end

return callbacks
