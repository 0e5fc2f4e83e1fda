// Records of the welder register as the server answers them.

export interface WelderDocument { id: string; filename: string; original_name: string; size: number; uploaded_at: string }

export interface Welder {
  id: number;
  name: string;
  photo_path: string | null;
  photo_data: string | null;
  personnel_id: string | null;
  place_of_birth: string | null;
  date_of_birth: string | null;
  identification_document_number: string | null;
  welder_number: string | null;
  valid_from: string | null;
  valid_to: string | null;
  employer_name: string | null;
  department: string | null;
  position_title: string | null;
  site: string | null;
  location: string | null;
  project: string | null;
  contract_number: string | null;
  subcontractor_name: string | null;
  remarks: string | null;
  documents: WelderDocument[];
  is_active: boolean;
  created_at: string;
  updated_at: string;
}

export interface WelderListItem {
  id: number; name: string; personnel_id: string | null; welder_number: string | null; employer_name: string | null;
  is_active: boolean; photo_data: string | null; updated_at: string;
}

export interface Confirmation { date: string; confirming_body: string }

export interface Qualification {
  id: number;
  welder_id: number;
  standard: string;
  sub_standard: number;
  designation: string | null;
  test_data: Record<string, unknown> | null;
  range_of_qualification: Record<string, unknown> | null;
  test_results: Record<string, unknown>[] | null;
  examiner_name: string | null;
  examiner_signature: string | null;
  examining_body: string | null;
  test_date: string | null;
  certificate_number: string | null;
  valid_from: string | null;
  valid_to: string | null;
  renewals: Record<string, unknown>[] | null;
  confirmations: (Confirmation | unknown)[] | null;
  attachment_path: string | null;
  attachment_name: string | null;
  created_at: string;
  updated_at: string;
}

export interface QualificationListItem {
  id: number; standard: string; sub_standard: number; designation: string | null; designation_2: string | null;
  certificate_number: string | null; valid_from: string | null; valid_to: string | null; test_date: string | null;
  confirmations: unknown[] | null; created_at: string;
}

export interface Reminder {
  type: 'certificate' | 'confirmation';
  severity: 'expired' | 'alarm' | 'warning';
  welder_id: number; welder_name: string; welder_number: string; qualification_id: number;
  designation: string; standard: string; certificate_number: string;
  valid_to?: string; last_confirmation?: string; confirmation_deadline?: string; days_remaining: number;
}

export interface ReminderList {
  notifications: Reminder[];
  counts: { total: number; expired: number; alarm: number; warning: number };
  dismissed?: Reminder[];
}

export interface DueConfirmation {
  id: number; welder_id: number; welder_name: string; standard: string; sub_standard: number; designation: string | null;
  certificate_number: string | null; valid_from: string | null; valid_to: string | null; test_date: string | null;
  last_confirmation_date: string; confirmations: unknown[];
}

export const REMINDER_THRESHOLDS = [
  'certificate_warning_days', 'certificate_alarm_days', 'certificate_expired_days', 'confirmation_interval_days',
  'confirmation_warning_days', 'confirmation_alarm_days', 'confirmation_expired_days',
] as const;

/** Today as DD.MM.YYYY, the date form of qualification records. */
export function todayText(now = new Date()): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(now.getDate())}.${two(now.getMonth() + 1)}.${now.getFullYear()}`;
}

/** A DD.MM.YYYY text as a date, or null for any other text (as the server reads these dates). */
export function parseQualDate(text: unknown): Date | null {
  if (typeof text !== 'string') return null;
  const parts = text.trim().split('.');
  if (parts.length !== 3 || !parts.every((p) => /^\d+$/.test(p))) return null;
  const [d, m, y] = parts.map(Number);
  const date = new Date(y, m - 1, d);
  return date.getFullYear() === y && date.getMonth() === m - 1 && date.getDate() === d ? date : null;
}

/** The last confirmation's date text among the entries, else the test date. */
export function lastConfirmation(confirmations: unknown[] | null | undefined, testDate: string | null): string | null {
  let best: { text: string; at: number } | null = null;
  for (const c of confirmations ?? []) {
    if (!c || typeof c !== 'object') continue;
    const text = (c as { date?: unknown }).date;
    const at = parseQualDate(text)?.getTime();
    if (at !== undefined && (!best || at > best.at)) best = { text: String(text), at };
  }
  return best?.text ?? (parseQualDate(testDate) ? testDate : null);
}
