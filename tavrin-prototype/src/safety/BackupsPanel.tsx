import { useEffect, useState } from 'react';
import {
  Alert, Badge, Button, Group, List, Loader, Modal, NumberInput, Paper, Select, SimpleGrid, Stack, Switch, Table, Text, TextInput, Title,
} from '@mantine/core';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { api } from '../api/client';
import { useAuth } from '../auth/AuthContext';
import { errorText, notifyError, notifySuccess } from '../ui/errors';
import {
  INTERVALS, formatBytes, type BackupEntry, type BackupResult, type BackupSettings, type BackupStatus, type VerificationLogEntry, type VerificationReport,
} from './safetyTypes';

const file = (name: string) => encodeURIComponent(name);

function ReportView({ report }: { report: VerificationReport }) {
  const { t } = useTranslation();
  const c = report.checks;
  return (
    <Stack gap={6} data-testid="verification-report">
      <Group gap="xs">
        <Badge color={report.valid ? 'teal' : 'red'} size="lg" data-testid="verification-valid">{report.valid ? t('ui.backup.valid') : t('ui.backup.invalid')}</Badge>
        <Text size="sm" ff="monospace">{report.filename}</Text>
      </Group>
      <Text size="sm">{t('ui.backup.hashes', { matched: c.hashes_matched, files: report.manifest?.file_count ?? 0 })}</Text>
      <Text size="sm">{t('ui.backup.integrity')}: {c.db_integrity_ok === true ? 'ok' : c.db_integrity_ok === false ? t('ui.backup.failed') : '—'}
        {report.manifest?.db_encrypted ? ` · ${t('ui.backup.encrypted')}` : ''}</Text>
      {c.db_row_counts && (
        <Text size="xs" c="dimmed">{Object.entries(c.db_row_counts).filter(([, n]) => n > 0).map(([k, n]) => `${k} ${n}`).join(' · ') || t('ui.backup.empty')}</Text>
      )}
      {[...c.hashes_mismatched.map((p) => `${t('ui.backup.mismatch')}: ${p}`), ...c.hashes_missing.map((p) => `${t('ui.backup.missing')}: ${p}`), ...report.errors].length > 0 && (
        <List size="xs" c="red">
          {[...c.hashes_mismatched.map((p) => `${t('ui.backup.mismatch')}: ${p}`), ...c.hashes_missing.map((p) => `${t('ui.backup.missing')}: ${p}`), ...report.errors].map((e) => <List.Item key={e}>{e}</List.Item>)}
        </List>
      )}
    </Stack>
  );
}

/** Restore needs the user to see what goes: the current data is replaced by the backup's, after a safety copy. */
function RestoreDialog({ entry, onClose }: { entry: BackupEntry; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const report = useQuery({
    queryKey: ['backup', 'verify', entry.filename],
    queryFn: () => api.post<VerificationReport>(`/api/backup/${file(entry.filename)}/verify`),
    retry: false,
  });
  const restore = useMutation({
    mutationFn: () => api.post<{ restored: boolean }>(`/api/backup/restore/${file(entry.filename)}`),
    onSuccess: () => {
      client.invalidateQueries();
      notifySuccess(t('ui.backup.restored', { name: entry.filename }));
      onClose();
    },
    onError: (e) => notifyError(e, t('ui.backup.restoreFailed')),
  });
  return (
    <Modal opened onClose={onClose} title={t('ui.backup.restoreTitle')} size="lg">
      <Stack gap="sm">
        <Text size="sm">{t('ui.backup.restoreText', { name: entry.filename, date: entry.created_at.replace('T', ' ').slice(0, 19) })}</Text>
        <List size="sm" data-testid="restore-replaces">
          <List.Item>{t('ui.backup.replacesDb')}</List.Item>
          <List.Item>{t('ui.backup.replacesFiles')}</List.Item>
          <List.Item>{t('ui.backup.replacesSettings')}</List.Item>
        </List>
        <Text size="sm" c="dimmed">{t('ui.backup.safetyCopy')}</Text>
        <Paper withBorder p="xs">
          {report.isLoading ? <Group gap="xs"><Loader size="xs" /><Text size="sm">{t('ui.backup.verifying')}</Text></Group>
            : report.data ? <ReportView report={report.data} /> : <Text c="red" size="sm">{errorText(report.error)}</Text>}
        </Paper>
        {report.data && !report.data.valid && <Alert color="red" py={6}>{t('ui.backup.restoreInvalid')}</Alert>}
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose} disabled={restore.isPending}>{t('ui.common.cancel')}</Button>
          <Button color="red" onClick={() => restore.mutate()} loading={restore.isPending} disabled={!report.data?.valid} data-testid="restore-confirm">
            {t('ui.backup.restoreNow')}
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

function SettingsForm({ settings, canManage }: { settings: BackupSettings; canManage: boolean }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [values, setValues] = useState<BackupSettings>(settings);
  useEffect(() => setValues(settings), [settings]);
  const save = useMutation({
    mutationFn: () => api.put<BackupSettings>('/api/backup/settings', values),
    onSuccess: (saved) => {
      client.setQueryData(['backup', 'settings'], saved);
      void client.invalidateQueries({ queryKey: ['backup'] });
      notifySuccess(t('ui.backup.settingsSaved'));
    },
    onError: (e) => notifyError(e),
  });
  const dirty = JSON.stringify(values) !== JSON.stringify(settings);
  return (
    <Paper withBorder p="md">
      <Title order={5} mb="sm" c="indigo.9">{t('ui.backup.settings')}</Title>
      <SimpleGrid cols={{ base: 1, lg: 4 }} spacing="sm">
        <TextInput size="xs" label={t('ui.backup.path')} value={values.backup_path} readOnly={!canManage} placeholder={t('ui.backup.pathHint')}
          onChange={(e) => setValues({ ...values, backup_path: e.currentTarget.value })} data-field="backup_path" />
        <Select size="xs" label={t('ui.backup.interval')} value={values.interval} disabled={!canManage} allowDeselect={false}
          data={INTERVALS.map((i) => ({ value: i, label: t(`ui.backup.intervals.${i}`) }))} onChange={(v) => v && setValues({ ...values, interval: v })} />
        <NumberInput size="xs" label={t('ui.backup.retention')} min={1} value={values.retention_days} readOnly={!canManage}
          onChange={(v) => setValues({ ...values, retention_days: typeof v === 'number' ? v : Number(v) || 1 })} />
        <Switch mt="lg" label={t('ui.backup.onExit')} checked={values.backup_on_exit} disabled={!canManage}
          onChange={(e) => setValues({ ...values, backup_on_exit: e.currentTarget.checked })} />
      </SimpleGrid>
      {canManage && (
        <Group justify="flex-end" mt="sm">
          <Button size="xs" disabled={!dirty} loading={save.isPending} onClick={() => save.mutate()} data-testid="backup-settings-save">{t('ui.common.save')}</Button>
        </Group>
      )}
    </Paper>
  );
}

export function BackupsPanel() {
  const { t } = useTranslation();
  const { can } = useAuth();
  const canManage = can('backup.manage');
  const client = useQueryClient();
  const status = useQuery({ queryKey: ['backup', 'status'], queryFn: () => api.get<BackupStatus>('/api/backup/status') });
  const list = useQuery({ queryKey: ['backup', 'list'], queryFn: () => api.get<BackupEntry[]>('/api/backup/list') });
  const settings = useQuery({ queryKey: ['backup', 'settings'], queryFn: () => api.get<BackupSettings>('/api/backup/settings') });
  const log = useQuery({ queryKey: ['backup', 'log'], queryFn: () => api.get<VerificationLogEntry[]>('/api/backup/verification-log', { limit: 20 }) });
  const [report, setReport] = useState<VerificationReport | null>(null);
  const [restoring, setRestoring] = useState<BackupEntry | null>(null);
  const [deleting, setDeleting] = useState<BackupEntry | null>(null);
  const refresh = () => void client.invalidateQueries({ queryKey: ['backup'] });

  const make = useMutation({
    mutationFn: () => api.post<BackupResult>('/api/backup/now'),
    onSuccess: (result) => {
      refresh();
      if (result.verification) setReport(result.verification);
      notifySuccess(t('ui.backup.made', { name: result.filename ?? '' }));
    },
    onError: (e) => { refresh(); notifyError(e, t('ui.backup.makeFailed')); },
  });
  const verify = useMutation({
    mutationFn: (name: string) => api.post<VerificationReport>(`/api/backup/${file(name)}/verify`),
    onSuccess: (r) => { setReport(r); refresh(); },
    onError: (e) => notifyError(e),
  });
  const remove = useMutation({
    mutationFn: (name: string) => api.del(`/api/backup/${file(name)}`),
    onSuccess: () => { setDeleting(null); refresh(); notifySuccess(t('ui.backup.deleted')); },
    onError: (e) => notifyError(e),
  });

  const s = status.data;
  return (
    <Stack gap="sm">
      <Paper withBorder p="md">
        <Group justify="space-between" align="flex-start">
          <div>
            <Title order={5} c="indigo.9">{t('ui.backup.title')}</Title>
            {s && (
              <Text size="sm" mt={4} data-testid="backup-status">
                {s.last_backup ? t('ui.backup.last', { date: s.last_backup.replace('T', ' ').slice(0, 19), hours: s.last_backup_age_hours ?? 0 }) : t('ui.backup.never')}
                {' · '}{t('ui.backup.countLabel', { count: s.backup_count })}
              </Text>
            )}
            {s && <Text size="xs" c="dimmed" ff="monospace">{s.backup_path || t('ui.backup.pathHint')}</Text>}
            {s && !s.path_writable && <Alert color="orange" py={4} mt={6}>{t('ui.backup.notWritable')}</Alert>}
          </div>
          {canManage && (
            <Button onClick={() => make.mutate()} loading={make.isPending} data-testid="backup-now">{t('ui.backup.now')}</Button>
          )}
        </Group>
        {make.isPending && <Text size="xs" c="dimmed" mt={4}>{t('ui.backup.making')}</Text>}
        {report && (
          <Paper withBorder p="xs" mt="sm">
            <Group justify="space-between" align="flex-start"><ReportView report={report} /><Button size="compact-xs" variant="subtle" onClick={() => setReport(null)}>✕</Button></Group>
          </Paper>
        )}
      </Paper>

      <Paper withBorder p="md">
        <Title order={5} mb="sm" c="indigo.9">{t('ui.backup.list')}</Title>
        <Table striped verticalSpacing={4} fz="sm" data-testid="backup-list">
          <Table.Thead>
            <Table.Tr><Table.Th>{t('ui.backup.file')}</Table.Th><Table.Th>{t('ui.backup.created')}</Table.Th><Table.Th>{t('ui.backup.size')}</Table.Th><Table.Th /></Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {(list.data ?? []).map((b) => (
              <Table.Tr key={b.filename} data-testid="backup-row">
                <Table.Td ff="monospace">{b.filename}{b.format === 'db' && <Badge size="xs" ml={6} variant="light" color="gray">{t('ui.backup.legacy')}</Badge>}</Table.Td>
                <Table.Td>{b.created_at.replace('T', ' ').slice(0, 19)}</Table.Td>
                <Table.Td>{formatBytes(b.size_bytes)}</Table.Td>
                <Table.Td>
                  {canManage && (
                    <Group gap={4} justify="flex-end" wrap="nowrap">
                      <Button size="compact-xs" variant="light" onClick={() => verify.mutate(b.filename)} loading={verify.isPending && verify.variables === b.filename} data-testid="backup-verify">{t('ui.backup.verify')}</Button>
                      <Button size="compact-xs" variant="light" color="orange" onClick={() => setRestoring(b)} data-testid="backup-restore">{t('ui.backup.restore')}</Button>
                      <Button size="compact-xs" variant="subtle" color="red" onClick={() => setDeleting(b)} data-testid="backup-delete">{t('ui.common.delete')}</Button>
                    </Group>
                  )}
                </Table.Td>
              </Table.Tr>
            ))}
            {list.data?.length === 0 && <Table.Tr><Table.Td colSpan={4}><Text size="sm" c="dimmed" ta="center">{t('ui.backup.none')}</Text></Table.Td></Table.Tr>}
          </Table.Tbody>
        </Table>
      </Paper>

      {settings.data && <SettingsForm settings={settings.data} canManage={canManage} />}

      <Paper withBorder p="md">
        <Title order={5} mb="sm" c="indigo.9">{t('ui.backup.log')}</Title>
        <Table verticalSpacing={3} fz="xs" data-testid="verification-log">
          <Table.Thead>
            <Table.Tr><Table.Th>{t('ui.backup.when')}</Table.Th><Table.Th>{t('ui.backup.file')}</Table.Th><Table.Th>{t('ui.backup.size')}</Table.Th><Table.Th>{t('ui.backup.result')}</Table.Th><Table.Th>{t('ui.backup.errors')}</Table.Th></Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {(log.data ?? []).map((e, i) => (
              <Table.Tr key={`${e.ts}-${i}`} data-testid="log-row">
                <Table.Td>{e.ts.replace('T', ' ').slice(0, 19)}</Table.Td>
                <Table.Td ff="monospace">{e.filename ?? '—'}</Table.Td>
                <Table.Td>{formatBytes(e.size_bytes)}</Table.Td>
                <Table.Td><Badge size="xs" color={e.valid ? 'teal' : 'red'}>{e.valid ? t('ui.backup.valid') : t('ui.backup.invalid')}</Badge>{e.hashes_matched !== undefined && ` ${t('ui.backup.filesChecked', { count: e.hashes_matched })}`}</Table.Td>
                <Table.Td c="red">{e.errors.join('; ')}</Table.Td>
              </Table.Tr>
            ))}
            {log.data?.length === 0 && <Table.Tr><Table.Td colSpan={5}><Text size="xs" c="dimmed" ta="center">{t('ui.backup.logEmpty')}</Text></Table.Td></Table.Tr>}
          </Table.Tbody>
        </Table>
      </Paper>

      {restoring && <RestoreDialog entry={restoring} onClose={() => setRestoring(null)} />}
      <Modal opened={deleting !== null} onClose={() => setDeleting(null)} title={t('ui.backup.deleteTitle')}>
        <Text mb="md" size="sm">{t('ui.backup.deleteText', { name: deleting?.filename ?? '' })}</Text>
        <Group justify="flex-end">
          <Button variant="default" onClick={() => setDeleting(null)}>{t('ui.common.cancel')}</Button>
          <Button color="red" onClick={() => deleting && remove.mutate(deleting.filename)} loading={remove.isPending} data-testid="backup-delete-confirm">{t('ui.common.delete')}</Button>
        </Group>
      </Modal>
    </Stack>
  );
}
