import { useState } from 'react';
import { Alert, Badge, Button, Group, Paper, PasswordInput, Progress, SegmentedControl, Stack, Text, Title } from '@mantine/core';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { api } from '../api/client';
import { useAuth } from '../auth/AuthContext';
import { errorText, notifySuccess } from '../ui/errors';

type Action = 'enable' | 'change' | 'disable';

/** Enabling, re-keying and disabling the database encryption; the server's refusals are shown as it words them. */
export function EncryptionPanel() {
  const { t } = useTranslation();
  const { can } = useAuth();
  const client = useQueryClient();
  const status = useQuery({ queryKey: ['encryption'], queryFn: () => api.get<{ enabled: boolean }>('/api/encryption/status') });
  const enabled = status.data?.enabled ?? false;
  const [action, setAction] = useState<Action>('change');
  const [password, setPassword] = useState('');
  const [next, setNext] = useState('');
  const [repeat, setRepeat] = useState('');
  const current: Action = enabled ? (action === 'enable' ? 'change' : action) : 'enable';
  const needsNew = current !== 'disable';
  const mismatch = needsNew && repeat !== '' && repeat !== (current === 'enable' ? password : next);

  const run = useMutation({
    mutationFn: () => {
      if (current === 'enable') return api.post('/api/encryption/enable', { password });
      if (current === 'disable') return api.post('/api/encryption/disable', { password });
      return api.post('/api/encryption/change-password', { old_password: password, new_password: next });
    },
    onSuccess: () => {
      setPassword(''); setNext(''); setRepeat('');
      void client.invalidateQueries({ queryKey: ['encryption'] });
      void client.invalidateQueries({ queryKey: ['backup'] });
      notifySuccess(t(`ui.encryption.done.${current}`));
    },
  });
  const filled = password !== '' && (!needsNew || (repeat !== '' && !mismatch && (current === 'enable' || next !== '')));
  const canEdit = can('settings.edit');

  return (
    <Paper withBorder p="md">
      <Group justify="space-between" mb="sm">
        <Title order={5} c="indigo.9">{t('ui.encryption.title')}</Title>
        {status.data && (
          <Badge color={enabled ? 'teal' : 'gray'} variant="light" size="lg" data-testid="encryption-state">
            {enabled ? t('ui.encryption.on') : t('ui.encryption.off')}
          </Badge>
        )}
      </Group>
      <Text size="sm" mb="sm">{enabled ? t('ui.encryption.onText') : t('ui.encryption.offText')}</Text>
      {canEdit ? (
        <form onSubmit={(e) => { e.preventDefault(); if (filled) run.mutate(); }}>
          <Stack gap="xs" maw={460}>
            {enabled && (
              <SegmentedControl size="xs" value={current} onChange={(v) => { setAction(v as Action); run.reset(); }}
                data={[{ value: 'change', label: t('ui.encryption.change') }, { value: 'disable', label: t('ui.encryption.disable') }]} />
            )}
            <PasswordInput size="xs" label={current === 'enable' ? t('ui.encryption.newPassword') : t('ui.encryption.currentPassword')}
              value={password} onChange={(e) => setPassword(e.currentTarget.value)} data-testid="encryption-password" autoComplete="off" />
            {current === 'change' && (
              <PasswordInput size="xs" label={t('ui.encryption.newPassword')} value={next} onChange={(e) => setNext(e.currentTarget.value)} data-testid="encryption-new" autoComplete="off" />
            )}
            {needsNew && (
              <PasswordInput size="xs" label={t('ui.encryption.repeat')} value={repeat} onChange={(e) => setRepeat(e.currentTarget.value)}
                error={mismatch ? t('ui.encryption.mismatch') : undefined} data-testid="encryption-repeat" autoComplete="off" />
            )}
            {current !== 'disable' && <Text size="xs" c="dimmed">{t('ui.encryption.storeHint')}</Text>}
            {run.isPending && (
              <Stack gap={2}>
                <Progress value={100} animated striped />
                <Text size="xs" c="dimmed" data-testid="encryption-progress">{t(`ui.encryption.progress.${current}`)}</Text>
              </Stack>
            )}
            {run.isError && <Alert color="red" py={6} data-testid="encryption-error">{errorText(run.error)}</Alert>}
            <Group>
              <Button type="submit" size="xs" color={current === 'disable' ? 'red' : undefined} disabled={!filled} loading={run.isPending} data-testid="encryption-submit">
                {t(`ui.encryption.action.${current}`)}
              </Button>
            </Group>
          </Stack>
        </form>
      ) : <Text size="xs" c="dimmed">{t('ui.encryption.noRight')}</Text>}
    </Paper>
  );
}
