// The range of qualification as the server computes it, turned into the text per test variable that
// the qualification record stores and its certificate prints beside the test piece's value.

export interface Span { min: number | null; max: number | null }

export interface ComputedRange {
  process?: string[];
  product_type?: string[];
  joint_type?: string[];
  material_group?: string[];
  filler_type?: string[];
  thickness?: Span | null;
  diameter?: Span | null;
  welding_positions?: string[];
  fillet_welding_positions?: string[];
  weld_details?: string[];
  single_or_multi_layer?: string[];
  notes?: string[];
  [key: string]: unknown;
}

function number(n: number): string {
  return String(Math.round(n * 100) / 100);
}

/** "3 – 20", "≥ 5", "≤ 2" or "" for a span in mm. */
export function spanText(span: Span | null | undefined): string {
  if (!span) return '';
  const { min, max } = span;
  if (min != null && max != null) return min === max ? number(min) : `${number(min)} – ${number(max)}`;
  if (min != null) return `≥ ${number(min)}`;
  if (max != null) return `≤ ${number(max)}`;
  return '';
}

function list(value: unknown): string {
  return Array.isArray(value) ? value.filter((v) => v !== null && v !== '').map(String).join(', ') : '';
}

/**
 * Stored range text by the keys of the test data. The server names the group of processes 142 and
 * 311 a parent material group and the others' a filler group; a butt weld's thickness range is one
 * of deposited metal when the test piece gives that thickness.
 */
export function rangeTexts(computed: ComputedRange, testData: Record<string, unknown>): Record<string, string> {
  const process = String(testData.process ?? '').trim();
  const groupKey = process === '142' || process === '311' ? 'material_group' : 'filler_group';
  const fillet = String(testData.joint_type ?? '').trim().toUpperCase() === 'FW';
  const deposit = String(testData.deposit_thickness ?? '').trim() !== '';
  const thicknessKey = !fillet && deposit ? 'deposit_thickness' : 'thickness';
  const out: Record<string, string> = {
    process: list(computed.process),
    product_type: list(computed.product_type),
    joint_type: list(computed.joint_type),
    [groupKey]: list(computed.material_group),
    filler_type: list(computed.filler_type),
    [thicknessKey]: spanText(computed.thickness),
    diameter: spanText(computed.diameter),
    welding_position: list(computed.welding_positions),
    fillet_welding_positions: list(computed.fillet_welding_positions),
    weld_details: list(computed.weld_details),
    single_or_multi_layer: list(computed.single_or_multi_layer),
    notes: Array.isArray(computed.notes) ? computed.notes.map(String).join(' ') : '',
  };
  return Object.fromEntries(Object.entries(out).filter(([, v]) => v !== ''));
}

/**
 * The range to store: the computed texts, except for the keys the user has overridden, which keep
 * the user's text (an emptied override stays empty on purpose).
 */
export function mergeRange(computed: Record<string, string>, stored: Record<string, unknown>, overridden: string[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [key, value] of Object.entries(computed)) if (!overridden.includes(key)) out[key] = value;
  for (const key of overridden) {
    const value = stored[key];
    if (value !== undefined && value !== null && value !== '') out[key] = String(value);
  }
  return out;
}
