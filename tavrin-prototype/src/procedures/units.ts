// Units of the ASME and AWS forms: the captions the printed forms use for each quantity, and the
// conversion of entered values when a document changes between metric and imperial units.

export type Quantity =
  | 'length' | 'temperature' | 'flow' | 'wireFeed' | 'travel' | 'heatInput'
  | 'stress' | 'load' | 'area' | 'energy' | 'lateral' | 'angle' | 'percent' | 'amps' | 'volts';

const CAPTIONS: Record<Quantity, [string, string]> = {
  length: ['mm', 'inch'], temperature: ['°C', '°F'], flow: ['l/min', 'ft³/h'], wireFeed: ['m/min', 'in/min'],
  travel: ['mm/min', 'in/min'], heatInput: ['kJ/mm', 'kJ/in'], stress: ['MPa', 'psi'], load: ['kN', 'lbf'],
  area: ['mm²', 'in²'], energy: ['J', 'ft·lbf'], lateral: ['mm', 'mils'], angle: ['°', '°'], percent: ['%', '%'],
  amps: ['A', 'A'], volts: ['V', 'V'],
};

export function unitCaption(quantity: Quantity | undefined, imperial: boolean): string {
  return quantity ? CAPTIONS[quantity][imperial ? 1 : 0] : '';
}

// Metric value × factor = imperial value; decimals kept after converting to imperial / to metric.
const LINEAR: Partial<Record<Quantity, { factor: number; toImperial: number; toMetric: number }>> = {
  length: { factor: 1 / 25.4, toImperial: 3, toMetric: 1 },
  flow: { factor: 2.11888, toImperial: 1, toMetric: 1 },
  wireFeed: { factor: 39.3701, toImperial: 0, toMetric: 1 },
  travel: { factor: 1 / 25.4, toImperial: 1, toMetric: 0 },
  heatInput: { factor: 25.4, toImperial: 2, toMetric: 2 },
  stress: { factor: 145.0377, toImperial: 0, toMetric: 0 },
  load: { factor: 224.8089, toImperial: 0, toMetric: 2 },
  area: { factor: 1 / 645.16, toImperial: 4, toMetric: 1 },
  energy: { factor: 0.737562, toImperial: 0, toMetric: 0 },
  lateral: { factor: 39.3701, toImperial: 0, toMetric: 2 },
};

export function isConvertible(quantity: Quantity | undefined): boolean {
  return quantity === 'temperature' || (quantity !== undefined && quantity in LINEAR);
}

function convertNumber(value: number, quantity: Quantity, toImperial: boolean): { value: number; decimals: number } {
  if (quantity === 'temperature') return { value: toImperial ? value * 9 / 5 + 32 : (value - 32) * 5 / 9, decimals: 0 };
  const rule = LINEAR[quantity]!;
  return toImperial ? { value: value * rule.factor, decimals: rule.toImperial } : { value: value / rule.factor, decimals: rule.toMetric };
}

function format(value: number, decimals: number, comma: boolean): string {
  let text = value.toFixed(decimals);
  if (text.includes('.')) text = text.replace(/0+$/, '').replace(/\.$/, '');
  if (text === '-0') text = '0';
  return comma ? text.replace('.', ',') : text;
}

/**
 * Every number in an entered text converted, the rest kept: "10", "2-4", "≥ 100", "-20 to 150", "1,5".
 * A minus right after a digit is a range dash, not a sign. Texts without numbers come back unchanged.
 */
export function convertText(text: string, quantity: Quantity | undefined, toImperial: boolean): string {
  if (!isConvertible(quantity) || !text) return text;
  return text.replace(/(^|[^\d.,])(-?)(\d+(?:[.,]\d+)?)/g, (_all, before: string, sign: string, digits: string) => {
    const comma = digits.includes(',');
    const number = Number((sign + digits).replace(',', '.'));
    const converted = convertNumber(number, quantity!, toImperial);
    return before + format(converted.value, converted.decimals, comma);
  });
}

/** A stored value converted when it is a text or number; other values stay as they are. */
export function convertValue(value: unknown, quantity: Quantity | undefined, toImperial: boolean): unknown {
  if (typeof value === 'number') {
    const out = convertText(String(value), quantity, toImperial);
    return Number(out);
  }
  if (typeof value === 'string') return convertText(value, quantity, toImperial);
  return value;
}
