// The nested sections of ASME WPQ / WOPQ records, shared with their certificate templates.

export const WPQ_VARIABLES = ['process', 'backing', 'base_metal', 'thickness', 'diameter', 'filler_f_number', 'position', 'progression'];
export const WOPQ_VARIABLES = ['process', 'visual_control', 'arc_voltage_control', 'joint_tracking', 'position', 'consumable_inserts', 'backing', 'passes_per_side'];
export const RESULT_KEYS = ['visual', 'bend_tests', 'radiographic', 'fillet_fracture', 'macro'];
export const CERTIFICATION_KEYS = ['certified_by', 'organization', 'date'];

export interface VariableValue { actual?: string; range?: string }

/**
 * A variables section with one value set: the entry keeps the other side, and a variable whose
 * actual value and range are both empty is dropped, so the certificate prints no empty rows.
 */
export function setVariable(section: Record<string, unknown> | null | undefined, key: string, side: 'actual' | 'range', value: string): Record<string, VariableValue> {
  const out: Record<string, VariableValue> = {};
  for (const [k, v] of Object.entries(section ?? {})) {
    if (v && typeof v === 'object' && !Array.isArray(v)) out[k] = { ...(v as VariableValue) };
    else if (v !== null && v !== undefined && v !== '') out[k] = { actual: String(v) };
  }
  const entry = { ...(out[key] ?? {}), [side]: value };
  if (!entry.actual && !entry.range) delete out[key];
  else out[key] = entry;
  return out;
}
