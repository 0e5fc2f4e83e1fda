import { useCallback, useMemo, useState } from 'react';

/** Keys whose values differ between the loaded record and the edited copy (deep, by JSON). */
export function changedKeys(original: Record<string, unknown>, edited: Record<string, unknown>): string[] {
  const keys = new Set([...Object.keys(original), ...Object.keys(edited)]);
  return [...keys].filter((k) => JSON.stringify(original[k] ?? null) !== JSON.stringify(edited[k] ?? null));
}

/** The edited copy of a record with its loaded original; `dirty` while they differ. */
export function useRecordDraft(initial: Record<string, unknown> | null) {
  const [original, setOriginal] = useState<Record<string, unknown> | null>(initial);
  const [values, setValues] = useState<Record<string, unknown>>(initial ?? {});
  const load = useCallback((record: Record<string, unknown>) => {
    setOriginal(record);
    setValues(record);
  }, []);
  const set = useCallback((key: string, value: unknown) => setValues((old) => ({ ...old, [key]: value })), []);
  const changes = useMemo(() => (original ? changedKeys(original, values) : Object.keys(values)), [original, values]);
  return { original, values, set, load, changes, dirty: original !== null && changes.length > 0 };
}
