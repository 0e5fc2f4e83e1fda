import { useEffect, useState } from 'react';
import { Anchor, Badge, Button, Checkbox, Group, NumberInput, Paper, SimpleGrid, Stack, Table, Tabs, Text, Title } from '@mantine/core';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Link, useSearchParams } from 'react-router-dom';
import { useTranslation } from 'react-i18next';
import { api, request } from '../api/client';
import { useAuth } from '../auth/AuthContext';
import { notifyError, notifySuccess } from '../ui/errors';
import { BatchConfirmDialog } from './QualificationBits';
import { REMINDER_THRESHOLDS, type DueConfirmation, type Reminder, type ReminderList } from './welderTypes';

export const SEVERITY_COLORS: Record<string, string> = { expired: 'red', alarm: 'orange', warning: 'yellow' };

export function useReminders(withDismissed = false) {
  return useQuery({
    queryKey: ['reminders', withDismissed],
    queryFn: () => api.get<ReminderList>('/api/notifications', withDismissed ? { include_dismissed: true } : undefined),
  });
}

function ReminderTable({ rows, dismissed }: { rows: Reminder[]; dismissed: boolean }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const change = useMutation({
    mutationFn: (r: Reminder) => request(`/api/notifications/dismiss`, { method: dismissed ? 'DELETE' : 'POST', json: { qualification_id: r.qualification_id, type: r.type } }),
    onSuccess: () => void client.invalidateQueries({ queryKey: ['reminders'] }),
    onError: (e) => notifyError(e),
  });
  return (
    <Table striped verticalSpacing={4} data-testid={dismissed ? 'dismissed-reminders' : 'reminders'}>
      <Table.Thead>
        <Table.Tr>
          <Table.Th>{t('ui.reminders.severityLabel')}</Table.Th>
          <Table.Th>{t('ui.reminders.kind')}</Table.Th>
          <Table.Th>{t('qualification.sections.welder')}</Table.Th>
          <Table.Th>{t('qualification.sections.designation')}</Table.Th>
          <Table.Th>{t('qualification.fields.certificate_number')}</Table.Th>
          <Table.Th>{t('ui.reminders.due')}</Table.Th>
          <Table.Th ta="right">{t('ui.reminders.days')}</Table.Th>
          <Table.Th />
        </Table.Tr>
      </Table.Thead>
      <Table.Tbody>
        {rows.map((r) => (
          <Table.Tr key={`${r.qualification_id}:${r.type}`} data-testid="reminder-row" data-qualification={r.qualification_id} data-type={r.type}>
            <Table.Td><Badge color={SEVERITY_COLORS[r.severity]} variant="filled" radius="sm" style={{ overflow: 'visible' }}>{t(`ui.reminders.severity.${r.severity}`)}</Badge></Table.Td>
            <Table.Td>{t(`ui.reminders.type.${r.type}`)}</Table.Td>
            <Table.Td><Anchor component={Link} to={`/welders/${r.welder_id}`} size="sm">{r.welder_name}</Anchor>{r.welder_number && <Text size="xs" c="dimmed" style={{ whiteSpace: 'nowrap' }}>{r.welder_number}</Text>}</Table.Td>
            <Table.Td><Anchor component={Link} to={`/welders/${r.welder_id}/qualifications/${r.qualification_id}`} size="sm">{r.designation || r.standard}</Anchor></Table.Td>
            <Table.Td>{r.certificate_number}</Table.Td>
            <Table.Td>{r.type === 'certificate' ? r.valid_to : r.confirmation_deadline}</Table.Td>
            <Table.Td ta="right" fw={600} c={r.days_remaining <= 0 ? 'red' : undefined}>{r.days_remaining}</Table.Td>
            <Table.Td ta="right">
              <Button size="compact-xs" variant="subtle" onClick={() => change.mutate(r)} data-testid={dismissed ? 'restore' : 'dismiss'}>
                {dismissed ? t('ui.reminders.restore') : t('ui.reminders.dismiss')}
              </Button>
            </Table.Td>
          </Table.Tr>
        ))}
        {rows.length === 0 && <Table.Tr><Table.Td colSpan={8}><Text size="sm" c="dimmed">{t('ui.reminders.none')}</Text></Table.Td></Table.Tr>}
      </Table.Tbody>
    </Table>
  );
}

export function DueConfirmations({ compact = false }: { compact?: boolean }) {
  const { t } = useTranslation();
  const { can } = useAuth();
  const due = useQuery({ queryKey: ['due-confirmations'], queryFn: () => api.get<DueConfirmation[]>('/api/qualifications/due-confirmations') });
  const [selected, setSelected] = useState<number[]>([]);
  const [confirming, setConfirming] = useState(false);
  const rows = (due.data ?? []).slice(0, compact ? 8 : undefined);
  return (
    <Stack gap="xs" data-testid="due-confirmations">
      {!compact && can('qualifications.edit') && (
        <Group>
          <Button size="xs" variant="default" disabled={selected.length === 0} onClick={() => setConfirming(true)} data-testid="due-confirm">
            {t('ui.qualifications.confirmSelected', { count: selected.length })}
          </Button>
        </Group>
      )}
      <Table striped verticalSpacing={4}>
        <Table.Thead>
          <Table.Tr>
            {!compact && <Table.Th w={32}><Checkbox aria-label={t('ui.qualifications.selectAll')} checked={rows.length > 0 && selected.length === rows.length} onChange={(e) => setSelected(e.currentTarget.checked ? rows.map((r) => r.id) : [])} /></Table.Th>}
            <Table.Th>{t('qualification.sections.welder')}</Table.Th>
            <Table.Th>{t('qualification.sections.designation')}</Table.Th>
            <Table.Th>{t('ui.qualifications.lastConfirmation')}</Table.Th>
            {!compact && <Table.Th>{t('qualification.fields.valid_to')}</Table.Th>}
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {rows.map((d) => (
            <Table.Tr key={d.id} data-testid="due-row">
              {!compact && <Table.Td><Checkbox aria-label={d.designation ?? d.standard} checked={selected.includes(d.id)} onChange={(e) => setSelected((s) => (e.currentTarget.checked ? [...s, d.id] : s.filter((x) => x !== d.id)))} /></Table.Td>}
              <Table.Td><Anchor component={Link} to={`/welders/${d.welder_id}`} size="sm">{d.welder_name}</Anchor></Table.Td>
              <Table.Td><Anchor component={Link} to={`/welders/${d.welder_id}/qualifications/${d.id}`} size="sm">{d.designation || d.standard}</Anchor></Table.Td>
              <Table.Td>{d.last_confirmation_date}</Table.Td>
              {!compact && <Table.Td>{d.valid_to}</Table.Td>}
            </Table.Tr>
          ))}
          {due.isSuccess && rows.length === 0 && <Table.Tr><Table.Td colSpan={5}><Text size="sm" c="dimmed">{t('ui.reminders.noneDue')}</Text></Table.Td></Table.Tr>}
        </Table.Tbody>
      </Table>
      {compact && (due.data?.length ?? 0) > rows.length && <Text size="xs" c="dimmed">{t('ui.reminders.more', { count: (due.data?.length ?? 0) - rows.length })}</Text>}
      <BatchConfirmDialog ids={confirming ? selected : []} onClose={(ok) => { setConfirming(false); if (ok) setSelected([]); }} />
    </Stack>
  );
}

function Settings() {
  const { t } = useTranslation();
  const { can } = useAuth();
  const client = useQueryClient();
  const settings = useQuery({ queryKey: ['reminder-settings'], queryFn: () => api.get<Record<string, number>>('/api/notifications/settings') });
  const [values, setValues] = useState<Record<string, number | string>>({});
  useEffect(() => { if (settings.data) setValues(settings.data); }, [settings.data]);
  const save = useMutation({
    mutationFn: () => api.put<Record<string, number>>('/api/notifications/settings', Object.fromEntries(REMINDER_THRESHOLDS.map((k) => [k, Number(values[k])]))),
    onSuccess: (saved) => {
      client.setQueryData(['reminder-settings'], saved);
      void client.invalidateQueries({ queryKey: ['reminders'] });
      notifySuccess(t('ui.editor.saved'));
    },
    onError: (e) => notifyError(e, t('ui.editor.saveFailed')),
  });
  const readOnly = !can('settings.edit');
  const input = (key: string) => (
    <NumberInput key={key} size="xs" label={t(`ui.reminders.settings.${key}`)} min={0} allowDecimal={false} value={values[key] ?? ''} readOnly={readOnly}
      onChange={(v) => setValues((old) => ({ ...old, [key]: v }))} data-field={key} suffix={` ${t('ui.reminders.daysUnit')}`} />
  );
  const valid = REMINDER_THRESHOLDS.every((k) => Number.isInteger(Number(values[k])) && Number(values[k]) >= 0 && values[k] !== '');
  return (
    <Stack gap="md" maw={760}>
      <Text size="sm" c="dimmed">{t('ui.reminders.settingsHint')}</Text>
      <SimpleGrid cols={2}>
        <Paper withBorder p="md"><Title order={5} mb="xs">{t('ui.reminders.type.certificate')}</Title><Stack gap="xs">{REMINDER_THRESHOLDS.slice(0, 3).map(input)}</Stack></Paper>
        <Paper withBorder p="md"><Title order={5} mb="xs">{t('ui.reminders.type.confirmation')}</Title><Stack gap="xs">{REMINDER_THRESHOLDS.slice(3).map(input)}</Stack></Paper>
      </SimpleGrid>
      {!readOnly && <Group><Button onClick={() => save.mutate()} loading={save.isPending} disabled={!valid} data-testid="reminder-settings-save">{t('ui.common.save')}</Button></Group>}
    </Stack>
  );
}

export default function RemindersPage() {
  const { t } = useTranslation();
  const [params, setParams] = useSearchParams();
  const tab = params.get('tab') ?? 'reminders';
  const list = useReminders(true);
  const counts = list.data?.counts;
  return (
    <Paper withBorder p="md">
      <Group justify="space-between" mb="sm">
        <Title order={3}>{t('ui.reminders.title')}</Title>
        {counts && (
          <Group gap="xs" data-testid="reminder-counts">
            {(['expired', 'alarm', 'warning'] as const).map((s) => <Badge key={s} color={SEVERITY_COLORS[s]} variant="light" size="lg">{t(`ui.reminders.severity.${s}`)}: {counts[s]}</Badge>)}
          </Group>
        )}
      </Group>
      <Tabs value={tab} onChange={(v) => setParams(v && v !== 'reminders' ? { tab: v } : {}, { replace: true })} keepMounted={false}>
        <Tabs.List mb="sm">
          <Tabs.Tab value="reminders">{t('ui.reminders.current')} ({counts?.total ?? 0})</Tabs.Tab>
          <Tabs.Tab value="due">{t('ui.reminders.dueTitle')}</Tabs.Tab>
          <Tabs.Tab value="dismissed">{t('ui.reminders.dismissedTitle')} ({list.data?.dismissed?.length ?? 0})</Tabs.Tab>
          <Tabs.Tab value="settings">{t('ui.reminders.settingsTitle')}</Tabs.Tab>
        </Tabs.List>
        <Tabs.Panel value="reminders"><ReminderTable rows={list.data?.notifications ?? []} dismissed={false} /></Tabs.Panel>
        <Tabs.Panel value="due"><DueConfirmations /></Tabs.Panel>
        <Tabs.Panel value="dismissed"><ReminderTable rows={list.data?.dismissed ?? []} dismissed /></Tabs.Panel>
        <Tabs.Panel value="settings"><Settings /></Tabs.Panel>
      </Tabs>
    </Paper>
  );
}
