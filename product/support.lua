-- Makes the product's script modules, which sit beside this file, reachable through require.
-- The same file serves the override folder beside the plug-in and the program-files folder.
local source = debug.getinfo(1, 'S').source
local folder = (source:match('^@(.*)[\\/][^\\/]*$') or '.'):gsub('\\', '/')
KORVEX_2_SCRIPT_FOLDER = folder
package.path = folder .. '/?.lua;' .. package.path
