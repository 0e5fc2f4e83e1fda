import { useState, type FormEvent } from 'react';
import { Alert, Button, Center, Paper, PasswordInput, Stack, Text, TextInput, Title } from '@mantine/core';
import { useNavigate } from 'react-router-dom';
import { useTranslation } from 'react-i18next';
import { useQueryClient } from '@tanstack/react-query';
import { request } from '../api/client';
import { errorText, fieldError } from '../ui/errors';
import { LanguagePicker } from '../ui/LanguagePicker';
import { AUTH_KEY } from './AuthContext';

export function SetupPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const client = useQueryClient();
  const [form, setForm] = useState({ username: '', display_name: '', password: '', repeat: '' });
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);
  const mismatch = form.repeat !== '' && form.repeat !== form.password;

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (form.password !== form.repeat) return;
    setBusy(true);
    setError(null);
    try {
      await request('/api/auth/setup', {
        method: 'POST',
        json: { username: form.username, display_name: form.display_name, password: form.password },
        quiet401: true,
      });
      client.clear();
      await client.fetchQuery({ queryKey: AUTH_KEY, queryFn: () => request('/api/auth/status') });
      navigate('/', { replace: true });
    } catch (e) {
      setError(e);
    } finally {
      setBusy(false);
    }
  }

  const set = (key: keyof typeof form) => (e: React.ChangeEvent<HTMLInputElement>) => setForm({ ...form, [key]: e.currentTarget.value });
  return (
    <Center mih="100vh" bg="gray.1">
      <Paper withBorder shadow="sm" p="xl" w={420} component="form" onSubmit={submit}>
        <Stack>
          <Title order={2}>Tavrin</Title>
          <Title order={4} fw={500}>{t('ui.auth.setupTitle')}</Title>
          <Text size="sm" c="dimmed">{t('ui.auth.setupIntro')}</Text>
          {error != null && <Alert color="red">{errorText(error)}</Alert>}
          <TextInput size="sm" label={t('ui.auth.username')} value={form.username} onChange={set('username')} required autoFocus error={fieldError(error, 'username')} />
          <TextInput size="sm" label={t('ui.auth.displayName')} value={form.display_name} onChange={set('display_name')} required error={fieldError(error, 'display_name')} />
          <PasswordInput size="sm" label={t('ui.auth.password')} value={form.password} onChange={set('password')} required autoComplete="new-password" />
          <PasswordInput size="sm" label={t('ui.auth.passwordRepeat')} value={form.repeat} onChange={set('repeat')} required autoComplete="new-password" error={mismatch ? t('ui.auth.passwordMismatch') : undefined} />
          <Button type="submit" loading={busy} disabled={mismatch}>{t('ui.auth.createAdmin')}</Button>
          <LanguagePicker />
        </Stack>
      </Paper>
    </Center>
  );
}
