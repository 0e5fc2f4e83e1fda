import { Badge } from '@mantine/core';
import { useTranslation } from 'react-i18next';

const COLORS: Record<string, string> = { draft: 'gray', created: 'blue', reviewed: 'yellow', approved: 'green' };

export function StatusBadge({ status }: { status: string }) {
  const { t } = useTranslation();
  const known = status in COLORS;
  return (
    <Badge color={COLORS[status] ?? 'gray'} variant="light" radius="sm" style={{ overflow: 'visible', flexShrink: 0 }}>
      {known ? t(`app.status.${status}`) : status}
    </Badge>
  );
}

export function formatDate(iso: string | null | undefined, language: string): string {
  if (!iso) return '';
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  return date.toLocaleString(language, { dateStyle: 'short', timeStyle: 'short' });
}
