-- POST /api/wps with a realistic document of 20 run items; every request gets its own number
-- (a repeated number would be refused with 409). Used by bench/scenarios/wps.sh.
local counter = 0
local threads = 0  -- thread_id is set per thread by setup()

function setup(thread)
  thread:set("thread_id", threads)
  threads = threads + 1
end

local function run_item(i)
  return string.format([[{"raupe":"%d","lagenart":"%s","prozess":"135","positionen":["PA","PB"],
"zusatzDurchmesser":"1.2","zusatzBezeichnung":"ISO 14341-A G 46 3 M21 4Si1","stromart":"DC+",
"strom":"%d-%d","spannung":"22-26","schweissgeschwindigkeit":"30-40","drahtvorschub":"8.5",
"schutzgasBezeichnung":"ISO 14175 M21 ArC-18","schutzgasDurchfluss":"15","streckenenergie":"0.9-1.2",
"pendelart":"gerade","msgParam1":"Puls","msgParam1Label":"Modus"}]],
    i, i == 1 and "Wurzellage" or (i == 20 and "Decklage" or "Fülllage"), 100 + i * 5, 130 + i * 5)
end

local items = {}
for i = 1, 20 do items[i] = run_item(i) end

local template = [[{"wps_nr":"%s","document_type":"wps","titel":"Stumpfnaht BW P235GH",
"bezeichnung":"BW 1.1 S t10 PA","schweissprozess":"135","nahtart":"BW","produkttyp":"P",
"grundwerkstoff_1":"P235GH","grundwerkstoff_1_gruppe":"1.1","grundwerkstoff_2":"P235GH",
"werkstoffdicke":"10","schweissposition":"PA","vorwaerm_temperatur":"20","zwischenlagen_temperatur":"250",
"bemerkung":"Lasttest","lagen":[]] .. table.concat(items, ",") .. [[],
"schweisszusaetze":[{"raupe":"1-20","bezeichnung":"ISO 14341-A G 46 3 M21 4Si1","markenname":"SG2"}],
"schutzgase":[{"raupe":"1-20","bezeichnung":"M21","durchfluss":"15"}],
"weitere_infos":[{"raupe":"1","parameter":"Stickout","wert":"15","zusatz":"mm"}],
"waermebehandlung":{"prozessart":"keine"},"anzeige":{"leereFelderAusblenden":true}}]]

function init(args)
  wrk.method = "POST"
  wrk.headers["Content-Type"] = "application/json"
  prefix = "BENCH-" .. os.time() .. "-" .. thread_id .. "-"
end

function request()
  counter = counter + 1
  return wrk.format(nil, "/api/wps", nil, string.format(template, prefix .. counter))
end

