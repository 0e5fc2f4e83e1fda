import { useState } from 'react';
import { Alert, Badge, Button, Checkbox, Group, Modal, Paper, PasswordInput, Select, Stack, Table, Text, TextInput, Title } from '@mantine/core';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { api } from '../api/client';
import type { Role, User } from '../api/types';
import { useAuth } from '../auth/AuthContext';
import { errorText, fieldError, notifySuccess } from '../ui/errors';
import { roleColor } from '../ui/Shell';
import { formatDate } from '../ui/StatusBadge';

type Dialog = { kind: 'create' } | { kind: 'edit'; user: User } | { kind: 'password'; user: User } | null;

export default function UsersPage() {
  const { t, i18n } = useTranslation();
  const { can, status, refresh } = useAuth();
  const client = useQueryClient();
  const users = useQuery({ queryKey: ['users'], queryFn: () => api.get<User[]>('/api/auth/users'), enabled: can('users.manage') });
  const roles = useQuery({ queryKey: ['roles'], queryFn: () => api.get<Role[]>('/api/roles'), enabled: can('users.manage') });
  const [dialog, setDialog] = useState<Dialog>(null);
  const [form, setForm] = useState({ username: '', display_name: '', password: '', role: 'editor' as string | null, is_active: true });

  const save = useMutation({
    mutationFn: async () => {
      if (dialog?.kind === 'create') await api.post('/api/auth/users', { username: form.username, display_name: form.display_name, password: form.password, role: form.role });
      if (dialog?.kind === 'edit') {
        const body: Record<string, unknown> = {};
        if (form.display_name !== dialog.user.display_name) body.display_name = form.display_name;
        if (form.role !== dialog.user.role) body.role = form.role;
        if (form.is_active !== dialog.user.is_active) body.is_active = form.is_active;
        await api.put(`/api/auth/users/${dialog.user.id}`, body);
      }
      if (dialog?.kind === 'password') await api.post(`/api/auth/users/${dialog.user.id}/reset-password`, { new_password: form.password });
    },
    onSuccess: () => {
      const self = dialog && dialog.kind !== 'create' && dialog.user.id === status?.user?.id;
      setDialog(null);
      notifySuccess(t('ui.editor.saved'));
      void client.invalidateQueries({ queryKey: ['users'] });
      if (self) void refresh();
    },
  });

  const open = (d: Dialog) => {
    save.reset();
    setDialog(d);
    if (d?.kind === 'create') setForm({ username: '', display_name: '', password: '', role: 'editor', is_active: true });
    if (d?.kind === 'edit') setForm({ username: d.user.username, display_name: d.user.display_name, password: '', role: d.user.role, is_active: d.user.is_active });
    if (d?.kind === 'password') setForm((f) => ({ ...f, password: '' }));
  };
  const roleOptions = (roles.data ?? []).map((r) => ({ value: r.name, label: r.display_name }));
  const roleOf = (name: string | null) => roles.data?.find((r) => r.name === name);

  if (!can('users.manage')) return <Alert color="gray">{t('ui.admin.noAccess')}</Alert>;
  return (
    <Stack>
      <Group justify="space-between">
        <Title order={2}>{t('ui.nav.users')}</Title>
        <Button onClick={() => open({ kind: 'create' })} data-testid="new-user">{t('ui.admin.newUser')}</Button>
      </Group>
      <Paper withBorder>
        <Table striped highlightOnHover data-testid="user-table">
          <Table.Thead>
            <Table.Tr>
              <Table.Th>{t('ui.auth.username')}</Table.Th>
              <Table.Th>{t('ui.auth.displayName')}</Table.Th>
              <Table.Th>{t('ui.admin.role')}</Table.Th>
              <Table.Th>{t('ui.admin.active')}</Table.Th>
              <Table.Th>{t('ui.admin.created')}</Table.Th>
              <Table.Th />
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {(users.data ?? []).map((u) => (
              <Table.Tr key={u.id} data-testid={`user-${u.username}`}>
                <Table.Td fw={500}>{u.username}</Table.Td>
                <Table.Td>{u.display_name}</Table.Td>
                <Table.Td>{u.role ? <Badge color={roleColor(roleOf(u.role)?.color)} variant="light">{roleOf(u.role)?.display_name ?? u.role}</Badge> : '—'}</Table.Td>
                <Table.Td>{u.is_active ? <Badge color="green" variant="dot">{t('common.yes')}</Badge> : <Badge color="gray" variant="dot">{t('ui.admin.deactivated')}</Badge>}</Table.Td>
                <Table.Td><Text size="sm" c="dimmed">{formatDate(u.created_at, i18n.language)}</Text></Table.Td>
                <Table.Td>
                  <Group gap={4} justify="flex-end">
                    <Button size="compact-xs" variant="light" onClick={() => open({ kind: 'edit', user: u })}>{t('ui.admin.edit')}</Button>
                    <Button size="compact-xs" variant="default" onClick={() => open({ kind: 'password', user: u })}>{t('ui.admin.resetPassword')}</Button>
                  </Group>
                </Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      </Paper>

      <Modal opened={dialog != null} onClose={() => setDialog(null)} title={dialog?.kind === 'create' ? t('ui.admin.newUser') : dialog?.kind === 'edit' ? `${t('ui.admin.edit')}: ${dialog.user.username}` : dialog ? `${t('ui.admin.resetPassword')}: ${dialog.user.username}` : ''}>
        <form onSubmit={(e) => { e.preventDefault(); save.mutate(); }}>
          <Stack>
            {save.isError && <Alert color="red">{errorText(save.error)}</Alert>}
            {dialog?.kind === 'create' && (
              <TextInput label={t('ui.auth.username')} value={form.username} onChange={(e) => setForm({ ...form, username: e.currentTarget.value })} required data-autofocus error={fieldError(save.error, 'username')} />
            )}
            {dialog?.kind !== 'password' && (
              <TextInput label={t('ui.auth.displayName')} value={form.display_name} onChange={(e) => setForm({ ...form, display_name: e.currentTarget.value })} required error={fieldError(save.error, 'display_name')} />
            )}
            {dialog?.kind !== 'edit' && (
              <PasswordInput label={dialog?.kind === 'password' ? t('ui.admin.newPassword') : t('ui.auth.password')} value={form.password} onChange={(e) => setForm({ ...form, password: e.currentTarget.value })} required autoComplete="new-password" />
            )}
            {dialog?.kind !== 'password' && (
              <Select label={t('ui.admin.role')} data={roleOptions} value={form.role} onChange={(v) => setForm({ ...form, role: v })} allowDeselect={false} data-testid="user-role" />
            )}
            {dialog?.kind === 'edit' && (
              <Checkbox label={t('ui.admin.active')} checked={form.is_active} onChange={(e) => setForm({ ...form, is_active: e.currentTarget.checked })} disabled={dialog.user.id === status?.user?.id} />
            )}
            {dialog?.kind === 'edit' && (form.role !== dialog.user.role || !form.is_active) && <Text size="xs" c="dimmed">{t('ui.admin.sessionsEnd')}</Text>}
            <Group justify="flex-end">
              <Button variant="default" onClick={() => setDialog(null)}>{t('ui.common.cancel')}</Button>
              <Button type="submit" loading={save.isPending} data-testid="user-save">{t('ui.common.save')}</Button>
            </Group>
          </Stack>
        </form>
      </Modal>
    </Stack>
  );
}
