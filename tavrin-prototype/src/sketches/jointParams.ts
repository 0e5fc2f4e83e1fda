import type { JointDesignConfig } from '../api/types';

/** Engine parameters a design takes itself (beside those of its components). */
export const DESIGN_PARAMS: Record<string, string[]> = {
  ButtWeld: ['gap', 'delta_y'],
  FilletWeld: ['gap', 'angle', 'a_size_l', 'a_size_r'],
  CornerWeld: ['angle'],
  OverlapWeld: ['gap'],
  FlangedWeld: ['gap', 'thickness', 'top_radius'],
};

/** Parameters per component type; the shared keys set the parameter on both components. */
export const COMPONENT_PARAMS: Record<string, string[]> = {
  I: ['thickness', 'bevel_angle_deg', 'width'],
  Y: ['thickness', 'face', 'top_angle_deg'],
  X: ['thickness', 'face', 'center', 'top_angle_deg', 'bottom_angle_deg'],
  U: ['thickness', 'face', 'top_angle_deg', 'top_radius'],
  DU: ['thickness', 'face', 'center', 'top_angle_deg', 'top_radius', 'bottom_angle_deg', 'bottom_radius'],
  Plate: ['thickness', 'length'],
  CornerWeldOpenPlate: ['thickness', 'width', 'bevel_angle_deg', 'delta_x'],
  FlangedPlate: [],
  Pipe: [],
};

const SHARED = new Set(['thickness', 'face', 'center', 'top_angle_deg', 'bottom_angle_deg', 'top_radius', 'bottom_radius', 'width', 'bevel_angle_deg']);

export interface ParamField {
  key: string;
  /** Caption key below ui.sketch.params. */
  name: string;
  /** 1 or 2 for a parameter of one component only. */
  component?: 1 | 2;
}

/**
 * The inputs for a design and its two components. A parameter both components have is one shared
 * input; one that only one of them has is addressed to it with the c1_/c2_ prefix.
 */
export function paramFields(design: string, c1: string, c2: string): ParamField[] {
  const out: ParamField[] = [];
  const seen = new Set<string>();
  for (const key of DESIGN_PARAMS[design] ?? []) {
    out.push({ key, name: key });
    seen.add(key);
  }
  const p1 = COMPONENT_PARAMS[c1] ?? [];
  const p2 = COMPONENT_PARAMS[c2] ?? [];
  for (const name of [...p1, ...p2]) {
    if (seen.has(name) || seen.has(`c1_${name}`) || seen.has(`c2_${name}`)) continue;
    const both = p1.includes(name) && p2.includes(name);
    if (both && SHARED.has(name)) {
      out.push({ key: name, name });
      seen.add(name);
    } else {
      if (p1.includes(name)) {
        out.push({ key: `c1_${name}`, name, component: 1 });
        seen.add(`c1_${name}`);
      }
      if (p2.includes(name)) {
        out.push({ key: `c2_${name}`, name, component: 2 });
        seen.add(`c2_${name}`);
      }
    }
  }
  return out;
}

/** A number or a range such as 2-4 or 1,5 – 2,5: what the engine reads. */
export function isEngineValue(text: string): boolean {
  return /^\s*\d+([.,]\d+)?\s*([-–]\s*\d+([.,]\d+)?\s*)?$/.test(text);
}

export const DEFAULT_JOINT: JointDesignConfig = {
  mode: 'parametric',
  design_type: 'ButtWeld',
  component1_type: 'Y',
  component2_type: 'Y',
  params: {},
  rotation: 0,
  zoom: 1,
};

/**
 * The parameters to draw with: the record's thickness stands in for the sketch's own until the user
 * sets one, so the drawing shows what the document says.
 */
export function effectiveParams(config: JointDesignConfig, documentThickness: string): Record<string, string | number> {
  const params = { ...(config.params ?? {}) };
  const own = params.thickness !== undefined && params.thickness !== '' && config.thickness_from_document !== true;
  if (!own && isEngineValue(documentThickness)) params.thickness = documentThickness.trim();
  for (const [key, value] of Object.entries(params)) if (value === '') delete params[key];
  return params;
}

export function sketchQuery(config: JointDesignConfig, documentThickness: string, dimensions: boolean): Record<string, string> {
  const query: Record<string, string> = {
    design_type: config.design_type ?? 'ButtWeld',
    component1: config.component1_type ?? 'Plate',
    component2: config.component2_type ?? 'I',
    display_dimensions: dimensions ? 'true' : 'false',
  };
  for (const [key, value] of Object.entries(effectiveParams(config, documentThickness))) query[key] = String(value);
  return query;
}

/** The viewBox numbers of an SVG text, or null. */
export function viewBoxOf(svg: string): [number, number, number, number] | null {
  const match = /viewBox\s*=\s*"([^"]+)"/.exec(svg);
  if (!match) return null;
  const numbers = match[1].trim().split(/[\s,]+/).map(Number);
  return numbers.length === 4 && numbers.every(Number.isFinite) ? (numbers as [number, number, number, number]) : null;
}

/**
 * The configuration as it is stored: while the sketch follows the record, the record's thickness is
 * written into its parameters, so the printed drawing shows the same thickness as the document.
 */
export function withDocumentThickness(config: JointDesignConfig | null, documentThickness: string): JointDesignConfig | null {
  if (!config || (config.mode ?? 'parametric') !== 'parametric') return config;
  const own = config.params?.thickness;
  const follows = config.thickness_from_document === true || own === undefined || own === '';
  if (!follows || !isEngineValue(documentThickness)) return config;
  return { ...config, params: { ...(config.params ?? {}), thickness: documentThickness.trim() }, thickness_from_document: true };
}
