// What the three reference catalogues look like to the screens: where they live, which columns they show,
// how they are filtered and which members a custom entry has. Kept free of React so it can be tested alone.
import type { BaseMetal, BaseMetalGroup, FillerMetal, ShieldingGas } from '../api/types';

export type CatalogueKind = 'materials' | 'fillers' | 'gases';
export type CatalogueEntry = BaseMetal | FillerMetal | ShieldingGas;

export interface CatalogueDef {
  kind: CatalogueKind;
  path: string;
  /** How the list narrows besides the search: by material group or by manufacturer. */
  filter: 'group' | 'manufacturer';
  columns: string[];
  /** Members of a custom entry; the first ones are required by the server. */
  required: string[];
  optional: string[];
}

const RATES = ['ar_rate', 'co2_rate', 'o2_rate', 'he_rate', 'h2_rate', 'n2_rate', 'no_rate'] as const;

export const CATALOGUES: Record<CatalogueKind, CatalogueDef> = {
  materials: {
    kind: 'materials', path: '/api/materials', filter: 'group',
    columns: ['group_id', 'name', 'number', 'material', 'reference'],
    required: ['group_id', 'name'], optional: ['number', 'material', 'reference'],
  },
  fillers: {
    kind: 'fillers', path: '/api/filler-metals', filter: 'manufacturer',
    columns: ['manufacturer', 'trade_name', 'name', 'number', 'material', 'reference'],
    required: ['manufacturer', 'trade_name'], optional: ['name', 'number', 'material', 'reference'],
  },
  gases: {
    kind: 'gases', path: '/api/gases', filter: 'manufacturer',
    columns: ['manufacturer', 'trade_name', 'symbol', 'designation', 'composition'],
    required: ['trade_name', 'manufacturer'], optional: ['symbol', 'designation', 'reference', ...RATES],
  },
};

export interface GroupOption {
  value: string;
  label: string;
  depth: number;
}

/** The group tree as an indented list in tree order, described in German or else in English. */
export function flattenGroups(tree: BaseMetalGroup[], language: string): GroupOption[] {
  const out: GroupOption[] = [];
  const walk = (nodes: BaseMetalGroup[], depth: number) => {
    for (const node of nodes) {
      const text = language === 'de' ? node.description_de || node.description_en : node.description_en || node.description_de;
      out.push({ value: node.group_id, label: `${node.group_id} ${text}`.trim(), depth });
      walk(node.children ?? [], depth + 1);
    }
  };
  walk(tree, 0);
  return out;
}

/** A gas mixture as its components with their shares, largest first, e.g. "Ar 82 % · CO2 18 %". */
export function gasComposition(gas: Partial<ShieldingGas>): string {
  const parts: { name: string; share: number; text: string }[] = [];
  for (const key of RATES) {
    const text = String(gas[key] ?? '').trim();
    if (!text) continue;
    const share = Number(text.replace(',', '.'));
    if (Number.isFinite(share) && share === 0) continue;
    const name = key.replace('_rate', '').toUpperCase().replace('AR', 'Ar').replace('HE', 'He');
    parts.push({ name, share: Number.isFinite(share) ? share : 0, text });
  }
  parts.sort((a, b) => b.share - a.share);
  return parts.map((p) => `${p.name} ${p.text} %`).join(' · ');
}

/** The text a document takes over from a picked entry. */
export function entryLabel(kind: CatalogueKind, entry: CatalogueEntry): string {
  if (kind === 'materials') {
    const m = entry as BaseMetal;
    return [m.name, m.number].filter(Boolean).join(' ');
  }
  if (kind === 'fillers') {
    const f = entry as FillerMetal;
    return f.name || f.trade_name;
  }
  const g = entry as ShieldingGas;
  return g.designation || g.symbol || g.trade_name;
}
