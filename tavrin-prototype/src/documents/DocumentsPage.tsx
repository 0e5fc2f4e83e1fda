import { useEffect, useMemo, useState } from 'react';
import {
  Badge, Button, Checkbox, Grid, Group, Menu, Pagination, Paper, Select, Table, Tabs, Text, TextInput, Title, Tooltip, UnstyledButton,
} from '@mantine/core';
import { keepPreviousData, useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { useTranslation } from 'react-i18next';
import { api } from '../api/client';
import { STATUSES, type DocumentRow, type FolderTree as Tree, type Paged } from '../api/types';
import { useAuth } from '../auth/AuthContext';
import { notifyError, notifySuccess } from '../ui/errors';
import { StatusBadge, formatDate } from '../ui/StatusBadge';
import { PldxImport } from '../pldx/PldxImport';
import { FolderTree, type FolderChoice } from './FolderTree';
import { flattenFolders } from './folders';

const PAGE_SIZE = 50;
const SORTABLE = ['doc_nr', 'rev', 'label', 'status', 'updated_at', 'created_at'] as const;

/** Where a row opens: the editor of its kind. */
export function editorPath(row: DocumentRow): string | null {
  if (row.kind === 'wps') return `/wps/${row.id}`;
  if (row.kind === 'wpqr') return `/wpqr/${row.id}`;
  if (['asme_wps', 'asme_pqr', 'aws_wps', 'aws_pqr'].includes(row.kind)) return `/${row.kind.replace('_', '-')}/${row.id}`;
  return null;
}

function useDebounced<T>(value: T, ms: number): T {
  const [current, setCurrent] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setCurrent(value), ms);
    return () => clearTimeout(timer);
  }, [value, ms]);
  return current;
}

export function DocumentsPage() {
  const { t, i18n } = useTranslation();
  const { can } = useAuth();
  const navigate = useNavigate();
  const client = useQueryClient();
  const [params, setParams] = useSearchParams();
  const family = (params.get('tab') === 'wpqr' ? 'wpqr' : 'wps') as 'wps' | 'wpqr';
  const folderParam = params.get('folder');
  const folder: FolderChoice = folderParam === null ? undefined : Number(folderParam);
  const status = params.get('status');
  const sortBy = params.get('sort') ?? 'updated_at';
  const sortDir = params.get('dir') ?? 'desc';
  const page = Number(params.get('page') ?? '1') || 1;
  const [search, setSearch] = useState(params.get('q') ?? '');
  const debounced = useDebounced(search.trim(), 300);
  const [selected, setSelected] = useState<Set<string>>(new Set());

  const update = (changes: Record<string, string | null>, resetPage = true) => {
    const next = new URLSearchParams(params);
    for (const [key, value] of Object.entries(changes)) {
      if (value === null || value === '') next.delete(key);
      else next.set(key, value);
    }
    if (resetPage) next.delete('page');
    setParams(next, { replace: true });
  };
  useEffect(() => {
    if ((params.get('q') ?? '') !== debounced) update({ q: debounced });
  }, [debounced]);
  useEffect(() => setSelected(new Set()), [family, folderParam, status, debounced, page]);

  const folders = useQuery({ queryKey: ['folders'], queryFn: () => api.get<Tree>('/api/folders') });
  const list = useQuery({
    queryKey: ['documents', family, folder, status, debounced, sortBy, sortDir, page],
    queryFn: () =>
      api.get<Paged<DocumentRow>>(`/api/documents/${family}`, {
        folder_id: folder, status, search: debounced, sort_by: sortBy, sort_dir: sortDir, page, page_size: PAGE_SIZE,
      }),
    placeholderData: keepPreviousData,
  });

  const move = useMutation({
    mutationFn: async (target: number | null) => {
      const rows = (list.data?.items ?? []).filter((r) => selected.has(`${r.kind}:${r.id}`));
      const path = family === 'wps' ? '/api/wps/batch-move' : '/api/wpqr/batch-move';
      const ids = rows.filter((r) => r.kind === family).map((r) => r.id);
      const answer = await api.patch<{ moved: number }>(path, { ids, folder_id: target });
      return answer.moved;
    },
    onSuccess: (moved) => {
      notifySuccess(t('ui.documents.moved', { count: moved }));
      setSelected(new Set());
      void client.invalidateQueries({ queryKey: ['documents'] });
      void client.invalidateQueries({ queryKey: ['folders'] });
    },
    onError: (e) => notifyError(e),
  });

  const items = list.data?.items ?? [];
  const movable = items.filter((r) => r.kind === family);
  const allChecked = movable.length > 0 && movable.every((r) => selected.has(`${r.kind}:${r.id}`));
  const flat = useMemo(() => flattenFolders(folders.data?.tree ?? []), [folders.data]);
  const pages = Math.max(1, Math.ceil((list.data?.total ?? 0) / PAGE_SIZE));

  const header = (key: (typeof SORTABLE)[number], label: string) => (
    <Table.Th>
      <UnstyledButton
        onClick={() => update({ sort: key, dir: sortBy === key && sortDir === 'desc' ? 'asc' : 'desc' })}
        data-testid={`sort-${key}`}
      >
        <Text size="sm" fw={600}>
          {label} {sortBy === key ? (sortDir === 'desc' ? '▼' : '▲') : ''}
        </Text>
      </UnstyledButton>
    </Table.Th>
  );
  const newQuery = folder && folder > 0 ? `&folder=${folder}` : '';

  return (
    <Grid gutter="md">
      <Grid.Col span={{ base: 12, md: 3, xl: 2 }}>
        <Paper withBorder p="sm">
          <FolderTree tree={folders.data} family={family} value={folder} onChange={(v) => update({ folder: v === undefined ? null : String(v) })} />
        </Paper>
      </Grid.Col>
      <Grid.Col span={{ base: 12, md: 9, xl: 10 }}>
        <Group justify="space-between" mb="sm">
          <Title order={2}>{t('ui.nav.documents')}</Title>
          {can('documents.create') && (
            <Group gap="xs">
            <PldxImport folder={typeof folder === 'number' ? folder : null} />
            <Menu position="bottom-end">
              <Menu.Target>
                <Button data-testid="new-document">{t('ui.documents.new')}</Button>
              </Menu.Target>
              <Menu.Dropdown>
                <Menu.Item onClick={() => navigate(`/wps/new?type=wps${newQuery}`)}>{t('doc.types.wps')}</Menu.Item>
                <Menu.Item onClick={() => navigate(`/wps/new?type=pwps${newQuery}`)}>{t('doc.types.pwps')}</Menu.Item>
                <Menu.Item onClick={() => navigate(`/wps/new?type=rwt${newQuery}`)}>{t('doc.types.rwt')}</Menu.Item>
                <Menu.Divider />
                <Menu.Item onClick={() => navigate(`/wpqr/new?x=1${newQuery}`)}>{t('wpqr.title')}</Menu.Item>
                <Menu.Divider />
                {['asme_wps', 'asme_pqr', 'aws_wps', 'aws_pqr'].map((kind) => (
                  <Menu.Item key={kind} onClick={() => navigate(`/${kind.replace('_', '-')}/new?x=1${newQuery}`)} data-testid={`new-${kind}`}>{t(`ui.kinds.${kind}`)}</Menu.Item>
                ))}
              </Menu.Dropdown>
            </Menu>
            </Group>
          )}
        </Group>
        <Tabs value={family} onChange={(v) => update({ tab: v, sort: null, dir: null })} mb="sm">
          <Tabs.List>
            <Tabs.Tab value="wps" data-testid="tab-wps">{t('ui.dashboard.wpsFamily')}</Tabs.Tab>
            <Tabs.Tab value="wpqr" data-testid="tab-wpqr">{t('ui.dashboard.wpqrFamily')}</Tabs.Tab>
          </Tabs.List>
        </Tabs>
        <Group mb="sm" gap="sm" align="flex-end">
          <TextInput
            placeholder={t('ui.documents.search')}
            aria-label={t('ui.documents.search')}
            value={search}
            onChange={(e) => setSearch(e.currentTarget.value)}
            w={360}
            size="sm"
            data-testid="search"
          />
          <Select
            placeholder={t('ui.documents.allStatuses')}
            aria-label={t('common.status')}
            data={STATUSES.map((s) => ({ value: s, label: t(`app.status.${s}`) }))}
            value={status}
            onChange={(v) => update({ status: v })}
            clearable
            w={180}
            size="sm"
            data-testid="status-filter"
          />
          {can('documents.edit') && selected.size > 0 && (
            <Menu>
              <Menu.Target>
                <Button variant="light" size="sm" data-testid="move-selected">{t('ui.documents.moveSelected', { count: selected.size })}</Button>
              </Menu.Target>
              <Menu.Dropdown mah={360} style={{ overflowY: 'auto' }}>
                <Menu.Item onClick={() => move.mutate(null)}>{t('ui.folders.root')}</Menu.Item>
                {flat.map((f) => (
                  <Menu.Item key={f.id} pl={12 + f.depth * 14} onClick={() => move.mutate(f.id)}>{f.name}</Menu.Item>
                ))}
              </Menu.Dropdown>
            </Menu>
          )}
          <Text size="sm" c="dimmed" ml="auto" data-testid="total">{t('ui.documents.total', { count: list.data?.total ?? 0 })}</Text>
        </Group>
        <Paper withBorder>
          <Table.ScrollContainer minWidth={760} type="native">
          <Table highlightOnHover striped verticalSpacing={6} data-testid="document-table">
            <Table.Thead>
              <Table.Tr>
                <Table.Th w={36}>
                  <Checkbox
                    aria-label={t('ui.documents.selectAll')}
                    checked={allChecked}
                    indeterminate={!allChecked && selected.size > 0}
                    onChange={() => setSelected(allChecked ? new Set() : new Set(movable.map((r) => `${r.kind}:${r.id}`)))}
                  />
                </Table.Th>
                {header('doc_nr', t('ui.documents.number'))}
                {header('rev', t('common.revision'))}
                {header('label', t(family === 'wps' ? 'doc.fields.bezeichnung' : 'wpqr.fields.manufacturer'))}
                <Table.Th>{family === 'wps' ? t('ui.documents.type') : t('wpqr.fields.standard')}</Table.Th>
                {header('status', t('common.status'))}
                {header('updated_at', t('ui.documents.updated'))}
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {items.map((row) => {
                const key = `${row.kind}:${row.id}`;
                const to = editorPath(row);
                return (
                  <Table.Tr
                    key={key}
                    style={{ cursor: to ? 'pointer' : 'default' }}
                    onClick={() => to && navigate(to)}
                    data-testid="document-row"
                  >
                    <Table.Td onClick={(e) => e.stopPropagation()}>
                      <Checkbox
                        aria-label={row.doc_nr}
                        disabled={row.kind !== family}
                        checked={selected.has(key)}
                        onChange={() => {
                          const next = new Set(selected);
                          if (next.has(key)) next.delete(key);
                          else next.add(key);
                          setSelected(next);
                        }}
                      />
                    </Table.Td>
                    <Table.Td>
                      <Group gap={6} wrap="nowrap">
                        <Text size="sm" fw={500} maw={280} style={{ overflowWrap: 'anywhere' }}>{row.doc_nr || '—'}</Text>
                        {row.locked_by_wpqr && (
                          <Tooltip label={t('ui.documents.lockedHint')}>
                            <Badge size="xs" color="orange" variant="outline" style={{ flexShrink: 0, overflow: 'visible' }} data-testid="lock-mark">{t('ui.documents.locked')}</Badge>
                          </Tooltip>
                        )}
                      </Group>
                    </Table.Td>
                    <Table.Td>{row.rev}</Table.Td>
                    <Table.Td><Text size="sm" lineClamp={1} style={{ overflowWrap: 'anywhere' }}>{row.label}</Text></Table.Td>
                    <Table.Td>
                      <Text size="sm">
                        {row.kind === 'wps' ? (row.document_type ?? '').toUpperCase().replace('PWPS', 'pWPS') : row.kind === 'wpqr' ? row.standard : t(`ui.kinds.${row.kind}`)}
                      </Text>
                    </Table.Td>
                    <Table.Td style={{ whiteSpace: 'nowrap' }}><StatusBadge status={row.status} /></Table.Td>
                    <Table.Td><Text size="sm" c="dimmed" style={{ whiteSpace: 'nowrap' }}>{formatDate(row.updated_at, i18n.language)}</Text></Table.Td>
                  </Table.Tr>
                );
              })}
              {list.isSuccess && items.length === 0 && (
                <Table.Tr>
                  <Table.Td colSpan={7}><Text c="dimmed" ta="center" py="lg">{t('ui.documents.empty')}</Text></Table.Td>
                </Table.Tr>
              )}
            </Table.Tbody>
          </Table>
          </Table.ScrollContainer>
        </Paper>
        {pages > 1 && (
          <Group justify="center" mt="md">
            <Pagination total={pages} value={page} onChange={(p) => update({ page: String(p) }, false)} data-testid="pagination" />
          </Group>
        )}
      </Grid.Col>
    </Grid>
  );
}
