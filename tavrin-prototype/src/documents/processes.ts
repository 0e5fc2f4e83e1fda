import metadata from '../../../data/processMetadata.json';

export interface ProcessInfo {
  name: string;
  nameEn: string;
  groups: string[];
}

export const PROCESSES = (metadata as { processes: Record<string, ProcessInfo> }).processes;
export const PROCESS_NUMBERS = Object.keys(PROCESSES);

/** A run-table column: the run item's key and where its caption comes from. */
export interface RunColumn {
  key: string;
  label: string;
  width?: number;
}

// Columns every run has, then the columns each parameter group of a process brings.
const BASE: RunColumn[] = [
  { key: 'raupe', label: 'doc.lagen.raupe', width: 70 },
  { key: 'lagenart', label: 'doc.lagen.lagenart', width: 130 },
  { key: 'prozess', label: 'doc.lagen.prozess', width: 100 },
  { key: 'positionen', label: 'doc.lagen.position', width: 90 },
];

const GROUP_COLUMNS: Record<string, RunColumn[]> = {
  FillerMetal: [
    { key: 'zusatzDurchmesser', label: 'doc.lagen.zusatzDurchmesser' },
    { key: 'zusatzBezeichnung', label: 'doc.zusaetze.bezeichnung', width: 160 },
  ],
  ElectricalParameters: [
    { key: 'stromart', label: 'doc.lagen.stromart' },
    { key: 'strom', label: 'doc.lagen.strom' },
    { key: 'spannung', label: 'doc.lagen.spannung' },
    { key: 'schweissgeschwindigkeit', label: 'doc.lagen.geschwindigkeit' },
  ],
  ManualElectricalParameters: [
    { key: 'stromart', label: 'doc.lagen.stromart' },
    { key: 'strom', label: 'doc.lagen.strom' },
    { key: 'spannung', label: 'doc.lagen.spannung' },
    { key: 'auslauflaenge', label: 'ui.runs.auslauflaenge' },
    { key: 'abbrandzeit', label: 'ui.runs.abbrandzeit' },
  ],
  ElectricalParametersMulti: [{ key: 'elektrodenAnzahl', label: 'doc.lagen.elektrodenAnzahl' }],
  ShieldingGas: [
    { key: 'schutzgasBezeichnung', label: 'doc.gase.schutzgas', width: 140 },
    { key: 'schutzgasDurchfluss', label: 'doc.gase.durchfluss' },
    { key: 'stroemzeit', label: 'doc.gase.stroemzeit' },
  ],
  PurgingGas: [
    { key: 'formierBezeichnung', label: 'doc.gase.formiergas', width: 140 },
    { key: 'formierDurchfluss', label: 'doc.gase.durchfluss' },
  ],
  PlasmaGas: [
    { key: 'plasmagasBezeichnung', label: 'doc.weitereInfos.params.plasmagasBezeichnung', width: 140 },
    { key: 'plasmagasDurchfluss', label: 'doc.weitereInfos.params.plasmagasDurchfluss' },
    { key: 'plasmaduese', label: 'doc.weitereInfos.params.plasmaduese' },
  ],
  WIGPlasmaCurrentProcess: [
    { key: 'startStrom', label: 'doc.lagen.startstrom' },
    { key: 'upslope', label: 'doc.lagen.anstieg' },
    { key: 'downslope', label: 'doc.lagen.abstieg' },
    { key: 'endStrom', label: 'doc.lagen.endstrom' },
  ],
  TungstenElectrode: [
    { key: 'wolframDurchmesser', label: 'doc.weitereInfos.params.wolframDurchmesser' },
    { key: 'wolframTyp', label: 'doc.weitereInfos.params.wolframTyp' },
    { key: 'gasduese', label: 'doc.weitereInfos.params.gasduese' },
  ],
  PulseParameters: [
    { key: 'pulsStromI2', label: 'doc.lagen.pulsstromI2' },
    { key: 'pulsBreiteI1', label: 'doc.lagen.pulsbreiteI1' },
    { key: 'pulsBreiteI2', label: 'doc.lagen.pulsbreiteI2' },
    { key: 'pulsFrequenz', label: 'doc.lagen.pulsfrequenz' },
  ],
  MSGPulseParameters: [
    { key: 'pulsStromI2', label: 'doc.lagen.pulsstromI2' },
    { key: 'pulsFrequenz', label: 'doc.lagen.pulsfrequenz' },
  ],
  GMAWParameters: [
    { key: 'drahtvorschub', label: 'doc.lagen.drahtvorschub' },
    { key: 'tropfenuebergang', label: 'doc.weitereInfos.params.tropfenuebergang', width: 140 },
    { key: 'kontaktrohrAbstand', label: 'doc.weitereInfos.params.kontaktrohrAbstand' },
  ],
  SAWFlux: [
    { key: 'pulverTyp', label: 'doc.weitereInfos.params.pulverTyp' },
    { key: 'pulverMarkenname', label: 'doc.weitereInfos.params.pulverMarkenname' },
  ],
  Drying: [
    { key: 'trocknungZeit', label: 'doc.weitereInfos.params.trocknungZeit' },
    { key: 'trocknungTemperatur', label: 'doc.weitereInfos.params.trocknungTemperatur' },
  ],
  GasWelding: [
    { key: 'sauerstoffDruck', label: 'doc.weitereInfos.params.sauerstoffDruck' },
    { key: 'brenngasDruck', label: 'doc.weitereInfos.params.brenngasDruck' },
    { key: 'brennerEinsatz', label: 'doc.weitereInfos.params.brennerEinsatz' },
  ],
  Oscillation: [
    { key: 'pendelart', label: 'doc.weitereInfos.pendelart', width: 120 },
    { key: 'pendelBreite', label: 'doc.weitereInfos.params.pendelBreite' },
  ],
};

const TAIL: RunColumn[] = [{ key: 'streckenenergie', label: 'doc.lagen.streckenenergie' }];

/** The processes of a run: a combined process such as 141/135 brings the groups of both. */
export function groupsOf(process: string): string[] {
  const known = PROCESSES[process.trim()];
  if (known) return known.groups;
  const parts = process.split('/').map((p) => p.trim()).filter(Boolean);
  return parts.flatMap((p) => PROCESSES[p]?.groups ?? []);
}

/** Columns for a set of runs: the base, then each group's columns once, in group order of first use. */
export function runColumns(processes: string[]): RunColumn[] {
  const seen = new Set<string>();
  const out: RunColumn[] = [];
  const add = (column: RunColumn) => {
    if (seen.has(column.key)) return;
    seen.add(column.key);
    out.push(column);
  };
  BASE.forEach(add);
  for (const process of processes) for (const group of groupsOf(process)) (GROUP_COLUMNS[group] ?? []).forEach(add);
  TAIL.forEach(add);
  return out;
}

/** The further-information parameters the processes in use can have (drop-down of that table). */
export function furtherInfoParameters(processes: string[]): { field: string; label: string }[] {
  const groups = (metadata as { parameterGroups: Record<string, { furtherInfoParams: { label: string; field: string }[] }> }).parameterGroups;
  const out: { field: string; label: string }[] = [];
  const seen = new Set<string>();
  for (const process of processes)
    for (const group of groupsOf(process))
      for (const param of groups[group]?.furtherInfoParams ?? [])
        if (!seen.has(param.field)) {
          seen.add(param.field);
          out.push(param);
        }
  return out;
}

export const LAYER_TYPES = ['Wurzellage', 'Fülllage', 'Decklage', 'Heißlage', 'Gegenlage', 'Pufferlage', 'Zwischenlage', 'UP-Wurzellage'];
