import { useState } from 'react';
import { Alert, Badge, Button, Checkbox, ColorSwatch, Group, Modal, Paper, Select, SimpleGrid, Stack, Table, Text, TextInput, Textarea, Title } from '@mantine/core';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { api } from '../api/client';
import type { PermissionCatalogue, Role } from '../api/types';
import { useAuth } from '../auth/AuthContext';
import { errorText, notifyError, notifySuccess } from '../ui/errors';
import { roleColor } from '../ui/Shell';

const COLORS = ['danger', 'info', 'secondary', 'success', 'warning', 'primary', 'dark'];

export function permissionLabel(t: (k: string, o?: Record<string, unknown>) => string, permission: string): string {
  return t(`ui.permissions.${permission.replace('.', '_')}`, { defaultValue: permission });
}

export default function RolesPage() {
  const { t } = useTranslation();
  const { can, refresh } = useAuth();
  const client = useQueryClient();
  const roles = useQuery({ queryKey: ['roles'], queryFn: () => api.get<Role[]>('/api/roles'), enabled: can('users.manage') });
  const catalogue = useQuery({ queryKey: ['permissions'], queryFn: () => api.get<PermissionCatalogue>('/api/roles/permissions'), enabled: can('users.manage') });
  const [editing, setEditing] = useState<Role | 'new' | null>(null);
  const [form, setForm] = useState({ name: '', display_name: '', description: '', color: 'secondary', permissions: [] as string[] });

  const save = useMutation({
    mutationFn: async () => {
      if (editing === 'new') return api.post('/api/roles', form);
      if (!editing) return undefined;
      const body: Record<string, unknown> = { display_name: form.display_name, description: form.description, color: form.color };
      if (editing.name !== 'admin') body.permissions = form.permissions;
      return api.put(`/api/roles/${editing.id}`, body);
    },
    onSuccess: () => {
      setEditing(null);
      notifySuccess(t('ui.editor.saved'));
      void client.invalidateQueries({ queryKey: ['roles'] });
      void refresh();
    },
  });
  const remove = useMutation({
    mutationFn: (role: Role) => api.del(`/api/roles/${role.id}`),
    onSuccess: () => void client.invalidateQueries({ queryKey: ['roles'] }),
    onError: (e) => notifyError(e),
  });

  const open = (role: Role | 'new') => {
    save.reset();
    setEditing(role);
    setForm(role === 'new'
      ? { name: '', display_name: '', description: '', color: 'secondary', permissions: [] }
      : { name: role.name, display_name: role.display_name, description: role.description ?? '', color: role.color, permissions: role.permissions });
  };
  const toggle = (permission: string) =>
    setForm((f) => ({ ...f, permissions: f.permissions.includes(permission) ? f.permissions.filter((p) => p !== permission) : [...f.permissions, permission] }));
  const wildcard = form.permissions.includes('*');
  const lockedAdmin = editing !== 'new' && editing?.name === 'admin';

  if (!can('users.manage')) return <Alert color="gray">{t('ui.admin.noAccess')}</Alert>;
  return (
    <Stack>
      <Group justify="space-between">
        <Title order={2}>{t('ui.nav.roles')}</Title>
        <Button onClick={() => open('new')}>{t('ui.admin.newRole')}</Button>
      </Group>
      <Paper withBorder>
        <Table striped>
          <Table.Thead>
            <Table.Tr>
              <Table.Th>{t('ui.admin.role')}</Table.Th>
              <Table.Th>{t('ui.admin.description')}</Table.Th>
              <Table.Th>{t('ui.admin.permissions')}</Table.Th>
              <Table.Th />
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {(roles.data ?? []).map((r) => (
              <Table.Tr key={r.id} data-testid={`role-${r.name}`}>
                <Table.Td>
                  <Group gap={6}>
                    <Badge color={roleColor(r.color)} variant="light">{r.display_name}</Badge>
                    <Text size="xs" c="dimmed">{r.name}</Text>
                    {r.is_system && <Badge size="xs" variant="outline" color="gray">{t('ui.admin.system')}</Badge>}
                  </Group>
                </Table.Td>
                <Table.Td><Text size="sm">{r.description}</Text></Table.Td>
                <Table.Td>
                  <Text size="xs">{r.permissions.includes('*') ? t('ui.admin.allPermissions') : r.permissions.map((p) => permissionLabel(t, p)).join(', ') || '—'}</Text>
                </Table.Td>
                <Table.Td>
                  <Group gap={4} justify="flex-end" wrap="nowrap">
                    <Button size="compact-xs" variant="light" onClick={() => open(r)}>{t('ui.admin.edit')}</Button>
                    {!r.is_system && <Button size="compact-xs" variant="subtle" color="red" onClick={() => remove.mutate(r)}>{t('ui.common.delete')}</Button>}
                  </Group>
                </Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      </Paper>

      <Modal opened={editing != null} onClose={() => setEditing(null)} size="lg" title={editing === 'new' ? t('ui.admin.newRole') : editing ? `${t('ui.admin.edit')}: ${editing.display_name}` : ''}>
        <form onSubmit={(e) => { e.preventDefault(); save.mutate(); }}>
          <Stack>
            {save.isError && <Alert color="red">{errorText(save.error)}</Alert>}
            <SimpleGrid cols={2}>
              <TextInput label={t('ui.admin.roleName')} value={form.name} onChange={(e) => setForm({ ...form, name: e.currentTarget.value })} readOnly={editing !== 'new'} required />
              <TextInput label={t('ui.auth.displayName')} value={form.display_name} onChange={(e) => setForm({ ...form, display_name: e.currentTarget.value })} required />
            </SimpleGrid>
            <Textarea label={t('ui.admin.description')} value={form.description} onChange={(e) => setForm({ ...form, description: e.currentTarget.value })} autosize minRows={2} />
            <Select label={t('ui.admin.color')} data={COLORS.map((c) => ({ value: c, label: c }))} value={form.color} onChange={(v) => v && setForm({ ...form, color: v })}
              leftSection={<ColorSwatch size={14} color={`var(--mantine-color-${roleColor(form.color)}-6)`} />} allowDeselect={false} />
            <Text fw={600} size="sm">{t('ui.admin.permissions')}</Text>
            {lockedAdmin && <Text size="xs" c="dimmed">{t('ui.admin.adminFixed')}</Text>}
            <SimpleGrid cols={3}>
              {(catalogue.data?.categories ?? []).map((category) => (
                <Stack key={category.key} gap={4}>
                  <Text size="xs" tt="uppercase" c="dimmed" fw={600}>{t(`ui.permissions.category_${category.key}`, { defaultValue: category.key })}</Text>
                  {category.permissions.map((p) => (
                    <Checkbox key={p} size="xs" label={permissionLabel(t, p)} checked={wildcard || form.permissions.includes(p) || form.permissions.includes(`${category.key}.*`)}
                      disabled={lockedAdmin || wildcard || form.permissions.includes(`${category.key}.*`)} onChange={() => toggle(p)} />
                  ))}
                </Stack>
              ))}
            </SimpleGrid>
            <Group justify="flex-end">
              <Button variant="default" onClick={() => setEditing(null)}>{t('ui.common.cancel')}</Button>
              <Button type="submit" loading={save.isPending}>{t('ui.common.save')}</Button>
            </Group>
          </Stack>
        </form>
      </Modal>
    </Stack>
  );
}
