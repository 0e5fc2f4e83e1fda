import { useMemo, useState } from 'react';
import { ActionIcon, Badge, Checkbox, Group, ScrollArea, Select, Table, Text, TextInput, Tooltip } from '@mantine/core';
import { useDebouncedValue } from '@mantine/hooks';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { api } from '../api/client';
import type { BaseMetalGroup } from '../api/types';
import { notifyError, notifySuccess } from '../ui/errors';
import { CATALOGUES, flattenGroups, gasComposition, type CatalogueEntry, type CatalogueKind } from './catalogueData';

export function useGroupOptions(enabled = true) {
  const { i18n } = useTranslation();
  const groups = useQuery({
    queryKey: ['catalogue', 'groups'],
    queryFn: () => api.get<BaseMetalGroup[]>('/api/materials/groups'),
    staleTime: 10 * 60_000,
    enabled,
  });
  return { tree: groups.data ?? [], options: useMemo(() => flattenGroups(groups.data ?? [], i18n.language), [groups.data, i18n.language]) };
}

export function useManufacturers(kind: CatalogueKind, enabled = true): string[] {
  const def = CATALOGUES[kind];
  const query = useQuery({
    queryKey: ['catalogue', kind, 'manufacturers'],
    queryFn: () => api.get<string[]>(`${def.path}/manufacturers`),
    enabled: enabled && def.filter === 'manufacturer',
    staleTime: 60_000,
  });
  return query.data ?? [];
}

export function cellValue(entry: CatalogueEntry, column: string): string {
  if (column === 'composition') return gasComposition(entry as never);
  const value = (entry as unknown as Record<string, unknown>)[column];
  return value === null || value === undefined ? '' : String(value);
}

/**
 * One catalogue as a searchable table narrowed by material group or manufacturer. With `onPick` a row
 * click hands the entry to the caller; with `manage` custom entries can be deleted.
 */
export function CatalogueBrowser({ kind, onPick, manage = false, height = 420, initialSearch = '' }: {
  kind: CatalogueKind; onPick?: (entry: CatalogueEntry) => void; manage?: boolean; height?: number; initialSearch?: string;
}) {
  const { t } = useTranslation();
  const def = CATALOGUES[kind];
  const client = useQueryClient();
  const [search, setSearch] = useState(initialSearch);
  const [filter, setFilter] = useState<string | null>(null);
  const [customOnly, setCustomOnly] = useState(false);
  const [debounced] = useDebouncedValue(search.trim(), 250);
  const groups = useGroupOptions(def.filter === 'group');
  const manufacturers = useManufacturers(kind);

  const query = def.filter === 'group'
    ? { search: debounced, group_id: filter, custom_only: customOnly || undefined }
    : { search: debounced, manufacturer: filter };
  const list = useQuery({
    queryKey: ['catalogue', kind, 'list', query],
    queryFn: () => api.get<CatalogueEntry[]>(def.path, query),
    placeholderData: (previous) => previous,
  });
  const remove = useMutation({
    mutationFn: (id: number) => api.del(`${def.path}/${id}`),
    onSuccess: () => {
      void client.invalidateQueries({ queryKey: ['catalogue', kind] });
      notifySuccess(t('ui.catalogues.deleted'));
    },
    onError: (e) => notifyError(e),
  });

  let rows = list.data ?? [];
  if (customOnly && def.filter === 'manufacturer') rows = rows.filter((r) => r.is_custom);
  const filterData = def.filter === 'group'
    ? groups.options.map((g) => ({ value: g.value, label: `${'\u2002'.repeat(g.depth)}${g.label}` }))
    : manufacturers.map((m) => ({ value: m, label: m }));

  return (
    <div data-testid={`catalogue-${kind}`}>
      <Group gap="sm" mb="xs" align="flex-end">
        <TextInput
          size="xs" w={260} label={t('ui.catalogues.search')} placeholder={t('ui.catalogues.searchHint')}
          value={search} onChange={(e) => setSearch(e.currentTarget.value)} data-testid="catalogue-search" data-autofocus
        />
        <Select
          size="xs" w={320} clearable searchable
          label={def.filter === 'group' ? t('ui.catalogues.group') : t('ui.catalogues.col.manufacturer')}
          placeholder={t('ui.catalogues.all')} data={filterData} value={filter} onChange={setFilter}
          comboboxProps={{ withinPortal: true }} data-testid="catalogue-filter"
        />
        <Checkbox size="xs" mb={6} label={t('ui.catalogues.customOnly')} checked={customOnly} onChange={(e) => setCustomOnly(e.currentTarget.checked)} />
        <Text size="xs" c="dimmed" mb={6}>
          {rows.length >= 500 ? t('ui.catalogues.capped') : t('ui.catalogues.count', { count: rows.length })}
        </Text>
      </Group>
      <ScrollArea h={height} type="auto">
        <Table striped highlightOnHover stickyHeader verticalSpacing={3} fz="xs">
          <Table.Thead>
            <Table.Tr>
              {def.columns.map((c) => <Table.Th key={c}>{t(`ui.catalogues.col.${c}`)}</Table.Th>)}
              <Table.Th w={90} />
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {rows.map((entry) => (
              <Table.Tr
                key={entry.id}
                style={onPick ? { cursor: 'pointer' } : undefined}
                onClick={onPick ? () => onPick(entry) : undefined}
                data-testid="catalogue-row"
              >
                {def.columns.map((c) => <Table.Td key={c}>{cellValue(entry, c)}</Table.Td>)}
                <Table.Td>
                  <Group gap={4} wrap="nowrap" justify="flex-end">
                    {entry.is_custom && <Badge size="xs" variant="light">{t('ui.catalogues.custom')}</Badge>}
                    {manage && entry.is_custom && (
                      <Tooltip label={t('ui.common.delete')}>
                        <ActionIcon size="sm" variant="subtle" color="red" aria-label={t('ui.common.delete')}
                          onClick={(e) => { e.stopPropagation(); remove.mutate(entry.id); }}>✕</ActionIcon>
                      </Tooltip>
                    )}
                  </Group>
                </Table.Td>
              </Table.Tr>
            ))}
            {rows.length === 0 && !list.isLoading && (
              <Table.Tr><Table.Td colSpan={def.columns.length + 1}><Text size="xs" c="dimmed" ta="center">{t('ui.catalogues.none')}</Text></Table.Td></Table.Tr>
            )}
          </Table.Tbody>
        </Table>
      </ScrollArea>
    </div>
  );
}
