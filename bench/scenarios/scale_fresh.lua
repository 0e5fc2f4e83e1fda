-- The scale scenario's "fresh" searches: TERM in the path becomes another spelling of the same
-- term on each request (the search ignores ASCII case), so no request can reuse the matches an
-- earlier one gathered.
local variants = {"rohr", "ROHR", "Rohr", "rOhr", "roHr", "rohR", "ROhr", "rOHr"}
local i = 0
request = function()
  i = i + 1
  return wrk.format(nil, (string.gsub(wrk.path, "TERM", variants[(i % #variants) + 1])))
end
