import { AppShell, Badge, Button, Group, NavLink, ScrollArea, Text, Title } from '@mantine/core';
import { Link, Outlet, useLocation, useNavigate } from 'react-router-dom';
import { useTranslation } from 'react-i18next';
import { useQueryClient } from '@tanstack/react-query';
import { request } from '../api/client';
import { useAuth } from '../auth/AuthContext';
import { LanguagePicker } from './LanguagePicker';

const ROLE_COLORS: Record<string, string> = {
  danger: 'red', info: 'blue', secondary: 'gray', success: 'green', warning: 'yellow', primary: 'indigo', dark: 'dark',
};
export function roleColor(token: string | null | undefined): string {
  return ROLE_COLORS[token ?? 'secondary'] ?? 'gray';
}

export function Shell() {
  const { t } = useTranslation();
  const { status, can } = useAuth();
  const location = useLocation();
  const navigate = useNavigate();
  const client = useQueryClient();

  async function logout() {
    await request('/api/auth/logout', { method: 'POST', json: {}, quiet401: true }).catch(() => undefined);
    client.clear();
    navigate('/login', { replace: true });
  }

  const path = location.pathname;
  const link = (to: string, label: string, active: boolean) => (
    <NavLink key={to} component={Link} to={to} label={label} active={active} />
  );
  return (
    <AppShell header={{ height: 52 }} navbar={{ width: 210, breakpoint: 0 }} padding="md">
      <AppShell.Header>
        <Group h="100%" px="md" justify="space-between" wrap="nowrap">
          <Group gap="xs" wrap="nowrap">
            <Title order={3} c="indigo.8">Tavrin</Title>
            <Text size="sm" c="dimmed" visibleFrom="sm">{t('ui.app.tagline')}</Text>
          </Group>
          <Group gap="sm" wrap="nowrap">
            <LanguagePicker compact />
            {status?.user && (
              <Group gap={6} wrap="nowrap">
                <Text size="sm" fw={500} data-testid="current-user">{status.user.display_name}</Text>
                <Badge color={roleColor(status.role_color)} variant="light">{status.role_display_name ?? status.user.role ?? ''}</Badge>
              </Group>
            )}
            <Button variant="subtle" size="xs" onClick={() => void logout()}>{t('ui.auth.logout')}</Button>
          </Group>
        </Group>
      </AppShell.Header>
      <AppShell.Navbar p="xs">
        <ScrollArea>
          {link('/', t('ui.nav.dashboard'), path === '/')}
          {link('/documents', t('ui.nav.documents'), /^\/(documents|wps|wpqr|asme-|aws-)/.test(path))}
          {link('/welders', t('ui.welders.title'), path.startsWith('/welders'))}
          {link('/reminders', t('ui.reminders.title'), path.startsWith('/reminders'))}
          {link('/catalogues', t('ui.nav.catalogues'), path.startsWith('/catalogues'))}
          <Text size="xs" c="dimmed" tt="uppercase" mt="md" mb={4} px="sm">{t('ui.nav.administration')}</Text>
          {can('users.manage') && link('/admin/users', t('ui.nav.users'), path === '/admin/users')}
          {can('users.manage') && link('/admin/roles', t('ui.nav.roles'), path === '/admin/roles')}
          {link('/admin/audit', t('ui.nav.audit'), path === '/admin/audit')}
          {link('/admin/settings', t('ui.nav.settings'), path === '/admin/settings')}
          {link('/admin/numbering', t('ui.nav.numbering'), path === '/admin/numbering')}
          {link('/admin/data-safety', t('ui.nav.dataSafety'), path === '/admin/data-safety')}
        </ScrollArea>
      </AppShell.Navbar>
      <AppShell.Main bg="gray.0">
        <Outlet />
      </AppShell.Main>
    </AppShell>
  );
}
