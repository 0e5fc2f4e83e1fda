import { Fragment, useState } from 'react';
import { Alert, Badge, Button, Group, Pagination, Paper, Select, Stack, Table, Text, TextInput, Title } from '@mantine/core';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { api } from '../api/client';
import type { AuditEntry, Paged } from '../api/types';
import { errorText } from '../ui/errors';
import { formatDate } from '../ui/StatusBadge';

const PAGE_SIZE = 50;
const ACTION_COLORS: Record<string, string> = { create: 'green', update: 'blue', status_change: 'violet', delete: 'red' };

function show(value: unknown): string {
  if (value === null || value === undefined || value === '') return '—';
  return typeof value === 'string' ? value : JSON.stringify(value);
}

export default function AuditPage() {
  const { t, i18n } = useTranslation();
  const [filters, setFilters] = useState({ entity_type: null as string | null, username: null as string | null, date_from: '', date_to: '' });
  const [page, setPage] = useState(1);
  const [open, setOpen] = useState<number | null>(null);
  const users = useQuery({ queryKey: ['audit-users'], queryFn: () => api.get<{ username: string; display_name: string }[]>('/api/audit/users') });
  const list = useQuery({
    queryKey: ['audit', filters, page],
    queryFn: () => api.get<Paged<AuditEntry>>('/api/audit', {
      entity_type: filters.entity_type, username: filters.username,
      // Whole days in the user's sense: the end date counts up to its last second.
      date_from: filters.date_from || undefined, date_to: filters.date_to ? `${filters.date_to}T23:59:59` : undefined,
      page, page_size: PAGE_SIZE,
    }),
    placeholderData: keepPreviousData,
  });
  const set = (changes: Partial<typeof filters>) => { setFilters({ ...filters, ...changes }); setPage(1); };
  const pages = Math.max(1, Math.ceil((list.data?.total ?? 0) / PAGE_SIZE));
  const userOptions = [...new Map((users.data ?? []).map((u) => [u.username, { value: u.username, label: `${u.display_name} (${u.username})` }])).values()];

  return (
    <Stack>
      <Title order={2}>{t('ui.nav.audit')}</Title>
      <Group align="flex-end" gap="sm">
        <Select label={t('ui.audit.entity')} clearable w={180} value={filters.entity_type} onChange={(v) => set({ entity_type: v })}
          data={['wps', 'wpqr', 'welder', 'qualification'].map((e) => ({ value: e, label: t(`ui.audit.entities.${e}`) }))} />
        <Select label={t('ui.audit.user')} clearable searchable w={240} value={filters.username} onChange={(v) => set({ username: v })} data={userOptions} />
        <TextInput type="date" label={t('common.from')} value={filters.date_from} onChange={(e) => set({ date_from: e.currentTarget.value })} />
        <TextInput type="date" label={t('common.to')} value={filters.date_to} onChange={(e) => set({ date_to: e.currentTarget.value })} />
        <Button variant="subtle" size="xs" onClick={() => set({ entity_type: null, username: null, date_from: '', date_to: '' })}>{t('ui.audit.reset')}</Button>
      </Group>
      {list.isError && <Alert color="red">{errorText(list.error)}</Alert>}
      <Paper withBorder>
        <Table striped data-testid="audit-table">
          <Table.Thead>
            <Table.Tr>
              <Table.Th>{t('ui.audit.when')}</Table.Th>
              <Table.Th>{t('ui.audit.user')}</Table.Th>
              <Table.Th>{t('ui.audit.action')}</Table.Th>
              <Table.Th>{t('ui.audit.summary')}</Table.Th>
              <Table.Th />
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {(list.data?.items ?? []).map((e) => (
              <Fragment key={e.id}>
                <Table.Tr>
                  <Table.Td><Text size="sm">{formatDate(e.created_at, i18n.language)}</Text></Table.Td>
                  <Table.Td><Text size="sm">{e.display_name ?? e.username ?? '—'}</Text></Table.Td>
                  <Table.Td><Badge color={ACTION_COLORS[e.action] ?? 'gray'} variant="light">{t(`ui.audit.actions.${e.action}`, { defaultValue: e.action })}</Badge></Table.Td>
                  <Table.Td><Text size="sm">{e.summary}</Text></Table.Td>
                  <Table.Td>
                    {e.changes && Object.keys(e.changes).length > 0 && (
                      <Button size="compact-xs" variant="subtle" onClick={() => setOpen(open === e.id ? null : e.id)}>{t('ui.audit.changes')}</Button>
                    )}
                  </Table.Td>
                </Table.Tr>
                {open === e.id && e.changes && (
                  <Table.Tr>
                    <Table.Td colSpan={5}>
                      <Table withTableBorder fz="xs">
                        <Table.Tbody>
                          {Object.entries(e.changes).map(([field, change]) => (
                            <Table.Tr key={field}>
                              <Table.Td fw={600}>{field}</Table.Td>
                              <Table.Td c="red.8" style={{ wordBreak: 'break-all' }}>{show(change.old)}</Table.Td>
                              <Table.Td c="green.8" style={{ wordBreak: 'break-all' }}>{show(change.new)}</Table.Td>
                            </Table.Tr>
                          ))}
                        </Table.Tbody>
                      </Table>
                    </Table.Td>
                  </Table.Tr>
                )}
              </Fragment>
            ))}
            {list.isSuccess && list.data.items.length === 0 && (
              <Table.Tr><Table.Td colSpan={5}><Text c="dimmed" ta="center" py="md">{t('ui.table.empty')}</Text></Table.Td></Table.Tr>
            )}
          </Table.Tbody>
        </Table>
      </Paper>
      {pages > 1 && <Group justify="center"><Pagination total={pages} value={page} onChange={setPage} /></Group>}
    </Stack>
  );
}
