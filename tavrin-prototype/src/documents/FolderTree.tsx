import { useState } from 'react';
import { ActionIcon, Button, Group, Menu, Modal, Select, Stack, Text, TextInput, UnstyledButton } from '@mantine/core';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { api } from '../api/client';
import type { FolderNode, FolderTree as Tree } from '../api/types';
import { useAuth } from '../auth/AuthContext';
import { notifyError } from '../ui/errors';
import { flattenFolders, rolledUpCount, subtreeIds } from './folders';

/** Selected folder: undefined = all documents, 0 = documents without folder, else that folder. */
export type FolderChoice = number | undefined;

type Dialog =
  | { kind: 'create'; parent: number | null }
  | { kind: 'rename'; node: FolderNode }
  | { kind: 'move'; node: FolderNode }
  | { kind: 'delete'; node: FolderNode }
  | null;

function Row({ label, count, active, depth, onClick, testId, menu }: {
  label: string; count: number; active: boolean; depth: number; onClick: () => void; testId: string; menu?: React.ReactNode;
}) {
  return (
    <Group gap={2} wrap="nowrap" pl={depth * 14} bg={active ? 'indigo.0' : undefined} style={{ borderRadius: 4 }}>
      <UnstyledButton onClick={onClick} py={5} px={6} style={{ flex: 1, minWidth: 0 }} data-testid={testId}>
        <Group justify="space-between" wrap="nowrap" gap={4}>
          <Text size="sm" fw={active ? 600 : 400} truncate>{label}</Text>
          <Text size="xs" c="dimmed">{count}</Text>
        </Group>
      </UnstyledButton>
      {menu}
    </Group>
  );
}

export function FolderTree({ tree, family, value, onChange }: {
  tree: Tree | undefined; family: 'wps' | 'wpqr'; value: FolderChoice; onChange: (v: FolderChoice) => void;
}) {
  const { t } = useTranslation();
  const { can } = useAuth();
  const client = useQueryClient();
  const [dialog, setDialog] = useState<Dialog>(null);
  const [name, setName] = useState('');
  const [parent, setParent] = useState<string | null>(null);
  const done = () => {
    setDialog(null);
    void client.invalidateQueries({ queryKey: ['folders'] });
    void client.invalidateQueries({ queryKey: ['documents'] });
  };
  const save = useMutation({
    mutationFn: async () => {
      if (!dialog) return;
      if (dialog.kind === 'create') await api.post('/api/folders', { name: name.trim(), parent_id: dialog.parent });
      if (dialog.kind === 'rename') await api.put(`/api/folders/${dialog.node.id}`, { name: name.trim() });
      if (dialog.kind === 'move') {
        // The server reads a null parent as "unchanged": a folder moves below another folder only.
        await api.put(`/api/folders/${dialog.node.id}`, { parent_id: Number(parent) });
      }
      if (dialog.kind === 'delete') {
        await api.del(`/api/folders/${dialog.node.id}`);
        if (value === dialog.node.id) onChange(undefined);
      }
    },
    onSuccess: done,
    onError: (e) => notifyError(e),
  });

  const open = (d: Dialog) => {
    setDialog(d);
    setName(d && (d.kind === 'rename') ? d.node.name : '');
    setParent(d && d.kind === 'move' && d.node.parent_id != null ? String(d.node.parent_id) : null);
  };
  const canEdit = can('documents.edit');
  const canDelete = can('documents.delete');
  const all = flattenFolders(tree?.tree ?? []);

  const renderNode = (node: FolderNode, depth: number): React.ReactNode => (
    <div key={node.id}>
      <Row
        label={node.name}
        count={rolledUpCount(node, family)}
        active={value === node.id}
        depth={depth}
        onClick={() => onChange(node.id)}
        testId={`folder-${node.name}`}
        menu={(canEdit || canDelete) && (
          <Menu position="bottom-end" withinPortal>
            <Menu.Target>
              <ActionIcon variant="subtle" size="sm" aria-label={t('ui.folders.actions')}>⋮</ActionIcon>
            </Menu.Target>
            <Menu.Dropdown>
              {canEdit && <Menu.Item onClick={() => open({ kind: 'create', parent: node.id })}>{t('ui.folders.newSub')}</Menu.Item>}
              {canEdit && <Menu.Item onClick={() => open({ kind: 'rename', node })}>{t('ui.folders.rename')}</Menu.Item>}
              {canEdit && <Menu.Item onClick={() => open({ kind: 'move', node })}>{t('ui.folders.move')}</Menu.Item>}
              {canDelete && <Menu.Item color="red" onClick={() => open({ kind: 'delete', node })}>{t('ui.common.delete')}</Menu.Item>}
            </Menu.Dropdown>
          </Menu>
        )}
      />
      {node.children.map((child) => renderNode(child, depth + 1))}
    </div>
  );

  const blocked = dialog?.kind === 'move' ? subtreeIds(tree?.tree ?? [], dialog.node.id) : new Set<number>();
  return (
    <Stack gap={2}>
      <Group justify="space-between" mb={4}>
        <Text size="xs" c="dimmed" tt="uppercase" fw={600}>{t('ui.folders.title')}</Text>
        {canEdit && (
          <Button size="compact-xs" variant="light" onClick={() => open({ kind: 'create', parent: value && value > 0 ? value : null })} data-testid="new-folder">
            {t('ui.folders.new')}
          </Button>
        )}
      </Group>
      <Row label={t('ui.folders.all')} count={tree?.total_counts[family] ?? 0} active={value === undefined} depth={0} onClick={() => onChange(undefined)} testId="folder-all" />
      <Row label={t('ui.folders.root')} count={tree?.root_counts[family] ?? 0} active={value === 0} depth={0} onClick={() => onChange(0)} testId="folder-root" />
      {(tree?.tree ?? []).map((node) => renderNode(node, 0))}

      <Modal opened={dialog != null} onClose={() => setDialog(null)} title={dialog ? t(`ui.folders.dialog.${dialog.kind}`) : ''}>
        <form onSubmit={(e) => { e.preventDefault(); save.mutate(); }}>
          <Stack>
            {(dialog?.kind === 'create' || dialog?.kind === 'rename') && (
              <TextInput label={t('ui.folders.name')} value={name} onChange={(e) => setName(e.currentTarget.value)} required data-autofocus data-testid="folder-name" />
            )}
            {dialog?.kind === 'move' && (
              <Select
                label={t('ui.folders.parent')}
                value={parent}
                onChange={setParent}
                data={all.filter((f) => !blocked.has(f.id)).map((f) => ({ value: String(f.id), label: f.path }))}
                allowDeselect={false}
                required
              />
            )}
            {dialog?.kind === 'delete' && <Text>{t('ui.folders.deleteConfirm', { name: dialog.node.name })}</Text>}
            <Group justify="flex-end">
              <Button variant="default" onClick={() => setDialog(null)}>{t('ui.common.cancel')}</Button>
              <Button type="submit" color={dialog?.kind === 'delete' ? 'red' : undefined} loading={save.isPending} disabled={((dialog?.kind === 'create' || dialog?.kind === 'rename') && !name.trim()) || (dialog?.kind === 'move' && !parent)}>
                {dialog?.kind === 'delete' ? t('ui.common.delete') : t('ui.common.save')}
              </Button>
            </Group>
          </Stack>
        </form>
      </Modal>
    </Stack>
  );
}
