// Shapes of the backup and encryption answers, and how a file size reads.

export interface BackupStatus {
  last_backup: string | null;
  last_backup_age_hours: number | null;
  backup_count: number;
  backup_path: string;
  path_writable: boolean;
}

export interface BackupEntry {
  filename: string;
  size_bytes: number;
  created_at: string;
  format: 'zip' | 'db';
}

export interface BackupSettings {
  backup_path: string;
  interval: string;
  retention_days: number;
  backup_on_exit: boolean;
}

export interface VerificationReport {
  filename: string;
  valid: boolean;
  format: string | null;
  checks: {
    extract: boolean;
    manifest_present: boolean;
    manifest_parsed: boolean;
    hashes_matched: number;
    hashes_mismatched: string[];
    hashes_missing: string[];
    db_open: boolean;
    db_integrity_ok: boolean | null;
    db_row_counts: Record<string, number> | null;
  };
  manifest: { format_version: number | null; created_at: string | null; db_encrypted: boolean | null; file_count: number } | null;
  errors: string[];
}

export interface BackupResult {
  success: boolean;
  filename: string | null;
  size_bytes: number;
  error: string | null;
  verification: VerificationReport | null;
}

export interface VerificationLogEntry {
  ts: string;
  filename: string | null;
  size_bytes: number;
  valid: boolean;
  errors: string[];
  row_counts?: Record<string, number> | null;
  hashes_matched?: number;
}

export const INTERVALS = ['never', 'on_start', 'daily', 'weekly', 'manual'] as const;

/** Bytes as a short text with a binary unit: 512 B, 1.5 KiB, 12.3 MiB. */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 1024) return `${Math.max(0, Math.round(bytes || 0))} B`;
  const units = ['KiB', 'MiB', 'GiB', 'TiB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value >= 100 ? value.toFixed(0) : value.toFixed(1)} ${units[unit]}`;
}
