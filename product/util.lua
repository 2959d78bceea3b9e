-- Small numeric helpers shared by the product's scripts.
local M = {}

function M.clamp(x, low, high)
  if x ~= x then return low end -- NaN
  if x < low then return low end
  if x > high then return high end
  return x
end

function M.round(x)
  return math.floor(x + 0.5)
end

function M.log2(x)
  return math.log(x) / math.log(2)
end

return M
