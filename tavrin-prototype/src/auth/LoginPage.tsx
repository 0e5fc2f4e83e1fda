import { useState, type FormEvent } from 'react';
import { Alert, Button, Center, Paper, PasswordInput, Stack, TextInput, Title } from '@mantine/core';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { useTranslation } from 'react-i18next';
import { useQueryClient } from '@tanstack/react-query';
import { request } from '../api/client';
import { errorText } from '../ui/errors';
import { LanguagePicker } from '../ui/LanguagePicker';
import { AUTH_KEY } from './AuthContext';

export function safeNext(next: string | null): string {
  // Only paths of this application: never an address elsewhere.
  if (!next || !next.startsWith('/') || next.startsWith('//') || next.startsWith('/login') || next.startsWith('/setup')) return '/';
  return next;
}

export function LoginPage() {
  const { t } = useTranslation();
  const [params] = useSearchParams();
  const navigate = useNavigate();
  const client = useQueryClient();
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  async function submit(event: FormEvent) {
    event.preventDefault();
    setBusy(true);
    setError(null);
    try {
      await request('/api/auth/login', { method: 'POST', json: { username, password }, quiet401: true });
      client.clear();
      await client.fetchQuery({ queryKey: AUTH_KEY, queryFn: () => request('/api/auth/status') });
      navigate(safeNext(params.get('next')), { replace: true });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  return (
    <Center mih="100vh" bg="gray.1">
      <Paper withBorder shadow="sm" p="xl" w={380} component="form" onSubmit={submit}>
        <Stack>
          <Title order={2}>Tavrin</Title>
          <Title order={4} fw={500}>{t('ui.auth.login')}</Title>
          {params.get('expired') && !error && <Alert color="yellow">{t('ui.auth.sessionExpired')}</Alert>}
          {error && <Alert color="red" data-testid="login-error">{error}</Alert>}
          <TextInput size="sm" label={t('ui.auth.username')} value={username} onChange={(e) => setUsername(e.currentTarget.value)} required autoFocus autoComplete="username" />
          <PasswordInput size="sm" label={t('ui.auth.password')} value={password} onChange={(e) => setPassword(e.currentTarget.value)} required autoComplete="current-password" />
          <Button type="submit" loading={busy}>{t('ui.auth.signIn')}</Button>
          <LanguagePicker />
        </Stack>
      </Paper>
    </Center>
  );
}
