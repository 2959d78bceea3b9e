-- Maps the flat parameter list onto the controls of the graph, per engine. Every value is kept
-- here in its own units, so reading a parameter back never loses what the host set, and a graph
-- built anew (a sample-rate change) receives every value again.
local M = {}
local objects = {}

local function parameterSet(set)
  if type(set) == 'table' then return set end
  return require(set)
end

function M.createConverterForObject(o, set)
  local params = parameterSet(set)
  local values = {}
  for i, p in ipairs(params) do values[i] = p.default end
  objects[o] = {params = params, values = values, modules = {}}
end

-- Sends value v of parameter i to every control it drives.
local function apply(object, i, v)
  local access = object.access
  if not access then return end
  for _, target in ipairs(object.params[i].targets or {}) do
    local id = object.modules[target[1]]
    if id then access.setParameter(id, target[2], target[3](v)) end
  end
end

function M.initOldSchoolParametersForObject(o, access)
  local object = objects[o]
  if not object then return end
  object.access = access
  object.modules = {}
  for _, p in ipairs(object.params) do
    for _, target in ipairs(p.targets or {}) do
      local name = target[1]
      if object.modules[name] == nil then
        object.modules[name] = access.getModuleIdFromName(name) or false
      end
    end
  end
  for i in ipairs(object.params) do apply(object, i, object.values[i]) end
end

function M.getRequiredOldSchoolOutputFloatForObject(o)
  return {}
end

function M.getParameterCountForObject(o)
  return objects[o] and #objects[o].params or 0
end

function M.getExportedParameterCountForObject(o)
  return M.getParameterCountForObject(o)
end

function M.getOldSchoolParameterForObject(o, i)
  local object = objects[o]
  return object and object.values[i] or 0
end

function M.setOldSchoolParameterForObject(o, i, v)
  local object = objects[o]
  local p = object and object.params[i]
  if not p then return end
  v = object.params.constrain(p, v)
  if v == object.values[i] then return end
  object.values[i] = v
  apply(object, i, v)
end

return M
