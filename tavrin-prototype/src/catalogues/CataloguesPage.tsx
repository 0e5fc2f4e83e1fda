import { useState } from 'react';
import { Autocomplete, Button, Group, Modal, Paper, ScrollArea, SimpleGrid, Stack, Table, Tabs, TextInput, Title } from '@mantine/core';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { api } from '../api/client';
import { fieldError, notifyError, notifySuccess } from '../ui/errors';
import { CatalogueBrowser, useGroupOptions, useManufacturers } from './CatalogueBrowser';
import { CATALOGUES, type CatalogueKind } from './catalogueData';

const KINDS: CatalogueKind[] = ['materials', 'fillers', 'gases'];

function NewEntryDialog({ kind, onClose }: { kind: CatalogueKind; onClose: () => void }) {
  const { t } = useTranslation();
  const def = CATALOGUES[kind];
  const client = useQueryClient();
  const groups = useGroupOptions(kind === 'materials');
  const manufacturers = useManufacturers(kind);
  const [values, setValues] = useState<Record<string, string>>({});
  const create = useMutation({
    mutationFn: () => api.post(def.path, Object.fromEntries(Object.entries(values).map(([k, v]) => [k, v.trim()]))),
    onSuccess: () => {
      void client.invalidateQueries({ queryKey: ['catalogue', kind] });
      notifySuccess(t('ui.catalogues.created'));
      onClose();
    },
    onError: (e) => notifyError(e),
  });
  const missing = def.required.some((k) => !(values[k] ?? '').trim());
  const input = (key: string) => {
    const common = {
      key, size: 'xs' as const, label: t(`ui.catalogues.col.${key}`), required: def.required.includes(key),
      value: values[key] ?? '', error: fieldError(create.error, key), 'data-field': key,
    };
    if (key === 'group_id')
      return <Autocomplete {...common} data={groups.options.map((g) => ({ value: g.value, label: g.label }))} onChange={(v) => setValues({ ...values, [key]: v })} comboboxProps={{ withinPortal: true }} />;
    if (key === 'manufacturer')
      return <Autocomplete {...common} data={manufacturers} onChange={(v) => setValues({ ...values, [key]: v })} comboboxProps={{ withinPortal: true }} />;
    return <TextInput {...common} onChange={(e) => setValues({ ...values, [key]: e.currentTarget.value })} />;
  };
  return (
    <Modal opened onClose={onClose} title={t('ui.catalogues.newIn', { catalogue: t(`ui.catalogues.${kind}`) })} size="lg">
      <form onSubmit={(e) => { e.preventDefault(); if (!missing) create.mutate(); }}>
        <SimpleGrid cols={2} spacing="sm" verticalSpacing={6}>
          {[...def.required, ...def.optional].map(input)}
        </SimpleGrid>
        <Group justify="flex-end" mt="md">
          <Button variant="default" onClick={onClose}>{t('ui.common.cancel')}</Button>
          <Button type="submit" disabled={missing} loading={create.isPending} data-testid="catalogue-create">{t('ui.common.save')}</Button>
        </Group>
      </form>
    </Modal>
  );
}

function GroupsTable() {
  const { t } = useTranslation();
  const groups = useGroupOptions();
  const [search, setSearch] = useState('');
  const needle = search.trim().toLowerCase();
  const rows = groups.options.filter((g) => !needle || g.label.toLowerCase().includes(needle));
  return (
    <Stack gap="xs">
      <TextInput size="xs" w={260} label={t('ui.catalogues.search')} value={search} onChange={(e) => setSearch(e.currentTarget.value)} />
      <ScrollArea h={520} type="auto">
        <Table striped verticalSpacing={3} fz="xs" stickyHeader>
          <Table.Thead><Table.Tr><Table.Th w={90}>{t('ui.catalogues.col.group_id')}</Table.Th><Table.Th>{t('ui.catalogues.description')}</Table.Th></Table.Tr></Table.Thead>
          <Table.Tbody>
            {rows.map((g) => (
              <Table.Tr key={g.value} data-testid="group-row">
                <Table.Td fw={g.depth === 0 ? 600 : undefined} pl={8 + g.depth * 16}>{g.value}</Table.Td>
                <Table.Td fw={g.depth === 0 ? 600 : undefined}>{g.label.slice(g.value.length + 1)}</Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      </ScrollArea>
    </Stack>
  );
}

export default function CataloguesPage() {
  const { t } = useTranslation();
  const [tab, setTab] = useState<string>('materials');
  const [creating, setCreating] = useState<CatalogueKind | null>(null);
  return (
    <Stack gap="sm">
      <Group justify="space-between">
        <Title order={3}>{t('ui.catalogues.title')}</Title>
        {tab !== 'groups' && (
          <Button size="xs" onClick={() => setCreating(tab as CatalogueKind)} data-testid="catalogue-new">{t('ui.catalogues.new')}</Button>
        )}
      </Group>
      <Paper withBorder p="sm">
        <Tabs value={tab} onChange={(v) => v && setTab(v)} keepMounted={false}>
          <Tabs.List mb="sm">
            {KINDS.map((k) => <Tabs.Tab key={k} value={k} data-testid={`tab-${k}`}>{t(`ui.catalogues.${k}`)}</Tabs.Tab>)}
            <Tabs.Tab value="groups" data-testid="tab-groups">{t('ui.catalogues.groups')}</Tabs.Tab>
          </Tabs.List>
          {KINDS.map((k) => (
            <Tabs.Panel key={k} value={k}><CatalogueBrowser kind={k} manage height={520} /></Tabs.Panel>
          ))}
          <Tabs.Panel value="groups"><GroupsTable /></Tabs.Panel>
        </Tabs>
      </Paper>
      {creating && <NewEntryDialog kind={creating} onClose={() => setCreating(null)} />}
    </Stack>
  );
}
